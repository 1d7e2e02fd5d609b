#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/system/Runnable.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>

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

void failAndEnd(const std::string& failure)
{
    ADD_FAILURE() << failure << "; the test program ends here";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

FakeTimeSteps::FakeTimeSteps(orv::common::time::FakeClock& clock, std::string what, uint64_t limitMs)
    : m_Clock(clock), m_What(std::move(what)), m_StartMs(clock.nowMillis()), m_LimitMs(limitMs),
      m_RealStart(std::chrono::steady_clock::now())
{
}

void FakeTimeSteps::advance(uint64_t ms)
{
    checkRealTime();
    const uint64_t passed = m_Clock.nowMillis() - m_StartMs;
    if (m_LimitMs != NO_FAKE_LIMIT && passed + ms > m_LimitMs)
    {
        failAndEnd("the wait for " + m_What + " did not end within " + std::to_string(m_LimitMs) +
                   " ms of fake time (" + std::to_string(passed) + " ms passed): it never will");
    }
    m_Clock.advance(ms);
}

bool FakeTimeSteps::waitForWaiter(const std::string& threadName, const std::function<bool()>& done,
                                  const std::function<bool()>& mayStep)
{
    bool ended = false;
    // Looks again after pauses that grow to 20 ms: a thread that sits in a real call of any
    // length costs nothing, and one that waits again at once gets its step about a millisecond
    // later, which paces a thread that polls.
    const auto ready = [&]
    {
        ended = done();
        return ended || (m_Clock.isWaiting(threadName) && (!mayStep || mayStep()));
    };
    const auto left = REAL_LIMIT - (std::chrono::steady_clock::now() - m_RealStart);
    if (!eventually(ready, std::chrono::duration_cast<std::chrono::milliseconds>(left)))
    {
        failRealTime();
    }
    return !ended;
}

void FakeTimeSteps::checkRealTime() const
{
    if (std::chrono::steady_clock::now() - m_RealStart > REAL_LIMIT)
    {
        failRealTime();
    }
}

void FakeTimeSteps::failRealTime() const
{
    failAndEnd("the wait for " + m_What + " did not end within " + std::to_string(REAL_LIMIT.count()) +
               " s of real time (" + std::to_string(m_Clock.nowMillis() - m_StartMs) +
               " ms of fake time passed): it never will");
}

void driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs, const std::function<bool()>& mayStep)
{
    FakeTimeSteps steps(clock, "the thread " + threadName, limitMs);
    while (steps.waitForWaiter(threadName, done, mayStep))
    {
        steps.advance(stepMs);
    }
}

FakeTimePump::FakeTimePump(orv::common::time::FakeClock& clock, std::string threadName, uint64_t stepMs,
                           std::function<bool()> mayStep)
{
    m_Thread = std::thread(
        [this, &clock, threadName = std::move(threadName), stepMs, mayStep = std::move(mayStep)]
        {
            driveFakeTime(
                clock, threadName, stepMs, [this] { return m_Stop.load(); }, FakeTimeSteps::NO_FAKE_LIMIT,
                mayStep);
        });
}

FakeTimePump::~FakeTimePump()
{
    m_Stop.store(true);
    m_Thread.join();
}

void runOnNamedThread(const std::string& threadName, const std::function<void()>& call)
{
    Call work(call);
    orv::common::system::Thread thread(threadName, &work);
    thread.start();
    thread.join();
}

} // namespace orv::test
