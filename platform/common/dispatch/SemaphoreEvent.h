#ifndef ORV_COMMON_DISPATCH_SEMAPHOREEVENT_H
#define ORV_COMMON_DISPATCH_SEMAPHOREEVENT_H

#include "platform/common/dispatch/BaseAsyncTransmission.h"
#include "platform/common/dispatch/IEventSemaphore.h"

#include <atomic>
#include <cstdint>

namespace orv::common::dispatch
{

class IEventConsumer;

/**
 * Turns the releases of a semaphore into calls of a consumer on one thread: once started,
 * every release (also those counted before the start) leads to exactly one consumeEvent
 * with the event's code, on the thread that started it, inside its waitForTransmission.
 * While started, that thread counts as dispatching (see TimerEvent).
 */
class SemaphoreEvent : public BaseAsyncTransmission, private ISemaphoreReleaseListener
{
public:
    SemaphoreEvent(IEventSemaphore& semaphore, uint32_t code, IEventConsumer* pConsumer);
    ~SemaphoreEvent() override;

    void start();
    /// Stops taking releases; no consumeEvent runs after it returns.
    void cancel() override;
    uint32_t getCode() const { return m_Code; }

protected:
    bool onTransmission(int status) override;

private:
    void onSemaphoreRelease() override;

    IEventSemaphore& m_Semaphore;
    const uint32_t m_Code;
    IEventConsumer* const m_pConsumer;
    std::atomic<uint64_t> m_Generation; // the current arm, read by releasing threads
};

} // namespace orv::common::dispatch

#endif
