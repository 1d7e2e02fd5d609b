/*
 * Passes completions from the reporting threads to the thread that armed them. post appends to
 * that thread's queue and wakes it; waitAndRun takes them in order and lets runCompletion check
 * each against its TransmissionState before calling onTransmission. Neither the queue's nor the
 * state's mutex is held during the callback, so it may arm, disarm or wait again.
 */
#include "platform/common/dispatch/DispatchQueue.h"

#include "platform/common/dispatch/BaseAsyncTransmission.h"

namespace orv::common::dispatch::detail
{

const std::shared_ptr<DispatchQueue>& DispatchQueue::current()
{
    // Dropped when the thread ends; what was still queued for it is dropped with it.
    thread_local const std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>();
    return queue;
}

void DispatchQueue::post(Completion completion)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Completions.push_back(std::move(completion));
    }
    m_Cv.notify_all();
}

bool DispatchQueue::isDispatching()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Armed > 0 || m_WaitDepth > 0;
}

void DispatchQueue::addArmed(int delta)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Armed += delta;
}

bool DispatchQueue::waitAndRun(time::Clock::Deadline deadline, BaseAsyncTransmission*& pRan, int& status)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    ++m_WaitDepth;
    // Declared after lock, so it is destroyed first and can still use it. When a callback throws,
    // the mutex is not held and must be retaken before the depth is lowered.
    struct Leave
    {
        std::unique_lock<std::mutex>& m_Lock;
        int& m_Depth;
        ~Leave()
        {
            if (!m_Lock.owns_lock())
            {
                m_Lock.lock();
            }
            --m_Depth;
        }
    } leave{lock, m_WaitDepth};

    for (;;)
    {
        if (!time::Clock::waitUntil(m_Cv, lock, deadline, [this] { return !m_Completions.empty(); }))
        {
            pRan = nullptr;
            return false;
        }
        Completion completion = std::move(m_Completions.front());
        m_Completions.pop_front();
        lock.unlock();
        const bool ran = runCompletion(completion, pRan);
        lock.lock();
        if (ran)
        {
            status = completion.m_Status;
            return true;
        }
    }
}

void endArmLocked(TransmissionState& state)
{
    state.m_Busy = false;
    state.m_DeliveryPending = false;
    // The flag allows repeated calls: when runCompletion has ended the arm and disarm follows, the
    // count drops from 1 to 0 once, not to -1.
    if (state.m_HoldsDispatch)
    {
        state.m_HoldsDispatch = false;
        if (std::shared_ptr<DispatchQueue> pOwner = state.m_pOwner.lock())
        {
            pOwner->addArmed(-1);
        }
    }
}

bool runCompletion(const Completion& completion, BaseAsyncTransmission*& pRan)
{
    TransmissionState& state = *completion.m_pState;
    std::unique_lock<std::mutex> lock(state.m_Mutex);
    if (state.m_pTransmission == nullptr || completion.m_Generation != state.m_Generation || !state.m_Busy)
    {
        return false;
    }
    state.m_DeliveryPending = false;
    // Ended before the callback, which may arm again: ending it afterwards would clear m_Busy of
    // the new arm.
    if (completion.m_EndsBusy)
    {
        endArmLocked(state);
    }
    BaseAsyncTransmission* pTransmission = state.m_pTransmission;
    // Raised under the lock that covered the generation check: a disarm either came first and made
    // the completion stale, or sees m_Running above 0.
    ++state.m_Running;
    state.m_CallbackThread = std::this_thread::get_id();
    lock.unlock();

    struct EndCallback
    {
        TransmissionState& m_State;
        ~EndCallback()
        {
            std::lock_guard<std::mutex> lock(m_State.m_Mutex);
            if (--m_State.m_Running == 0)
            {
                m_State.m_CallbackThread = std::thread::id();
            }
            m_State.m_CallbackEnded.notify_all();
        }
    } endCallback{state};
    // The transmission may delete itself in its callback: only the state is used after it.
    const bool delivered = pTransmission->onTransmission(completion.m_Status);
    // Good only for comparing addresses: the object may already be deleted.
    pRan = pTransmission;
    return delivered;
}

} // namespace orv::common::dispatch::detail
