/*
 * Tests the bus client from connecting to the watchdog, mostly over a FakeConnection that records
 * outgoing frames. Incoming traffic takes the real path: deliver turns an event into bytes, the
 * client's receive hands them to a queue, TestFactory rebuilds the event there, and a Recorder
 * notes it. Recorders run on the queue's thread, so tests call waitFor before they look at one.
 * Ping answers are checked directly after deliver, without waiting. Tests of time limits put a
 * FakeClock and the watchdog setting in place before they create the client.
 */
#include "bus/CommunicationClient.h"

#include "bus/AdminEvents.h"
#include "bus/Buffer.h"
#include "bus/IComClientQueue.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/BusWire.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/MessageServer.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/Eventually.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orv::communication;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using testsupport::FakeConnection;
using Bytes = std::vector<unsigned char>;
using TwoInts = event::OrvTemplateEvent2<int, int>;
using ByteEvent = event::OrvTemplateEvent1<Bytes>;

namespace
{
// TWO_INTS and OTHER share one event class and differ by id alone; BYTES has a payload whose size
// can vary.
const uint32_t TWO_INTS = 0x08100005;
const uint32_t BYTES = 0x08100006;
const uint32_t OTHER = 0x08100007;

// Builds the events of the test ids and remembers the last object it made.
class TestFactory : public IEventSerializer
{
public:
    event::OrvEventPtr deserialize(RpcBuffer& buffer) override
    {
        // The id is the first int of a frame and has to be read before the fields, since it
        // decides which class to build. For an unknown id the result is an empty pointer.
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        event::OrvEventPtr event;
        if (id == TWO_INTS || id == OTHER)
        {
            event.reset(new TwoInts(id));
        }
        else if (id == BYTES)
        {
            event.reset(new ByteEvent(id));
        }
        else
        {
            return event;
        }
        buffer >> *event;
        m_pLastMade = event.get();
        return event;
    }
    // Not owned, and meant for comparing addresses. The comparison holds because a Recorder keeps
    // the events it received alive.
    event::OrvEvent* m_pLastMade = nullptr;
};

// Records what it receives; can be told to throw or to hold the queue until released.
class Recorder : public IComReceive
{
public:
    // Notes everything about an event in one hold of the lock and before any waiting or throwing.
    // So waitFor can return while the event is still held here, and an id that is visible has its
    // first int or size beside it.
    void receiveEvent(event::OrvEventPtr& event) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Received.push_back(event.get());
        m_Ids.push_back(event->getEventId());
        if (auto* pInts = dynamic_cast<TwoInts*>(event.get()))
        {
            m_Firsts.push_back(pInts->getData1());
        }
        if (auto* pBytes = dynamic_cast<ByteEvent*>(event.get()))
        {
            m_Sizes.push_back(pBytes->getData1().size());
        }
        m_Changed.notify_all();
        // Waiting gives up the mutex, which lets waitFor and release in while the queue thread is
        // stuck here. With m_Hold false it goes straight on.
        m_Changed.wait(lock, [this] { return !m_Hold; });
        if (m_Throw)
        {
            throw std::runtime_error("receiver failed");
        }
        m_Kept.push_back(std::move(event)); // keeps the object alive, so addresses stay unique
    }
    void waitFor(size_t count)
    {
        // Counts ids because each event adds one, whatever its class; m_Firsts and m_Sizes grow
        // for their own class alone. It asks for at least count, so later events do no harm.
        ASSERT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Ids.size() >= count;
            }));
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hold = false;
        m_Changed.notify_all();
    }
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<event::OrvEvent*> m_Received;
    std::vector<event::OrvEventPtr> m_Kept;
    std::vector<uint32_t> m_Ids;
    std::vector<int> m_Firsts;
    std::vector<size_t> m_Sizes;
    bool m_Hold = false;
    bool m_Throw = false;
};

Bytes frameOf(const event::OrvEvent& event)
{
    RpcBuffer buffer;
    // Writing needs no registered factory, so a fresh serializer will do to build the expected
    // bytes.
    OrvEventSerializer().serialize(buffer, event);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.getData());
    return Bytes(data, data + buffer.getSize());
}

