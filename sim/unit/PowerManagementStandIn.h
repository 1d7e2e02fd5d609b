#ifndef KARVEX_SIM_UNIT_POWERMANAGEMENTSTANDIN_H
#define KARVEX_SIM_UNIT_POWERMANAGEMENTSTANDIN_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvEvent.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::sim::unit
{

/**
 * The unit's power management as the service meets it on the bus: it takes the updater's
 * on and off requests (reported), the INIC's switch into and out of its update mode (answered
 * with the power state carrying the INIC's mode) and the two restart requests, each handed to
 * onRestart with its event id on the client's dispatch thread (keep it short: hand the
 * power-down over).
 */
class PowerManagementStandIn
{
public:
    using Report = std::function<void(const std::string&)>;
    using RestartHandler = std::function<void(uint32_t eventId)>;

    /// Connects to the bus manager at url as "POWERMGMT"; returns once the manager routes the
    /// requests to it. Throws std::runtime_error otherwise.
    PowerManagementStandIn(const std::string& url, Report report, RestartHandler onRestart);
    ~PowerManagementStandIn();
    PowerManagementStandIn(const PowerManagementStandIn&) = delete;
    PowerManagementStandIn& operator=(const PowerManagementStandIn&) = delete;

    /// The text of a request id ("restart", "updater custom on", ...).
    static std::string describe(uint32_t eventId);

private:
    using Receiver = orv::sim::standin::EventIdReceiver<orv::communication::event::OrvEvent>;

    void receive(uint32_t eventId);

    const Report m_Report;
    const RestartHandler m_OnRestart;
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Client;
    // Last: unsubscribed before anything they call is gone.
    std::vector<std::unique_ptr<Receiver>> m_Receivers;
};

} // namespace orv::sim::unit

#endif
