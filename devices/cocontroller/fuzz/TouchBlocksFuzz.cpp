// Deciphered firmware of the touch controller as the device cuts it into blocks.
#include "devices/cocontroller/TouchControllerDevice.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

using orv::velmora::system::swdownload::device::TouchControllerDevice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        uint16_t frames = 0;
        for (const std::vector<uint8_t>& block :
             TouchControllerDevice::blocksOf(std::vector<uint8_t>(data, data + size), frames))
        {
            // A data block carries its announced count of at most 32 bytes; an end block none.
            if (block.size() < 5 || block.size() > 5 + 32 ||
                (block[1] == 0x04 && block.size() != 5u + block[4]))
            {
                __builtin_trap();
            }
        }
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
