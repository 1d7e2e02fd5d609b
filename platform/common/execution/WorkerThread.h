#ifndef ORV_COMMON_EXECUTION_WORKERTHREAD_H
#define ORV_COMMON_EXECUTION_WORKERTHREAD_H

#include "platform/common/logging/Logger.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <string>

namespace orv::common::execution
{

class ITaskScheduler;

/**
 * A thread that pops tasks from its scheduler and runs them one at a time. An exception
 * leaving a task is logged and the worker goes on with the next one. shutdown() lets the
 * current task finish and leaves the queue as it is, so a later start() runs what waits.
 */
class WorkerThread : public system::Thread
{
public:
    WorkerThread(const std::string& name, ITaskScheduler& scheduler);
    ~WorkerThread() override;

    /// Starts (or restarts after a shutdown and join) the worker.
    bool start();
    /// Tells the worker that a task was queued; callable from any thread.
    void wakeup();
    /// Asks the worker to end after its current task; does not wait (join does).
    void shutdown();
    void requestStop() override;

    void run() override;

private:
    logging::Logger m_Logger;
    ITaskScheduler& m_Scheduler;
    system::BinarySemaphore m_Wakeup;
    std::atomic<bool> m_ShutdownRequested;
};

} // namespace orv::common::execution

#endif
