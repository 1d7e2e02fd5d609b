#ifndef KARVEX_DEVICES_MOST_MOSTDEVICECOLLECTION_H
#define KARVEX_DEVICES_MOST_MOSTDEVICECOLLECTION_H

#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <boost/function.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <utility>

namespace orv::velmora::system::swdownload::device::most
{

class MostDevice;

/**
 * The MOST devices the manager knows, by identifier; every walk runs in identifier order.
 * One lock of the class (s_DeviceListMutex) guards the maps of all collections; a forEach
 * callback runs under it and must not call a collection again.
 */
class MostDeviceCollection
{
public:
    using DevicePtr = orv::common::types::SmartPtr<MostDevice>;

    MostDeviceCollection();
    virtual ~MostDeviceCollection();
    MostDeviceCollection(const MostDeviceCollection&) = delete;
    MostDeviceCollection& operator=(const MostDeviceCollection&) = delete;

    /// A device already held under the identifier stays; the new one is not stored.
    void addDevice(const std::pair<DeviceIdentifier, DevicePtr>& entry);
    void removeDevice(const DeviceIdentifier& identifier);
    void clear();
    /// Empty when no device has that identifier.
    DevicePtr getDevice(const DeviceIdentifier& identifier) const;
    /// Empty when no device has that MOST device id.
    DevicePtr getDeviceById(uint16_t deviceId) const;
    void forEach(const boost::function<void(DevicePtr)>& function) const;
    void resetReportedBack();
    bool haveAllDevicesReportedBack() const;
    bool isAnyDeviceRetryPending() const;
    std::size_t size() const;

    friend std::ostream& operator<<(std::ostream& stream, const MostDeviceCollection& collection);

private:
    static std::mutex s_DeviceListMutex; // guards m_Devices of every collection

    orv::common::logging::Logger m_Logger;
    std::map<DeviceIdentifier, DevicePtr> m_Devices;
};

} // namespace orv::velmora::system::swdownload::device::most

#endif
