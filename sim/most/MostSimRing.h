#ifndef KARVEX_SIM_MOST_MOSTSIMRING_H
#define KARVEX_SIM_MOST_MOSTSIMRING_H

#include "sim/most/MostDeviceLink.h"
#include "sim/most/MostSimDevice.h"

#include <map>
#include <memory>
#include <mutex>

namespace orv::communication
{
class CommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::sim::most
{

/**
 * The simulated MOST ring: several devices on one bus client. A manager message goes to the
 * device it addresses, a broadcast to every device; an answer whose address no device has is
 * offered to all (only the device waiting for its number takes it); anything else for an
 * unknown address is dropped.
 */
class MostSimRing
{
public:
    MostSimRing(orv::communication::CommunicationClient& client,
                orv::communication::OrvEventSerializer& serializer);
    ~MostSimRing();
    MostSimRing(const MostSimRing&) = delete;
    MostSimRing& operator=(const MostSimRing&) = delete;

    /// A device joins the ring (its address must be free); it stays until the ring goes.
    MostSimDevice& addDevice(const MostSimDeviceDescription& description);
    /// Null for an address without a device.
    MostSimDevice* getDevice(uint16_t deviceId);
    uint32_t getDroppedCount();

private:
    void route(const orv::carcom::mostswdl::MostManagerMessage& message);

    std::mutex m_Mutex; // guards m_Devices and m_Dropped
    std::map<uint16_t, std::unique_ptr<MostSimDevice>> m_Devices;
    uint32_t m_Dropped;
    MostDeviceLink m_Link; // last: it stops delivering before the devices go
};

} // namespace orv::sim::most

#endif
