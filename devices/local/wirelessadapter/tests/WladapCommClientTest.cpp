/*
 * Runs the client against a server in the same process that plays the adapter over a real named
 * channel. Requests go from sendRequest through the transmitter to the server thread, which
 * records their headers; responses go the other way, as replies to receives the server has held
 * back. The client's transmissions run only while the test thread pumps them, so a test waits with
 * pumpUntil before it looks at results. A connected client must be disconnected before its test
 * ends, because its destructor asserts that.
 */
#include "devices/local/wirelessadapter/WladapCommClient.h"

#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"
#include "devices/local/wirelessadapter/MsgSerializer.h"
#include "devices/local/wirelessadapter/WladapWire.h"
#include "platform/common/dispatch/SerializedObjectWire.h"
#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch = orv::velmora::system::wirelessadapter::api::dispatch;
namespace wire = dispatch::wire;
namespace records = dispatch::records;
using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;

namespace
{

/// The adapter's side of the channel: keeps what arrives, answers held receives on demand.
class AdapterEnd
{
public:
    struct Arrived
    {
        uint32_t m_Id;
        uint32_t m_Length;
        uint32_t m_SizeClass;
    };

    AdapterEnd()
        : m_Server(wire::CHANNEL_NAME,
                   [this](ObjectServer& server, ObjectServer::Request& request) { handle(server, request); })
    {
    }

    // Returns a copy made under the lock, so the caller can look through it while the server
    // thread goes on adding.
    std::vector<Arrived> arrived()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Arrived;
    }

    /// Answers the oldest held receive with the bytes; false when none is held.
    bool push(const std::vector<uint8_t>& bytes)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Held.empty())
        {
            return false;
        }
        // The reply carries the raw bytes unchecked, which lets a test send malformed messages.
        // Each reply uses up one held receive, so the next push needs another receive from the
        // client.
        m_Server.reply(m_Held.front(), bytes.data(), bytes.size());
        m_Held.pop_front();
        return true;
    }

private:
    void handle(ObjectServer& server, ObjectServer::Request& request)
    {
        RpcBuffer in;
        in.init(static_cast<const void*>(request.m_Data.data()),
                static_cast<uint32_t>(request.m_Data.size()));
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Reading this int also moves the buffer past it, so for a send the message header is next
        // when deserialize starts.
        if (in.getInt() == orv::common::dispatch::serializedobject::RECEIVE_REQUEST)
        {
            m_Held.push_back(request.m_ReplyId);
            // Left without a reply on purpose: the client's receive stays pending until push
            // answers it.
            return;
        }
        // A send is acknowledged with an empty reply, before its message is read.
        server.reply(request.m_ReplyId, nullptr, 0);
        dispatch::MsgSerializer serializer;
        const auto pMessage = serializer.deserialize(in);
        m_Arrived.push_back({pMessage->id, pMessage->length, pMessage->sizeClass});
    }

    std::mutex m_Mutex; // guards m_Arrived and m_Held against the server thread
    std::vector<Arrived> m_Arrived;
    std::deque<uint64_t> m_Held;
    // Declared last so that it is built after the mutex and the containers its handler uses, and
    // destroyed before them.
    ObjectServer m_Server;
};

class Client : public dispatch::WladapCommClient
{
public:
    // Neither list has a lock: the tests send, pump and read on one thread, so both callbacks run
    // there too.
    std::vector<std::string> m_Lines;
    std::vector<std::pair<uint32_t, uint32_t>> m_Responses; // first u32 and length

protected:
    void processWirelessAdapterResponse(const uint8_t* pPayload, uint32_t length) override
    {
        uint32_t id = 0;
        records::readU32(pPayload, length, 0, id);
        m_Responses.emplace_back(id, length);
    }
    void logMessage(int level, const std::string& text) override
    {
        m_Lines.push_back(std::to_string(level) + " " + text);
    }
};

/// Runs the client's transmissions on this thread until the condition holds (real time).
bool pumpUntil(const std::function<bool()>& condition)
{
    // The limit only ends a test that would otherwise hang; a condition that holds returns at
    // once. The steady clock is not moved by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        // A short wait on each turn, so the condition and the time limit are looked at again even
        // when nothing is transmitted.
        orv::common::dispatch::TransmissionController::waitForTransmission(20);
    }
    return true;
}

bool logged(const Client& client, const std::string& line)
{
    for (const std::string& l : client.m_Lines)
    {
        if (l == line)
        {
            return true;
        }
    }
    return false;
}

// Here length is what the header claims and payload is how many bytes really follow. With 20 and 8
// the message is cut short.
std::vector<uint8_t> serialized(uint32_t id, uint32_t length, uint32_t sizeClass, uint32_t payload)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    buffer.storeInt(static_cast<int32_t>(length));
    buffer.storeInt(static_cast<int32_t>(sizeClass));
    std::vector<uint8_t> bytes(buffer.getData(), buffer.getData() + buffer.getSize());
    // The payload starts with a real result record of eight bytes, id and value, so the handler
    // can read the id; bytes after it are zero.
    const records::Record record = records::result(id, 1);
    for (uint32_t i = 0; i < payload; ++i)
    {
        bytes.push_back(i < record.size() ? record[i] : 0);
    }
    return bytes;
}

class WladapCommClientTest : public ::testing::Test
{
protected:
    // As a fixture member it is set up before the adapter and client of a test body and outlives
    // both.
    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
};

