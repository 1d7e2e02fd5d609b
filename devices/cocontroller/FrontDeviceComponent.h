#ifndef KARVEX_DEVICES_COCONTROLLER_FRONTDEVICECOMPONENT_H
#define KARVEX_DEVICES_COCONTROLLER_FRONTDEVICECOMPONENT_H

#include "metainfo/IComponent.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device
{
class FrontDevice;
class IDownloadDevice;
} // namespace orv::velmora::system::swdownload::device

namespace orv::velmora::system::swdownload::metainfo::front
{

/**
 * The front controller's software as an installed component ("frontfirmware"), so that a
 * module can require a version of it. The version follows the device's last reading: 215 is
 * "02.15", which the versions 2, 02, 2.15 and 02.15 match.
 */
class FrontDeviceComponent : public IComponent
{
public:
    /// A component of the front device behind the adapter device; empty for any other device.
    static orv::common::types::SmartPtr<IComponent>
    create(const orv::common::types::SmartPtr<device::IDownloadDevice>& device, const std::string& module);

    /// The device outlives the component.
    FrontDeviceComponent(device::FrontDevice* pDevice, const std::string& module);

    std::string getName() const override;
    bool fromModule(const std::string& deviceName, const std::string& moduleName) const override;
    bool isVersion(const std::string& version) const override;

    /// The number as "MM.mm": decimal, at least four digits, a "." after the first two.
    static std::string convertVersion(uint32_t version);

private:
    device::FrontDevice* const m_pDevice;
    const std::string m_Name;
    const std::string m_DeviceName;
    const std::string m_Module;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::system::swdownload::metainfo::front

#endif
