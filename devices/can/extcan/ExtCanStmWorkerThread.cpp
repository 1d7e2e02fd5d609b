/*
 * Pops queue entries one at a time and turns each into a call on the machine. Two reserved
 * negative events end the thread or restart the machine; other numbers are fired as they are.
 */
#include "devices/can/extcan/ExtCanStmWorkerThread.h"

#include "platform/common/time/Clock.h"

#include <exception>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

ExtCanStmWorkerThread::ExtCanStmWorkerThread(ExtCanStm* pStm, ExtCanStm::Queue* pQueue)
    : Thread(NAME), m_pStm(pStm), m_pQueue(pQueue), m_Logger("orv.system.zuru.device"),
      m_CurrentState(pStm->getCurrentState())
{
}

ExtCanStmWorkerThread::~ExtCanStmWorkerThread()
{
    if (isStarted())
    {
        stop();
    }
    // run() uses this object's members, so it must have returned before they are destroyed.
    join();
}

void ExtCanStmWorkerThread::stop()
{
    m_pQueue->push(ExtCanStm::SQueueData{nullptr, STOP_EVENT});
}

void ExtCanStmWorkerThread::run()
{
    m_Logger << 1 << "ExtCanStmWorkerThread: started thread";
    for (;;)
    {
        try
        {
            // The entry holds the parameter until the end of this pass, so the raw pointer given
            // to fireEvent() stays valid during the call.
            const ExtCanStm::SQueueData data = m_pQueue->pop(orv::common::time::Clock::WAIT_FOREVER);
            if (data.event == STOP_EVENT)
            {
                return;
            }
            if (data.event == RESTART_EVENT)
            {
                m_pStm->reset();
                m_pStm->start(nullptr);
            }
            else
            {
                m_Logger << 1 << "ExtCanStmWorkerThread: got message (event:" << data.event << ")";
                m_pStm->fireEvent(static_cast<orv::common::stm::EventId>(data.event), data.parameter.get());
            }
            m_CurrentState.store(m_pStm->getCurrentState());
        }
        catch (const std::exception& e)
        {
            // One failed event does not end the thread; the loop goes on with the next.
            m_Logger << 5 << "ExtCanStmWorkerThread: Exception: " << e.what();
        }
    }
}

} // namespace orv::velmora::system::swdownload::device::stm::extcan
