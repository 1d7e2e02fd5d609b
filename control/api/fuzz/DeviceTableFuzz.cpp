// The device table file as the post-update checks read it back.
#include "control/api/ExternalDeviceInfoList.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    orv::velmora::system::swdownload::device::ExternalDeviceInfoList table;
    table.read(in);
    std::ostringstream out;
    for (const auto& info : table)
    {
        out << info;
    }
    return 0;
}
