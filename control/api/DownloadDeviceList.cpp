/*
 * Finds devices by identifier and stores new ones. A task-level device is wrapped in an adapter
 * and then takes the same path as any other, so the handling of external devices exists once.
 */
#include "control/api/DownloadDeviceList.h"

#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/IExternalDevice.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

DownloadDeviceList::DevicePtr DownloadDeviceList::getDevice(const DeviceIdentifier& identifier) const
{
    const const_iterator found = m_Devices.find(identifier);
    return found == m_Devices.end() ? DevicePtr() : found->second;
}

DownloadDeviceList::DevicePtr DownloadDeviceList::getDevice(const std::string& identifier) const
{
    return getDevice(DeviceIdentifier(identifier));
}

void DownloadDeviceList::addDevice(const DevicePtr& device)
{
    if (device.isNull())
    {
        return;
    }
    if (device->isExternal())
    {
        IExternalDevice* pExternal = nullptr;
        // An adapter passes on the isExternal answer of the device it wraps, so the interface is
        // looked for on that wrapped device and not on the adapter.
        if (auto* pAdapter = dynamic_cast<DownloadDeviceAdapter*>(device.get()))
        {
            pExternal = dynamic_cast<IExternalDevice*>(pAdapter->getDevice());
        }
        else
        {
            pExternal = dynamic_cast<IExternalDevice*>(device.get());
        }
        if (pExternal == nullptr)
        {
            throw std::runtime_error("isExternal was set to true but object is no IExternalDevice");
        }
        // Both containers change only after the throw above. The table's add drops a record of bus
        // kind none, yet the device still enters the map.
        m_ExternalDevices.add(pExternal->getExternalDeviceInfo());
    }
    m_Devices[device->getDeviceIdentifier()] = device;
}

void DownloadDeviceList::addDevice(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device)
{
    if (device.isNull())
    {
        return;
    }
    addDevice(DevicePtr(new DownloadDeviceAdapter(device)));
}

} // namespace orv::velmora::system::swdownload::device
