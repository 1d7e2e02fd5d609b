#ifndef ORV_COMMON_TIME_CLOCK_H
#define ORV_COMMON_TIME_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace orv::common::time
{

class FakeClock;

/**
 * The one process-wide clock behind every tick, system time, sleep and timed wait.
 *
 * Production runs on real time: a monotonic millisecond timeline for ticks, sleeps and
 * deadlines, and the wall clock for system time. A test may install a FakeClock; while it
 * is installed every reading comes from fake time, sleeps block until fake time passes
 * their end and timed waits expire against fake time, in whatever thread they run.
 *
 * Rules for code that waits on its own condition variable:
 *  - compute the deadline with deadlineAfter(ms) (or getMonotonicMillis() + ms);
 *  - wait with Clock::waitUntil(cv, lock, deadline[, predicate]), never with the
 *    standard wait_for/wait_until, so the wait honours the fake clock;
 *  - a deadline of NO_DEADLINE waits without limit.
 * Install the fake clock before the objects under test start their threads and remove it
 * after they have stopped.
 */
class Clock
{
public:
    /// System time value: seconds since 1970-01-01 UTC and microseconds within the second.
    struct timeValue
    {
        uint32_t m_Seconds;
        uint32_t m_Micros;
    };

    /// Broken-down system time (UTC).
    struct time
    {
        uint16_t m_Year;
        uint8_t m_Month;  // 1..12
        uint8_t m_Day;    // 1..31
        uint8_t m_Hour;   // 0..23
        uint8_t m_Minute; // 0..59
        uint8_t m_Second; // 0..59
        uint16_t m_Millisecond;
    };

    /// A point on the monotonic millisecond timeline of getMonotonicMillis().
    using Deadline = uint64_t;
    static constexpr Deadline NO_DEADLINE = UINT64_MAX;
    /// Time-out value meaning "no limit" for every millisecond time-out argument.
    static constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

    /// Milliseconds on a monotonic timeline, wrapping at 2^32: compare two ticks only
    /// by the sign of their 32-bit difference (int32_t(a - b)).
    static uint32_t getTickCounter();
    /// The same timeline without wrapping.
    static uint64_t getMonotonicMillis();

    static void getSystemTime(time& result);
    static timeValue getSystemTimeValue();
    /// Milliseconds elapsed since a time value taken earlier (0 if it lies in the future).
    static uint32_t getElapsedTimeMillis(const timeValue& since);

    /// Blocks the calling thread for ms milliseconds of clock time.
    static void sleepMillis(uint32_t ms);

    /// The deadline ms milliseconds from now; WAIT_FOREVER gives NO_DEADLINE.
    static Deadline deadlineAfter(uint32_t ms);

    /**
     * Waits on cv (lock held by the caller) until notified or the deadline has passed.
     * Returns false when the deadline has passed, true otherwise (which may be spurious:
     * loop on your condition or use the predicate form).
     */
    template <class Lock> static bool waitUntil(std::condition_variable& cv, Lock& lock, Deadline deadline);
    template <class Lock>
    static bool waitUntil(std::condition_variable_any& cv, Lock& lock, Deadline deadline);

    /// Waits until pred() holds (true) or the deadline passed with pred() false (false).
    template <class Cv, class Lock, class Pred>
    static bool waitUntil(Cv& cv, Lock& lock, Deadline deadline, Pred pred)
    {
        while (!pred())
        {
            if (!waitUntil(cv, lock, deadline))
            {
                return pred();
            }
        }
        return true;
    }

private:
    friend class FakeClock;
    friend class HighResolutionTimer;

    // A fake-mode waiter: notified on every advance of fake time.
    struct Waiter
    {
        void (*m_pNotify)(void*);
        void* m_pCv;
    };

    static bool isFake();
    // Registers the waiter unless fake time has reached deadline, read in one move with the
    // registration and never between an advance and its notification: a waiter registered
    // after a step has seen it. False (not registered) once the deadline has passed.
    static bool registerWaiter(Waiter* pWaiter, Deadline deadline);
    static void unregisterWaiter(Waiter* pWaiter);
    // Wakes every waiter to look at fake time, which has just moved. The caller holds the
    // waiters' lock across the move and this call, so that no wait registers between them
    // without having seen the move.
    static void notifyWaitersLocked();
    // Real time slice a fake-mode waiter sleeps at most before looking at fake time again.
    static constexpr std::chrono::milliseconds FAKE_POLL{5};

    template <class Cv, class Lock> static bool waitUntilImpl(Cv& cv, Lock& lock, Deadline deadline);
};

template <class Cv, class Lock> bool Clock::waitUntilImpl(Cv& cv, Lock& lock, Deadline deadline)
{
    if (deadline == NO_DEADLINE)
    {
        cv.wait(lock);
        return true;
    }
    if (!isFake())
    {
        const std::chrono::steady_clock::time_point until{std::chrono::milliseconds(deadline)};
        return cv.wait_until(lock, until) == std::cv_status::no_timeout || getMonotonicMillis() < deadline;
    }
    // Registered while it waits, so an advance of fake time wakes it at once; the short
    // real-time slice covers an advance that came between the registration and the wait.
    // After one slice it returns (a spurious wake-up), so the caller looks at its condition
    // again: a notification given while the lock was held between two slices is never lost.
    Waiter waiter{[](void* p) { static_cast<Cv*>(p)->notify_all(); }, &cv};
    if (!registerWaiter(&waiter, deadline))
    {
        return false;
    }
    cv.wait_for(lock, FAKE_POLL);
    unregisterWaiter(&waiter);
    return getMonotonicMillis() < deadline;
}

template <class Lock> bool Clock::waitUntil(std::condition_variable& cv, Lock& lock, Deadline deadline)
{
    return waitUntilImpl(cv, lock, deadline);
}

template <class Lock> bool Clock::waitUntil(std::condition_variable_any& cv, Lock& lock, Deadline deadline)
{
    return waitUntilImpl(cv, lock, deadline);
}

} // namespace orv::common::time

#endif
