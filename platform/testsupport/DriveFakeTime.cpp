#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace orv::test
{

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

bool FakeTimeSteps::waitForWaiters(std::size_t count, uint32_t realTimeoutMs)
{
    checkRealTime();
    return m_Clock.waitForWaiters(count, realTimeoutMs);
}

void FakeTimeSteps::checkRealTime() const
{
    const auto passed = std::chrono::steady_clock::now() - m_RealStart;
    if (passed > REAL_LIMIT)
    {
        failAndEnd("the wait for " + m_What + " did not end within " + std::to_string(REAL_LIMIT.count()) +
                   " s of real time (" + std::to_string(m_Clock.nowMillis() - m_StartMs) +
                   " ms of fake time passed): it never will");
    }
}

bool driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs)
{
    FakeTimeSteps steps(clock, "the thread " + threadName, limitMs);
    for (;;)
    {
        bool finished = false;
        if (!eventually([&] { return (finished = done()) || clock.isWaiting(threadName); }))
        {
            return false;
        }
        if (finished)
        {
            return true;
        }
        steps.advance(stepMs);
    }
}

} // namespace orv::test
