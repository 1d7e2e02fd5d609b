#ifndef KARVEX_FOUNDATION_FUNCTIONTASK_H
#define KARVEX_FOUNDATION_FUNCTIONTASK_H

#include "platform/common/execution/Task.h"
#include "platform/common/types/SmartPtr.h"

namespace orv::velmora::system::swdownload::utils
{

/**
 * A task that makes one bound call, normally a boost::bind expression of a member function,
 * its object and its arguments, copied when the task is made. A result of the call is
 * dropped; an exception leaves run() into the worker loop.
 */
template <class F, class R = void> class FunctionTask : public orv::common::execution::Task
{
public:
    explicit FunctionTask(const F& function) : m_Function(function) {}

    void run() override { m_Function(); }

private:
    F m_Function;
};

/// The task for a bound call, held from the start by the pointer that queues it.
template <class F>
orv::common::types::SmartPtr<orv::common::execution::Task> createFunctionTask(const F& function)
{
    return orv::common::types::SmartPtr<orv::common::execution::Task>(new FunctionTask<F>(function));
}

} // namespace orv::velmora::system::swdownload::utils

#endif
