#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/system/Runnable.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <algorithm>
#include <optional>
#include <string>

namespace orv::test
{

namespace
{
// Runs a function as a Thread's work.
class Call : public orv::common::system::Runnable
{
public:
    explicit Call(const std::function<void()>& call) : m_Call(call) {}
    void run() override { m_Call(); }

private:
    const std::function<void()>& m_Call;
};
} // namespace

void driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs, const std::function<bool()>& mayStep)
{
    FakeTimeSteps steps(clock, "the thread " + threadName, limitMs);
    while (steps.waitForWaiter(threadName, done, mayStep))
    {
        steps.step(stepMs);
    }
}

void driveToDeadlines(orv::common::time::FakeClock& clock, const std::string& threadName,
                      const std::function<bool()>& done, uint64_t limitMs)
{
    FakeTimeSteps steps(clock, "the thread " + threadName, limitMs);
    while (steps.waitForWaiter(threadName, done))
    {
        // A wait in slices is missing for a moment between two slices: look again.
        const std::optional<uint64_t> until = clock.deadlineOf(threadName);
        const uint64_t now = clock.nowMillis();
        if (until && *until > now)
        {
            steps.step(*until - now);
        }
    }
}

uint64_t stepToEndOfWait(orv::common::time::FakeClock& clock, const std::string& threadName)
{
    FakeTimeSteps steps(clock, "the wait of the thread " + threadName);
    for (;;)
    {
        steps.waitForWaiter(threadName, [] { return false; });
        // A wait in slices is missing for a moment between two slices: look again.
        const std::optional<uint64_t> until = clock.deadlineOf(threadName);
        if (until && (*until <= clock.nowMillis() || steps.step(*until - clock.nowMillis())))
        {
            return *until;
        }
    }
}

std::string timeOutAt(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t fromMs,
                      uint64_t timeoutMs, const std::function<bool()>& ended, uint64_t stepMs)
{
    const uint64_t at = fromMs + timeoutMs;
    const auto after = [fromMs](uint64_t ms) { return std::to_string(ms - fromMs) + " ms"; };
    // A time-out that did not come at its value is driven on to wherever it comes, so that the
    // test goes on.
    const auto late = [&](const std::string& failure)
    {
        driveToDeadlines(clock, threadName, ended);
        return failure + "; it ended by " + after(clock.nowMillis());
    };
    if (timeoutMs == 0 || clock.nowMillis() >= at)
    {
        return late("fake time stands at " + after(clock.nowMillis()) + ", not before the time-out at " +
                    after(at));
    }
    // Never past the last millisecond before the time-out: no step overshoots it.
    FakeTimeSteps steps(clock, "the time-out at " + after(at) + " on the thread " + threadName, timeoutMs);
    const auto early = [&]
    { return "it ended by " + after(clock.nowMillis()) + ", before the time-out at " + after(at); };
    for (;;)
    {
        if (!steps.waitForWaiter(threadName, ended))
        {
            return early();
        }
        const uint64_t now = clock.nowMillis();
        if (now + 1 == at)
        {
            break;
        }
        steps.step(std::min(stepMs, at - 1 - now));
    }
    // The thread has seen the last millisecond before the time-out and waits on: for it. A wait
    // in slices is missing for a moment between two slices.
    std::optional<uint64_t> until;
    eventually(
        [&]
        {
            until = clock.deadlineOf(threadName);
            return until.has_value();
        });
    if (until != at)
    {
        return late("at " + after(at - 1) + " the thread " + threadName + " waits until " +
                    (until ? after(*until) : std::string("no instant")) + ", not until the time-out at " +
                    after(at));
    }
    while (!steps.step(1))
    {
        if (!steps.waitForWaiter(threadName, ended))
        {
            return early();
        }
    }
    if (!eventually(ended))
    {
        return late("nothing ended when fake time reached the time-out at " + after(at));
    }
    return "";
}

void runOnNamedThread(const std::string& threadName, const std::function<void()>& call)
{
    Call work(call);
    orv::common::system::Thread thread(threadName, &work);
    thread.start();
    thread.join();
}

} // namespace orv::test
