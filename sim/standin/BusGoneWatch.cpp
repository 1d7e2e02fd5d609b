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
    // A stand-in that is told ends in its own words: its manager's end is the unit's end, no
    // error of its client. Untold, the client reports it.
    if (m_BusGone)
    {
        m_BusGone();
    }
    else
    {
        m_Client.disconnected();
    }
}

} // namespace orv::sim::standin
