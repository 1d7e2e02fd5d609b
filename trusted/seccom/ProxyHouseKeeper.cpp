/*
 * Clears expired and orphaned sessions from a proxy on a separate thread. The loop sleeps in two
 * places: a timed wait on its own semaphore between passes, and an open-ended wait on the proxy's
 * semaphore while no session exists. Stopping therefore takes the flag plus a wake-up for
 * whichever wait the thread is in.
 */
#include "trusted/seccom/ProxyHouseKeeper.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::cryptolib
{

using orv::common::system::MutexGuard;

ISecureCommunicationProxy::HouseKeeper::HouseKeeper(ISecureCommunicationProxy& proxy)
    : Thread(proxy.getName() + ".HouseKeeper"), m_Stop(false), m_Semaphore(0), m_Proxy(proxy)
{
}

ISecureCommunicationProxy::HouseKeeper::~HouseKeeper()
{
    requestStop();
    // requestStop() raises only m_Semaphore, so without this a thread idling with no sessions
    // would sleep on and join() would not return.
    m_Proxy.m_HouseKeepingSemaphore.up();
    join();
}

bool ISecureCommunicationProxy::HouseKeeper::isStopRequested()
{
    MutexGuard guard(m_Mutex);
    return m_Stop;
}

void ISecureCommunicationProxy::HouseKeeper::requestStop()
{
    MutexGuard guard(m_Mutex);
    m_Stop = true;
    // Stays pending if the thread is busy with a pass, so its next timed wait returns at once
    // instead of lasting 1000 ms.
    m_Semaphore.up();
}

void ISecureCommunicationProxy::HouseKeeper::run()
{
    const orv::common::logging::Logger& logger = m_Proxy.m_Logger;
    for (;;)
    {
        // Wake-ups pending from before the count are stale; any raised after it wakes the
        // sleep. The stop flag is set before its wake-up, so it is seen here if that was eaten.
        while (m_Proxy.m_HouseKeepingSemaphore.tryDown())
        {
        }
        if (isStopRequested())
        {
            return;
        }
        const std::size_t sessions = m_Proxy.getNumberOfSessions();
        logger << 1 << "number of sessions is " << sessions;
        if (sessions == 0)
        {
            logger << 2 << "disabling house keeping ";
            m_Proxy.m_HouseKeepingSemaphore.down();
            logger << 2 << "enabling house keeping ";
            // The wake-up may mean a stop as well as a session, so the flag and the count are both
            // read again.
            continue;
        }
        const std::size_t expired = m_Proxy.removeExpiredSessions();
        if (expired == 0)
        {
            logger << 1 << "no expired sessions to remove";
        }
        else
        {
            logger << 2 << "removed " << expired << " expired sessions (timeout " << m_Proxy.m_SessionTimeout
                   << "s)";
        }
        const std::size_t orphaned = m_Proxy.removeOrphanedSessions();
        if (orphaned == 0)
        {
            logger << 1 << "no orphaned sessions to remove";
        }
        else
        {
            logger << 2 << "removed " << orphaned << " orphaned sessions";
        }
        logger << 2 << "next house keeping runs in " << CYCLE_MS << "ms";
        m_Semaphore.down(CYCLE_MS);
    }
}

} // namespace orv::velmora::cryptolib
