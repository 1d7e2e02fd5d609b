#ifndef KARVEX_FOUNDATION_SIMPLETIMER_H
#define KARVEX_FOUNDATION_SIMPLETIMER_H

#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"

#include <cstdint>
#include <memory>

namespace orv::common::dispatch
{
class ITimerListener;
class TimerEvent;
} // namespace orv::common::dispatch

namespace orv::velmora::system::swdownload::utils
{

/**
 * A restartable one-shot or cyclic millisecond timer that tells its listener its own
 * process-wide unique id, so one listener can own several timers. Armed, stopped and
 * destroyed by its owner's thread; the listener may be called on another thread.
 */
class SimpleTimer
{
public:
    /// The listener is not owned; the first timer of the process gets id 1.
    explicit SimpleTimer(orv::common::dispatch::ITimerListener* pListener);
    /// Stops the timer.
    virtual ~SimpleTimer();
    SimpleTimer(const SimpleTimer&) = delete;
    SimpleTimer& operator=(const SimpleTimer&) = delete;

    /// (Re)arms as one-shot; a pending expiry of an earlier setting never arrives.
    bool start(uint32_t ms);
    /// (Re)arms as cyclic with that period.
    bool startCyclic(uint32_t ms);
    /// True when a timer was set; no listener call of it runs after this returns.
    bool stop();
    /// A timer is set (an expired one-shot counts until stopped or re-armed).
    bool isRunning() const { return m_pTimerEvent != nullptr; }
    uint32_t getId() const { return m_Id; }

    static uint32_t nextTimerId();

private:
    bool arm(uint32_t ms, bool cyclic);
    bool removeEvent();

    orv::common::logging::Logger m_Logger;
    orv::common::dispatch::ITimerListener* const m_pListener;
    const uint32_t m_Id;
    std::unique_ptr<orv::common::dispatch::TimerEvent> m_pTimerEvent;

    static uint32_t timerIdCounter; // guarded by timerIdMutex
    static orv::common::system::Mutex timerIdMutex;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
