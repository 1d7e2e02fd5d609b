/*
 * Drives the shared watchdog manager from healthy to an injected overrun and back.
 */
#include "platform/common/watchdog/WatchDogManager.h"

#include <gtest/gtest.h>

using orv::common::watchdog::FailureInfo;
using orv::common::watchdog::WatchDogManager;

TEST(WatchDogManagerTest, HealthyUnlessAnOverrunWasInjected)
{
    WatchDogManager* pManager = WatchDogManager::get();
    ASSERT_EQ(pManager, WatchDogManager::get());
    FailureInfo info;
    // True means a failure was found, so false is the healthy answer.
    EXPECT_FALSE(pManager->checkHealthState(info));
    EXPECT_TRUE(info.m_ThreadName.empty());

    pManager->injectOverrun("orv.communication.queue@default", 2500);
    EXPECT_TRUE(pManager->checkHealthState(info));
    EXPECT_EQ("orv.communication.queue@default", info.m_ThreadName);
    EXPECT_EQ(2500u, info.m_ElapsedMillis);

    // The instance is shared, so an overrun left in place would reach later tests.
    pManager->clearOverrun();
    FailureInfo after;
    EXPECT_FALSE(pManager->checkHealthState(after));
}
