#ifndef KARVEX_CONTROL_API_DOWNLOADDEVICELIST_H
#define KARVEX_CONTROL_API_DOWNLOADDEVICELIST_H

#include "control/api/ExternalDeviceInfoList.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IDownloadDevice.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/types/SmartPtr.h"

#include <map>
#include <string>

namespace orv::velmora::system::swdownload::device
{

/**
 * The download devices of the unit by identifier (name, then index), with the table of the
 * external ones: the registry's content and the snapshots every reader works on. Copies
 * share the devices, so a device's own state is current in any snapshot, but not the list,
 * which later registrations do not change.
 */
class DownloadDeviceList
{
public:
    using DevicePtr = orv::common::types::SmartPtr<IDownloadDevice>;
    using DeviceMap = std::map<DeviceIdentifier, DevicePtr>;
    using iterator = DeviceMap::iterator;
    using const_iterator = DeviceMap::const_iterator;

    iterator begin() { return m_Devices.begin(); }
    iterator end() { return m_Devices.end(); }
    const_iterator begin() const { return m_Devices.begin(); }
    const_iterator end() const { return m_Devices.end(); }
    iterator find(const DeviceIdentifier& identifier) { return m_Devices.find(identifier); }
    const_iterator find(const DeviceIdentifier& identifier) const { return m_Devices.find(identifier); }

    /// The device of that identifier; empty when there is none.
    DevicePtr getDevice(const DeviceIdentifier& identifier) const;
    /// The same for an identifier text ("most#3").
    DevicePtr getDevice(const std::string& identifier) const;
    ExternalDeviceInfoList getExternalDeviceInfoList() const { return m_ExternalDevices; }

    /**
     * Stores the device under its own identifier, replacing a device registered under it; an
     * external device's record goes into the table as well (a second one for the same
     * identifier too). Throws std::runtime_error, changing nothing, for a device that says it
     * is external without being an IExternalDevice. An empty pointer is ignored.
     */
    void addDevice(const DevicePtr& device);
    /// The same for a task-level device, through a new DownloadDeviceAdapter.
    void addDevice(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device);

private:
    DeviceMap m_Devices;
    ExternalDeviceInfoList m_ExternalDevices;
};

} // namespace orv::velmora::system::swdownload::device

#endif
