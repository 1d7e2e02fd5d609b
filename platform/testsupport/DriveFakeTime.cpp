#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace orv::test
{

void failAndEnd(const std::string& failure)
{
    ADD_FAILURE() << failure << "; the test program ends here";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

FakeTimeSteps::FakeTimeSteps(orv::common::time::FakeClock& clock, uint64_t limitMs)
    : m_Clock(clock), m_StartMs(clock.nowMillis()), m_LimitMs(limitMs)
{
}

void FakeTimeSteps::advance(uint64_t ms)
{
    const uint64_t passed = m_Clock.nowMillis() - m_StartMs;
    if (passed + ms > m_LimitMs)
    {
        failAndEnd("the wait did not end within " + std::to_string(m_LimitMs) + " ms of fake time (" +
                   std::to_string(passed) + " ms passed): it never will");
    }
    m_Clock.advance(ms);
}

bool driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done, uint64_t limitMs)
{
    FakeTimeSteps steps(clock, limitMs);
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
