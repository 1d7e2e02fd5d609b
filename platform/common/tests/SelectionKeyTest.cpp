/*
 * Checks how a wait on a RegularSelectionKey ends: by a wanted operation becoming ready, by
 * wakeup(), or by its timeout. The wait blocks on a second thread while the test thread changes
 * the ready mask or moves the fake time.
 */
#include "platform/common/errors/TimeoutException.h"
#include "platform/common/event/RegularSelectionKey.h"
#include "platform/common/time/FakeClock.h"

#include <future>
#include <gtest/gtest.h>

using orv::common::errors::TimeoutException;
using orv::common::event::RegularSelectionKey;
using orv::common::time::FakeClock;

TEST(SelectionKeyTest, TimedWaitRunsOutWithTimeoutException)
{
    FakeClock fake;
    RegularSelectionKey key;
    auto wait = std::async(std::launch::async, [&key] { return key.waitForOperation(2, 500); });
    // Time may move only once the wait is registered; advanced earlier, the 500 ms would start
    // afterwards and never run out.
    ASSERT_TRUE(fake.waitForWaiters(1));
    key.addToOpReadyMask(4); // not an operation the wait is for
    fake.advance(500);
    EXPECT_THROW(wait.get(), TimeoutException);
}

TEST(SelectionKeyTest, ReadyOperationEndsTheWaitWithTheReadyOnes)
{
    RegularSelectionKey key;
    auto wait = std::async(std::launch::async, [&key] { return key.waitForOperation(2 | 8, 0); });
    key.addToOpReadyMask(8 | 1);
    // Ready 8 | 1 masked with the wanted 2 | 8 leaves 8. Bit 1 is not reported but stays in the
    // mask.
    EXPECT_EQ(8u, wait.get());
    key.removeFromOpReadyMask(8);
    EXPECT_EQ(1u, key.getOpReadyMask());
}

TEST(SelectionKeyTest, WakeupEndsAWaitEarlyWithNothingReady)
{
    FakeClock fake;
    RegularSelectionKey key;
    auto wait = std::async(std::launch::async, [&key] { return key.waitForOperation(1, 5000); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    key.wakeup();
    EXPECT_EQ(0u, wait.get());
}

TEST(SelectionKeyTest, ReadinessReachesParents)
{
    RegularSelectionKey parent;
    RegularSelectionKey child;
    child.addParent(parent);
    EXPECT_TRUE(child.hasParent());
    child.addToOpReadyMask(1);
    EXPECT_EQ(1u, parent.waitForOperation(1, 0));

    child.removeParent(parent);
    EXPECT_FALSE(child.hasParent());
    child.addToOpReadyMask(2);
    // The 1 passed on earlier stays with the former parent; the child's new 2 no longer reaches
    // it.
    EXPECT_EQ(1u, parent.getOpReadyMask());
}
