/*
 * Hands out tasks in arrival order from a vector that one mutex guards.
 */
#include "platform/common/execution/FiFoTaskScheduler.h"

#include "platform/common/system/MutexGuard.h"

namespace orv::common::execution
{

void FiFoTaskScheduler::push(const types::SmartPtr<Task>& task)
{
    system::MutexGuard guard(m_Mutex);
    m_Tasks.push_back(task);
}

types::SmartPtr<Task> FiFoTaskScheduler::pop()
{
    system::MutexGuard guard(m_Mutex);
    if (m_Tasks.empty())
    {
        // Never waits for a task; the worker does that on its own semaphore.
        return types::SmartPtr<Task>();
    }
    types::SmartPtr<Task> task = m_Tasks.front();
    // Moves the remaining tasks down, so a pop takes longer the longer the queue is.
    m_Tasks.erase(m_Tasks.begin());
    return task;
}

int FiFoTaskScheduler::getNumOpenTasks()
{
    system::MutexGuard guard(m_Mutex);
    return static_cast<int>(m_Tasks.size());
}

} // namespace orv::common::execution
