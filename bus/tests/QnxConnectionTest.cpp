/*
 * Drives a QnxConnection against a message server that the test itself operates. The client sends
 * an init request, then its receive thread keeps one receive request open at the manager, whose
 * reply carries a frame or a larger size to ask for. Sends travel as separate requests. Since a
 * client call blocks until the manager replies, the tests run such calls through std::async and
 * answer them from the test thread.
 */
#include "bus/client/QnxConnection.h"

#include "bus/client/BusWire.h"
#include "bus/client/Connection.h"
#include "bus/client/IReceiveCallback.h"
#include "bus/testsupport/RecordingCallback.h"
#include "platform/common/errors/ConnectException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/qnx/MessageServer.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using orv::common::errors::ConnectException;
using orv::communication::client::Connection;
using orv::communication::client::IReceiveCallback;
using orv::communication::client::QnxConnection;
using orv::communication::testsupport::RecordingCallback;
using orv::qnx::MessageServer;
using orv::qnx::ReceivedMessage;
using Bytes = std::vector<unsigned char>;

namespace
{
// Copies the value in the machine's own byte order, so the expected bytes fit a client that does
// the same.
Bytes word(uint32_t value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The 8-byte request header: type, reserved 0, value.
Bytes header(uint16_t type, uint32_t value)
{
    // The type is written low byte first: type 2 becomes 2, 0.
    Bytes bytes{static_cast<unsigned char>(type), static_cast<unsigned char>(type >> 8), 0, 0};
    const Bytes rest = word(value);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// Builds a reply as the client expects it: a 4-byte length that does not count itself, then the
// payload.
Bytes withLength(const Bytes& payload)
{
    const Bytes length = word(static_cast<uint32_t>(payload.size()));
    Bytes reply(length.size() + payload.size());
    // The inner copy returns the position just past the length word, which is where the payload
    // starts.
    std::copy(payload.begin(), payload.end(), std::copy(length.begin(), length.end(), reply.begin()));
    return reply;
}

Bytes payloadOf(size_t size, unsigned char seed)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
    {
        // The cast wraps at 256, so the pattern repeats only after 256 bytes and a shifted or
        // truncated frame compares unequal.
        payload[i] = static_cast<unsigned char>(seed + i * 5);
    }
    return payload;
}

// The test plays the manager: it takes the client's requests one by one and answers them.
class Manager
{
public:
    explicit Manager(const std::string& name = "orv.communication.commgr") : m_Server(name) {}

    ReceivedMessage next()
    {
        ReceivedMessage message;
        // A timeout is recorded as a failure without ending the test, and the caller then gets the
        // message as it was constructed.
        EXPECT_TRUE(m_Server.receive(message, 10000)) << "no request within 10 s";
        return message;
    }
    // Takes the next request, which must be a receive announcing capacity.
    ReceivedMessage nextReceive(uint32_t capacity)
    {
        ReceivedMessage message = next();
        // The capacity is stated twice, in the header's value and as the room the client offers
        // for the reply, and both must agree.
        EXPECT_EQ(header(0, capacity), Bytes(message.m_Data.begin(), message.m_Data.end()));
        EXPECT_EQ(capacity, message.m_ReplyCapacity);
        return message;
    }
    // The status is the client's return value: 0 means the bytes are a reply, a positive one is
    // the buffer size the manager needs.
    void reply(const ReceivedMessage& message, int32_t status, const Bytes& bytes = Bytes())
    {
        EXPECT_TRUE(m_Server.reply(message.m_ReplyId, status, bytes.data(), bytes.size()));
    }

    MessageServer m_Server;
};

struct Client
{
    // Creates the connection for the URL while manager answers its init request.
    Client(Manager& manager, const char* pUrl) : m_Logger("orv.communication.comclient")
    {
        // create() does not return before its init request is answered, so it runs on another
        // thread while this one plays the manager.
        auto pending = std::async(std::launch::async,
                                  [this, pUrl] { return Connection::create(&m_Callback, &m_Logger, pUrl); });
        const ReceivedMessage init = manager.next();
        EXPECT_EQ(header(2, 0), Bytes(init.m_Data.begin(), init.m_Data.end()));
        EXPECT_EQ(0u, init.m_ReplyCapacity);
        manager.reply(init, 0);
        // Gets the finished connection, or rethrows here what create() threw on the other thread.
        m_pConnection = pending.get();
    }
    QnxConnection& qnx() { return dynamic_cast<QnxConnection&>(*m_pConnection); }

    // Logger and callback are declared before the connection, so they are destroyed after it and
    // outlive its use of them.
    orv::common::logging::Logger m_Logger;
    RecordingCallback m_Callback;
    std::unique_ptr<Connection> m_pConnection;
};

// Returns the text of the ConnectException, or "connected" if none was thrown, so that an
// unexpected success fails the comparison too.
std::string failureOf(const char* pUrl)
{
    RecordingCallback callback;
    orv::common::logging::Logger logger("orv.communication.comclient");
    try
    {
        Connection::create(&callback, &logger, pUrl);
    }
    catch (const ConnectException& e)
    {
        return e.what();
    }
    return "connected";
}
} // namespace

TEST(QnxConnectionTest, UrlsOpenTheirNamesAndSendTheInitRequest)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    struct Case
    {
        const char* m_pUrl;
        const char* m_Name;
    };
    // Null and LOCAL both lead to the default name; for the qnx URLs the name is what follows the
    // local or global part.
    const Case cases[] = {
        {nullptr, "orv.communication.commgr"},
        {"LOCAL", "orv.communication.commgr"},
        {"qnx://local/orv.communication.commgr", "orv.communication.commgr"},
        {"qnx://global/x", "x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_pUrl == nullptr ? "null" : c.m_pUrl);
        Manager manager(c.m_Name);
        Client client(manager, c.m_pUrl);
        // The first receive request shows that the receive thread is running, with the initial
        // capacity of 32768 bytes.
        manager.nextReceive(32768);
    }
}

TEST(QnxConnectionTest, RefusedConnectsNameTheirStep)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    // No server has this name, so connecting fails before any request is sent.
    EXPECT_EQ("Could not connect to QNX ComMgr", failureOf("qnx://local/nobody"));

