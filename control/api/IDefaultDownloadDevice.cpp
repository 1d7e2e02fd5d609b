/*
 * Supplies the fallback behaviour that concrete download devices can build on: fixed flash
 * destinations, hardware version, download type and retry policy. Only the identifier, fixed at
 * construction, and the option flag are kept per object.
 */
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

uint32_t IDefaultDownloadDevice::hardwareVersionOf(const orv::velmora::common::HardwareVersionInfo& facts)
{
    // A byte on the wire: version 255 comes out as 0.
    return static_cast<uint8_t>(facts.getVersion() + 1u);
}

uint32_t IDefaultDownloadDevice::getDeviceHwVersion()
{
    return hardwareVersionOf(orv::velmora::common::HardwareVersionInfo("/orv/etc/eeprom.ini"));
}

int IDefaultDownloadDevice::getDownloadType(const module::ModuleIdentifier&, const std::string&)
{
    return DownloadType::application;
}

int IDefaultDownloadDevice::defaultDownloadRetryCode(int retryCount)
{
    // Counts 0, 1 and 2 give retry and 3 gives skip_device, so a task nobody answers for fails
    // four times before its device is skipped.
    return retryCount > 2 ? DownloadRetryCode::skip_device : DownloadRetryCode::retry;
}

int IDefaultDownloadDevice::allowedDownloadRetryCodeMask()
{
    // skip_device is not among the user's choices, though defaultDownloadRetryCode can still
    // return it.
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