Bytes subscription(uint32_t id, const std::vector<unsigned int>& ids)
{
    // The name in a subscription frame is "foo" even though the client connects as "ZURU". Frames
    // are compared whole, so it has to match.
    return frameOf(SubscriptionEvent(id, "foo", ids));
}

// A client of its own over a fake connection, with the test factory registered.
struct ConnectedClient
{
    explicit ConnectedClient(bool connect = true) : m_Client(&m_Serializer)
    {
        m_Serializer.registerDeserializer(&m_Factory, std::vector<uint32_t>{TWO_INTS, BYTES, OTHER});
        if (connect)
        {
            auto connection = std::make_unique<FakeConnection>(&m_Client);
            // Ownership moves to the client in connect, so the bare pointer has to be taken before
            // the move.
            m_pConnection = connection.get();
            m_Client.connect("ZURU", std::move(connection));
            // Connecting sends the client's name; dropping that frame lets tests compare just what
            // they cause themselves.
            m_pConnection->clearSent();
        }
    }
    void deliver(const event::OrvEvent& event)
    {
        const Bytes frame = frameOf(event);
        m_Client.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
    }
    void deliver(const Bytes& frame)
    {
        m_Client.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
    }

    // Members are destroyed in reverse order, so the client goes first, while the serializer and
    // factory it uses still exist. Moving m_Client up would break that.
    OrvEventSerializer m_Serializer;
    TestFactory m_Factory;
    CommunicationClient m_Client;
    // Owned by the client, and null when the fixture was built without connecting.
    FakeConnection* m_pConnection = nullptr;
};

class ScopedSetting
{
public:
    ScopedSetting(const char* name, const char* value) : m_Name(name) { setenv(name, value, 1); }
    // Removes the variable instead of restoring an earlier value. The name is kept as a pointer,
    // so it has to outlive this object.
    ~ScopedSetting() { unsetenv(m_Name); }

private:
    const char* m_Name;
};
} // namespace

TEST(CommunicationClientTest, ConnectActsOnce)
{
    ConnectedClient bus(false);
    auto connection = std::make_unique<FakeConnection>(&bus.m_Client);
    FakeConnection* pConnection = connection.get();
    bus.m_Client.connect("ZURU", std::move(connection));
    EXPECT_EQ(std::vector<Bytes>{frameOf(ClientNameEvent(AdminEvent::CLIENT_NAME, "ZURU"))},
              pConnection->getSent());

    // Neither form of connect may replace the first connection. The second URL has a protocol that
    // would raise an exception if it were parsed, so getting past this line shows that it is
    // ignored.
    bus.m_Client.connect("OTHER", std::make_unique<FakeConnection>(&bus.m_Client));
    bus.m_Client.connect("OTHER", "udp://nowhere:1", true); // not even looked at
    EXPECT_EQ(1u, pConnection->getSent().size());
}

