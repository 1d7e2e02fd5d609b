/*
 * Lets the front controller's firmware take part in component version checks. The factory unwraps
 * a FrontDevice from a generic device handle, and the component then answers from the versions
 * that device has stored, turned into dotted text, without an exchange on the link.
 */
#include "devices/cocontroller/FrontDeviceComponent.h"

#include "control/api/DownloadDeviceAdapter.h"
#include "devices/cocontroller/FrontDevice.h"
#include "metainfo/ComponentVersion.h"

#include <cstdio>
#include <stdexcept>

namespace orv::velmora::system::swdownload::metainfo::front
{

using orv::common::types::SmartPtr;

namespace
{
const char* const LOGGER_NAME = "orv.system.zuru.metainfo.FrontDeviceComponent";

// Used in the constructor's initialiser list so that a null pointer throws before the device is
// asked for its name. This needs m_pDevice to be initialised before m_DeviceName.
device::FrontDevice* checked(device::FrontDevice* pDevice)
{
    if (pDevice == nullptr)
    {
        throw std::invalid_argument("m_DevicePointer");
    }
    return pDevice;
}
} // namespace

// Gives an empty pointer, not an error, when the handle is no adapter or the adapter holds another
// kind of device. The component gets the bare FrontDevice pointer and not the handle.
SmartPtr<IComponent> FrontDeviceComponent::create(const SmartPtr<device::IDownloadDevice>& device,
                                                  const std::string& module)
{
    const auto* pAdapter = dynamic_cast<const device::DownloadDeviceAdapter*>(device.get());
    if (pAdapter == nullptr)
    {
        return SmartPtr<IComponent>();
    }
    auto* pFront = dynamic_cast<device::FrontDevice*>(pAdapter->getDevice());
    if (pFront == nullptr)
    {
        return SmartPtr<IComponent>();
    }
    return SmartPtr<IComponent>(new FrontDeviceComponent(pFront, module));
}

FrontDeviceComponent::FrontDeviceComponent(device::FrontDevice* pDevice, const std::string& module)
    : m_pDevice(checked(pDevice)), m_Name("frontfirmware"),
      m_DeviceName(pDevice->getDeviceIdentifier().getName()), m_Module(module), m_Logger(LOGGER_NAME)
{
    m_Logger.entry("FrontDeviceComponent");
    m_Logger.exit("FrontDeviceComponent");
}

std::string FrontDeviceComponent::getName() const
{
    m_Logger << 1 << "getName - exit with (" << m_Name << ")";
    return m_Name;
}

// Both names must match exactly, including case.
bool FrontDeviceComponent::fromModule(const std::string& deviceName, const std::string& moduleName) const
{
    const bool result = deviceName == m_DeviceName && moduleName == m_Module;
    m_Logger << 1 << "fromModule - exit with (" << (result ? 1 : 0) << ")";
    return result;
}

bool FrontDeviceComponent::isVersion(const std::string& version) const
{
    m_Logger << 1 << "isVersion - entry parm: " << version << ")";
    bool result = false;
    for (const module::ModuleIdentifier& module : m_pDevice->getCurrentSwVersions())
    {
        // Type 2 is the firmware entry; the boot loader version is passed over. Without such an
        // entry the result stays false.
        if (module.getModuleType() == 2)
        {
            result =
                isVersionPrefix(parseVersion(convertVersion(module.getVersion())), parseVersion(version));
            break;
        }
    }
    m_Logger << 1 << "isVersion - exit with (" << (result ? 1 : 0) << ")";
    return result;
}

// Pads to four digits so that the point always has two digits before it: 215 becomes "0215" and
// then "02.15", and 0 becomes "00.00". A longer number grows on the right, so 12345 gives
// "12.345".
std::string FrontDeviceComponent::convertVersion(uint32_t version)
{
    const orv::common::logging::Logger logger(LOGGER_NAME);
    logger << 1 << "convertVersion - entry parm: " << version << ")";
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%04u", version);
    const std::string text = std::string(digits).insert(2, ".");
    logger << 1 << "convertVersion - exit with (" << text << ")";
    return text;
}

} // namespace orv::velmora::system::swdownload::metainfo::front
