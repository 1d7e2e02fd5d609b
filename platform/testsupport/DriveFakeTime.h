#ifndef KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H
#define KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H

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
 * not ended once limitMs of fake time passed since the steps began never will, and stepping
 * on would only run into ctest's limit with nothing said. Past the limit the test fails and
 * its program ends at once, since the thread it waits for can be neither joined nor left.
 * For the waits that step only as the party they drive asks for it (it waits again, it
 * polled again), whose fake time follows that party's own time-outs.
 *
 *     orv::test::FakeTimeSteps steps(m_Clock);
 *     while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
 *     {
 *         m_Clock.waitForWaiters(1, 100);
 *         steps.advance(1000);
 *     }
 */
class FakeTimeSteps
{
public:
    /// Far more than any product wait that a test drives, far less than ctest's limit holds.
    static constexpr uint64_t DEFAULT_LIMIT_MS = 3600 * 1000;

    explicit FakeTimeSteps(orv::common::time::FakeClock& clock, uint64_t limitMs = DEFAULT_LIMIT_MS);
    /// Moves fake time on by ms; fails the test and ends the program past the limit.
    void advance(uint64_t ms);

private:
    orv::common::time::FakeClock& m_Clock;
    const uint64_t m_StartMs;
    const uint64_t m_LimitMs;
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
