#include "platform/common/system/HandOffSemaphore.h"
#include "platform/testsupport/Eventually.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using orv::common::system::HandOffSemaphore;

TEST(HandOffSemaphoreTest, CountsUpsThatNobodyWaitedFor)
{
    HandOffSemaphore semaphore;
    EXPECT_FALSE(semaphore.tryDown());
    semaphore.up();
    semaphore.up();
    EXPECT_TRUE(semaphore.tryDown());
    semaphore.down(); // the second count, without sleeping
    EXPECT_FALSE(semaphore.tryDown());
}

TEST(HandOffSemaphoreTest, SleepersAreWokenOncePerUp)
{
    // Threads that went to sleep are owed one wake-up each; a count is never taken twice
    // or lost, however ups and downs interleave.
    HandOffSemaphore semaphore;
    constexpr int SLEEPERS = 4;
    constexpr int ROUNDS = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < SLEEPERS; ++i)
    {
        sleepers.emplace_back(
            [&]
            {
                for (int round = 0; round < ROUNDS; ++round)
                {
                    semaphore.down();
                    ++taken;
                }
            });
    }
    std::thread raiser(
        [&]
        {
            for (int i = 1; i <= SLEEPERS * ROUNDS; ++i)
            {
                semaphore.up();
                if (i % 64 == 0)
                {
                    // The sleepers run dry and go to sleep again.
                    EXPECT_TRUE(orv::test::eventually([&] { return taken.load() == i; }));
                }
            }
        });
    raiser.join();
    for (std::thread& sleeper : sleepers)
    {
        sleeper.join();
    }
    EXPECT_EQ(SLEEPERS * ROUNDS, taken.load());
    EXPECT_FALSE(semaphore.tryDown());
}

TEST(HandOffSemaphoreTest, PingPongBetweenTwoThreads)
{
    // The bus client's use: two threads handing work back and forth, each sleeping between.
    HandOffSemaphore ping;
    HandOffSemaphore pong;
    constexpr int ROUNDS = 5000;
    int seen = 0; // written by the other thread before each pong, read after it
    std::thread other(
        [&]
        {
            for (int i = 0; i < ROUNDS; ++i)
            {
                ping.down();
                ++seen;
                pong.up();
            }
        });
    for (int i = 0; i < ROUNDS; ++i)
    {
        ping.up();
        pong.down();
        ASSERT_EQ(i + 1, seen);
    }
    other.join();
}
