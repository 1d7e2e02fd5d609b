/*
 * Guards the device list with a read-write lock and the observer list with a mutex of its own, and
 * holds neither while an observer runs. A registration stores the device under the write lock,
 * releases it, then goes through a copy of the observer list and calls each observer directly or
 * queues the call on its worker. Readers get a copy of the device list and need no lock
 * afterwards.
 */
#include "control/api/GuardedDownloadDeviceList.h"

#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IDownloadDevice.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/system/MutexGuard.h"

#include <algorithm>
#include <exception>

namespace orv::velmora::system::swdownload::device
{

using orv::common::system::MutexGuard;
using orv::common::types::SmartPtr;

namespace
{
// Holds the registry's lock for writing for one scope, released on every path.
class WriteGuard
{
public:
    explicit WriteGuard(orv::common::system::RWLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
    ~WriteGuard() { m_Lock.UnLock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    orv::common::system::RWLock& m_Lock;
};

// The shared counterpart for reading, which lets several threads copy the list at the same time.
class ReadGuard
{
public:
    explicit ReadGuard(orv::common::system::RWLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~ReadGuard() { m_Lock.UnLock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    orv::common::system::RWLock& m_Lock;
};
} // namespace

GuardedDownloadDeviceList::GuardedDownloadDeviceList() : m_Logger("orv.system.zuru.device") {}

GuardedDownloadDeviceList::~GuardedDownloadDeviceList() = default;

// One body for both kinds of device: the pointer type selects the addDevice overload, and with it
// whether an adapter is made.
template <class Device> void GuardedDownloadDeviceList::add(const SmartPtr<Device>& device)
{
    if (!device)
    {
        m_Logger << 5 << "GuardedDownloadDeviceList::add(): empty device refused";
        return;
    }
    m_Logger << 3 << "GuardedDownloadDeviceList::add(): Registering new download device "
             << device->getDeviceIdentifier().toString();
    {
        // The lock must end before the observers are told, because they may call
        // getDownloadDevices, which needs it for reading. The device's own methods do run under
        // it, so they must not call back into the registry. When addDevice throws, the guard
        // releases the lock and the notification is skipped.
        WriteGuard lock(m_Lock);
        m_Devices.addDevice(device);
    }
    notifyObserversDeviceListChanged();
}

void GuardedDownloadDeviceList::registerDevice(const SmartPtr<IDownloadDevice>& device)
{
    add(device);
}

void GuardedDownloadDeviceList::registerDevice(const SmartPtr<IDefaultDownloadDevice>& device)
{
    add(device);
}

DownloadDeviceList GuardedDownloadDeviceList::getDownloadDevices() const
{
    // The returned copy is complete before the guard is destroyed, so the lock covers all of the
    // copying.
    ReadGuard lock(m_Lock);
    return m_Devices;
}

void GuardedDownloadDeviceList::addObserver(IDeviceListObserver* pObserver, utils::ZuruWorker* pWorker)
{
    MutexGuard lock(m_ObserverMutex);
    // Duplicates are kept: an observer added twice is told twice for each registration.
    m_Observers.push_back(ObserverEntry{pObserver, pWorker});
}

void GuardedDownloadDeviceList::removeObserver(IDeviceListObserver* pObserver)
{
    MutexGuard lock(m_ObserverMutex);
    const auto first =
        std::find_if(m_Observers.begin(), m_Observers.end(),
                     [pObserver](const ObserverEntry& entry) { return entry.m_pObserver == pObserver; });
    if (first == m_Observers.end())
    {
        return;
    }
    // Has to be a copy, since std::remove moves entries over the one first points to while it
    // still compares against this value. With entries (A, w1), (A, w2), (A, w1), both w1 entries
    // go and (A, w2) stays.
    const ObserverEntry removed = *first;
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), removed), m_Observers.end());
}

bool GuardedDownloadDeviceList::isRegistered(const ObserverEntry& entry)
{
    MutexGuard lock(m_ObserverMutex);
    return std::find(m_Observers.begin(), m_Observers.end(), entry) != m_Observers.end();
}

void GuardedDownloadDeviceList::tell(const ObserverEntry& entry)
{
    // An observer's failure must neither reach the registering thread nor end a worker.
    try
    {
        entry.m_pObserver->deviceListChanged(*this);
    }
    catch (const std::exception& error)
    {
        m_Logger << 5 << "GuardedDownloadDeviceList::notifyObserversDeviceListChanged(): observer failed: "
                 << error.what();
    }
}

void GuardedDownloadDeviceList::notifyObserversDeviceListChanged()
{
    // Working on a copy lets an observer add or remove entries from within its call without
    // waiting for the mutex or upsetting the loop.
    std::vector<ObserverEntry> observers;
    {
        MutexGuard lock(m_ObserverMutex);
        observers = m_Observers;
    }
    for (const ObserverEntry& entry : observers)
    {
        if (entry.m_pObserver == nullptr)
        {
            continue;
        }
        if (entry.m_pWorker == nullptr)
        {
            m_Logger
                << 1
                << "GuardedDownloadDeviceList::notifyObserversDeviceListChanged(): Notifying synchronously ";
            tell(entry);
            continue;
        }
        m_Logger
            << 1
            << "GuardedDownloadDeviceList::notifyObserversDeviceListChanged(): Notifying asynchronously ";
        // The entry is captured by value because the local list is gone when the task runs. The
        // registry is captured by pointer, so it must outlive the tasks queued here.
        entry.m_pWorker->queueTask(utils::createFunctionTask(
            [this, entry]
            {
                // Removed while the task waited: the observer may be gone.
                if (isRegistered(entry))
                {
                    tell(entry);
                }
            }));
    }
}

} // namespace orv::velmora::system::swdownload::device
