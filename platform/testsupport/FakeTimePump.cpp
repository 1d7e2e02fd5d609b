/*
 * Steps a fake clock from a background thread until the destructor raises m_Stop and joins. The
 * thread holds the clock by reference, so the clock must outlive the pump.
 */
#include "platform/testsupport/FakeTimePump.h"

#include <utility>

namespace orv::test
{

FakeTimePump::FakeTimePump(orv::common::time::FakeClock& clock, std::string threadName, uint64_t stepMs,
                           std::function<bool()> mayStep, std::chrono::milliseconds realLimit)
{
    m_Thread = std::thread(
        [this, &clock, threadName = std::move(threadName), stepMs, mayStep = std::move(mayStep), realLimit]
        {
            FakeTimeSteps steps(clock, "the thread " + threadName, FakeTimeSteps::NO_FAKE_LIMIT, realLimit);
            steps.m_BoundsTheWaits = false;
            while (steps.waitForWaiter(
                threadName, [this] { return m_Stop.load(); }, mayStep))
            {
                steps.step(stepMs);
            }
        });
}

FakeTimePump::~FakeTimePump()
{
    // Set before the join, which would otherwise wait on a loop nobody has told to stop.
    m_Stop.store(true);
    m_Thread.join();
}

} // namespace orv::test