    Manager manager;
    auto pending = std::async(std::launch::async, [] { return failureOf(nullptr); });
    // Here the name opens, but the manager refuses the init request, which gives the other
    // message.
    manager.m_Server.replyError(manager.next().m_ReplyId, EPERM);
    EXPECT_EQ("InitReq failed", pending.get());
}

TEST(QnxConnectionTest, SendIsOneMessageOfHeaderAndPayload)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    Manager manager;
    Client client(manager, nullptr);
    // This request stays unanswered while the sends below complete, which shows that sending does
    // not wait for a pending receive.
    const ReceivedMessage receive = manager.nextReceive(32768);

    const Bytes payload = payloadOf(12, 1);
    auto sent =
        std::async(std::launch::async, [&] { return client.m_pConnection->send(payload.data(), 12); });
    // Header and payload must come in the same message: 8 bytes plus 12, with the payload size as
    // the header's value.
    ReceivedMessage message = manager.next();
    Bytes expected = header(1, 12);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(expected, Bytes(message.m_Data.begin(), message.m_Data.end()));
    manager.reply(message, 0);
    EXPECT_TRUE(sent.get());

    // A refused send reports false.
    sent = std::async(std::launch::async, [&] { return client.m_pConnection->send(payload.data(), 12); });
    manager.m_Server.replyError(manager.next().m_ReplyId, EINVAL);
    EXPECT_FALSE(sent.get());
    // Releases the receive held since the start with an empty frame, a length word of 0.
    manager.reply(receive, 0, withLength(Bytes()));
}

TEST(QnxConnectionTest, FramesArriveAndTheBufferTakesWhatTheManagerNeeds)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    Manager manager;
    Client client(manager, nullptr);

    manager.reply(manager.nextReceive(32768), 0, withLength(payloadOf(20, 1)));
    // The manager asks for more room; the next request announces exactly that.
    manager.reply(manager.nextReceive(32768), 40000);
    manager.reply(manager.nextReceive(40000), 40001);
    // The length word counts towards the capacity, so 39997 payload bytes fill the 40001 exactly.
    const Bytes large = payloadOf(40001 - 4, 2);
    manager.reply(manager.nextReceive(40001), 0, withLength(large));
    manager.nextReceive(40001); // the thread is back at the manager
    // The frames can be compared without waiting, because the request just taken follows the
    // handling of the previous reply. The two size replies delivered no frame.
    EXPECT_EQ((std::vector<Bytes>{payloadOf(20, 1), large}), client.m_Callback.frames());
    EXPECT_EQ(40001u, client.qnx().getReceiveCapacity());
}

TEST(QnxConnectionTest, ReplyShorterThanItsLengthWordIsDropped)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    orv::common::logging::LogCapture capture;
    Manager manager;
    Client client(manager, nullptr);

    // The length word claims 100 bytes, but 10 follow.
    Bytes lying = word(100);
    const Bytes ten = payloadOf(10, 3);
    lying.insert(lying.end(), ten.begin(), ten.end());
    manager.reply(manager.nextReceive(32768), 0, lying);
    // Two bytes cannot hold the 4-byte length word.
    manager.reply(manager.nextReceive(32768), 0, Bytes{1, 0});
    // A valid frame after both bad replies shows that they are dropped without ending the receive
    // thread.
    manager.reply(manager.nextReceive(32768), 0, withLength(payloadOf(4, 4)));
    manager.nextReceive(32768);
    EXPECT_EQ(std::vector<Bytes>{payloadOf(4, 4)}, client.m_Callback.frames());
    EXPECT_TRUE(capture->contains("QnxConnection: frame length 100 exceeds the 10 bytes received; dropped"));
    EXPECT_TRUE(capture->contains("QnxConnection: reply of 2 bytes without a length word dropped"));
}

TEST(QnxConnectionTest, ReceivingEndsWhenTheManagerFailsOrAsksTooMuch)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    orv::common::logging::LogCapture capture;
    {
        Manager manager;
        Client client(manager, nullptr);
        manager.m_Server.replyError(manager.nextReceive(32768).m_ReplyId, EIO);
        // Waits for the receive thread to end, so its log line is there to be checked; a thread
        // that kept receiving would hang the test here.
        client.qnx().join();
        EXPECT_TRUE(capture->contains("QnxConnection::run(): MsgSend failed -" + std::to_string(EIO)));
    }
    {
        Manager manager;
        Client client(manager, nullptr);
        // One byte above the limit of 16777220, which is 16 MiB plus 4 bytes.
        manager.reply(manager.nextReceive(32768),
                      static_cast<int32_t>(orv::communication::client::BusWire::MAX_QNX_REPLY + 1));
        client.qnx().join();
        EXPECT_TRUE(
            capture->contains("the manager asks for 16777221 bytes, more than the limit of 16777220"));
        // The size is refused before the buffer is touched, so the capacity is still the initial
        // one.
        EXPECT_EQ(32768u, client.qnx().getReceiveCapacity());
    }
}
