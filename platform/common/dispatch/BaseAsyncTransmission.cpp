/*
 * Keeps a transmission's arm and completion bookkeeping in a shared TransmissionState, so that
 * queued completions hold the state and not the object. arm binds the state to the calling
 * thread's queue and yields a generation; complete posts to that queue only while the generation
 * matches; disarm raises it, which makes everything queued earlier stale.
 */
#include "platform/common/dispatch/BaseAsyncTransmission.h"

#include "platform/common/dispatch/DispatchQueue.h"

namespace orv::common::dispatch
{

using detail::DispatchQueue;
using detail::TransmissionState;

BaseAsyncTransmission::BaseAsyncTransmission() : m_pState(std::make_shared<TransmissionState>())
{
    m_pState->m_pTransmission = this;
}

BaseAsyncTransmission::~BaseAsyncTransmission()
{
    disarm();
    std::lock_guard<std::mutex> lock(m_pState->m_Mutex);
    m_pState->m_pTransmission = nullptr;
}

bool BaseAsyncTransmission::isBusy() const
{
    std::lock_guard<std::mutex> lock(m_pState->m_Mutex);
    return m_pState->m_Busy;
}

void BaseAsyncTransmission::cancel()
{
    disarm();
}

uint64_t BaseAsyncTransmission::arm(bool holdsDispatch)
{
    const std::shared_ptr<DispatchQueue>& pQueue = DispatchQueue::current();
    std::lock_guard<std::mutex> lock(m_pState->m_Mutex);
    // The previous arm is ended while m_pOwner still names its queue, so the armed count is given
    // back there. Unlike disarm, arm does not wait for a callback already running.
    detail::endArmLocked(*m_pState);
    ++m_pState->m_Generation;
    m_pState->m_Busy = true;
    m_pState->m_pOwner = pQueue;
    if (holdsDispatch)
    {
        m_pState->m_HoldsDispatch = true;
        pQueue->addArmed(1);
    }
    return m_pState->m_Generation;
}

bool BaseAsyncTransmission::complete(uint64_t generation, int status, bool endsBusy)
{
    std::lock_guard<std::mutex> lock(m_pState->m_Mutex);
    // The generation alone is not enough: once a completion with endsBusy has run, it is unchanged
    // but m_Busy is false, so a second report is refused.
    if (generation != m_pState->m_Generation || !m_pState->m_Busy)
    {
        return false;
    }
    std::shared_ptr<DispatchQueue> pOwner = m_pState->m_pOwner.lock();
    if (!pOwner)
    {
        return false;
    }
    pOwner->post(detail::Completion{m_pState, generation, status, endsBusy});
    return true;
}

void BaseAsyncTransmission::disarm()
{
    std::unique_lock<std::mutex> lock(m_pState->m_Mutex);
    detail::endArmLocked(*m_pState);
    ++m_pState->m_Generation;
    // A callback on another thread may still be running: wait for its end. Within the
    // callback itself (same thread) there is nothing to wait for.
    m_pState->m_CallbackEnded.wait(
        lock, [this]
        { return m_pState->m_Running == 0 || m_pState->m_CallbackThread == std::this_thread::get_id(); });
}

} // namespace orv::common::dispatch
