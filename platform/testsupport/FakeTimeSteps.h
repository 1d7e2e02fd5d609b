#ifndef KARVEX_PLATFORM_TESTSUPPORT_FAKETIMESTEPS_H
#define KARVEX_PLATFORM_TESTSUPPORT_FAKETIMESTEPS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * Fake time that a test moves on for one thread of the product while it waits for it,
 * bounded: a wait that has not ended once limitMs of fake time passed since the steps began
 * never will, and stepping on would only run into ctest's limit with nothing said. Nor will
 * one whose thread has not waited on fake time for realLimit of real time (counted from its
 * last wait on the clock, or from the making of the steps when it has not waited since), or
 * whose steps took realLimit of real time besides the real calls the thread made between its
 * waits. Past a bound the test fails, naming what it waited for, and its program ends at
 * once, since the thread it waits for can be neither joined nor left. So does a test that
 * fails fatally (or throws) while the thread sleeps on fake time, when the steps go: it
 * returns to the join of a thread whose sleep nothing moves on any more.
 *
 * A step goes only once the thread driven waits on fake time in a wait it began after the
 * last step, so it has seen the step before: while it is busy elsewhere (in a real call, such
 * as a system-wide sync() that takes its time on a loaded machine) no fake time passes, however
 * many other threads wait on the clock, and the caller sleeps. step() goes only for the wait
 * that waitForWaiter found, looked at in one move with the step: two parties stepping for the
 * same wait step once between them, and a thread that left it meanwhile gets no step.
 *
 * The fake-time limit suits the threads that wait only for time-outs of their own. Over a
 * thread that polls something done in real time (another thread, a process), fake time passes
 * with each poll, the faster the less loaded the machine: such steps take NO_FAKE_LIMIT and are
 * bounded by real time alone.
 *
 *     orv::test::FakeTimeSteps steps(m_Clock, "the update of the radio");
 *     while (steps.waitForWaiter(UPDATE_THREAD, [&] { return ended.load(); }))
 *     {
 *         steps.step(1000);
 *     }
 */
class FakeTimeSteps
{
public:
    /// Far more than any product wait that a test drives (minutes, even on a loaded machine),
    /// far less than ctest's limit holds.
    static constexpr uint64_t DEFAULT_LIMIT_MS = 2 * 3600 * 1000;
    /// For steps over a polling thread: no bound on fake time, only the real-time ones.
    static constexpr uint64_t NO_FAKE_LIMIT = UINT64_MAX;
    /// Many times what a healthy wait takes on a loaded machine, far less than ctest's limit:
    /// also the bound of a test's real-time wait for what the product does after a sync().
    static constexpr std::chrono::seconds REAL_LIMIT{120};

    /// what names the awaited end in the failure ("the update of the radio").
    FakeTimeSteps(orv::common::time::FakeClock& clock, std::string what, uint64_t limitMs = DEFAULT_LIMIT_MS,
                  std::chrono::milliseconds realLimit = REAL_LIMIT);
    /// Ends the program when the test fails fatally, or throws, while the thread sleeps.
    ~FakeTimeSteps();
    FakeTimeSteps(const FakeTimeSteps&) = delete;
    FakeTimeSteps& operator=(const FakeTimeSteps&) = delete;
    /// Moves fake time on by ms, whoever waits; fails the test and ends the program past a bound.
    void advance(uint64_t ms);
    /// Moves fake time on by ms if the wait that the last waitForWaiter found has neither ended
    /// nor been stepped for (FakeClock::advanceWait): true when time moved. A wait on the clock
    /// is cut into slices of a few milliseconds of real time, each a wait of its own here: a
    /// caller held up longer than that between the look and the step (a loaded machine) finds
    /// the slice gone, so a step that must go looks again until it does.
    bool step(uint64_t ms);
    /**
     * Sleeps until the thread whose name contains threadName waits on fake time in a wait it
     * began after the last step, and mayStep() holds (when given): true, a step may go. False
     * once done() holds. Fails the test and ends the program past a real-time bound.
     */
    bool waitForWaiter(const std::string& threadName, const std::function<bool()>& done,
                       const std::function<bool()>& mayStep = nullptr);
    /// The real instant past which a thread named so, that does not wait on fake time again,
    /// ends the program: realLimit after its last wait, or after the making of the steps.
    std::chrono::steady_clock::time_point realDeadline(const std::string& threadName) const;

private:
    friend class FakeTimePump;

    void checkFakeTime(uint64_t ms) const;
    // Ends the program past a real-time bound, as far as the thread driven is known.
    void checkRealTime(std::chrono::steady_clock::time_point now) const;
    [[noreturn]] void failRealTime(const std::string& how) const;
    // Whether the thread driven sleeps on fake time, also between two slices of its wait.
    bool sleeps() const;

    orv::common::time::FakeClock& m_Clock;
    const std::string m_What;
    const uint64_t m_StartMs;
    const uint64_t m_LimitMs;
    const std::chrono::milliseconds m_RealLimit;
    const std::chrono::steady_clock::time_point m_RealStart;
    // A pump lives beside the test's own wait, over threads that may wait on the clock all
    // along: only a thread that stays away from the clock ends it, and the product's own end
    // wakes a thread it leaves asleep.
    bool m_BoundsTheWaits = true;
    // The thread of the last waitForWaiter; empty before the first.
    std::string m_ThreadName;
    // The wait that the last waitForWaiter found, for the next step.
    std::optional<uint64_t> m_Wait;
    // Real time in which the thread driven was seen away from the clock, in a real call.
    std::chrono::steady_clock::duration m_Away{0};
};

/// Fails the test and ends its program at once: for a wait that can never end, whose thread
/// can be neither joined nor left behind.
[[noreturn]] void failAndEnd(const std::string& failure);

} // namespace orv::test

#endif
