#ifndef KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H
#define KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * Fake time that a test moves on for one thread of the product while it waits for it,
 * bounded: a wait that has not ended once limitMs of fake time passed since the steps began,
 * or REAL_LIMIT of real time, never will, and stepping on would only run into ctest's limit
 * with nothing said. Past either bound the test fails, naming what it waited for, and its
 * program ends at once, since the thread it waits for can be neither joined nor left.
 *
 * A step goes only once the thread driven waits on fake time in a wait it began after the
 * last step, so it has seen the step before: while it is busy elsewhere (in a real call, such
 * as a system-wide sync() that takes its time on a loaded machine) no fake time passes, however
 * many other threads wait on the clock, and the caller sleeps.
 *
 * The fake-time limit suits the threads that wait only for time-outs of their own. Over a
 * thread that polls something done in real time (another thread, a process), fake time passes
 * with each poll, the faster the less loaded the machine: such steps take NO_FAKE_LIMIT and are
 * bounded by real time alone.
 *
 *     orv::test::FakeTimeSteps steps(m_Clock, "the update of the radio");
 *     while (steps.waitForWaiter(UPDATE_THREAD, [&] { return ended.load(); }))
 *     {
 *         steps.advance(1000);
 *     }
 */
class FakeTimeSteps
{
public:
    /// Far more than any product wait that a test drives (minutes, even on a loaded machine),
    /// far less than ctest's limit holds.
    static constexpr uint64_t DEFAULT_LIMIT_MS = 2 * 3600 * 1000;
    /// For steps over a polling thread: no bound on fake time, only REAL_LIMIT.
    static constexpr uint64_t NO_FAKE_LIMIT = UINT64_MAX;
    /// Many times what a healthy wait takes on a loaded machine, far less than ctest's limit:
    /// also the bound of a test's real-time wait for what the product does after a sync().
    static constexpr std::chrono::seconds REAL_LIMIT{120};

    /// what names the awaited end in the failure ("the update of the radio").
    FakeTimeSteps(orv::common::time::FakeClock& clock, std::string what, uint64_t limitMs = DEFAULT_LIMIT_MS);
    /// Moves fake time on by ms; fails the test and ends the program past a bound.
    void advance(uint64_t ms);
    /**
     * Sleeps until the thread whose name contains threadName waits on fake time in a wait it
     * began after the last step, and mayStep() holds (when given): true, a step may go. False
     * once done() holds. Fails the test and ends the program past REAL_LIMIT.
     */
    bool waitForWaiter(const std::string& threadName, const std::function<bool()>& done,
                       const std::function<bool()>& mayStep = nullptr);

private:
    void checkRealTime() const;
    [[noreturn]] void failRealTime() const;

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
 * whose name contains threadName waits on fake time again and mayStep() holds (when given;
 * FakeTimeSteps::waitForWaiter): as many steps as the thread needs, however slowly the
 * machine runs it, none while it is busy elsewhere. The steps are bounded as FakeTimeSteps
 * bounds them.
 *
 *     orv::test::driveFakeTime(clock, ".Sender", 125, [&] { return finished.load(); });
 */
void driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs = FakeTimeSteps::DEFAULT_LIMIT_MS,
                   const std::function<bool()>& mayStep = nullptr);

/// Whether the future is ready, without waiting.
template <typename T> bool isReady(const std::future<T>& result)
{
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

/// driveFakeTime until the future is ready.
template <typename T>
void driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::future<T>& result, uint64_t limitMs = FakeTimeSteps::DEFAULT_LIMIT_MS,
                   const std::function<bool()>& mayStep = nullptr)
{
    driveFakeTime(
        clock, threadName, stepMs, [&result] { return isReady(result); }, limitMs, mayStep);
}

/**
 * driveFakeTime on a thread of its own for as long as the pump lives, for a product thread
 * that waits on fake time now and then while the test goes on; mayStep (may be empty) holds
 * the steps back besides. Its steps take NO_FAKE_LIMIT: REAL_LIMIT from its start bounds them.
 */
class FakeTimePump
{
public:
    FakeTimePump(orv::common::time::FakeClock& clock, std::string threadName, uint64_t stepMs,
                 std::function<bool()> mayStep = nullptr);
    ~FakeTimePump();
    FakeTimePump(const FakeTimePump&) = delete;
    FakeTimePump& operator=(const FakeTimePump&) = delete;

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

/// Runs call on a thread named threadName, as the product names its own threads, and waits
/// for its end: so that fake time can be driven for it.
void runOnNamedThread(const std::string& threadName, const std::function<void()>& call);

/// std::async with the call on a thread named threadName (runOnNamedThread): its future
/// waits for the call's end when it goes, as std::async's does.
template <typename F> auto asyncNamed(const std::string& threadName, F call) -> std::future<decltype(call())>
{
    return std::async(std::launch::async,
                      [threadName, call = std::move(call)]() mutable
                      {
                          std::packaged_task<decltype(call())()> task(std::move(call));
                          auto result = task.get_future();
                          runOnNamedThread(threadName, [&task] { task(); });
                          return result.get();
                      });
}

} // namespace orv::test

#endif
