/*
 * Moves a fake clock on in steps until a watched condition holds or the whole time-out has passed,
 * and reports as a gtest result whether it came exactly at the end. Each round lets the thread
 * settle, asks the condition, compares the fake time passed, and only then takes the next step.
 */
#include "platform/testsupport/TimeOutCheck.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"

#include <algorithm>

namespace orv::test
{

::testing::AssertionResult timeOutComesAt(orv::common::time::FakeClock& clock, const std::string& threadName,
                                          uint64_t timeoutMs, uint64_t stepMs,
                                          const std::function<bool()>& came,
                                          const std::function<void()>& settle)
{
    // A time-out of 1000 ms accepts steps up to 100; 101 gives 1010 and is refused. A step of 0
    // would never move the clock.
    if (stepMs == 0 || stepMs * 10 > timeoutMs)
    {
        return ::testing::AssertionFailure() << "steps of " << stepMs << " ms cannot tell a time-out of "
                                             << timeoutMs << " ms from one a tenth off";
    }
    // Never more fake time than the time-out: a late one fails at it instead of being waited for.
    FakeTimeSteps steps(clock, "the time-out on the thread " + threadName, timeoutMs);
    const uint64_t start = clock.nowMillis();
    for (;;)
    {
        // A false return already counts as the time-out having come; came() is then not asked
        // again below.
        bool cameNow = !steps.waitForWaiter(threadName, came);
        if (settle)
        {
            settle();
        }
        // Asked again: what the thread did before it waited again is seen now.
        cameNow = cameNow || came();
        const uint64_t passed = clock.nowMillis() - start;
        if (cameNow)
        {
            if (passed < timeoutMs)
            {
                return ::testing::AssertionFailure()
                       << "the time-out on the thread " << threadName << " came after " << passed
                       << " ms of fake time, before the " << timeoutMs << " ms it is to take";
            }
            return ::testing::AssertionSuccess();
        }
        if (passed >= timeoutMs)
        {
            return ::testing::AssertionFailure()
                   << "the time-out on the thread " << threadName << " had not come after the " << timeoutMs
                   << " ms of fake time it is to take";
        }
        // The last step is cut to the rest, so the clock lands on the time-out itself: for 250 ms
        // in steps of 20, the step after 240 is 10.
        steps.advance(std::min(stepMs, timeoutMs - passed));
    }
}

} // namespace orv::test
