#include "sim/standin/BusGoneWatch.h"

#include "bus/CommunicationClient.h"

#include <utility>

namespace orv::sim::standin
{

BusGoneWatch::BusGoneWatch(orv::communication::CommunicationClient& client, std::function<void()> busGone)
    : m_Client(client), m_BusGone(std::move(busGone))
{
}

void BusGoneWatch::receive(const char* pData, uint32_t size)
{
    m_Client.receive(pData, size);
}

void BusGoneWatch::disconnected()
{
    m_Client.disconnected();
    if (m_BusGone)
    {
        m_BusGone();
    }
}

} // namespace orv::sim::standin
