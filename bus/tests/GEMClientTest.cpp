/*
 * Drives a GEMClient from both sides without a real bus: frames are fed into a CommunicationClient
 * as if they had come from the manager, and a FakeConnection collects what the client sends back.
 * A request goes from deliver through the bus to the client, whose own thread calls the Listener;
 * the test then waits on the Listener's list of calls. Replies go the other way and are compared
 * byte for byte. The Listener is used by the client's thread and the test's thread, so its mutex
 * guards the list and the flags.
 */
#include "bus/persistence/client/GEMClient.h"

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/common/IGEM.h"
#include "bus/testsupport/FakeConnection.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/Thread.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::velmora::persistence;
using client::GEMClient;
using client::GEMEvents;
using orv::common::ipc::RpcBuffer;
using orv::communication::CommunicationClient;
using orv::communication::IComReceive;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::communication::testsupport::FakeConnection;
using orv::communication::testsupport::Probe;
using Bytes = std::vector<uint8_t>;

namespace
{

// The block of event ids the client serves; the tests spell its ids out, 0x07010143 for a read
// request and 0x07010144 for a write request.
const uint32_t BASE = GEMEvents::SWDOWNLOAD_BASE;

struct Call
{
    std::string m_Kind;
    uint32_t m_Namespace;
    uint32_t m_Key;
    Bytes m_Value;
    std::string m_Thread;
};

// Records each call; the first write can be held until the test releases it.
class Listener : public common::IGEM
{
public:
    // Reports its entry before it blocks, so the test can tell that a write is being handled. The
    // wait gives up the mutex while m_Hold is set, which lets waitEntered and release get in. The
    // value is copied only after the wait: if a second request overwrote it meanwhile, the record
    // would show the wrong bytes.
    void receiveGEMWrite(uint32_t nameSpace, uint32_t key, RpcBuffer& value) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return !m_Hold; });
        const Bytes bytes(value.getData(), value.getData() + value.getSize()); // the write's own bytes
        m_Calls.push_back({"write", nameSpace, key, bytes, orv::common::system::Thread::getCurrentName()});
        m_Changed.notify_all();
    }
    void receiveGEMRead(uint32_t nameSpace, uint32_t key) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back({"read", nameSpace, key, {}, orv::common::system::Thread::getCurrentName()});
        m_Changed.notify_all();
    }
    // Returns the whole list and not just count entries, so the caller's check of the size also
    // catches a call too many. On a timeout the expectation fails and the calls seen so far are
    // returned.
    std::vector<Call> waitFor(size_t count)
    {
        EXPECT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Calls.size() >= count;
            }));
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    void waitEntered()
    {
        ASSERT_TRUE(orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Entered;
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
    std::vector<Call> m_Calls;
    bool m_Hold = false;
    bool m_Entered = false;
};

Bytes frameOf(const OrvEvent& event)
{
    RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer, event);
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

Bytes intBytes(int32_t value)
{
    RpcBuffer buffer;
    buffer.storeInt(value);
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Members are destroyed in reverse order, so m_pClient goes first, while the bus, the serializer
// and the value storage it was given still exist.
class GEMClientTest : public ::testing::Test
{
protected:
    GEMClientTest() : m_Bus(&m_Serializer)
    {
        auto connection = std::make_unique<FakeConnection>(&m_Bus);
        m_pConnection = connection.get();
        m_Bus.connect("ZURU", std::move(connection));
    }

    // Gives the client a value buffer over m_Storage, which sets the limit of 32 bytes for a
    // write. The frames sent up to here are cleared, so that waitForSent counts only what the test
    // itself brings about.
    void startClient(common::IGEM* pListener)
    {
        m_pClient = std::make_unique<GEMClient>(BASE, pListener, &m_Bus, &m_Serializer);
        m_Value.init(m_Storage, sizeof(m_Storage));
        m_pClient->start(m_Value);
        m_pConnection->clearSent();
    }

    void deliver(const OrvEvent& event)
    {
        const Bytes frame = frameOf(event);
        m_Bus.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
    }

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Bus;
    FakeConnection* m_pConnection = nullptr;
    char m_Storage[32] = {};
    RpcBuffer m_Value{0};
    std::unique_ptr<GEMClient> m_pClient;
};

TEST_F(GEMClientTest, RequestsReachTheListenerOnItsThreadAndAnswersHaveTheirBytes)
{
    Listener listener;
    startClient(&listener);
    EXPECT_EQ("GEMClient_140", m_pClient->getName());

    deliver(GEMEvents::ReadRequest(0x07010143, 0x01C100E7, 34));
    deliver(GEMEvents::WriteRequest(0x07010144, 0x01C100E7, 34, intBytes(1)));
    deliver(GEMEvents::ReadRequest(0x07010145, 1, 2)); // not of the block: never subscribed
    const std::vector<Call> calls = listener.waitFor(2);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("read", calls[0].m_Kind);
    EXPECT_EQ(0x01C100E7u, calls[0].m_Namespace);
    EXPECT_EQ(34u, calls[0].m_Key);
    EXPECT_EQ("GEMClient_140", calls[0].m_Thread);
    EXPECT_EQ("write", calls[1].m_Kind);
    EXPECT_EQ(intBytes(1), calls[1].m_Value);

    RpcBuffer zero;
    zero.storeInt(0);
    m_pClient->sendReadReply(0x01C100E7, 34, zero, 0);
    m_pClient->sendReadReply(5, 6, RpcBuffer(), 7);
    m_pClient->sendWriteReply(0x01C100E7, 34, 0);
    const std::vector<FakeConnection::Frame> sent = m_pConnection->waitForSent(3);
    ASSERT_EQ(3u, sent.size());
    // The answer is id, namespace, key, result, length and value, with the low byte first: 06 00
    // 01 07 is 0x07010006, and the value is four bytes long. The empty answer has result 7 and
    // length 0 and ends there; the write answer stops after the result.
    const Bytes readAnswer = {0x06, 0x00, 0x01, 0x07, 0xE7, 0x00, 0xC1, 0x01, 34, 0, 0, 0,
                              0,    0,    0,    0,    4,    0,    0,    0,    0,  0, 0, 0};
    const Bytes emptyAnswer = {0x06, 0x00, 0x01, 0x07, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    const Bytes writeAnswer = {0x07, 0x00, 0x01, 0x07, 0xE7, 0x00, 0xC1, 0x01, 34, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(readAnswer, Bytes(sent[0].begin(), sent[0].end()));
    EXPECT_EQ(emptyAnswer, Bytes(sent[1].begin(), sent[1].end()));
    EXPECT_EQ(writeAnswer, Bytes(sent[2].begin(), sent[2].end()));
}

TEST_F(GEMClientTest, TwoWritesCloseTogetherAreEachSeenWithTheirOwnValueAndLength)
{
    Listener listener;
    listener.m_Hold = true;
    startClient(&listener);
    Probe probe;
    m_Bus.subscribe(&probe, std::vector<uint32_t>{0x07010144});

    deliver(GEMEvents::WriteRequest(0x07010144, 0x01C100E7, 34, intBytes(1)));
    listener.waitEntered();
    // One byte after a value of four: bytes left over from the first write would make it longer
    // than {0x02}.
    const Bytes shorter = {0x02};
    deliver(GEMEvents::WriteRequest(0x07010144, 0x01C100E7, 34, shorter));
    ASSERT_TRUE(probe.waitFor(2)); // the second request has been received while the first is being handled
    listener.release();
    const std::vector<Call> calls = listener.waitFor(2);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(intBytes(1), calls[0].m_Value);
    EXPECT_EQ(shorter, calls[1].m_Value);
    m_Bus.unsubscribe(&probe);
}

TEST_F(GEMClientTest, AValueLargerThanTheListenersStorageIsDroppedWithALogLine)
{
    orv::common::logging::LogCapture capture;
    Listener listener;
    startClient(&listener);
    // 33 bytes are one more than m_Storage holds. The write after it must still arrive, and since
    // it is the only call recorded, the large one did not reach the listener.
    deliver(GEMEvents::WriteRequest(0x07010144, 0x01C100E7, 34, Bytes(33, 0x55)));
    deliver(GEMEvents::WriteRequest(0x07010144, 0x01C100E7, 34, intBytes(3)));
    const std::vector<Call> calls = listener.waitFor(1);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(intBytes(3), calls[0].m_Value);
    EXPECT_TRUE(capture->contains("exceeds the listener's 32 bytes, dropped"));
}

TEST_F(GEMClientTest, RequestsWithoutListenerAreDroppedAndAStartedClientStops)
{
    startClient(nullptr);
    Probe probe;
    m_Bus.subscribe(&probe, std::vector<uint32_t>{0x07010143, 0x07010144});
    deliver(GEMEvents::ReadRequest(0x07010143, 1, 2));
    deliver(GEMEvents::WriteRequest(0x07010144, 1, 2, intBytes(1)));
    // Waits until both requests have gone through the bus, so that the client is destroyed after
    // it was given them and not before.
    ASSERT_TRUE(probe.waitFor(2));
    m_Bus.unsubscribe(&probe);
    m_pClient.reset();                                      // joins the thread; hangs if it did not end
    EXPECT_TRUE(m_pConnection->waitForSent(1).size() >= 1); // the unsubscription
}

} // namespace
