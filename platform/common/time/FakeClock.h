#ifndef ORV_COMMON_TIME_FAKECLOCK_H
#define ORV_COMMON_TIME_FAKECLOCK_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orv::common::time
{

/**
 * Test clock: while an instance lives, Clock reads fake time, which moves only by
 * advance(). Timed waits and sleeps in any thread end when fake time passes their end.
 * One instance at a time; construct it before the objects under test start threads.
 *
 *     orv::common::time::FakeClock fake;
 *     std::thread t([&] { result = sem.down(5000); });
 *     fake.waitForWaiters(1);  // t is blocked in its timed wait
 *     fake.advance(5000);       // t's wait expires now
 */
class FakeClock
{
public:
    /// Starts the fake monotonic timeline at startMillis (its low 32 bits are the tick).
    explicit FakeClock(uint64_t startMillis = 1000000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    /// Moves fake time forward and wakes every timed wait and sleep to look at it.
    void advance(uint64_t ms);
    /**
     * advance(ms) if the wait of waitOf() has not ended and has not been advanced for yet,
     * looked at in one move with the advance: true when time moved. Two parties that step
     * for the same wait step once between them, and a thread that left the wait seen and
     * began another (having done what a test looks at in between) gets no step for it.
     */
    bool advanceWait(uint64_t wait, uint64_t ms);
    uint64_t nowMillis() const { return m_NowMillis.load(); }

    /// Fake system time at the current fake instant, seconds since 1970-01-01 UTC.
    void setSystemTime(uint64_t secondsSinceEpoch);
    /// Microseconds since 1970-01-01 UTC at the current fake instant.
    uint64_t systemMicros() const;

    /**
     * Waits (real time, bounded by realTimeoutMs) until at least count threads are
     * blocked in timed waits or sleeps on fake time. Returns whether they are. A test
     * calls it before advance() so that the advance is seen by a wait already begun.
     */
    bool waitForWaiters(std::size_t count, uint32_t realTimeoutMs = 10000) const;
    /**
     * Waits (real time, bounded by realTimeoutMs) until a thread whose name (its Thread's
     * name) contains threadName is blocked in a timed wait or sleep on fake time that it
     * began after the last advance(): the party a test drives has seen the last step and
     * armed its timer again. A test calls it before each advance(), so that every step is
     * seen by the thread it drives, whatever else waits on fake time.
     */
    bool waitForWaiter(const std::string& threadName, uint32_t realTimeoutMs = 10000) const;
    /// Whether such a thread is in such a wait now.
    bool isWaiting(const std::string& threadName) const;
    /// Such a wait of such a thread, for advanceWait; none while there is none.
    std::optional<uint64_t> waitOf(const std::string& threadName) const;
    /// The fake instant at which the earliest such wait ends, none while there is none.
    std::optional<uint64_t> deadlineOf(const std::string& threadName) const;
    /**
     * Real time of the last wait on fake time of a thread whose name contains threadName:
     * now while one waits, else the end of its last wait since this clock was made, else
     * the steady clock's epoch.
     */
    std::chrono::steady_clock::time_point lastWaited(const std::string& threadName) const;

private:
    std::atomic<uint64_t> m_NowMillis;
    // System time at fake instant 0, in microseconds since the epoch (may be negative).
    std::atomic<int64_t> m_SystemOffsetMicros;
};

} // namespace orv::common::time

#endif
