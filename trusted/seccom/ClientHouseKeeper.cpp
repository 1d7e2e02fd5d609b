/*
 * Runs the loop that reaps the client's senders under the client's mutex and then sleeps on one of
 * two semaphores. With senders listed it sleeps on its own, for one cycle at most; with none it
 * sleeps on the client's, without a limit.
 */
#include "trusted/seccom/ClientHouseKeeper.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::velmora::cryptolib
{

using orv::common::system::MutexGuard;

SecureCommunicationClient::HouseKeeper::HouseKeeper(SecureCommunicationClient& client)
    : Thread(client.getName() + ".HouseKeeper"), m_Client(client), m_Logger(getName()), m_Stop(false),
      m_Semaphore(0)
{
}

SecureCommunicationClient::HouseKeeper::~HouseKeeper()
{
    // The thread may be asleep on either semaphore, so both are raised before the join; otherwise
    // it could wait forever.
    requestStop();
    m_Client.m_HouseKeepingSemaphore.up();
    join();
}

void SecureCommunicationClient::HouseKeeper::requestStop()
{
    // Set before the semaphore is raised, so the woken loop sees it.
    m_Stop = true;
    m_Semaphore.up();
}

void SecureCommunicationClient::HouseKeeper::run()
{
    for (;;)
    {
        m_Logger << 1 << "house keeping";
        if (m_Stop)
        {
            return;
        }
        bool empty = false;
        {
            MutexGuard guard(m_Client.m_Mutex);
            m_Client.reapLocked(false, "removed orphaned Sender thread");
            empty = m_Client.m_Senders.empty();
        }
        if (empty)
        {
            m_Logger << 2 << "house keeping disabled";
            m_Client.m_HouseKeepingSemaphore.down();
            m_Logger << 2 << "house keeping enabled";
        }
        else
        {
            m_Semaphore.down(CYCLE_MS);
        }
    }
}

void SecureCommunicationClient::HouseKeeper::postExecute()
{
    MutexGuard guard(m_Client.m_Mutex);
    m_Client.reapLocked(true, "removed Sender thread");
}

} // namespace orv::velmora::cryptolib
