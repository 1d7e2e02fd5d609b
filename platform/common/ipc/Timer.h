#ifndef ORV_COMMON_IPC_TIMER_H
#define ORV_COMMON_IPC_TIMER_H

#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/ipc/Object.h"

#include <cstdint>
#include <memory>

namespace orv::common::dispatch
{
class TimerEvent;
}

namespace orv::common::ipc
{

namespace detail
{
class SemaphoreCore;
}

/**
 * A timer object (createTimer) on the clock service: each expiry completes the transfer
 * set on it (STATUS_DONE) on the thread that set it, in its ipc::wait. Expiries that come
 * while the last one is not yet taken count once. set, stop and unlinking it belong to the
 * thread that set it.
 */
class Timer : public Object, private dispatch::ITimerListener
{
public:
    Timer();
    ~Timer() override;

    /// (Re)starts the timer: first expiry after ms, then every ms when cyclic.
    void set(Transfer& transfer, uint32_t ms, bool cyclic);
    /// Stops it; the transfer is cancelled (STATUS_CANCELLED).
    void stop();

private:
    void consumeTimer(uint32_t id) override;

    const std::shared_ptr<detail::SemaphoreCore> m_pCore;
    std::unique_ptr<dispatch::TimerEvent> m_pEvent;
    Transfer* m_pTransfer = nullptr;
};

} // namespace orv::common::ipc

#endif
