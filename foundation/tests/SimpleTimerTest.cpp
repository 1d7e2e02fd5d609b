/*
 * Drives the timer from a fake clock, so that its listener calls can be counted to the millisecond
 * without real waiting. A test arms the timer, moves fake time with advanceAndSettle and compares
 * the number and ids of the recorded calls. The last test lets a ticking thread and a slow
 * listener race against stop() instead. Where a clock and a listener are used, they are declared
 * before the timer, so the timer is destroyed first.
 */
#include "foundation/SimpleTimer.h"

#include "platform/common/tests/DispatchTestSupport.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using orv::common::dispatch::ITimerListener;
using orv::common::dispatch::TimerEvent;
using orv::common::dispatch::test::advanceAndSettle;
using orv::common::dispatch::test::CallRecorder;
using orv::common::time::FakeClock;
using orv::velmora::system::swdownload::utils::SimpleTimer;

namespace
{

TEST(SimpleTimerTest, TimersGetConsecutiveIds)
{
    SimpleTimer first(nullptr);
    SimpleTimer second(nullptr);
    EXPECT_GE(first.getId(), 1u);
    // Compared with the first id, not with a fixed number, because timers created earlier in the
    // same process may have used ids up.
    EXPECT_EQ(second.getId(), first.getId() + 1);
}

TEST(SimpleTimerTest, OneShotExpiresOnceWithItsId)
{
    FakeClock fake;
    CallRecorder calls;
    SimpleTimer timer(&calls);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_TRUE(timer.start(500));
    EXPECT_TRUE(timer.isRunning());
    // 499 of the 500 ms must not be enough; the single millisecond that follows completes the
    // delay.
    advanceAndSettle(fake, 499);
    EXPECT_EQ(calls.count(), 0u);
    advanceAndSettle(fake, 1);
    ASSERT_EQ(calls.count(), 1u);
    EXPECT_EQ(calls.calls()[0].m_Id, timer.getId());
    advanceAndSettle(fake, 5000);
    EXPECT_EQ(calls.count(), 1u);
    EXPECT_TRUE(timer.isRunning()); // until stopped
    EXPECT_TRUE(timer.stop());
    EXPECT_FALSE(timer.stop());
    EXPECT_FALSE(timer.isRunning());
}

TEST(SimpleTimerTest, CyclicRepeatsUntilStopped)
{
    FakeClock fake;
    CallRecorder calls;
    SimpleTimer timer(&calls);
    timer.startCyclic(100);
    for (size_t n = 1; n <= 3; ++n)
    {
        advanceAndSettle(fake, 100);
        ASSERT_EQ(calls.count(), n);
    }
    EXPECT_TRUE(timer.stop());
    advanceAndSettle(fake, 1000);
    EXPECT_EQ(calls.count(), 3u);
    for (const CallRecorder::Call& call : calls.calls())
    {
        EXPECT_EQ(call.m_Id, timer.getId());
    }
}

TEST(SimpleTimerTest, RearmingReplacesThePendingExpiry)
{
    FakeClock fake;
    CallRecorder calls;
    SimpleTimer timer(&calls);
    timer.start(1000);
    advanceAndSettle(fake, 600);
    timer.start(1000); // due 1000 ms from here, not 400
    advanceAndSettle(fake, 999);
    EXPECT_EQ(calls.count(), 0u);
    advanceAndSettle(fake, 1);
    EXPECT_EQ(calls.count(), 1u);

    timer.startCyclic(50);
    timer.start(300); // the cyclic setting is gone
    // The count was 1 before. A period of 50 ms would add 20 calls in this second, the one-shot of
    // 300 ms adds one.
    advanceAndSettle(fake, 1000);
    EXPECT_EQ(calls.count(), 2u);
    timer.stop();
}

TEST(SimpleTimerTest, DestroyingTheTimerStopsIt)
{
    FakeClock fake;
    CallRecorder calls;
    {
        SimpleTimer timer(&calls);
        timer.startCyclic(10);
    }
    advanceAndSettle(fake, 1000);
    EXPECT_EQ(calls.count(), 0u);
}

// A listener that is slow: stop() on another thread must wait for a call in progress.
class SlowListener : public ITimerListener
{
public:
    void consumeTimer(uint32_t) override
    {
        m_Inside = true;
        for (volatile int i = 0; i < 20000; ++i)
        {
        }
        // Cleared before the count rises: a call caught between the two steps passes the m_Inside
        // check but still shows as a changed count at the end of the round.
        m_Inside = false;
        ++m_Calls;
    }
    std::atomic<bool> m_Inside{false};
    std::atomic<int> m_Calls{0};
};

TEST(SimpleTimerTest, NoListenerCallAfterStopReturns)
{
    FakeClock fake;
    SlowListener listener;
    for (int round = 0; round < 100; ++round)
    {
        SimpleTimer timer(&listener);
        timer.startCyclic(1);
        std::atomic<bool> stopped{false};
        // A step of fake time each time the timer thread has taken the last one, so that
        // stop() meets the timer between calls and amid them.
        std::thread ticker(
            [&]
            {
                while (!stopped)
                {
                    // A false result skips the step and goes back to the stop flag, so the loop
                    // can still end once the timer is stopped.
                    if (fake.waitForWaiter(TimerEvent::THREAD_NAME, 20))
                    {
                        fake.advance(1);
                    }
                }
            });
        const int before = listener.m_Calls.load();
        // The threshold varies by round: round 10 goes on to stop() at once, round 7 first waits
        // for two more calls.
        EXPECT_TRUE(orv::test::eventually([&] { return listener.m_Calls.load() >= before + round % 5; }));
        timer.stop();
        const int calls = listener.m_Calls.load();
        EXPECT_FALSE(listener.m_Inside.load());
        // The ticker uses stopped and fake by reference, so it has to be joined before this
        // round's locals go away.
        stopped = true;
        ticker.join();
        // Every expiry the timer would have had by now has run.
        advanceAndSettle(fake, 5);
        EXPECT_EQ(listener.m_Calls.load(), calls);
    }
}

} // namespace
