/*
 * Checks when TimerEvent expires, on which thread its listener runs and what killing it
 * guarantees. A timer armed on an ordinary thread calls back on the timer thread; one armed on a
 * thread that dispatches calls back there, inside waitForTransmission(). Most tests move a
 * FakeClock, and the stress test uses real time. Listeners are declared before the timers that
 * point to them, so they are destroyed after them.
 */
#include "platform/common/dispatch/TimerEvent.h"

#include "platform/common/dispatch/SemaphoreEvent.h"
#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/tests/DispatchTestSupport.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace orv::common::dispatch;
using orv::common::dispatch::test::advanceAndSettle;
using orv::common::dispatch::test::CallRecorder;
using orv::common::dispatch::test::TestSemaphore;
using orv::common::system::Semaphore;
using orv::common::time::FakeClock;

TEST(TimerEventTest, OneShotExpiresOnceAtItsTime)
{
    FakeClock fake;
    CallRecorder calls;
    TimerEvent timer(&calls, 7);
    timer.setTimer(1000, false);
    EXPECT_TRUE(timer.isBusy());
    advanceAndSettle(fake, 999);
    EXPECT_EQ(0u, calls.count());
    EXPECT_TRUE(timer.isBusy());
    fake.advance(1);
    // The call comes on another thread, so the test has to wait for it even though the time is
    // already reached.
    ASSERT_TRUE(calls.waitForCalls(1));
    EXPECT_EQ(7u, calls.calls()[0].m_Id);
    EXPECT_NE(std::this_thread::get_id(), calls.calls()[0].m_Thread); // the timer thread
    // The recorder may report the call before the callback has returned, so a one-shot timer must
    // stop being busy before it calls its listener.
    EXPECT_FALSE(timer.isBusy());
    advanceAndSettle(fake, 5000);
    EXPECT_EQ(1u, calls.count());
}

TEST(TimerEventTest, CyclicExpiresEveryPeriodUntilKilled)
{
    FakeClock fake;
    CallRecorder calls;
    TimerEvent timer(&calls, 3);
    timer.setRelativeCyclicTimerMS(100);
    for (std::size_t n = 1; n <= 3; ++n)
    {
        fake.advance(100);
        // Each call is awaited before the next period starts, so every expiry is checked on its
        // own.
        ASSERT_TRUE(calls.waitForCalls(n));
    }
    EXPECT_TRUE(timer.isBusy());
    timer.killTimerAlarm();
    EXPECT_FALSE(timer.isBusy());
    // Ten more periods pass; a timer still armed would add to the three calls.
    advanceAndSettle(fake, 1000);
    EXPECT_EQ(3u, calls.count());
}

TEST(TimerEventTest, RearmingCancelsThePendingExpiry)
{
    FakeClock fake;
    CallRecorder calls;
    TimerEvent timer(&calls, 1);
    timer.setTimer(1000, false);
    advanceAndSettle(fake, 500);
    timer.setTimer(1000, false); // now due 1000 ms from here, not 500
    // 500 + 999 = 1499 ms since the first arming: the old expiry at 1000 would have shown by now,
    // and the new one is due at 1500.
    advanceAndSettle(fake, 999);
    EXPECT_EQ(0u, calls.count());
    fake.advance(1);
    ASSERT_TRUE(calls.waitForCalls(1));
    advanceAndSettle(fake, 2000);
    EXPECT_EQ(1u, calls.count());
}

TEST(TimerEventTest, WithoutListenerAnExpiryEndsBusy)
{
    FakeClock fake;
    TimerEvent timer;
    timer.setTimer(250, false);
    // There is no call to wait for here, so the busy state is the only sign of the expiry.
    advanceAndSettle(fake, 250);
    EXPECT_FALSE(timer.isBusy());
}

TEST(TimerEventTest, ExpiryRunsOnTheArmingThreadWhileItDispatches)
{
    FakeClock fake;
    CallRecorder calls;
    Semaphore armed;
    std::thread::id dispatcher;
    BaseAsyncTransmission* pRan = nullptr;
    const TimerEvent* pTimer = nullptr;
    std::thread thread(
        [&]
        {
            dispatcher = std::this_thread::get_id();
            TestSemaphore semaphore;
            // Needs no consumer, as its semaphore is never released. It is started before the
            // timer is armed, because the timer's callback thread depends on whether the arming
            // thread dispatches.
            SemaphoreEvent stopEvent(semaphore, 31, nullptr);
            stopEvent.start(); // this thread now dispatches
            TimerEvent timer(&calls, 30);
            pTimer = &timer;
            timer.setTimer(100, false);
            // Signalled after arming, so the 100 ms advance cannot come before the timer has its
            // due time.
            armed.up();
            int status = -1;
            TransmissionController::waitForTransmission(pRan, status, 0xFFFFFFFFu);
            // Compared while the timer still exists. After the join only the two pointer values
            // are compared, and nothing is read through them.
            pRan = pRan == &timer ? pRan : nullptr;
        });
    armed.down();
    fake.advance(100);
    thread.join();
    ASSERT_EQ(1u, calls.count());
    EXPECT_EQ(dispatcher, calls.calls()[0].m_Thread);
    EXPECT_EQ(pTimer, pRan);
}

