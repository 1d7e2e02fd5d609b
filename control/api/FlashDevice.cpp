#include "control/api/FlashDevice.h"

namespace orv::velmora::system::swdownload::device
{

FlashDevice::FlashDevice(const std::string& name) : IDefaultDownloadDevice(name) {}

FlashDevice::~FlashDevice() = default;

} // namespace orv::velmora::system::swdownload::device