namespace
{
// The manager's native-message side, as far as connecting needs it: init and send requests
// are accepted, receive requests held.
class QnxManagerStandIn
{
public:
    QnxManagerStandIn() : m_Server(orv::communication::client::BusWire::MANAGER_NAME)
    {
        m_Thread = std::thread(
            [this]
            {
                orv::qnx::ReceivedMessage message;
                // The loop ends when receive returns false, which the destructor brings about with
                // shutdown.
                while (m_Server.receive(message))
                {
                    if (message.m_Data.size() >= 2 && message.m_Data[0] != 0)
                    {
                        m_Server.reply(message.m_ReplyId, 0);
                    }
                }
            });
    }
    ~QnxManagerStandIn()
    {
        // Shutdown has to come before join; the other way round, join would wait for a thread
        // still sitting in receive.
        m_Server.shutdown();
        m_Thread.join();
    }

private:
    orv::qnx::MessageServer m_Server;
    std::thread m_Thread;
};

// A loopback port that takes connections into its backlog.
struct TcpListener
{
    TcpListener()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the system picks a free one, and getsockname reads it back
        // below.
        EXPECT_EQ(0, ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // Nobody calls accept: the system completes connections into the backlog, which is all a
        // connecting client needs.
        EXPECT_EQ(0, ::listen(m_Fd, 8));
        socklen_t length = sizeof address;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~TcpListener() { ::close(m_Fd); }
    int m_Fd;
    uint16_t m_Port;
};
} // namespace

TEST(CommunicationClientTest, ConnectServerStartsForTheLocalManagerAndPlainHostUrlsOnly)
{
    // Declared before the manager, so the directory is there when the manager's server is set up
    // and is still there when it ends.
    orv::qnx::testsupport::ScopedChannelDirectory names;
    QnxManagerStandIn manager;
    TcpListener listener;
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(listener.m_Port);
    const std::string tcpUrl = "tcp://" + hostAndPort;
    struct Case
    {
        const char* m_pUrl;
        std::string m_Server; // the log line of the connect server; empty: none started
    };
    // All cases ask for the connect server with true, yet just two get one: the null URL, logged
    // with port 0, and the host with a port but no scheme, logged with 5555. The URLs point into
    // strings that live as long as the table.
    const Case cases[] = {
        {nullptr, "createConnectServer(qnx:root, 0)"},
        {"LOCAL", ""},
        {"qnx://local/orv.communication.commgr", ""},
        {tcpUrl.c_str(), ""},
        {hostAndPort.c_str(), "createConnectServer(" + hostAndPort + ", 5555)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_pUrl == nullptr ? "null" : c.m_pUrl);
        // A new capture for each case, so that a line logged for an earlier URL cannot satisfy or
        // spoil a later check.
        LogCapture capture;
        {
            // The inner block ends the client before the log is examined.
            OrvEventSerializer serializer;
            CommunicationClient client(&serializer);
            client.connect("ZURU", c.m_pUrl, true);
        }
        if (c.m_Server.empty())
        {
            EXPECT_FALSE(capture->contains("createConnectServer("));
        }
        else
        {
            EXPECT_TRUE(capture->contains(c.m_Server));
        }
    }
}

TEST(CommunicationClientTest, UnconnectedClientSendsAndRoutesNothing)
{
    ConnectedClient bus(false);
    Recorder recorder;
    EXPECT_FALSE(bus.m_Client.subscribe(&recorder, std::vector<uint32_t>{TWO_INTS}));
    event::OrvEventPtr event(new TwoInts(TWO_INTS, 1, 2));
    EXPECT_FALSE(bus.m_Client.send(event));
    EXPECT_TRUE(bus.m_Client.unsubscribe(&recorder) == false);
}

TEST(CommunicationClientTest, SubscriptionsAreAnnouncedOncePerProcess)
{
    ConnectedClient bus;
    Recorder first, second, third;
    // A queue of its own, to show that announcements are counted over all queues of the client and
    // not per queue.
    IComClientQueue* pOther = bus.m_Client.getQueue("other", 1);

    EXPECT_TRUE(bus.m_Client.subscribe(&first, std::vector<uint32_t>{TWO_INTS, BYTES}));
    EXPECT_TRUE(bus.m_Client.subscribe(&second, std::vector<uint32_t>{TWO_INTS}));
    EXPECT_TRUE(pOther->subscribe(&third, std::vector<uint32_t>{TWO_INTS}));
    EXPECT_TRUE(bus.m_Client.subscribe(&second, std::vector<uint32_t>()));
    // Four successful calls, one frame: the first names both ids, the next two add receivers for
    // an id already announced, and the empty list has nothing to announce.
    EXPECT_EQ(std::vector<Bytes>{subscription(AdminEvent::SUBSCRIBE, {TWO_INTS, BYTES})},
              bus.m_pConnection->getSent());

    bus.m_pConnection->clearSent();
    EXPECT_TRUE(bus.m_Client.unsubscribe(&first)); // BYTES had no other receiver
    // No frame for TWO_INTS yet, because the third recorder still wants it on the other queue.
    EXPECT_TRUE(bus.m_Client.unsubscribe(&second));
    EXPECT_EQ(std::vector<Bytes>{subscription(AdminEvent::UNSUBSCRIBE, {BYTES})},
              bus.m_pConnection->getSent());

    bus.m_pConnection->clearSent();
    EXPECT_TRUE(pOther->unsubscribe(&third));
    EXPECT_EQ(std::vector<Bytes>{subscription(AdminEvent::UNSUBSCRIBE, {TWO_INTS})},
              bus.m_pConnection->getSent());

    // A failed announcement is the result.
    bus.m_pConnection->setAccepting(false);
    // Takes an id nobody has subscribed, because one already announced would need no frame and so
    // could not fail.
    EXPECT_FALSE(bus.m_Client.subscribe(&first, std::vector<uint32_t>{OTHER}));
}

TEST(CommunicationClientTest, ReceiversGetCloneCloneOriginalInSubscriptionOrder)
{
    ConnectedClient bus;
    Recorder receivers[3];
    for (Recorder& receiver : receivers)
    {
        bus.m_Client.subscribe(&receiver, std::vector<uint32_t>{TWO_INTS});
    }
    bus.deliver(TwoInts(TWO_INTS, 7, 8));
    // Waiting for the last receiver is enough, as they are served one after another in the order
    // they subscribed.
    receivers[2].waitFor(1);
    for (Recorder& receiver : receivers)
    {
        ASSERT_EQ(1u, receiver.m_Firsts.size());
        EXPECT_EQ(7, receiver.m_Firsts[0]);
    }
    EXPECT_NE(bus.m_Factory.m_pLastMade, receivers[0].m_Received[0]);
    EXPECT_NE(bus.m_Factory.m_pLastMade, receivers[1].m_Received[0]);
    EXPECT_NE(receivers[0].m_Received[0], receivers[1].m_Received[0]);
    // The last receiver gets the very object the factory made, which saves one copy; the earlier
    // two each get a clone, so none of them shares an object with another.
    EXPECT_EQ(bus.m_Factory.m_pLastMade, receivers[2].m_Received[0]);
}

TEST(CommunicationClientTest, EventsLargerThanTheSendBufferTravelWhole)
{
    ConnectedClient bus;
    Recorder recorder;
    bus.m_Client.subscribe(&recorder, std::vector<uint32_t>{BYTES});
    bus.m_pConnection->clearSent();

    // Each byte travels as a four-byte int: 5000 * 4, plus 4 for the id and 4 for the count, makes
    // 20008.
    event::OrvEventPtr big(new ByteEvent(BYTES, Bytes(5000, 0x5A))); // 20008 bytes on the wire
    ASSERT_TRUE(bus.m_Client.send(big));
    ASSERT_TRUE(big); // the caller keeps the event
    const std::vector<Bytes> sent = bus.m_pConnection->getSent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(frameOf(*big), sent[0]);
    EXPECT_EQ(20008u, sent[0].size());

    bus.deliver(sent[0]);
    recorder.waitFor(1);
    EXPECT_EQ(std::vector<size_t>{5000}, recorder.m_Sizes);
}

TEST(CommunicationClientTest, PingIsAnsweredWithSequencePlusOne)
{
    ConnectedClient bus;
    bus.deliver(PingEvent(AdminEvent::PING, 41));
    // The answer has the id 0x0100000A, lowest byte first, followed by 41 + 1 = 42.
    EXPECT_EQ((std::vector<Bytes>{{0x0A, 0x00, 0x00, 0x01, 42, 0, 0, 0}}), bus.m_pConnection->getSent());
}

TEST(CommunicationClientTest, OddFramesAreDroppedAndLogged)
{
    LogCapture capture;
    ConnectedClient bus;
    Recorder recorder;
    bus.m_Client.subscribe(&recorder, std::vector<uint32_t>{TWO_INTS, OTHER});
    bus.m_pConnection->clearSent();

    bus.deliver(Bytes{0x05, 0x00, 0x10});                   // too short for an id
    bus.deliver(frameOf(event::OrvEvent(0x0100000B)));      // administrative, not a ping
    bus.deliver(Bytes{0x09, 0x00, 0x00, 0x01});             // ping without sequence number
    // The id 0x08100005 is known and subscribed, but one of its two ints is missing, so this frame
    // gets as far as the queue and fails there, as the last check expects.
    bus.deliver(Bytes{0x05, 0x00, 0x10, 0x08, 1, 0, 0, 0}); // field missing
    bus.deliver(frameOf(TwoInts(0x08100099, 1, 2)));        // nobody routes it
    // The one good frame goes last and marks the end: once it has arrived, the broken one queued
    // before it has been dealt with. The 3 as the single recorded value shows that no other got
    // through.
    bus.deliver(TwoInts(TWO_INTS, 3, 4));
    recorder.waitFor(1);
    EXPECT_EQ(std::vector<int>{3}, recorder.m_Firsts);
    // A ping without its number gets no answer at all, not one with a made-up number.
    EXPECT_TRUE(bus.m_pConnection->getSent().empty());
    EXPECT_TRUE(capture->contains("Unhandled admin event: 0x100000b"));
    EXPECT_TRUE(
        capture->contains("ComClientQueue::notify: event 0x8100005 on queue 'default' could not be read"));
}

TEST(CommunicationClientTest, ThrowingReceiverDoesNotSilenceTheQueue)
{
    LogCapture capture;
    ConnectedClient bus;
    Recorder thrower, after;
    thrower.m_Throw = true;
    // The thrower subscribes first, so the second recorder shows that the rest of the same round
    // is still served as well as the next event.
    bus.m_Client.subscribe(&thrower, std::vector<uint32_t>{TWO_INTS});
    bus.m_Client.subscribe(&after, std::vector<uint32_t>{TWO_INTS});
    bus.deliver(TwoInts(TWO_INTS, 1, 0));
    bus.deliver(TwoInts(TWO_INTS, 2, 0));
    after.waitFor(2);
    EXPECT_EQ((std::vector<int>{1, 2}), after.m_Firsts);
    EXPECT_EQ((std::vector<int>{1, 2}), thrower.m_Firsts);
    bool logged = false;
    for (const auto& record : capture->getEvents())
    {
        // The text after "failed: " is what the exception itself says, so the cause has to reach
        // the log.
        if (record.m_Message.find("failed: receiver failed") != std::string::npos)
        {
            EXPECT_EQ(5u, record.m_Level);
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

TEST(CommunicationClientTest, WatchdogLimitsComeFromTheSetting)
{
    // The setting lists name=seconds pairs and is in place before the client is created. It mixes
    // good entries with broken ones, to show that a broken one does not stop the rest from being
    // read.
    ScopedSetting setting(CommunicationClient::WATCHDOG_SETTING,
                          "default=5,logconfig=1,bad,x=1=2,,huge=99999999999,negative=-3,zero=0");
    ConnectedClient bus(false);
    struct Case
    {
        const char* m_Name;
        int m_Priority;
        uint32_t m_Limit;
    };
    // Limits are in milliseconds. A listed name beats the priority: logconfig gets 1000, not the
    // 120000 of priority 3. For "x=1=2" the 2 counts, a huge value stops at 2147483647 and a
    // negative one becomes 0. "bad" has no value and falls back to its priority, where 1 gives
    // 10000, 3 gives 120000 and the others tried give 30000.
    const Case cases[] = {
        {"default", 2, 5000},     {"logconfig", 3, 1000}, {"x", 0, 2000},      {"bad", 1, 10000},
        {"other", 2, 30000},      {"other", 3, 120000},   {"other", 4, 30000}, {"other", -1, 30000},
        {"huge", 0, 2147483647u}, {"negative", 0, 0},     {"zero", 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Name) + " " + std::to_string(c.m_Priority));
        EXPECT_EQ(c.m_Limit, bus.m_Client.getWatchdogTimeout(c.m_Name, c.m_Priority));
    }
}

TEST(CommunicationClientTest, SecondRequestForAQueueKeepsItsLimit)
{
    LogCapture capture;
    ConnectedClient bus(false);
    IComClientQueue* pFirst = bus.m_Client.getQueue("logconfig", 3);
    // The queue that exists is handed out again with its 120000 ms from priority 3; the 10000 ms
    // of priority 1 are mentioned in the log and otherwise dropped.
    EXPECT_EQ(pFirst, bus.m_Client.getQueue("logconfig", 1));
    EXPECT_TRUE(
        capture->contains("Different timeouts specified for queue 'logconfig': 120000ms vs. 10000ms"));
}

TEST(CommunicationClientTest, WatchdogReportsOneOverrunWithTheRealStartTick)
{
    // Replaces the clock before the client exists, so each tick in the report can be worked out in
    // advance.
    orv::common::time::FakeClock clock;
    ScopedSetting setting(CommunicationClient::WATCHDOG_SETTING, "default=1");
    LogCapture capture;
    ConnectedClient bus;
    Recorder slow;
    slow.m_Hold = true;
    bus.m_Client.subscribe(&slow, std::vector<uint32_t>{TWO_INTS});
    bus.m_pConnection->clearSent();

    const uint32_t entered = orv::common::time::Clock::getTickCounter();
    bus.deliver(TwoInts(TWO_INTS, 1, 0));
    slow.waitFor(1); // the queue thread took the frame at the arrival tick
    // The limit is 1000 ms, so 1500 puts the held event over it.
    clock.advance(1500);
    // The ping sets off the check while the queue thread is still stuck in the receiver, so the
    // report does not depend on that thread coming back.
    bus.deliver(PingEvent(AdminEvent::PING, 1));

    RpcBuffer expected;
    expected.storeInt(static_cast<int32_t>(AdminEvent::WATCHDOG_REPORT));
    expected.storeString("default");
    // After the queue's name come the event id, two ticks that are equal because the clock stood
    // still between arrival and start, the tick at which the limit ran out (1000 later) and the
    // tick of the check (1500 later).
    for (uint32_t value : {TWO_INTS, entered, entered, entered + 1000, entered + 1500})
    {
        expected.storeInt(static_cast<int32_t>(value));
    }
    const unsigned char* pExpected = reinterpret_cast<const unsigned char*>(expected.getData());
    const std::vector<Bytes> sent = bus.m_pConnection->getSent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(Bytes(pExpected, pExpected + expected.getSize()), sent[0]);
    // The report goes out before the answer to the ping that triggered it.
    EXPECT_EQ((Bytes{0x0A, 0x00, 0x00, 0x01, 2, 0, 0, 0}), sent[1]);
    EXPECT_TRUE(
        capture->contains("CommunicationClient watchdog: queue: 'default' event: 0x8100005 entered: " +
                          std::to_string(entered)));

    // A second overrun of the same queue is not reported.
    bus.deliver(TwoInts(TWO_INTS, 2, 0));
    clock.advance(5000);
    slow.release();
    slow.waitFor(2);
    bus.m_pConnection->clearSent();
    bus.deliver(PingEvent(AdminEvent::PING, 2));
    // The single frame is the answer to the ping; a report would have made it two.
    EXPECT_EQ(1u, bus.m_pConnection->getSent().size());
}

namespace
{
// Holds a watchdog report in send until the connection is deleted, or 200 ms at most, and
// notes whether the connection was deleted while a send was still running in it.
struct SendProbe
{
    // Guards the flags below. They live outside the connection because the test reads them after
    // the connection has been deleted.
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Sending = false;
    bool m_Gone = false;
    bool m_GoneWhileSending = false;
};

class ProbeConnection : public client::Connection
{
public:
    ProbeConnection(client::IReceiveCallback* pCallback, SendProbe& probe)
        : Connection(pCallback, nullptr), m_Probe(probe)
    {
    }
    // Notes whether a send is running at this moment, wakes it through m_Gone, and then waits for
    // it to leave, so that the send does not go on in a deleted object even when the test is about
    // to fail.
    ~ProbeConnection() override
    {
        std::unique_lock<std::mutex> lock(m_Probe.m_Mutex);
        m_Probe.m_Gone = true;
        m_Probe.m_GoneWhileSending = m_Probe.m_Sending;
        m_Probe.m_Changed.notify_all();
        m_Probe.m_Changed.wait(lock, [this] { return !m_Probe.m_Sending; });
    }
    bool send(const void* pData, uint32_t size) override
    {
        RpcBuffer frame;
        frame.init(static_cast<char*>(const_cast<void*>(pData)), size);
        // Other frames, such as the client's name and the subscription, pass at once, or
        // connecting would be held up too. The size is checked first because the id needs four
        // bytes.
        if (size < 4 || static_cast<uint32_t>(frame.getInt()) != AdminEvent::WATCHDOG_REPORT)
        {
            return true;
        }
        std::unique_lock<std::mutex> lock(m_Probe.m_Mutex);
        m_Probe.m_Sending = true;
        m_Probe.m_Changed.notify_all();
        // When the client waits for the send, as it should, the destructor cannot run and this
        // times out after 200 ms. When it does not, m_Gone ends the wait early, with m_Sending
        // still true for the destructor to see.
        m_Probe.m_Changed.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_Probe.m_Gone; });
        m_Probe.m_Sending = false;
        m_Probe.m_Changed.notify_all();
        return true;
    }
    bool send(Buffer* pBuffer) override { return send(pBuffer->getData(), pBuffer->m_Size); }

private:
    SendProbe& m_Probe;
};
} // namespace

TEST(CommunicationClientTest, TheClientsEndWaitsForAWatchdogReportBeingSent)
{
    orv::common::time::FakeClock clock;
    ScopedSetting setting(CommunicationClient::WATCHDOG_SETTING, "default=1");
    // The probe and the recorder are declared before the client, so they outlive it on every way
    // out of the test.
    SendProbe probe;
    Recorder slow;
    slow.m_Hold = true;
    auto bus = std::make_unique<ConnectedClient>(false);
    bus->m_Client.connect("ZURU", std::make_unique<ProbeConnection>(&bus->m_Client, probe));
    bus->m_Client.subscribe(&slow, std::vector<uint32_t>{TWO_INTS});
    bus->deliver(TwoInts(TWO_INTS, 1, 0));
    slow.waitFor(1);
    clock.advance(1500);
    slow.release(); // the queue thread reports the overrun as the event returns

    {
        // Goes on only when the report is inside send; deleting the client earlier would prove
        // nothing.
        std::unique_lock<std::mutex> lock(probe.m_Mutex);
        probe.m_Changed.wait(lock, [&] { return probe.m_Sending; });
    }
    // Deletes the client, and with it the connection, while the other thread is still in send.
    bus.reset();
    EXPECT_FALSE(probe.m_GoneWhileSending);
}

TEST(CommunicationClientTest, AdminRequestKinds)
{
    ConnectedClient bus;
    struct Case
    {
        int m_Kind;
        bool m_Result;
        uint32_t m_SentId; // 0: nothing sent
    };
    // The result and the frame are separate matters: kind 0 succeeds without sending, 1 and 2 send
    // an id each, and kinds outside that range fail and send nothing.
    const Case cases[] = {
        {0, true, 0}, {1, true, 0x01000007}, {2, true, 0x01000008}, {3, false, 0}, {-1, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Kind);
        bus.m_pConnection->clearSent();
        EXPECT_EQ(c.m_Result, bus.m_Client.sendAdminRequest(c.m_Kind, 12, "text"));
        const std::vector<Bytes> sent = bus.m_pConnection->getSent();
        if (c.m_SentId == 0)
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            EXPECT_EQ(std::vector<Bytes>{frameOf(AdminRequestEvent(c.m_SentId, 12, "text"))}, sent);
        }
    }
}
