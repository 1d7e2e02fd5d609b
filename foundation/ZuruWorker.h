#ifndef KARVEX_FOUNDATION_ZURUWORKER_H
#define KARVEX_FOUNDATION_ZURUWORKER_H

#include "platform/common/execution/FiFoTaskScheduler.h"
#include "platform/common/execution/WorkerThread.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/types/SmartPtr.h"

#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * A named thread that runs the tasks queued on it one after another, in queue order.
 * Tasks may be queued from any thread, also while the worker is stopped: they wait and run
 * after the next start. start and stop belong to one thread (the owner).
 */
class ZuruWorker : private orv::common::props::Uncopyable
{
public:
    /// The thread is not started.
    explicit ZuruWorker(const std::string& name);
    /// Stops a running worker; tasks still queued are released unrun.
    virtual ~ZuruWorker();

    void start();
    /// Lets the current task end, then ends the thread; queued tasks stay queued.
    void stop();
    void queueTask(const orv::common::types::SmartPtr<orv::common::execution::Task>& task);

    const std::string& getName() const { return m_Name; }
    bool isRunning() const { return !m_NotRunning; }

private:
    orv::common::logging::Logger m_Logger;
    const std::string m_Name;
    orv::common::execution::FiFoTaskScheduler m_Scheduler;
    orv::common::execution::WorkerThread m_WorkerThread;
    bool m_NotRunning; // owner's thread only
};

} // namespace orv::velmora::system::swdownload::utils

#endif
