/*
 * Bridges the bus and the simulated devices in both directions. Incoming events whose ids the
 * constructor registered are decoded and passed to the listener, while outgoing device messages go
 * straight to the transmitter. Message numbers come from one counter here, so devices sharing a
 * link draw from the same sequence.
 */
#include "sim/most/MostDeviceLink.h"

#include "bus/CommunicationClient.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostMessages.h"

#include <exception>
#include <vector>

namespace orv::sim::most
{

using namespace orv::carcom::mostswdl;

namespace
{
// Every id the download manager sends.
std::vector<uint32_t> managerIds()
{
    std::vector<uint32_t> ids;
    for (std::size_t i = 0; i < MOST_EVENT_COUNT; ++i)
    {
        // An entry without a partner id is taken as a manager message; entries that name a partner
        // are left out.
        if (MOST_EVENTS[i].partner == MostEventId::NONE)
        {
            ids.push_back(MOST_EVENTS[i].id);
        }
    }
    return ids;
}
} // namespace

MostDeviceLink::MostDeviceLink(orv::communication::CommunicationClient& client,
                               orv::communication::OrvEventSerializer& serializer, Listener listener)
    : CarComEventReceive(&client, &serializer), m_Client(client), m_Logger("orv.sim.most.link"),
      m_Transmitter(&client), m_Listener(std::move(listener)), m_NextMsgId(1), m_Refused(0)
{
    // Registration comes last, when the listener and counters already exist, because an event may
    // then arrive on the dispatch thread.
    const std::vector<uint32_t> ids = managerIds();
    registerEvents(ids.data(), static_cast<int>(ids.size()));
}

MostDeviceLink::~MostDeviceLink()
{
    // Before the listener goes: the base would stop only after it.
    stopReceiving();
}

bool MostDeviceLink::send(const orv::communication::event::OrvEvent& message, CSwdIpcEventHeader& header)
{
    return m_Transmitter.sendImpl(message, header, 0);
}

uint32_t MostDeviceLink::nextMsgId()
{
    // The atomic post-increment gives concurrent callers different numbers: the first gets 1, the
    // next 2.
    return m_NextMsgId++;
}

void MostDeviceLink::onCarComEvent(uint32_t, uint32_t, uint32_t eventId, uint16_t length,
                                   const uint8_t* pData)
{
    // The listener runs inside the try as well, so a std::exception it throws is also counted and
    // logged as a refusal.
    try
    {
        const MostManagerMessage message = MostManagerMessage::decode(eventId, pData, length);
        m_Listener(message);
    }
    catch (const std::exception& e)
    {
        ++m_Refused;
        m_Logger << 4 << "Refused " << eventIdToString(eventId) << " of " << length << " bytes: " << e.what();
    }
}

} // namespace orv::sim::most
