// Deciphered firmware of the proximity controller as the device turns it into write frames.
#include "devices/cocontroller/IntelHexFrames.h"
#include "devices/cocontroller/api/ProximityControllerCommands.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

using orv::velmora::system::swdownload::device::CoControllerFrame;
using orv::velmora::system::swdownload::device::IntelHexFrames;
using orv::velmora::system::swdownload::device::ProximityControllerCommands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try
    {
        for (const CoControllerFrame& frame :
             IntelHexFrames::framesOf(std::vector<uint8_t>(data, data + size)))
        {
            // Every frame is a head and the payload its length byte announces.
            if (!frame || frame->size() < ProximityControllerCommands::HEAD_SIZE ||
                frame->size() !=
                    ProximityControllerCommands::HEAD_SIZE + (*frame)[ProximityControllerCommands::LENGTH_AT])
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
