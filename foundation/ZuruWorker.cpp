/*
 * Runs queued tasks on one thread: queueTask fills the scheduler the thread was built on, and
 * m_NotRunning lets start and stop skip a thread that is already in the wanted state.
 */
#include "foundation/ZuruWorker.h"

namespace orv::velmora::system::swdownload::utils
{

ZuruWorker::ZuruWorker(const std::string& name)
    : m_Logger("orv.system.zuru.utils"), m_Name(name), m_WorkerThread(name, m_Scheduler), m_NotRunning(true)
{
}

ZuruWorker::~ZuruWorker()
{
    stop();
}

void ZuruWorker::start()
{
    if (!m_NotRunning)
    {
        m_Logger << 4 << "Worker thread " << m_Name << " was requested to be started but is already running!"
                 << std::endl;
        return;
    }
    m_Logger << 1 << "Starting worker thread " << m_Name << std::endl;
    if (!m_WorkerThread.start())
    {
        m_Logger << 5 << "Worker thread " << m_Name << " could not be started" << std::endl;
        return;
    }
    // Set only after a successful start: after a failed one stop has nothing to join, and start
    // can be tried again.
    m_NotRunning = false;
}

void ZuruWorker::stop()
{
    if (m_NotRunning)
    {
        return;
    }
    m_WorkerThread.shutdown();
    m_WorkerThread.join();
    m_NotRunning = true;
    m_Logger << 1 << "Worker thread " << m_Name << " stopped" << std::endl;
}

void ZuruWorker::queueTask(const orv::common::types::SmartPtr<orv::common::execution::Task>& task)
{
    m_Logger << 1 << "Queuing new task for " << m_Name << std::endl;
    m_Scheduler.push(task);
    // Wake only after the push, so that the woken thread finds the task.
    m_WorkerThread.wakeup();
}

} // namespace orv::velmora::system::swdownload::utils
