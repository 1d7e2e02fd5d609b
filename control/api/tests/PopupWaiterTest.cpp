/*
 * Tests the wait for a user's answer to a popup, with and without a time limit, and its effect on
 * the alive answers sent to the vehicle. Each wait runs on its own thread through std::async,
 * while the test thread moves a fake clock or delivers the answer. The fixture first uses up the
 * sign of life from the start, so a later alive answer can be put down to the wait. Before the
 * test thread acts, it makes sure that the wait has begun, either through the clock's waiter count
 * or through a promise set by the show callback.
 */
#include "control/api/PopupWaiter.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "state/ZuruAlive.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace
{

using orv::common::logging::LogCapture;
using orv::common::logging::Logger;
using orv::common::time::FakeClock;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEventPtr;
using orv::communication::testsupport::FakeConnection;
using orv::velmora::system::swdownload::progress::PopupWaiter;
using orv::velmora::system::swdownload::utils::ZuruAlive;

class PopupWaiterTest : public ::testing::Test
{
protected:
    PopupWaiterTest() : m_Bus(&m_Serializer), m_Waiter(Logger("orv.system.zuru.test"))
    {
        auto connection = std::make_unique<FakeConnection>(&m_Bus);
        // The raw pointer is taken before ownership moves to the bus, and is good only while the
        // bus keeps the connection.
        m_pConnection = connection.get();
        m_Bus.connect("ZURU", std::move(connection));
        // A static call, so it acts on state shared beyond one object; it runs before this test's
        // own ZuruAlive is made.
        ZuruAlive::resume();
        m_pAlive = std::make_unique<ZuruAlive>(&m_Bus, &m_Serializer);
        // Uses up the sign of life of the start; from a second later only a wait for the
        // user gets the vehicle's question answered.
        askAlive();
        m_Clock.advance(1000);
    }

    // Whether the vehicle's alive question is answered now.
    bool askAlive()
    {
        // Earlier traffic is dropped first, so that a non-empty list afterwards means this
        // question was answered.
        m_pConnection->clearSent();
        OrvEventPtr question =
            std::make_unique<orv::communication::event::OrvTemplateEvent1<int>>(ZuruAlive::EVENT_IS_ALIVE, 1);
        m_pAlive->receiveEvent(question);
        return !m_pConnection->getSent().empty();
    }

    // The returned function holds a reference, so the counter must outlive the wait that calls it.
    std::function<void()> counting(std::atomic<int>& counter)
    {
        return [&counter] { ++counter; };
    }

    // The order of the members matters: the clock is made first and destroyed last, and m_pAlive
    // goes before the bus and serializer whose pointers it was given.
    FakeClock m_Clock;
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Bus;
    FakeConnection* m_pConnection = nullptr;
    std::unique_ptr<ZuruAlive> m_pAlive;
    PopupWaiter m_Waiter;
    // Atomic, because the callbacks count on the waiting thread while the test reads here.
    std::atomic<int> m_Shown{0};
    std::atomic<int> m_Withdrawn{0};
};

TEST_F(PopupWaiterTest, anUnansweredPopupEndsAfterItsTimeOutOnTheFakeClockAndIsWithdrawn)
{
    ASSERT_FALSE(askAlive());
    auto result = std::async(std::launch::async, [this]
                             { return m_Waiter.askUser(counting(m_Shown), counting(m_Withdrawn), 5); });
    // Time may move only once the wait is registered with the fake clock; if it moved earlier, the
    // 5 s would start later and the sums below would not hold.
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    EXPECT_TRUE(askAlive()) << "waiting for the user counts as alive";
    // 4999 ms leave the 5 s limit one millisecond short; the advance by 1 below reaches it
    // exactly.
    m_Clock.advance(4999);
    // These 20 ms are real time, giving a wait that ended too early the chance to show itself.
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(20)));
    m_Clock.advance(1);
    EXPECT_EQ(PopupWaiter::NO_ANSWER, result.get());
    EXPECT_EQ(1, m_Shown.load());
    EXPECT_EQ(1, m_Withdrawn.load());
    EXPECT_FALSE(m_Waiter.isWaiting());

    // Resumed: the end of the wait is one sign of life, then the service must show progress again.
    EXPECT_TRUE(askAlive());
    EXPECT_FALSE(askAlive());
}

TEST_F(PopupWaiterTest, theAnswerFromAnotherThreadEndsAWaitWithoutLimit)
{
    // Declared before the future, so it outlives the thread that sets it: the future of std::async
    // joins on destruction.
    std::promise<void> shown;
    auto result =
        std::async(std::launch::async, [this, &shown]
                   { return m_Waiter.askUser([&shown] { shown.set_value(); }, counting(m_Withdrawn), 0); });
    shown.get_future().wait();
    // A time-out of 0 means no limit, so even an hour on the fake clock must not end the wait.
    m_Clock.advance(3600u * 1000u);
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(20)));
    m_Waiter.answer(8);
    EXPECT_EQ(8, result.get());
    // An answered popup is not withdrawn; the withdraw callback belongs to the time-out.
    EXPECT_EQ(0, m_Withdrawn.load());

    LogCapture capture;
    m_Waiter.answer(4);
    EXPECT_TRUE(capture->contains("popup answer 4 without a popup waiting, dropped"));
    auto next =
        std::async(std::launch::async, [this] { return m_Waiter.askUser([] {}, counting(m_Withdrawn), 15); });
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(15000);
    EXPECT_EQ(PopupWaiter::NO_ANSWER, next.get()) << "a stale answer must not answer the next popup";
}

TEST_F(PopupWaiterTest, anInformationPopupIsBoundedAndAcknowledgedByAnyAnswer)
{
    std::promise<void> shown;
    auto acknowledged =
        std::async(std::launch::async, [this, &shown]
                   { return m_Waiter.informUser([&shown] { shown.set_value(); }, counting(m_Withdrawn)); });
    shown.get_future().wait();
    // 0 is an acknowledgement like any other answer, not a refusal.
    m_Waiter.answer(0);
    EXPECT_TRUE(acknowledged.get());

    LogCapture capture;
    const std::string caller = "test.caller";
    auto forgotten = orv::test::asyncNamed(
        caller, [this] { return m_Waiter.informUser(counting(m_Shown), counting(m_Withdrawn)); });
    // Ten minutes: the unit's own value, written here so that a change of it fails.
    constexpr uint64_t INFO_POPUP_LIMIT_MS = 600000;
    EXPECT_EQ("", orv::test::timeOutAt(
                      m_Clock, caller, m_Clock.nowMillis(), INFO_POPUP_LIMIT_MS,
                      [&forgotten] { return orv::test::isReady(forgotten); }, 60000));
    EXPECT_FALSE(forgotten.get());
    // The acknowledged popup above shares this counter and added nothing, so the 1 comes from the
    // forgotten one.
    EXPECT_EQ(1, m_Withdrawn.load());
    EXPECT_TRUE(capture->contains("information popup not acknowledged within 600 s, withdrawn"));
}

} // namespace
