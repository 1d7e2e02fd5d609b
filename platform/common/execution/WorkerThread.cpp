/*
 * Runs queued tasks in a loop and sleeps on a semaphore while there are none. The stop flag is
 * read between tasks, so a running task is never interrupted.
 */
#include "platform/common/execution/WorkerThread.h"

#include "platform/common/execution/ITaskScheduler.h"

#include <exception>

namespace orv::common::execution
{

WorkerThread::WorkerThread(const std::string& name, ITaskScheduler& scheduler)
    : system::Thread(name), m_Logger("orv.common.execution"), m_Scheduler(scheduler),
      m_ShutdownRequested(false)
{
}

WorkerThread::~WorkerThread()
{
    // The thread uses this object's members, so it must have ended before they are destroyed.
    shutdown();
    join();
}

bool WorkerThread::start()
{
    // Cleared before the thread exists, so a shutdown() right after start() is never lost.
    if (isStarted())
    {
        return false;
    }
    m_ShutdownRequested = false;
    return system::Thread::start();
}

void WorkerThread::wakeup()
{
    m_Wakeup.up();
}

void WorkerThread::shutdown()
{
    // Set before the semaphore is raised; a worker woken earlier could miss the flag and go back
    // to sleep.
    m_ShutdownRequested = true;
    m_Wakeup.up();
}

void WorkerThread::requestStop()
{
    shutdown();
}

void WorkerThread::run()
{
    while (!m_ShutdownRequested)
    {
        types::SmartPtr<Task> task = m_Scheduler.pop();
        if (!task)
        {
            // A wakeup that arrives between the empty pop and this call is kept by the semaphore,
            // so the new task is not overlooked.
            m_Wakeup.down();
            continue;
        }
        // Checked once, just before the run; a later cancel() no longer makes the worker drop the
        // task.
        if (task->isCancelled())
        {
            continue;
        }
        try
        {
            task->run();
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "WorkerThread::run: task on " << getName() << " failed: " << e.what();
        }
        catch (...)
        {
            m_Logger << 5 << "WorkerThread::run: task on " << getName()
                     << " failed with an unknown exception";
        }
    }
    // Also cleared here, so that a restart through Thread::start runs as well.
    m_ShutdownRequested = false;
}

} // namespace orv::common::execution
