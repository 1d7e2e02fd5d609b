// Firmware files of the power controller as the device reads them into its image.
#include "devices/local/PowerDevice.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

using orv::velmora::system::swdownload::device::PowerDevice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        const std::vector<uint8_t> image =
            PowerDevice::imageFromRecords(std::vector<uint8_t>(data, data + size));
        if (image.size() != 0x10000)
        {
            __builtin_trap();
        }
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
