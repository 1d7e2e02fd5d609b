#ifndef KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H
#define KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H

#include "platform/testsupport/FakeTimeSteps.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <utility>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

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
 * driveFakeTime with each step exactly to the end of the thread's earliest wait
 * (FakeClock::deadlineOf), so that no wait ends later than its own time-out: the fake instant
 * at which the thread's work ends is the one its waits give, whatever their lengths.
 */
void driveToDeadlines(orv::common::time::FakeClock& clock, const std::string& threadName,
                      const std::function<bool()>& done, uint64_t limitMs = FakeTimeSteps::DEFAULT_LIMIT_MS);

/// Steps fake time exactly to the end of the wait on the clock of the thread whose name
/// contains threadName, once it waits there; returns that instant.
uint64_t stepToEndOfWait(orv::common::time::FakeClock& clock, const std::string& threadName);

/**
 * "" when the time-out that the thread whose name contains threadName waits for comes exactly
 * timeoutMs of fake time after fromMs, else what came instead. Steps the thread's waits on to
 * one millisecond before it, in steps of at most stepMs, each once the thread waits again: by
 * then ended() must not hold and the thread must wait on the clock until exactly fromMs +
 * timeoutMs. Then the last millisecond, after which ended() must hold (eventually). A time-out
 * a tenth shorter or longer is told at the step where it shows, without waiting for it; one
 * that comes late is then driven on to it (driveToDeadlines) until ended() holds, so that the
 * test goes on instead of hanging.
 *
 *     EXPECT_EQ("", orv::test::timeOutAt(clock, "BluetoothUpdater", start, PROGRESS_SILENCE_MS, failed));
 */
std::string timeOutAt(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t fromMs,
                      uint64_t timeoutMs, const std::function<bool()>& ended, uint64_t stepMs = 1000);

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
