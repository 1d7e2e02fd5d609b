#include "control/api/IDefaultDownloadDevice.h"

#include "control/api/DeviceCodes.h"
#include "state/HardwareVersionInfo.h"

namespace orv::velmora::system::swdownload::device
{

const std::string IDefaultDownloadDevice::defaultBootloader = "Default#Bootloader";
const std::string IDefaultDownloadDevice::defaultApplication = "Default#Application";

IDefaultDownloadDevice::IDefaultDownloadDevice(const std::string& name)
    : m_Identifier(name), m_DeviceOption(false)
{
}

IDefaultDownloadDevice::~IDefaultDownloadDevice() = default;

DeviceIdentifier IDefaultDownloadDevice::getDeviceIdentifier()
{
    return m_Identifier;
}

uint32_t IDefaultDownloadDevice::getDeviceHwVersion()
{
    const orv::velmora::common::HardwareVersionInfo info("/orv/etc/eeprom.ini");
    return static_cast<uint8_t>(info.getVersion() + 1u);
}

int IDefaultDownloadDevice::getDownloadType(const module::ModuleIdentifier&, const std::string&)
{
    return DownloadType::application;
}

int IDefaultDownloadDevice::defaultDownloadRetryCode(int retryCount)
{
    return retryCount > 2 ? DownloadRetryCode::skip_device : DownloadRetryCode::retry;
}

int IDefaultDownloadDevice::allowedDownloadRetryCodeMask()
{
    return DownloadRetryCode::retry | DownloadRetryCode::skip_module | DownloadRetryCode::skip_all;
}

void IDefaultDownloadDevice::setDeviceOption(bool option)
{
    m_DeviceOption = option;
}

bool IDefaultDownloadDevice::getDeviceOption()
{
    return m_DeviceOption;
}

} // namespace orv::velmora::system::swdownload::device
