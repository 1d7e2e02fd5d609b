/*
 * Checks that a Future becomes done by taking one signal from the sender's semaphore and stays so
 * afterwards, and that one without a semaphore stays undone.
 */
#include "trusted/seccom/Future.h"

#include "platform/common/system/Semaphore.h"

#include <gtest/gtest.h>

using orv::common::system::Semaphore;
using orv::velmora::cryptolib::Future;

TEST(FutureTest, NotDoneUntilTheSenderSignalsThenDoneForGood)
{
    auto semaphore = std::make_shared<Semaphore>(0);
    Future future(semaphore);
    EXPECT_FALSE(future.isDone());
    future.wait(0);
    EXPECT_FALSE(future.isDone());

    semaphore->up();
    EXPECT_TRUE(future.isDone());
    EXPECT_EQ(1, semaphore.use_count()); // the future let go of its share
    // Drops the last share, so the answers below must come from the future's own state.
    semaphore.reset();
    EXPECT_TRUE(future.isDone());
    future.wait();
    EXPECT_TRUE(future.isDone());
}

TEST(FutureTest, AWaitThatSeesTheSignalMakesItDoneAndCopiesShareTheSignal)
{
    auto semaphore = std::make_shared<Semaphore>(0);
    Future first(semaphore);
    Future second(semaphore);
    semaphore->up();
    first.wait(0);
    EXPECT_TRUE(first.isDone());
    // The one signal was taken for good by the first.
    EXPECT_FALSE(second.isDone());
}

TEST(FutureTest, WithoutASemaphoreItIsNeverDone)
{
    Future future(nullptr);
    future.wait(0);
    // Has no time limit, so the test would hang if a missing semaphore were waited for.
    future.wait();
    EXPECT_FALSE(future.isDone());
}
