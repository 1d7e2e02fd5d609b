/*
 * Checks the counting of the semaphores, with and without a limit, and their timed waits. While a
 * FakeClock exists a timed down() runs on its time, so the tests decide exactly when it expires.
 */
#include "platform/common/system/Semaphore.h"

#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/time/FakeClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using orv::common::system::BinarySemaphore;
using orv::common::system::LimitedSemaphore;
using orv::common::system::Semaphore;
using orv::common::time::FakeClock;

TEST(SemaphoreTest, UpsAtTheLimitCollapse)
{
    // For example {2, 3, 5, 3}: 2 and five ups would make 7, but the count stops at 3, so three
    // downs succeed.
    struct Case
    {
        uint32_t initial;
        uint32_t maximum;
        int ups;
        uint32_t expectedDowns;
    } cases[] = {
        {0, 1, 5, 1}, {0, 3, 5, 3},
        {2, 3, 5, 3}, {5, 2, 0, 2}, // an initial count above the limit is cut to it
        {0, 4, 2, 2},
    };
    for (const Case& c : cases)
    {
        LimitedSemaphore semaphore(c.initial, c.maximum);
        for (int i = 0; i < c.ups; ++i)
        {
            semaphore.up();
        }
        uint32_t downs = 0;
        // Draining the semaphore counts the ups it kept; tryDown() never blocks, so the loop ends
        // at zero.
        while (semaphore.tryDown())
        {
            ++downs;
        }
        EXPECT_EQ(c.expectedDowns, downs) << "initial " << c.initial << " maximum " << c.maximum;
    }
}

TEST(SemaphoreTest, BinarySemaphoreStartsEmptyAndHoldsOne)
{
    BinarySemaphore semaphore;
    EXPECT_FALSE(semaphore.tryDown());
    semaphore.up();
    semaphore.up();
    EXPECT_TRUE(semaphore.tryDown());
    EXPECT_FALSE(semaphore.tryDown());
}

TEST(SemaphoreTest, TimedDownExpiresOnFakeTimeOnly)
{
    FakeClock fake;
    Semaphore semaphore(0);
    // -1 while waiting, 1 for a count taken, 0 for a timeout. Atomic because the test reads it
    // while the waiter may write.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = semaphore.down(5000) ? 1 : 0; });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(4999);
    ASSERT_TRUE(fake.waitForWaiters(1)); // woke, saw time left, waits again
    EXPECT_EQ(-1, result.load());
    fake.advance(1);
    waiter.join();
    EXPECT_EQ(0, result.load());
}

TEST(SemaphoreTest, TimedDownTakesACountPostedWhileWaiting)
{
    FakeClock fake;
    Semaphore semaphore(0);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = semaphore.down(5000) ? 1 : 0; });
    // Ensures that the count arrives during the wait and not before it.
    ASSERT_TRUE(fake.waitForWaiters(1));
    semaphore.up();
    waiter.join();
    EXPECT_EQ(1, result.load());
    // The successful down() has used up the posted count.
    EXPECT_EQ(0u, semaphore.getCount());
}
