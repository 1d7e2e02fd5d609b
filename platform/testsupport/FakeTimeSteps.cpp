#include "platform/testsupport/FakeTimeSteps.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>
#include <utility>

namespace orv::test
{

namespace
{
// Far longer than a loaded machine keeps a thread between two slices of one wait on the clock.
constexpr std::chrono::milliseconds SLICE_GAP{200};

std::string secondsOf(std::chrono::milliseconds limit)
{
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}
} // namespace

void failAndEnd(const std::string& failure)
{
    ADD_FAILURE() << failure << "; the test program ends here";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

FakeTimeSteps::FakeTimeSteps(orv::common::time::FakeClock& clock, std::string what, uint64_t limitMs,
                             std::chrono::milliseconds realLimit)
    : m_Clock(clock), m_What(std::move(what)), m_StartMs(clock.nowMillis()), m_LimitMs(limitMs),
      m_RealLimit(realLimit), m_RealStart(std::chrono::steady_clock::now())
{
}

FakeTimeSteps::~FakeTimeSteps()
{
    // The test returns (or unwinds) to the join of the thread it drove, which would then wait
    // until ctest's limit with nothing said.
    const bool failed = ::testing::Test::HasFatalFailure();
    if (m_BoundsTheWaits && (failed || std::uncaught_exceptions() > 0) && !m_ThreadName.empty() && sleeps())
    {
        failAndEnd(std::string(failed ? "the test failed" : "the test threw") + " in the wait for " + m_What +
                   " while the thread " + m_ThreadName +
                   " sleeps on fake time that nothing moves on any more");
    }
}

void FakeTimeSteps::advance(uint64_t ms)
{
    checkRealTime(std::chrono::steady_clock::now());
    checkFakeTime(ms);
    m_Clock.advance(ms);
}

bool FakeTimeSteps::step(uint64_t ms)
{
    checkRealTime(std::chrono::steady_clock::now());
    checkFakeTime(ms);
    const std::optional<uint64_t> wait = std::exchange(m_Wait, std::nullopt);
    return wait && m_Clock.advanceWait(*wait, ms);
}

bool FakeTimeSteps::waitForWaiter(const std::string& threadName, const std::function<bool()>& done,
                                  const std::function<bool()>& mayStep)
{
    m_ThreadName = threadName;
    bool ended = false;
    bool stepMay = false;
    // Real time between two looks that both found the thread away counts as its real call.
    bool wasAway = false;
    auto lastLook = std::chrono::steady_clock::now();
    // Looks again after pauses that grow to 20 ms: a thread that sits in a real call of any
    // length costs nothing, and one that waits again at once gets its step about a millisecond
    // later, which paces a thread that polls.
    // The wait is looked at before done(): what the thread did before it began that wait
    // counts, and step() goes only for that wait.
    const auto ready = [&]
    {
        m_Wait = m_Clock.waitOf(threadName);
        ended = done();
        if (ended)
        {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool waiting = m_Wait.has_value();
        if (!waiting && wasAway)
        {
            m_Away += now - lastLook;
        }
        wasAway = !waiting;
        lastLook = now;
        stepMay = waiting && (!mayStep || mayStep());
        if (!stepMay)
        {
            checkRealTime(now);
        }
        return stepMay;
    };
    while (!eventually(ready, m_RealLimit))
    {
    }
    return !ended;
}

std::chrono::steady_clock::time_point FakeTimeSteps::realDeadline(const std::string& threadName) const
{
    return std::max(m_RealStart, m_Clock.lastWaited(threadName)) + m_RealLimit;
}

bool FakeTimeSteps::sleeps() const
{
    // A wait of the thread now, or one that ended after the look began: the next slice follows.
    const auto look = std::chrono::steady_clock::now();
    return eventually([this, look] { return m_Clock.lastWaited(m_ThreadName) >= look; }, SLICE_GAP);
}

void FakeTimeSteps::checkFakeTime(uint64_t ms) const
{
    const uint64_t passed = m_Clock.nowMillis() - m_StartMs;
    if (m_LimitMs != NO_FAKE_LIMIT && passed + ms > m_LimitMs)
    {
        failAndEnd("the wait for " + m_What + " did not end within " + std::to_string(m_LimitMs) +
                   " ms of fake time (" + std::to_string(passed) + " ms passed): it never will");
    }
}

void FakeTimeSteps::checkRealTime(std::chrono::steady_clock::time_point now) const
{
    if (!m_ThreadName.empty() && now > realDeadline(m_ThreadName))
    {
        failRealTime("the thread " + m_ThreadName + " has not waited on fake time for " +
                     secondsOf(m_RealLimit) + " of real time");
    }
    if (m_BoundsTheWaits && now - m_RealStart - m_Away > m_RealLimit)
    {
        failRealTime(
            "it did not end within " + secondsOf(m_RealLimit) + " of real time" +
            (m_ThreadName.empty() ? std::string() : " besides the real calls of the thread " + m_ThreadName));
    }
}

void FakeTimeSteps::failRealTime(const std::string& how) const
{
    failAndEnd("the wait for " + m_What + " did not end: " + how + " (" +
               std::to_string(m_Clock.nowMillis() - m_StartMs) + " ms of fake time passed): it never will");
}

} // namespace orv::test
