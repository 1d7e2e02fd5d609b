// Feeds random requests to the stand-in master's request handling and random text to its
// value-file reader (initial values and its own store file). Nothing may crash or read
// outside the request; a bad value file is refused with std::runtime_error.
//
// Input: [selector][payload]; selector 0 reads the payload as a value file, any other
// hands it as a request to a master with an empty store.
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/persmaster/PersMasterService.h"
#include "sim/persmaster/PersValueFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using orv::sim::persmaster::PersMasterService;
using orv::sim::persmaster::PersValueFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static orv::test::TemporaryDirectory s_Dir;
    if (size == 0)
    {
        return 0;
    }
    if (data[0] == 0)
    {
        try
        {
            PersValueFile::parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1), "fuzz");
        }
        catch (const std::runtime_error&)
        {
        }
        return 0;
    }
    PersMasterService::Options options;
    options.m_StorePath = s_Dir.file("values.txt");
    std::remove(options.m_StorePath.c_str());
    PersMasterService service(options, {});
    service.handle(std::vector<uint8_t>(data + 1, data + size));
    return 0;
}
