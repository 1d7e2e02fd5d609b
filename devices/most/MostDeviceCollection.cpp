/*
 * Keeps the MOST devices in a map sorted by identifier and answers lookups and questions about the
 * whole ring by walking it. The methods that read or change the map hold the class-wide lock for
 * their whole run; the stream output does not. Entries without a device are skipped by the walks
 * under the lock. The report-back flags live in the devices: resetReportedBack clears them and
 * haveAllDevicesReportedBack reads them later.
 */
#include "devices/most/MostDeviceCollection.h"

#include "devices/most/MostDevice.h"

#include <ostream>

namespace orv::velmora::system::swdownload::device::most
{

// A std::mutex is not recursive, so a method here that holds it must not call another locking
// method of this class, on this or any other collection.
std::mutex MostDeviceCollection::s_DeviceListMutex;

MostDeviceCollection::MostDeviceCollection() : m_Logger("orv.system.zuru.device.most.mdc"), m_Devices() {}

MostDeviceCollection::~MostDeviceCollection() = default;

void MostDeviceCollection::addDevice(const std::pair<DeviceIdentifier, DevicePtr>& entry)
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    // insert leaves an existing entry untouched, so replacing a device takes a removeDevice first.
    m_Devices.insert(entry);
}

void MostDeviceCollection::removeDevice(const DeviceIdentifier& identifier)
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    m_Devices.erase(identifier);
}

void MostDeviceCollection::clear()
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    m_Devices.clear();
}

MostDeviceCollection::DevicePtr MostDeviceCollection::getDevice(const DeviceIdentifier& identifier) const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    // The match is on the identifier the device itself gives, not on the map key.
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull() && entry.second->getDeviceIdentifier() == identifier)
        {
            return entry.second;
        }
    }
    return DevicePtr();
}

MostDeviceCollection::DevicePtr MostDeviceCollection::getDeviceById(uint16_t deviceId) const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    // The device id is not the key, so this walks the entries; if two devices had the same id, the
    // first in identifier order would win.
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull() && entry.second->getDeviceId() == deviceId)
        {
            return entry.second;
        }
    }
    return DevicePtr();
}

void MostDeviceCollection::forEach(const boost::function<void(DevicePtr)>& function) const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull())
        {
            function(entry.second);
        }
    }
}

void MostDeviceCollection::resetReportedBack()
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull())
        {
            entry.second->setReportedBack(false);
        }
    }
}

// True for an empty collection. The walk ends at the first device that is missing, so the log
// names just that one.
bool MostDeviceCollection::haveAllDevicesReportedBack() const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull() && !entry.second->hasReportedBack())
        {
            m_Logger << 4 << "MOST device " << entry.second->getDeviceIdentifier().toString()
                     << " did not report back after DownloadControl.Status";
            return false;
        }
    }
    return true;
}

bool MostDeviceCollection::isAnyDeviceRetryPending() const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    for (const auto& entry : m_Devices)
    {
        if (!entry.second.isNull() && entry.second->isRetryPending())
        {
            return true;
        }
    }
    return false;
}

std::size_t MostDeviceCollection::size() const
{
    std::lock_guard<std::mutex> lock(s_DeviceListMutex);
    return m_Devices.size();
}

std::ostream& operator<<(std::ostream& stream, const MostDeviceCollection& collection)
{
    // Without the lock, as a log line may be written while a walk holds it.
    std::size_t written = 0;
    // Two devices A and B give "A, ", a line end, "B" and a line end: the separator is left out
    // once written reaches the size.
    for (const auto& entry : collection.m_Devices)
    {
        stream << entry.second->getDeviceIdentifier().toString()
               << (++written < collection.m_Devices.size() ? ", " : "") << "\n";
    }
    return stream;
}

} // namespace orv::velmora::system::swdownload::device::most