TEST_F(WladapCommClientTest, RequestsTravelInTheSmallestClassThatHoldsThem)
{
    // The adapter has to exist before connect, which fails when the channel name is not found.
    AdapterEnd adapter;
    Client client;
    ASSERT_TRUE(client.connect(wire::CHANNEL_NAME, true));
    // Each capacity and the length just above it: 64 still travels as class 0 while 65 moves to
    // class 1, and 768 and 769 do the same one class up.
    const uint32_t lengths[] = {4, 64, 65, 768, 769, 16384};
    const uint32_t classes[] = {0, 0, 1, 1, 2, 2};
    for (uint32_t length : lengths)
    {
        std::vector<uint8_t> request(length, 0);
        // 206 fits in the lowest byte, so the little-endian id at the front of the request is
        // complete.
        request[0] = 206;
        ASSERT_TRUE(client.sendRequest(request.data(), length));
    }
    std::vector<uint8_t> tooLong(16385, 0);
    EXPECT_FALSE(client.sendRequest(tooLong.data(), 16385));
    const uint32_t unnamed[] = {411, 1407};
    ASSERT_TRUE(client.sendRequest(&unnamed[0], 4));

    // Seven is the six lengths above and the one request with id 411. The request of 16385 bytes
    // was refused before it was queued and must not arrive.
    ASSERT_TRUE(pumpUntil([&] { return adapter.arrived().size() == 7; }));
    const auto arrived = adapter.arrived();
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(206u, arrived[i].m_Id);
        EXPECT_EQ(lengths[i], arrived[i].m_Length);
        EXPECT_EQ(classes[i], arrived[i].m_SizeClass);
    }
    EXPECT_EQ(411u, arrived[6].m_Id);
    EXPECT_TRUE(logged(client, "2 send request.id=ARQT_UF_TestModule, length=4(small packet)"));
    EXPECT_TRUE(logged(client, "2 send request.id=ARQT_UF_TestModule, length=65(medium packet)"));
    EXPECT_TRUE(logged(client, "2 send request.id=ARQT_UF_TestModule, length=16384(large packet)"));
    // The refused buffer is all zero, so its id is 0 and is logged by that name.
    EXPECT_TRUE(logged(client,
                       "5 send request.id=ARQT_empty, length=16385message not send, because length 16385 > "
                       "max payload size 16384"));
    EXPECT_TRUE(logged(client, "2 send request.id=UNKNOWN, length=4(small packet)"));
    client.disconnect();
}

TEST_F(WladapCommClientTest, OnlyWellFormedMessagesReachTheHandler)
{
    AdapterEnd adapter;
    Client client;
    ASSERT_TRUE(client.connect(wire::CHANNEL_NAME, true));
    // Four refused messages come before the two good ones, so any that slipped through would shift
    // the responses compared below.
    const std::vector<std::vector<uint8_t>> messages = {
        serialized(401, 8, 3, 8),    // unknown size class
        serialized(401, 65, 0, 65),  // longer than its class
        serialized(401, 20, 0, 8),   // cut short
        {1, 2, 3},                   // not even a header
        serialized(401, 8, 0, 8),    // the one that counts
        serialized(203, 700, 1, 700) // a medium one after it: receiving goes on
    };
    for (const auto& message : messages)
    {
        // A push fails until a receive is held, so the client is pumped until it has one waiting.
        // This also shows that it goes on asking after a message it refused.
        ASSERT_TRUE(pumpUntil([&] { return adapter.push(message); }));
    }
    ASSERT_TRUE(pumpUntil([&] { return client.m_Responses.size() == 2; }));
    EXPECT_EQ(std::make_pair(401u, 8u), client.m_Responses[0]);
    EXPECT_EQ(std::make_pair(203u, 700u), client.m_Responses[1]);
    client.disconnect();
}

TEST_F(WladapCommClientTest, WithoutTheChannelNothingIsSent)
{
    Client client;
    // No adapter exists here. The receiver fails first, so the sender is not tried and no
    // transmitter is built for the request below.
    EXPECT_FALSE(client.connect(wire::CHANNEL_NAME, true));
    EXPECT_TRUE(
        logged(client,
               "5 Could not obtain connection orv.velmora.swdownload.wirelessadapter for Receiver, start=1"));
    const records::Record request = records::testModule();
    EXPECT_FALSE(client.sendRequest(request.data(), 4));
    EXPECT_TRUE(logged(client, "5 message not send, because transmitter not initialized."));
    // Also valid when nothing was connected: both sides are tested for null before they are
    // stopped.
    client.disconnect();
}

TEST_F(WladapCommClientTest, DisconnectDropsWhatWasNotSent)
{
    AdapterEnd adapter;
    Client client;
    // Connected but not started, so the request below stays in the queue; true from sendRequest
    // means queued, not delivered.
    ASSERT_TRUE(client.connect(wire::CHANNEL_NAME, false));
    const records::Record request = records::testModule();
    ASSERT_TRUE(client.sendRequest(request.data(), 4));
    client.disconnect();
    EXPECT_FALSE(client.sendRequest(request.data(), 4));
    EXPECT_TRUE(logged(client, "3 disconnect wirelessadapter"));

    // Connected again and started, the requests leave in the order sent.
    ASSERT_TRUE(client.connect(wire::CHANNEL_NAME, false));
    // Starts both sides of the new connection. The queue of the old one went away with its
    // transmitter.
    client.startReceiveAndTransmit();
    for (uint32_t id : {400u, 203u, 401u})
    {
        const records::Record next = records::result(id, 0);
        ASSERT_TRUE(client.sendRequest(next.data(), 8));
    }
    // If the dropped request had survived, id 206 would stand first here instead of 400.
    ASSERT_TRUE(pumpUntil([&] { return adapter.arrived().size() == 3; }));
    EXPECT_EQ(400u, adapter.arrived()[0].m_Id);
    EXPECT_EQ(203u, adapter.arrived()[1].m_Id);
    EXPECT_EQ(401u, adapter.arrived()[2].m_Id);
    client.disconnect();
}

} // namespace
