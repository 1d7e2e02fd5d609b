/*
 * Exercises Clock and the waits built on it while a FakeClock replaces real time, so sleeps and
 * deadlines pass when a test calls advance(). Cases that time another thread follow one order:
 * start the waiter, let the fake clock report it waiting, then advance and join.
 */
#include "platform/common/time/Clock.h"

#include "platform/common/system/Mutex.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/FakeClock.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

using orv::common::system::Thread;
using orv::common::time::Clock;
using orv::common::time::FakeClock;

TEST(ClockTest, TickWrapsAndSignedDifferenceStaysRight)
{
    FakeClock fake(0xFFFFFF00u);
    const uint32_t before = Clock::getTickCounter();
    EXPECT_EQ(0xFFFFFF00u, before);
    fake.advance(0x200);
    const uint32_t after = Clock::getTickCounter();
    // 0xFFFFFF00 + 0x200 is 0x100000100, of which the 32-bit tick keeps 0x100.
    EXPECT_EQ(0x100u, after);
    EXPECT_LT(after, before);
    // The unsigned subtraction wraps back the same way, so the distance is right although after is
    // the smaller number.
    EXPECT_EQ(0x200, static_cast<int32_t>(after - before));
    EXPECT_GT(Clock::getMonotonicMillis(), 0xFFFFFFFFu); // the inner timeline does not wrap
}

TEST(ClockTest, SleepEndsWhenFakeTimePasses)
{
    FakeClock fake;
    std::atomic<bool> woke{false};
    std::thread sleeper(
        [&]
        {
            Thread::sleep(1000);
            woke = true;
        });
    // Advancing before the sleeper waits would let it compute its deadline from the later time,
    // and the steps below would fall short of it.
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(999);
    // Waiting again means the sleeper has seen 999 ms pass and gone back to sleep, so the check
    // below is not merely too early.
    ASSERT_TRUE(fake.waitForWaiters(1));
    EXPECT_FALSE(woke.load());
    fake.advance(1);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

// The party a test drives is told apart from the other waiters on fake time, and counts as
// waiting only once it has seen the last step.
TEST(ClockTest, ANamedWaiterCountsOnceItWaitsAgainAfterTheStep)
{
    class Sleeper : public Thread
    {
    public:
        Sleeper() : Thread("test.sleeper") {}
        ~Sleeper() override
        {
            // The flag comes before join(), or the loop would go on sleeping and join() would not
            // return.
            m_Stop = true;
            join();
        }
        void run() override
        {
            while (!m_Stop)
            {
                Thread::sleep(100);
                ++m_Sleeps;
            }
        }
        std::atomic<bool> m_Stop{false};
        std::atomic<int> m_Sleeps{0};
    };
    FakeClock fake;
    std::thread other([] { Thread::sleep(1000000); }); // waits on fake time the whole test
    ASSERT_TRUE(fake.waitForWaiters(1));
    EXPECT_FALSE(fake.isWaiting("test.sleeper"));
    Sleeper sleeper;
    sleeper.start();
    for (int step = 1; step <= 3; ++step)
    {
        ASSERT_TRUE(fake.waitForWaiter("test.sleeper"));
        // The count rises before the next sleep begins, so a sleeper that waits again has already
        // counted the previous step: 0, 1, then 2.
        EXPECT_EQ(step - 1, sleeper.m_Sleeps.load());
        fake.advance(100);
    }
    ASSERT_TRUE(fake.waitForWaiter("test.sleeper"));
    EXPECT_EQ(3, sleeper.m_Sleeps.load());
    // Set before the last advance, so the sleeper finds it on waking and does not start another
    // sleep that no step would end.
    sleeper.m_Stop = true;
    fake.advance(1000000);
    other.join();
}

TEST(ClockTest, SystemTimeFollowsFakeTime)
{
    FakeClock fake;
    fake.setSystemTime(1700000000); // 2023-11-14 22:13:20 UTC
    const Clock::timeValue start = Clock::getSystemTimeValue();
    fake.advance(61250);
    // 61250 ms is 1 minute and 1.25 seconds, which takes 22:13:20 to 22:14:21.250.
    EXPECT_EQ(61250u, Clock::getElapsedTimeMillis(start));
    Clock::time now{};
    Clock::getSystemTime(now);
    EXPECT_EQ(2023, now.m_Year);
    EXPECT_EQ(11, now.m_Month);
    EXPECT_EQ(14, now.m_Day);
    EXPECT_EQ(22, now.m_Hour);
    EXPECT_EQ(14, now.m_Minute);
    EXPECT_EQ(21, now.m_Second);
    EXPECT_EQ(250, now.m_Millisecond);
}

TEST(ClockTest, SecondFakeClockIsRefused)
{
    FakeClock fake;
    EXPECT_THROW(FakeClock(), std::logic_error);
}

TEST(ClockTest, WaitUntilWithTheRecursiveMutexExpiresOnFakeTime)
{
    FakeClock fake;
    orv::common::system::Mutex mutex;
    std::condition_variable_any cv;
    bool ready = false;
    // Starts at -1 so that a time-out (0) differs from a result never stored.
    std::atomic<int> result{-1};
    std::thread waiter(
        [&]
        {
            std::unique_lock<orv::common::system::Mutex> lock(mutex);
            result = Clock::waitUntil(cv, lock, Clock::deadlineAfter(250), [&] { return ready; }) ? 1 : 0;
        });
    ASSERT_TRUE(fake.waitForWaiters(1));
    // 300 ms passes the 250 ms deadline while ready stays false, so the wait reports 0.
    fake.advance(300);
    waiter.join();
    EXPECT_EQ(0, result.load());
}

// Threads of the objects under test keep reading the clock while a test's fake clock ends;
// a read must never touch a fake clock that is already gone (ThreadSanitizer sees it).
TEST(ClockTest, ReadersNeverTouchAFakeClockThatEnded)
{
    std::atomic<bool> stop{false};
    std::thread reader(
        [&stop]
        {
            while (!stop.load())
            {
                (void)orv::common::time::Clock::getTickCounter();
                (void)orv::common::time::Clock::getSystemTimeValue();
            }
        });
    for (int round = 0; round < 2000; ++round)
    {
        // Each round installs a fake clock and ends it at the closing brace while the reader keeps
        // reading.
        auto pFake = std::make_unique<orv::common::time::FakeClock>(static_cast<uint64_t>(round) + 1);
        EXPECT_GE(orv::common::time::Clock::getMonotonicMillis(), static_cast<uint64_t>(round) + 1);
    }
    stop.store(true);
    reader.join();
}
