#ifndef ORV_COMMON_EXECUTION_TASK_H
#define ORV_COMMON_EXECUTION_TASK_H

#include "platform/common/event/RegularSelectionKey.h"

#include <atomic>

namespace orv::common::execution
{

/// A unit of work that a worker thread runs once. A cancelled task is dropped unrun.
class Task : public event::RegularSelectionKey
{
public:
    Task() : m_Cancelled(false) {}
    ~Task() override = default;

    virtual void run() = 0;
    virtual void cancel() { m_Cancelled = true; }
    bool isCancelled() const { return m_Cancelled; }

private:
    std::atomic<bool> m_Cancelled;
};

} // namespace orv::common::execution

#endif
