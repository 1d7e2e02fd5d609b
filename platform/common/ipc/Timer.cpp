/*
 * Turns clock expiries into completions of one armed transfer: consumeTimer releases a core whose
 * maximum is 1, so untaken expiries merge into one.
 */
#include "platform/common/ipc/Timer.h"

#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/ipc/PendingTransfer.h"
#include "platform/common/ipc/SemaphoreCore.h"

namespace orv::common::ipc
{

Timer::Timer()
    : Object("timer"), m_pCore(std::make_shared<detail::SemaphoreCore>(0, 1)),
      m_pEvent(std::make_unique<dispatch::TimerEvent>(static_cast<dispatch::ITimerListener*>(this), 0,
                                                      "ipc timer"))
{
}

Timer::~Timer()
{
    // The alarm is killed before the core closes; a transfer still armed then fails.
    m_pEvent->killTimerAlarm();
    m_pCore->close();
}

void Timer::set(Transfer& transfer, uint32_t ms, bool cyclic)
{
    stop();
    // Drops an expiry nobody took, which would otherwise complete the new transfer at once.
    m_pCore->reset();
    m_pTransfer = &transfer;
    m_pCore->arm(transfer, {}, true);
    m_pEvent->setTimer(ms, cyclic);
}

void Timer::stop()
{
    m_pEvent->killTimerAlarm();
    if (m_pTransfer != nullptr)
    {
        detail::PendingTransfer::cancel(*m_pTransfer);
        m_pTransfer = nullptr;
    }
}

void Timer::consumeTimer(uint32_t)
{
    m_pCore->release();
}

} // namespace orv::common::ipc
