#ifndef KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H
#define KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * Fake time that a test moves on while it waits for the product, bounded: a wait that has
 * not ended once limitMs of fake time passed since the steps began, or REAL_LIMIT of real
 * time, never will, and stepping on would only run into ctest's limit with nothing said.
 * Past either bound the test fails, naming what it waited for, and its program ends at once,
 * since the thread it waits for can be neither joined nor left.
 *
 * The fake-time limit suits the waits that step only as the party they drive asks for it (it
 * waits again, it polled again), whose fake time follows that party's own time-outs. A blind
 * pump, which steps whenever any thread waits, passes fake time as fast as the machine lets
 * it, the faster the less loaded: it takes NO_FAKE_LIMIT and is bounded by real time alone.
 *
 *     orv::test::FakeTimeSteps steps(m_Clock, "the update of the radio");
 *     while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
 *     {
 *         steps.waitForWaiters(1, 100);
 *         steps.advance(1000);
 *     }
 */
class FakeTimeSteps
{
public:
    /// Far more than any product wait that a test drives (minutes, even on a loaded machine),
    /// far less than ctest's limit holds.
    static constexpr uint64_t DEFAULT_LIMIT_MS = 2 * 3600 * 1000;
    /// For a blind pump: no bound on fake time, only REAL_LIMIT.
    static constexpr uint64_t NO_FAKE_LIMIT = UINT64_MAX;
    /// Many times what a healthy wait takes on a loaded machine, far less than ctest's limit.
    static constexpr std::chrono::seconds REAL_LIMIT{120};

    /// what names the awaited end in the failure ("the update of the radio").
    FakeTimeSteps(orv::common::time::FakeClock& clock, std::string what, uint64_t limitMs = DEFAULT_LIMIT_MS);
    /// Moves fake time on by ms; fails the test and ends the program past a bound.
    void advance(uint64_t ms);
    /// The clock's waitForWaiters, failing the test and ending the program past REAL_LIMIT:
    /// a loop that steps only while something waits is bounded when nothing does, too.
    bool waitForWaiters(std::size_t count, uint32_t realTimeoutMs);

private:
    void checkRealTime() const;

    orv::common::time::FakeClock& m_Clock;
    const std::string m_What;
    const uint64_t m_StartMs;
    const uint64_t m_LimitMs;
    const std::chrono::steady_clock::time_point m_RealStart;
};

/// Fails the test and ends its program at once: for a wait that can never end, whose thread
/// can be neither joined nor left behind.
[[noreturn]] void failAndEnd(const std::string& failure);

/**
 * Moves fake time in steps of stepMs until done() holds, each step only once the thread
 * whose name contains threadName waits on fake time again (so it has seen the step before):
 * as many steps as the thread needs, however slowly the machine runs it. False when for
 * 10 s of real time the thread neither waited again nor done() held; the steps are bounded
 * as FakeTimeSteps bounds them.
 *
 *     ASSERT_TRUE(orv::test::driveFakeTime(clock, ".Sender", 125, [&] { return finished.load(); }));
 */
bool driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs = FakeTimeSteps::DEFAULT_LIMIT_MS);

} // namespace orv::test

#endif
