/*
 * Checks that a MessageQueue hands values between threads in order, honours pop time limits and
 * keeps its read-ready mark in step with its contents. Pops that should wait run on another
 * thread, and a FakeClock decides when their time is up.
 */
#include "platform/common/messaging/MessageQueue.h"

#include "platform/common/errors/IllegalStateException.h"
#include "platform/common/errors/TimeoutException.h"
#include "platform/common/time/FakeClock.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using orv::common::errors::IllegalStateException;
using orv::common::errors::TimeoutException;
using orv::common::event::RegularSelectionKey;
using orv::common::messaging::MessageQueue;
using orv::common::time::FakeClock;

TEST(MessageQueueTest, ValuesCrossThreadsInOrderPerProducer)
{
    const int producers = 3;
    const int perProducer = 2000;
    MessageQueue<int> queue;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back(
            [&queue, p]
            {
                for (int i = 0; i < perProducer; ++i)
                {
                    // The value carries its origin: with 2000 per producer, 4005 is item 5 of
                    // producer 2. The order is checked only within each producer, as the threads
                    // interleave freely.
                    queue.push(p * perProducer + i);
                }
            });
    }
    std::vector<int> next(producers, 0);
    for (int n = 0; n < producers * perProducer; ++n)
    {
        // Here 0 means no time limit: the pop waits until a producer delivers.
        const int value = queue.pop(0);
        const int producer = value / perProducer;
        ASSERT_EQ(next[producer], value % perProducer);
        ++next[producer];
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0u, queue.getOpReadyMask());
}

TEST(MessageQueueTest, TimedPopEndsInTimeoutException)
{
    FakeClock fake;
    MessageQueue<int> queue;
    auto early = std::async(std::launch::async, [&queue] { return queue.pop(3000); });
    // The pop must be waiting on the clock before time moves, or its limit would be counted from
    // the later time.
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(2999);
    queue.push(7); // one millisecond before the end the value still arrives
    EXPECT_EQ(7, early.get());

    auto late = std::async(std::launch::async, [&queue] { return queue.pop(3000); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(3000);
    EXPECT_THROW(late.get(), TimeoutException);
}

TEST(MessageQueueTest, PopWaitsForAPushFromAnotherThread)
{
    MessageQueue<std::string> queue;
    auto pop = std::async(std::launch::async, [&queue] { return queue.pop(0); });
    // The push may come before or after the pop begins to wait, and both orders must deliver the
    // value.
    queue.push("late");
    EXPECT_EQ("late", pop.get());
}

TEST(MessageQueueTest, ClearDropsValuesAndTheReadyMark)
{
    FakeClock fake;
    MessageQueue<int> queue;
    queue.push(1);
    queue.push(2);
    queue.clear();
    EXPECT_EQ(0u, queue.getOpReadyMask() & RegularSelectionKey::OP_READ);
    // The pop has to run into its time limit. A ready mark left behind by clear() would make it
    // fail at once with another exception, as the next test shows.
    auto pop = std::async(std::launch::async, [&queue] { return queue.pop(10); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(10);
    EXPECT_THROW(pop.get(), TimeoutException);
}

TEST(MessageQueueTest, ReadyMarkOnEmptyQueueAndParentRoleAreRefused)
{
    MessageQueue<int> queue;
    // Sets the mark by hand with no value behind it, a state that push() and pop() do not leave.
    queue.addToOpReadyMask(RegularSelectionKey::OP_READ);
    try
    {
        queue.pop(0);
        FAIL() << "pop of an empty queue returned";
    }
    catch (const IllegalStateException& e)
    {
        EXPECT_STREQ("Queue empty despite read ready!", e.what());
    }
    // The failed pop has removed the false mark, so the queue is consistent again.
    EXPECT_EQ(0u, queue.getOpReadyMask());

    RegularSelectionKey child;
    try
    {
        child.addParent(queue);
        FAIL() << "a queue became a parent";
    }
    catch (const IllegalStateException& e)
    {
        EXPECT_STREQ("A MessageQueue MUST NOT be parent!", e.what());
    }
    // The refusal must leave the child as it was, with no link to the queue.
    EXPECT_FALSE(child.hasParent());
}
