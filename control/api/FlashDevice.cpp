/*
 * Tells a flash offset from a file path by the characters of the text alone.
 */
#include "control/api/FlashDevice.h"

namespace orv::velmora::system::swdownload::device
{

FlashDevice::FlashDevice(const std::string& name) : IDefaultDownloadDevice(name) {}

FlashDevice::~FlashDevice() = default;

bool FlashDevice::isFlashDestination(const std::string& destination)
{
    if (destination.empty())
    {
        return false;
    }
    // "4096" passes and "0x1000" fails at the x; the size of the number is not checked.
    for (const char c : destination)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::device
