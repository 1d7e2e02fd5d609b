#ifndef ORV_COMMON_EXECUTION_THREADPOOL_H
#define ORV_COMMON_EXECUTION_THREADPOOL_H

#include "platform/common/execution/FiFoTaskScheduler.h"
#include "platform/common/execution/Task.h"
#include "platform/common/types/SmartPtr.h"

#include <memory>
#include <string>
#include <vector>

namespace orv::common::execution
{

class WorkerThread;

/**
 * A named group of worker threads sharing one first-in-first-out queue. Tasks added
 * before startWorkers wait in the queue. Destroying the pool stops the workers after
 * their current tasks and drops what is still queued.
 */
class ThreadPool
{
public:
    ThreadPool(const std::string& name, unsigned int workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void startWorkers();
    void addTask(const types::SmartPtr<Task>& task);
    const std::string& getName() const { return m_Name; }

private:
    const std::string m_Name;
    FiFoTaskScheduler m_Scheduler;
    std::vector<std::unique_ptr<WorkerThread>> m_Workers;
};

} // namespace orv::common::execution

#endif
