/*
 * Turns a restart call into bus events for the power management and then holds the caller back.
 * File system buffers are flushed first, the request is sent repeatedly with a pause after each
 * send, and control ends in the injected final wait. A missing client and exhausted retries both
 * lead to that same wait.
 */
#include "state/RestartRequester.h"

#include "bus/ICommunicationClient.h"
#include "bus/event/OrvEvent.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/time/Clock.h"
#include "state/PowerEvents.h"

#include <memory>
#include <unistd.h>

namespace orv::velmora::system::swdownload
{

RestartRequester::RestartRequester(const orv::common::logging::Logger& logger)
    : RestartRequester(logger, orv::communication::ICommunicationClient::getInstance(), &waitForPowerDown)
{
}

RestartRequester::RestartRequester(const orv::common::logging::Logger& logger,
                                   orv::communication::ICommunicationClient* pComClient, FinalWait finalWait)
    : m_Logger(logger), m_pComClient(pComClient), m_FinalWait(std::move(finalWait))
{
}

void RestartRequester::restart(int mode) const
{
    ::sync(); // whatever was written must survive the power-down
    if (m_pComClient == nullptr)
    {
        m_Logger << 6 << "Failed to get communication client, can't send restart command!";
        m_Logger << 3 << "Sorry, restart not possible, please restart the system yourself!";
    }
    else
    {
        // Chosen once for all attempts: mode 0 gives 0x0810121E, mode 1 or -1 gives 0x0810121F.
        const uint32_t eventId = mode == 0 ? PowerEvents::RESTART : PowerEvents::RESTART_OTHER_MODE;
        for (int attempt = 1; attempt <= TRIES; ++attempt)
        {
            if (attempt > 1)
            {
                m_Logger << 4 << attempt << ". try: Send restart Event.";
            }
            orv::communication::event::OrvEventPtr event =
                std::make_unique<orv::communication::event::OrvEvent>(eventId);
            m_Logger << 3 << "Send restart Event.";
            m_pComClient->send(event);
            // The pause also follows the last send, so 3 x 5000 ms pass before failure is logged.
            orv::common::time::Clock::sleepMillis(RETRY_PAUSE_MS);
        }
        m_Logger << 6 << "15 sec after try to restart, but we are still alive!";
        m_Logger << 3 << "Sorry, restart not possible, please restart the system yourself!";
    }
    m_FinalWait();
}

void RestartRequester::waitForPowerDown()
{
    // Local and starting at 0, so no other code can raise it and down() keeps blocking.
    orv::common::system::Semaphore never(0);
    never.down();
}

} // namespace orv::velmora::system::swdownload
