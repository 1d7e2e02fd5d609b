/*
 * Plays the receiver of the power management's requests on the event bus. The constructor
 * connects, sets up one receiver per row of REQUESTS and then waits until the manager routes to
 * it. An incoming request ends up in receive, which reports it, passes restarts to the handler and
 * answers an INIC mode switch with a state event.
 */
#include "sim/unit/PowerManagementStandIn.h"

#include "sim/standin/BusRoute.h"
#include "state/PowerEvents.h"

#include <stdexcept>

namespace orv::sim::unit
{

using orv::velmora::system::swdownload::PowerEvents;

namespace
{
// Sent to itself: once it comes back, the manager routes the requests to it.
const uint32_t SELF_CHECK_ID = 0x081012FE;

// One table serves both the subscriptions and the descriptions, so a new row is received and
// reported without further code; acting on it needs a branch in receive.
const struct
{
    uint32_t id;
    const char* text;
} REQUESTS[] = {
    {PowerEvents::RESTART, "restart"},
    {PowerEvents::RESTART_OTHER_MODE, "restart after a power-controller update"},
    {PowerEvents::UPDATER_DEFAULT_ON, "updater on"},
    {PowerEvents::UPDATER_DEFAULT_OFF, "updater off"},
    {PowerEvents::UPDATER_CUSTOM_ON, "updater custom on"},
    {PowerEvents::UPDATER_CUSTOM_OFF, "updater custom off"},
    {PowerEvents::INIC_UPDATE_MODE_ON, "INIC update mode on"},
    {PowerEvents::INIC_UPDATE_MODE_OFF, "INIC update mode off"},
};
} // namespace

PowerManagementStandIn::PowerManagementStandIn(const std::string& url, Report report,
                                               RestartHandler onRestart)
    : m_Report(std::move(report)), m_OnRestart(std::move(onRestart)), m_Client(&m_Serializer)
{
    m_Client.connect("POWERMGMT", url.c_str(), false);
    for (const auto& request : REQUESTS)
    {
        const uint32_t id = request.id;
        // The id is captured by value, one per receiver, while this is captured as a pointer, so
        // the object must stay where it was built.
        m_Receivers.push_back(
            std::make_unique<Receiver>(m_Client, m_Serializer, id, [this, id](const auto&) { receive(id); }));
    }
    // Comes after the receivers are set up, so that the returning event also vouches for their
    // subscriptions.
    if (!orv::sim::standin::waitForBusRoute(m_Client, m_Serializer, SELF_CHECK_ID, "power management", url))
    {
        throw std::runtime_error("power management: no answer from the bus manager at " + url);
    }
}

PowerManagementStandIn::~PowerManagementStandIn()
{
    // The receivers' callbacks use this object and its client, so they go first, while the other
    // members are still alive.
    m_Receivers.clear();
}

// An id without a row is given in decimal, for example "request 4660" for 0x1234.
std::string PowerManagementStandIn::describe(uint32_t eventId)
{
    for (const auto& request : REQUESTS)
    {
        if (request.id == eventId)
        {
            return request.text;
        }
    }
    return "request " + std::to_string(eventId);
}

// Reports first, so that a request is on record before the restart handler runs. The updater
// requests are reported and have no further effect.
void PowerManagementStandIn::receive(uint32_t eventId)
{
    m_Report(describe(eventId));
    if (eventId == PowerEvents::RESTART || eventId == PowerEvents::RESTART_OTHER_MODE)
    {
        m_OnRestart(eventId);
    }
    else if (eventId == PowerEvents::INIC_UPDATE_MODE_ON || eventId == PowerEvents::INIC_UPDATE_MODE_OFF)
    {
        // The INIC switched: the power management's state tells it with the INIC's mode.
        orv::communication::event::OrvEventPtr state(new orv::velmora::system::swdownload::PowerStateEvent(
            PowerEvents::STATE, 0, 0, 0, 0, 0,
            static_cast<int>(eventId == PowerEvents::INIC_UPDATE_MODE_ON ? PowerEvents::INIC_MODE_UPDATE
                                                                         : PowerEvents::INIC_MODE_NORMAL)));
        m_Client.send(state);
    }
}

} // namespace orv::sim::unit