TEST(TimerEventTest, KillWaitsForACallbackRunningOnAnotherThread)
{
    struct Blocking : ITimerListener
    {
        void consumeTimer(uint32_t) override
        {
            m_Entered.up();
            m_Release.down();
            // Set last, so a true value proves that the callback had got past its blocking point.
            m_Finished = true;
        }
        Semaphore m_Entered;
        Semaphore m_Release;
        std::atomic<bool> m_Finished{false};
    } listener;
    FakeClock fake;
    TimerEvent timer(&listener, 1);
    timer.setTimer(10, false);
    fake.advance(10);
    listener.m_Entered.down(); // the callback runs on the timer thread and blocks
    std::atomic<bool> finishedWhenKillReturned{false};
    // killTimerAlarm() is expected to block until the callback ends, so it needs its own thread;
    // called from the test thread, it would keep the release below from ever happening.
    std::thread killer(
        [&]
        {
            timer.killTimerAlarm();
            finishedWhenKillReturned = listener.m_Finished.load();
        });
    // May come before or after the killer has entered killTimerAlarm(); the callback must be
    // finished on its return in both orders.
    listener.m_Release.up();
    killer.join();
    EXPECT_TRUE(finishedWhenKillReturned);
}

TEST(TimerEventTest, NoCallbackAfterKillTimerAlarmReturnsUnderStress)
{
    // A call that finds m_Killed set started after the kill had returned and counts as late. The
    // fields are atomic because callbacks and the test thread use them at the same time.
    struct Counting : ITimerListener
    {
        void consumeTimer(uint32_t) override
        {
            if (m_Killed)
            {
                ++m_Late;
            }
            ++m_Calls;
        }
        std::atomic<bool> m_Killed{false};
        std::atomic<int> m_Calls{0};
        std::atomic<int> m_Late{0};
    };

    // Callbacks on the timer thread, killed from this thread (real time, 1 ms period).
    for (int round = 0; round < 100; ++round)
    {
        Counting listener;
        TimerEvent timer(&listener, 1);
        timer.setTimer(1, true);
        // Kills after at least one, two or three calls in turn, so the kill meets the timer at
        // varying moments.
        ASSERT_TRUE(orv::test::eventually([&] { return listener.m_Calls >= 1 + round % 3; }));
        timer.killTimerAlarm();
        // Set only after the kill has returned; set earlier, it would count a callback that was
        // still allowed to run.
        listener.m_Killed = true;
        CallRecorder probeCalls;
        TimerEvent probe(&probeCalls, 0);
        // Due after 2 ms, twice the killed timer's period, so a stray expiry would have had time
        // to show before the probe's call ends the wait.
        probe.setTimer(2, false);
        ASSERT_TRUE(probeCalls.waitForCalls(1));
        ASSERT_EQ(0, listener.m_Late.load()) << "round " << round;
    }

    // Callbacks on a dispatching thread, killed from this thread.
    for (int round = 0; round < 100; ++round)
    {
        Counting listener;
        std::atomic<TimerEvent*> pTimer{nullptr};
        std::atomic<bool> stop{false};
        std::atomic<int> waitsAfterKill{0};
        std::thread dispatcher(
            [&]
            {
                TestSemaphore semaphore;
                SemaphoreEvent keepDispatching(semaphore, 1, nullptr);
                keepDispatching.start();
                TimerEvent timer(&listener, 2);
                timer.setTimer(1, true);
                // Set before this thread first dispatches. The listener is called only while it
                // does, so a counted call means the pointer is there to use.
                pTimer = &timer;
                while (!stop)
                {
                    // The 1 ms limit lets the loop see the stop flag even when no timer expires
                    // any more.
                    TransmissionController::waitForTransmission(1);
                    if (listener.m_Killed)
                    {
                        // Counts waits that end after the kill. Three of them give a stray
                        // callback the chance to be dispatched before the round is judged.
                        ++waitsAfterKill;
                    }
                }
            });
        const bool called = orv::test::eventually([&] { return listener.m_Calls >= 1 + round % 3; });
        pTimer.load()->killTimerAlarm();
        listener.m_Killed = true;
        const bool dispatchedAfterKill = orv::test::eventually([&] { return waitsAfterKill >= 3; });
        stop = true;
        dispatcher.join();
        // The checks come after the join because a failed ASSERT returns at once, and destroying a
        // std::thread that is still joinable ends the process.
        ASSERT_TRUE(called) << "round " << round;
        ASSERT_TRUE(dispatchedAfterKill) << "round " << round;
        ASSERT_EQ(0, listener.m_Late.load()) << "round " << round;
    }
}
