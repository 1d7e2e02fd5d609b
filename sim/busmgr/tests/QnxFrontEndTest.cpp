/*
 * Runs a QnxFrontEnd and its BusManager inside the test process and drives them from three sides:
 * the real client library, hand-built requests, and a client in a child process. In the first test
 * an event goes from the client through the manager and back to the same client, where
 * TextReceiver deserializes and collects it. The second test skips the client library, because
 * only raw messages can break the protocol. The third checks when a dead client stops being
 * counted. Each test sets up its channel directory before it starts a front end or opens the
 * manager's name.
 */
#include "sim/busmgr/QnxFrontEnd.h"

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/BusWire.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/qnx/Neutrino.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/BusManager.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::communication;
using namespace orv::sim::busmgr;
using orv::communication::client::QnxRequestHeader;
using TextEvent = event::OrvTemplateEvent1<std::string>;

namespace
{
const uint32_t TEXT = 0x08200001;

// Plays both roles for the TEXT id: the serializer calls it to rebuild an event from bytes, the
// client to deliver that event. m_Mutex guards m_Texts, so delivery may happen on another thread
// than the one in waitFor.
class TextReceiver : public IComReceive, public IEventSerializer
{
public:
    TextReceiver(CommunicationClient& client, OrvEventSerializer& serializer)
        : m_Client(client), m_Serializer(serializer)
    {
        // The deserializer is registered before the subscription, so an event that arrives right
        // after subscribing can already be rebuilt. The destructor undoes the two in reverse
        // order.
        m_Serializer.registerDeserializer(this, std::vector<uint32_t>{TEXT});
        EXPECT_TRUE(m_Client.subscribe(this, std::vector<uint32_t>{TEXT}));
    }
    ~TextReceiver() override
    {
        m_Client.unsubscribe(this);
        m_Serializer.unregisterDeserializer(this);
    }
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        // The id is the first word in the buffer and has to be taken out before the event reads
        // its own data from what follows.
        event::OrvEventPtr event(new TextEvent(static_cast<uint32_t>(buffer.getInt())));
        buffer >> *event;
        return event;
    }
    void receiveEvent(event::OrvEventPtr& event) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Texts.push_back(static_cast<TextEvent&>(*event).getData1());
    }
    std::vector<std::string> waitFor(size_t count)
    {
        // The lock is taken anew for each poll. Held across the whole wait it would block
        // receiveEvent, and the count could not grow.
        orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Texts.size() >= count;
            });
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

private:
    CommunicationClient& m_Client;
    OrvEventSerializer& m_Serializer;
    std::mutex m_Mutex;
    std::vector<std::string> m_Texts;
};

bool sendText(CommunicationClient& client, const std::string& text)
{
    event::OrvEventPtr event(new TextEvent(TEXT, text));
    return client.send(event);
}

// One raw request: the result of MsgSend and the error number when it failed.
std::pair<long, int> request(int coid, uint16_t type, uint32_t value, const std::string& payload = "")
{
    // The value is passed apart from the payload, so a caller can announce a size that differs
    // from the bytes it sends.
    const QnxRequestHeader header{type, 0, value};
    orv::qnx::iov_t parts[2];
    orv::qnx::SETIOV(&parts[0], &header, sizeof header);
    orv::qnx::SETIOV(&parts[1], payload.data(), payload.size());
    // A successful call does not clear errno, so a leftover error would otherwise appear in the
    // pair of a request that worked.
    errno = 0;
    const long result = orv::qnx::MsgSendv(coid, parts, 2, nullptr, 0);
    return {result, errno};
}
} // namespace

TEST(QnxFrontEndTest, HeldReceivesCarrySmallAndLargeEventsBackToTheSender)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    BusManager manager;
    QnxFrontEnd frontEnd(manager, client::BusWire::MANAGER_NAME);
    frontEnd.start();
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("QNX", nullptr, false);
    // Declared after the client and the serializer, so it is destroyed first; its destructor still
    // calls both.
    TextReceiver receiver(client, serializer);

    // The second is larger than the client's first receive buffer: the manager asks for room.
    const std::string large(50000, 'x');
    ASSERT_TRUE(sendText(client, "small"));
    ASSERT_TRUE(sendText(client, large));
    // Shows that ordinary receiving goes on after the large event, and in the order of sending.
    ASSERT_TRUE(sendText(client, "after"));
    EXPECT_EQ((std::vector<std::string>{"small", large, "after"}), receiver.waitFor(3));
}

TEST(QnxFrontEndTest, RequestsOutsideTheProtocolAreRefused)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    BusManager manager;
    QnxFrontEnd frontEnd(manager, client::BusWire::MANAGER_NAME);
    frontEnd.start();
    const int coid = orv::qnx::name_open(client::BusWire::MANAGER_NAME, 0);
    ASSERT_NE(-1, coid);

    // The announced size matches the four bytes sent, so the absent init request is the only
    // reason left for the refusal.
    EXPECT_EQ(std::make_pair(-1L, ENOTCONN), request(coid, 1, 4, "abcd")); // before the init request
    EXPECT_EQ(std::make_pair(0L, 0), request(coid, 2, 0));
    EXPECT_EQ(1u, manager.getClientCount());
    struct Case
    {
        const char* m_Name;
        uint16_t m_Type;
        uint32_t m_Value;
        std::string m_Payload;
    };
    // The first case announces 10 bytes and sends 4. Both run after a successful init, so the
    // error is EINVAL and not ENOTCONN.
    const Case cases[] = {
        {"size differs from the bytes sent", 1, 10, "abcd"},
        {"unknown request type", 7, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(std::make_pair(-1L, EINVAL), request(coid, c.m_Type, c.m_Value, c.m_Payload));
    }
    // Three bytes are fewer than a request header, so the message ends before its value field.
    const char shortMessage[3] = {1, 0, 0};
    EXPECT_EQ(-1, orv::qnx::MsgSend(coid, shortMessage, sizeof shortMessage, nullptr, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(1u, manager.getClientCount());
    orv::qnx::name_close(coid);
}

TEST(QnxFrontEndTest, ClientWhoseProcessEndedIsDroppedAtTheNextPing)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    BusManager manager;
    QnxFrontEnd frontEnd(manager, client::BusWire::MANAGER_NAME);
    frontEnd.start();
    orv::test::ChildProgram gone(orv::test::ChildProgram::builtProgram("sim/busmgr/karvex-busclient"),
                                 {"LOCAL", "GONE", "answer", "0x08200001", "0x08200002", "0"});
    std::string line;
    ASSERT_TRUE(gone.readLine(line));
    EXPECT_EQ("GONE ready", line);
    EXPECT_EQ(0, gone.wait());
    // The end of the process alone does not lower the count; the client is still listed until
    // pingAll finds it gone.
    EXPECT_EQ(1u, manager.getClientCount());
    manager.pingAll();
    EXPECT_EQ(0u, manager.getClientCount());
}
