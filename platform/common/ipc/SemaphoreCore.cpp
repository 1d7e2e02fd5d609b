/*
 * Keeps a bounded count that threads can wait for and that transfers can be armed on. release adds
 * a unit, then wakes the waiters, the listener and the armed transfers; a notification hands over
 * no unit, as whoever calls take first under m_Mutex gets it. close ends waits and lets armed
 * transfers fail with EIDRM.
 */
#include "platform/common/ipc/SemaphoreCore.h"

#include "platform/common/ipc/Transfer.h"
#include "platform/common/time/Clock.h"

#include <cerrno>

namespace orv::common::ipc::detail
{

class SemaphoreCore::Source : public TransferSource
{
public:
    // The shared pointer keeps the core and its mutex alive for as long as a transfer's source
    // exists.
    explicit Source(std::shared_ptr<SemaphoreCore> pCore) : m_pCore(std::move(pCore)) {}

    Take take(PendingTransfer& pending) override
    {
        std::lock_guard<std::mutex> lock(m_pCore->m_Mutex);
        // Tested before the count, so an armed transfer fails after close even if units are left.
        if (m_pCore->m_Closed)
        {
            pending.setOutcome(Transfer::STATUS_FAILED, EIDRM, 0, 0, 0);
            return ENDED;
        }
        if (m_pCore->m_Count == 0)
        {
            return NOTHING;
        }
        --m_pCore->m_Count;
        pending.setOutcome(Transfer::STATUS_DONE, 0, 0, 0, 0);
        return DELIVER;
    }

    void detach(PendingTransfer& pending) override
    {
        std::lock_guard<std::mutex> lock(m_pCore->m_Mutex);
        m_pCore->m_Armed.erase(&pending);
    }

private:
    const std::shared_ptr<SemaphoreCore> m_pCore;
};

void SemaphoreCore::release()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Closed)
    {
        return;
    }
    // At the maximum the unit is dropped, yet everyone is still notified.
    if (m_Count < m_Maximum)
    {
        ++m_Count;
    }
    m_Cv.notify_all();
    if (m_pListener != nullptr)
    {
        m_pListener->onSemaphoreRelease();
    }
    for (PendingTransfer* pPending : m_Armed)
    {
        pPending->notify();
    }
}

bool SemaphoreCore::take(uint32_t ms)
{
    const time::Clock::Deadline deadline = time::Clock::deadlineAfter(ms);
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (ms == 0)
    {
        if (m_Count == 0)
        {
            return false;
        }
    }
    else if (!time::Clock::waitUntil(m_Cv, lock, deadline, [this] { return m_Count > 0 || m_Closed; }) ||
             m_Count == 0)
    {
        return false;
    }
    --m_Count;
    return true;
}

bool SemaphoreCore::tryTake()
{
    return take(0);
}

uint32_t SemaphoreCore::getCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Count;
}

void SemaphoreCore::reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Count = 0;
}

void SemaphoreCore::close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_pListener = nullptr;
    m_Cv.notify_all();
    for (PendingTransfer* pPending : m_Armed)
    {
        pPending->notify();
    }
}

void SemaphoreCore::setReleaseListener(dispatch::ISemaphoreReleaseListener* pListener)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pListener = pListener;
}

void SemaphoreCore::arm(Transfer& transfer, PendingTransfer::Handler handler, bool persistent)
{
    PendingTransfer* pPending = PendingTransfer::arm(transfer, std::move(handler), persistent);
    // shared_from_this requires that the core is already owned by a shared_ptr.
    pPending->setSource(std::make_shared<Source>(shared_from_this()));
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Armed.insert(pPending);
    // A release or close before the insertion could not notify this transfer, so it is caught up
    // here.
    if (m_Count > 0 || m_Closed)
    {
        pPending->notify();
    }
}

} // namespace orv::common::ipc::detail
