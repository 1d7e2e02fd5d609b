/*
 * Shares one bus link among several simulated devices and sorts the manager messages that arrive
 * on it by their address. A device joins through addDevice at any time, after which the link's
 * callback can reach it. route picks the receivers under the mutex, as messages may come in while
 * another thread adds or looks up a device, and delivers once the mutex is free.
 */
#include "sim/most/MostSimRing.h"

#include "devices/most/api/MostMessages.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace orv::sim::most
{

using namespace orv::carcom::mostswdl;

MostSimRing::MostSimRing(orv::communication::CommunicationClient& client,
                         orv::communication::OrvEventSerializer& serializer)
    : m_Mutex(), m_Devices(), m_Dropped(0),
      m_Link(client, serializer, [this](const MostManagerMessage& message) { route(message); })
{
}

MostSimRing::~MostSimRing() = default;

MostSimDevice& MostSimRing::addDevice(const MostSimDeviceDescription& description)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // route takes either broadcast address as all devices, so a device there could not be
    // addressed alone; and the map has room for one device per address.
    if (description.deviceId == MostAddress::AVAILABILITY_BROADCAST ||
        description.deviceId == MostAddress::CONTROL_BROADCAST || m_Devices.count(description.deviceId) != 0)
    {
        throw std::invalid_argument("MOST address " + std::to_string(description.deviceId) + " is not free");
    }
    auto pDevice = std::make_unique<MostSimDevice>(m_Link, description);
    MostSimDevice& device = *pDevice;
    m_Devices.emplace(description.deviceId, std::move(pDevice));
    return device;
}

MostSimDevice* MostSimRing::getDevice(uint16_t deviceId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Devices.find(deviceId);
    return found != m_Devices.end() ? found->second.get() : nullptr;
}

uint32_t MostSimRing::getDroppedCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Dropped;
}

void MostSimRing::route(const MostManagerMessage& message)
{
    // Filled under the lock and used after it, so a device that calls the ring from deliver does
    // not lock m_Mutex twice.
    std::vector<MostSimDevice*> targets;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const uint16_t address = message.getHeader().deviceId;
        // An answer finds its device by its number, whatever address it carries.
        const bool answer = (message.getHeader().msgId & 0x80000000u) == 0;
        // The top bit decides what an unknown address means: msgId 0x00000005 is an answer and is
        // offered to all, 0x80000005 is not and is counted as dropped.
        if (address == MostAddress::AVAILABILITY_BROADCAST || address == MostAddress::CONTROL_BROADCAST ||
            (answer && m_Devices.count(address) == 0))
        {
            for (auto& entry : m_Devices)
            {
                targets.push_back(entry.second.get());
            }
        }
        else if (m_Devices.count(address) != 0)
        {
            targets.push_back(m_Devices[address].get());
        }
        else
        {
            ++m_Dropped;
        }
    }
    // Devices are never removed while the ring lives, so they outlast the lock.
    for (MostSimDevice* pDevice : targets)
    {
        pDevice->deliver(message);
    }
}

} // namespace orv::sim::most
