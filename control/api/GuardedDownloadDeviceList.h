#ifndef KARVEX_CONTROL_API_GUARDEDDOWNLOADDEVICELIST_H
#define KARVEX_CONTROL_API_GUARDEDDOWNLOADDEVICELIST_H

#include "control/api/DownloadDeviceList.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/RWLock.h"

#include <vector>

namespace orv::velmora::system::swdownload::utils
{
class ZuruWorker;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * The registry of the download devices of the unit: the one place every device is
 * registered (at start-up or when a family discovers it) and found (through snapshots).
 * Devices are only added. Observers hear of every registration after it is complete, on
 * their worker when they named one, else on the registering thread.
 */
class GuardedDownloadDeviceList
{
public:
    class IDeviceListObserver
    {
    public:
        /// Takes a snapshot with getDownloadDevices when it wants the devices.
        virtual void deviceListChanged(const GuardedDownloadDeviceList& registry) = 0;

    protected:
        // Observers are never destroyed through this interface.
        ~IDeviceListObserver() = default;
    };

    GuardedDownloadDeviceList();
    virtual ~GuardedDownloadDeviceList();
    GuardedDownloadDeviceList(const GuardedDownloadDeviceList&) = delete;
    GuardedDownloadDeviceList& operator=(const GuardedDownloadDeviceList&) = delete;

    /**
     * Registers a device that updates its modules itself, replacing one of the same
     * identifier, then tells the observers. A device that says it is external without being
     * an IExternalDevice is refused with std::runtime_error, the registry unchanged and no
     * observer told; an empty pointer is refused with a log line.
     */
    void registerDevice(const orv::common::types::SmartPtr<IDownloadDevice>& device);
    /// Registers a task-level device through a new adapter, as above.
    void registerDevice(const orv::common::types::SmartPtr<IDefaultDownloadDevice>& device);
    /// A snapshot of the devices.
    DownloadDeviceList getDownloadDevices() const;

    /// A null worker: the observer runs on the registering thread. The registry owns neither.
    void addObserver(IDeviceListObserver* pObserver, utils::ZuruWorker* pWorker);
    /// Removes the observer's entries with the worker of its first entry.
    void removeObserver(IDeviceListObserver* pObserver);
    void notifyObserversDeviceListChanged();

private:
    struct ObserverEntry
    {
        IDeviceListObserver* m_pObserver;
        utils::ZuruWorker* m_pWorker;
        bool operator==(const ObserverEntry& other) const
        {
            return m_pObserver == other.m_pObserver && m_pWorker == other.m_pWorker;
        }
    };

    template <class Device> void add(const orv::common::types::SmartPtr<Device>& device);
    bool isRegistered(const ObserverEntry& entry);
    void tell(const ObserverEntry& entry);

    const orv::common::logging::Logger m_Logger;
    DownloadDeviceList m_Devices; // guarded by m_Lock
    mutable orv::common::system::RWLock m_Lock;
    std::vector<ObserverEntry> m_Observers; // guarded by m_ObserverMutex
    orv::common::system::Mutex m_ObserverMutex;
};

} // namespace orv::velmora::system::swdownload::device

#endif
