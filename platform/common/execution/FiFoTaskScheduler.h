#ifndef ORV_COMMON_EXECUTION_FIFOTASKSCHEDULER_H
#define ORV_COMMON_EXECUTION_FIFOTASKSCHEDULER_H

#include "platform/common/execution/ITaskScheduler.h"
#include "platform/common/system/Mutex.h"

#include <vector>

namespace orv::common::execution
{

/// Tasks in the order they were pushed, without a length limit. Destroying the scheduler
/// releases the queued tasks unrun.
class FiFoTaskScheduler : public ITaskScheduler
{
public:
    FiFoTaskScheduler() = default;
    ~FiFoTaskScheduler() override = default;

    void push(const types::SmartPtr<Task>& task) override;
    types::SmartPtr<Task> pop() override;
    int getNumOpenTasks() override;

private:
    system::Mutex m_Mutex;
    std::vector<types::SmartPtr<Task>> m_Tasks; // guarded by m_Mutex, oldest first
};

} // namespace orv::common::execution

#endif
