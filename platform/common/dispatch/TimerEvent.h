#ifndef ORV_COMMON_DISPATCH_TIMEREVENT_H
#define ORV_COMMON_DISPATCH_TIMEREVENT_H

#include "platform/common/dispatch/BaseAsyncTransmission.h"

#include <cstdint>
#include <string>

namespace orv::common::dispatch
{

class ITimerListener;

/**
 * A one-shot or cyclic millisecond timer on the clock service (the fake clock in tests).
 * Each expiry calls the listener's consumeTimer with the timer's id; without a listener
 * an expiry only ends isBusy.
 *
 * Where an expiry runs: on the thread that armed the timer when that thread dispatches
 * at the moment of expiry (it is inside TransmissionController::waitForTransmission, or
 * it has something armed that completes only there, such as a started SemaphoreEvent or
 * an IPC receive), so a dispatching thread sees its timers one at a time between its
 * other callbacks. Otherwise it runs on the one process-wide timer thread. An expiry of
 * a cyclic timer is skipped while the previous one has not yet run.
 *
 * killTimerAlarm (and re-arming, and destruction) cancels the pending expiry; once
 * killTimerAlarm returns no callback of the timer runs, also when one was running on
 * another thread (it is waited for, so the callback must not wait for the killing
 * thread).
 */
class TimerEvent : public BaseAsyncTransmission
{
public:
    /// The name of the process-wide timer thread.
    static constexpr const char* THREAD_NAME = "orv.common.timer";

    explicit TimerEvent(ITimerListener* pListener = nullptr, uint32_t id = 0, const char* pName = nullptr);
    ~TimerEvent() override;

    /// (Re)arms the timer to expire after ms milliseconds, and then every ms when cyclic.
    void setTimer(uint32_t ms, bool cyclic);
    void setRelativeTimerMS(uint32_t ms) { setTimer(ms, false); }
    void setRelativeCyclicTimerMS(uint32_t ms) { setTimer(ms, true); }
    void killTimerAlarm();
    void cancel() override;

    uint32_t getId() const { return m_Id; }
    const std::string& getName() const { return m_Name; }

protected:
    bool onTransmission(int status) override;

private:
    ITimerListener* const m_pListener;
    const uint32_t m_Id;
    const std::string m_Name;
};

} // namespace orv::common::dispatch

#endif
