/*
 * Tests the manager's routing core inside the test process, with no sockets, threads or front
 * ends. Events are serialized into frames and passed to handleFrame() as a front end would do, and
 * what the manager routes ends up in recording links. Expected frames are built by the same
 * serializer and compared byte for byte. A client is addressed by the number addClient() returned,
 * but its link by its position in the order of add() calls.
 */
#include "sim/busmgr/BusManager.h"

#include "bus/AdminEvents.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "sim/busmgr/IClientLink.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::communication;
using namespace orv::sim::busmgr;
using orv::common::ipc::RpcBuffer;
using Frame = std::vector<char>;
using TwoInts = event::OrvTemplateEvent2<int, int>;

namespace
{
// Stores the frame before it reports success or failure, so a link set to fail still shows the
// frame on which it failed.
class RecordingLink : public IClientLink
{
public:
    bool deliver(const Frame& frame) override
    {
        m_Frames.push_back(frame);
        return m_Alive;
    }
    std::vector<Frame> m_Frames;
    bool m_Alive = true;
};

Frame frameOf(const event::OrvEvent& event)
{
    RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer, event);
    return Frame(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Holds a manager with its clients' links. The links are shared with the test, so their frames can
// still be checked after the manager has dropped a client.
struct Manager
{
    uint64_t add(const std::string& name)
    {
        m_Links.push_back(std::make_shared<RecordingLink>());
        const uint64_t client = m_Manager.addClient(m_Links.back(), "test");
        // The name arrives as an event like any other frame; the manager's log lines quote it
        // later on.
        send(client, ClientNameEvent(AdminEvent::CLIENT_NAME, name));
        return client;
    }
    void send(uint64_t client, const event::OrvEvent& event)
    {
        const Frame frame = frameOf(event);
        m_Manager.handleFrame(client, frame.data(), static_cast<uint32_t>(frame.size()));
    }
    void subscribe(uint64_t client, uint32_t admin, const std::vector<unsigned int>& ids)
    {
        send(client, SubscriptionEvent(admin, "foo", ids));
    }
    RecordingLink& link(size_t index) { return *m_Links[index]; }

    BusManager m_Manager;
    std::vector<std::shared_ptr<RecordingLink>> m_Links;
};

const uint32_t A = 0x08200001;
const uint32_t B = 0x08200002;
} // namespace

TEST(BusManagerTest, RoutesToEverySubscriberSenderIncludedInOrder)
{
    Manager bus;
    const uint64_t first = bus.add("FIRST");
    const uint64_t second = bus.add("SECOND");
    const uint64_t third = bus.add("THIRD");
    bus.subscribe(first, AdminEvent::SUBSCRIBE, {A, B});
    bus.subscribe(second, AdminEvent::SUBSCRIBE, {A});

    // The counter in the payload makes the three frames differ, so a swapped or repeated delivery
    // fails the comparison.
    for (int i = 0; i < 3; ++i)
    {
        bus.send(first, TwoInts(A, i, 0));
    }
    bus.send(third, TwoInts(B, 9, 0));
    bus.send(third, TwoInts(0x08200003, 0, 0)); // nobody subscribed

    const std::vector<Frame> ordered = {frameOf(TwoInts(A, 0, 0)), frameOf(TwoInts(A, 1, 0)),
                                        frameOf(TwoInts(A, 2, 0))};
    // The first client also subscribed B and so expects a fourth frame, sent by the third client.
    // That one only sends, and must get nothing back.
    std::vector<Frame> firstExpected = ordered;
    firstExpected.push_back(frameOf(TwoInts(B, 9, 0)));
    EXPECT_EQ(firstExpected, bus.link(0).m_Frames);
    EXPECT_EQ(ordered, bus.link(1).m_Frames);
    EXPECT_TRUE(bus.link(2).m_Frames.empty());
}

TEST(BusManagerTest, UnsubscribeAndLeavingStopDelivery)
{
    Manager bus;
    const uint64_t first = bus.add("FIRST");
    const uint64_t second = bus.add("SECOND");
    bus.subscribe(first, AdminEvent::SUBSCRIBE, {A, B});
    bus.subscribe(second, AdminEvent::SUBSCRIBE, {A});
    // The second id was not subscribed. Naming it must neither spoil the removal of A nor touch B.
    bus.subscribe(first, AdminEvent::UNSUBSCRIBE, {A, 0x08200009});
    bus.m_Manager.removeClient(second);
    // By now A has no subscriber left: the first client unsubscribed it and the second is gone.
    // Only the frame of B may arrive.
    bus.send(first, TwoInts(A, 1, 0));
    bus.send(first, TwoInts(B, 2, 0));
    EXPECT_EQ(std::vector<Frame>{frameOf(TwoInts(B, 2, 0))}, bus.link(0).m_Frames);
    EXPECT_TRUE(bus.link(1).m_Frames.empty());
    EXPECT_EQ(1u, bus.m_Manager.getClientCount());
}

TEST(BusManagerTest, ClientWhoseLinkFailsIsDropped)
{
    Manager bus;
    const uint64_t first = bus.add("FIRST");
    const uint64_t second = bus.add("SECOND");
    bus.subscribe(second, AdminEvent::SUBSCRIBE, {A});
    // The manager learns of the failure only by delivering, so the client is dropped during the
    // send below and not before.
    bus.link(1).m_Alive = false;
    bus.send(first, TwoInts(A, 1, 0));
    EXPECT_EQ(1u, bus.m_Manager.getClientCount());
    // A link that works again must not bring the client back. The one recorded frame is the
    // delivery that failed; a second would mean that the subscription outlived the drop.
    bus.link(1).m_Alive = true;
    bus.send(first, TwoInts(A, 2, 0));
    EXPECT_EQ(1u, bus.link(1).m_Frames.size());
}

TEST(BusManagerTest, PingsEveryClientWithRisingSequence)
{
    Manager bus;
    bus.add("FIRST");
    bus.add("SECOND");
    bus.m_Manager.pingAll();
    bus.m_Manager.pingAll();
    // The sequence counts rounds, not single pings: both clients see 1 and 2. A counter raised for
    // each ping would give 1 and 3 to one client and 2 and 4 to the other. Neither client
    // subscribed to the pings.
    const std::vector<Frame> expected = {frameOf(PingEvent(AdminEvent::PING, 1)),
                                         frameOf(PingEvent(AdminEvent::PING, 2))};
    EXPECT_EQ(expected, bus.link(0).m_Frames);
    EXPECT_EQ(expected, bus.link(1).m_Frames);
}

TEST(BusManagerTest, LogsWatchdogReportsAndDropsBrokenFrames)
{
    orv::common::logging::LogCapture capture;
    Manager bus;
    const uint64_t client = bus.add("ZURU");
    bus.subscribe(client, AdminEvent::SUBSCRIBE, {A});

    // Written field by field in the order the manager reads it: event id, queue name, then the
    // late event's id and four times. The log line expected below shows the same values in the
    // same order.
    RpcBuffer report;
    report.storeInt(static_cast<int32_t>(AdminEvent::WATCHDOG_REPORT));
    report.storeString("default");
    for (int value : {0x08100005, 10, 20, 1010, 1500})
    {
        report.storeInt(value);
    }
    bus.m_Manager.handleFrame(client, report.getData(), report.getSize());
    EXPECT_TRUE(capture->contains("watchdog report from client 1 'ZURU': queue 'default' event 0x8100005 "
                                  "entered 10 started 20 deadline 1010 now 1500"));

    // The first four bytes are the id 0x01000001, lowest byte first. The next four announce a
    // string of 3 characters, but only one follows, so reading has to stop at the end of the
    // frame.
    const Frame lying = {0x01, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 'f'}; // subscription cut short
    bus.m_Manager.handleFrame(client, lying.data(), static_cast<uint32_t>(lying.size()));
    // Too short even for the four bytes of an event id, so the log can name only its size and
    // sender.
    const Frame tiny = {0x01, 0x00};
    bus.m_Manager.handleFrame(client, tiny.data(), static_cast<uint32_t>(tiny.size()));
    EXPECT_TRUE(capture->contains("administration event 0x1000001 from client 1 'ZURU' could not be read"));
    EXPECT_TRUE(capture->contains("frame of 2 bytes from client 1 'ZURU' dropped"));
    // Neither broken frame may cost the client its place or its subscription: this event still
    // arrives, and it is the only frame the link has recorded.
    bus.send(client, TwoInts(A, 1, 0));
    EXPECT_EQ(1u, bus.link(0).m_Frames.size());
}
