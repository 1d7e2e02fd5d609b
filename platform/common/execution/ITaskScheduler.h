#ifndef ORV_COMMON_EXECUTION_ITASKSCHEDULER_H
#define ORV_COMMON_EXECUTION_ITASKSCHEDULER_H

#include "platform/common/execution/Task.h"
#include "platform/common/types/SmartPtr.h"

namespace orv::common::execution
{

/// The queue a worker thread pops its tasks from; implementations guard themselves.
class ITaskScheduler
{
public:
    virtual ~ITaskScheduler() = default;
    virtual void push(const types::SmartPtr<Task>& task) = 0;
    /// The next task, or an empty pointer when none is queued.
    virtual types::SmartPtr<Task> pop() = 0;
    virtual int getNumOpenTasks() = 0;
};

} // namespace orv::common::execution

#endif
