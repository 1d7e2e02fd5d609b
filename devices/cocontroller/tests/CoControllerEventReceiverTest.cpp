/*
 * Checks how frames are queued, matched and waited for, with a fake bus and a fake clock in place
 * of the real ones. The fixture puts frames on the bus one by one and waits for a probe after
 * each, so a read finds a settled queue. A read that has to block runs in a std::async task, while
 * the test thread moves the clock or delivers the frame it waits for.
 */
#include "devices/cocontroller/CoControllerEventReceiver.h"

#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/time/FakeClock.h"

#include <future>
#include <gtest/gtest.h>
#include <vector>

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::carcom::common::ORVEVENT_CARCOM_FRONT_UPDATER_CMD;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::system::swdownload::device::CoControllerEvent;
using orv::velmora::system::swdownload::device::CoControllerEventReceiver;
using orv::velmora::system::swdownload::device::CoControllerFrame;
using orv::velmora::system::swdownload::device::CoControllerFrames;
using Bytes = std::vector<uint8_t>;

namespace
{
class CoControllerEventReceiverTest : public ::testing::Test
{
protected:
    CoControllerEventReceiverTest() : m_Receiver(&m_Bus.m_Client, &m_Bus.m_Serializer)
    {
        // After the receiver: once the probe has an event, the receiver has handled it.
        m_Bus.m_Client.subscribe(&m_Probe, std::vector<uint32_t>{ORVEVENT_CARCOM_FRONT_FRONT_CMD});
    }
    // The probe leaves the bus before the members are destroyed, so the client keeps no pointer to
    // a dead subscriber.
    ~CoControllerEventReceiverTest() override { m_Bus.m_Client.unsubscribe(&m_Probe); }

    void deliver(const Bytes& frame)
    {
        m_Bus.deliver(
            CoControllerEvent(ORVEVENT_CARCOM_FRONT_FRONT_CMD, CoControllerFrames::frameOf(frame), 0));
        // The probe is asked for the running total of events, not for one more.
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    // Members are built in this order and destroyed in reverse: the bus must outlive the receiver,
    // which holds pointers to its client and serializer.
    FakeClock m_Clock;
    FakeBus m_Bus;
    CoControllerEventReceiver m_Receiver;
    Probe m_Probe;
    int m_Delivered = 0;
};
} // namespace

TEST(CoControllerFramesTest, MatchRule)
{
    // The border lies between three and four pattern bytes: {1, 2, 3} accepts the longer {1, 2, 3,
    // 4, 5}, while {1, 2, 3, 4} accepts only a frame of exactly those bytes.
    const struct
    {
        Bytes frame;
        Bytes pattern;
        bool matches;
    } cases[] = {
        {{1, 2}, {}, true},
        {{}, {}, true},
        {{1, 2, 3, 4, 5}, {1, 2, 3}, true},
        {{1, 2}, {1, 2, 3}, false},
        {{1, 9, 3}, {1, 2, 3}, false},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, true},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4}, false},
        {{1, 2, 3}, {1, 2, 3, 4}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.matches, CoControllerFrames::isExpectedFrame(c.frame, c.pattern))
            << ::testing::PrintToString(c.frame) << " / " << ::testing::PrintToString(c.pattern);
    }
}

TEST_F(CoControllerEventReceiverTest, SendsTheFrameAndItsLength)
{
    const Bytes frame{0x41, 0x00, 0x10, 0x7F};
    m_Receiver.sendFrame(CoControllerFrames::frameOf(frame));
    const auto sent = m_Bus.sentWithId(ORVEVENT_CARCOM_FRONT_UPDATER_CMD, 1);
    ASSERT_EQ(1u, sent.size());
    orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(sent[0]);
    CoControllerEvent request(ORVEVENT_CARCOM_FRONT_UPDATER_CMD);
    payload >> request;
    EXPECT_EQ(frame, *request.getData1());
    EXPECT_EQ(4, request.getData2());
}

TEST_F(CoControllerEventReceiverTest, QueuedFramesAreSearchedInOrderAndKeptWhole)
{
    deliver({9, 9});
    deliver({1, 2, 3, 4, 5});
    deliver({7});
    // The search drops {9, 9} for good; otherwise the empty pattern below would return it instead
    // of {7}.
    const CoControllerFrame found = m_Receiver.readFrame(3000, {1, 2, 3});
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), *found);
    // The frame after the match stays queued; an empty pattern takes it at once.
    EXPECT_EQ((Bytes{7}), *m_Receiver.readFrame(3000, {}));
}

TEST_F(CoControllerEventReceiverTest, TenFramesAreKeptAndTenMismatchesEmptyTheQueue)
{
    // Eleven frames, {0} to {9} for the ten places and {10} as the one too many.
    for (uint8_t i = 0; i < 11; ++i)
    {
        deliver({i});
    }
    // Ten non-matching frames: examined without a wait, the queue emptied, the result empty.
    const CoControllerFrame none = m_Receiver.readFrame(3000, {0x55});
    // No match is reported as a valid pointer to an empty frame, not as a null pointer.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The eleventh was dropped: nothing is left, the next read runs into its time-out.
    std::future<CoControllerFrame> late =
        std::async(std::launch::async, [&] { return m_Receiver.readFrame(3000, {10}); });
    // The clock may move only once the reader waits. Moved earlier, the 3000 would pass unseen and
    // the read would never end.
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(3000);
    const CoControllerFrame timedOut = late.get();
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(timedOut->empty());

    // A matching frame that arrives during a wait ends it.
    std::future<CoControllerFrame> waiting =
        std::async(std::launch::async, [&] { return m_Receiver.readFrame(3000, {0x55}); });
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    deliver({0x55, 1});
    EXPECT_EQ((Bytes{0x55, 1}), *waiting.get());
}

TEST_F(CoControllerEventReceiverTest, AMismatchLeavesTheSharedFrameToTheOtherLinks)
{
    // Both receivers listen on the same bus and get every frame delivered from here on.
    CoControllerEventReceiver other(&m_Bus.m_Client, &m_Bus.m_Serializer);
    deliver({1, 2, 3});
    deliver({0x42});
    // Searching for {0x42} throws {1, 2, 3} out of this receiver's queue only; the other still
    // finds it.
    EXPECT_EQ((Bytes{0x42}), *m_Receiver.readFrame(3000, {0x42}));
    EXPECT_EQ((Bytes{1, 2, 3}), *other.readFrame(3000, {1}));
}

TEST_F(CoControllerEventReceiverTest, ClearQueueForgetsWhatArrived)
{
    deliver({1});
    m_Receiver.clearQueue();
    std::future<CoControllerFrame> waiting =
        std::async(std::launch::async, [&] { return m_Receiver.readFrame(0, {1}); });
    // A waiter shows that {1} is gone, since a queued match would have returned at once. Even with
    // time-out 0 the read waits until the clock moves.
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(1);
    EXPECT_TRUE(waiting.get()->empty());
}
