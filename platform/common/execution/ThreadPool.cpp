/*
 * Creates the workers, feeds their shared queue and wakes them for new tasks.
 */
#include "platform/common/execution/ThreadPool.h"

#include "platform/common/execution/WorkerThread.h"

namespace orv::common::execution
{

ThreadPool::ThreadPool(const std::string& name, unsigned int workers) : m_Name(name)
{
    for (unsigned int i = 0; i < workers; ++i)
    {
        // With 3 workers a pool named io gets io.0, io.1 and io.2; a single worker is just io.
        m_Workers.push_back(std::make_unique<WorkerThread>(
            workers == 1 ? name : name + "." + std::to_string(i), m_Scheduler));
    }
}

ThreadPool::~ThreadPool()
{
    for (auto& worker : m_Workers)
    {
        // All are told to stop before the first join, so their last tasks can finish side by side.
        worker->shutdown();
    }
    for (auto& worker : m_Workers)
    {
        worker->join();
    }
}

void ThreadPool::startWorkers()
{
    for (auto& worker : m_Workers)
    {
        worker->start();
    }
}

void ThreadPool::addTask(const types::SmartPtr<Task>& task)
{
    // Queued before the wakeups, or a woken worker could find nothing and sleep again.
    m_Scheduler.push(task);
    // Every idle worker looks; the ones that find nothing wait again.
    for (auto& worker : m_Workers)
    {
        worker->wakeup();
    }
}

} // namespace orv::common::execution
