/*
 * Runs the manager as a process of its own and talks to it over TCP and native messages, both with
 * client programs and with raw peers inside the test process. The client program acts as answerer
 * or asker and prints what it receives, which the tests read back line by line. The raw peers send
 * frames built by hand, to flood, overfill or ignore the manager. Where a test has to show that
 * others are still served, it runs a fresh pair of client programs through one question and
 * answer.
 */
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include "bus/client/BusWire.h"
#include "platform/qnx/testsupport/RawChannelClient.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/QnxClientLink.h"
#include "sim/busmgr/tests/RawBusPeers.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::test::ChildProgram;
using namespace orv::sim::busmgr::tests;
namespace BusWire = orv::communication::client::BusWire;

namespace
{
std::string busClient()
{
    return ChildProgram::builtProgram("sim/busmgr/karvex-busclient");
}
} // namespace

TEST(BusManagerProcessTest, ClientProcessesOverQnxAndTcpExchangeEvents)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    BusManagerProcess manager;
    struct Case
    {
        std::string m_AnswererUrl;
        std::string m_AskerUrl;
    };
    // Both ways round, so that the question crosses from native to TCP in one case and from TCP to
    // native in the other, with the answer going back the opposite way.
    const Case cases[] = {
        {manager.getTcpUrl(), manager.getQnxUrl()},
        {manager.getQnxUrl(), manager.getTcpUrl()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("answerer " + c.m_AnswererUrl + ", asker " + c.m_AskerUrl);
        // The two ids are the question's and the answer's: the answerer receives the first and
        // replies with the second, the asker does the reverse.
        ChildProgram answerer(busClient(),
                              {c.m_AnswererUrl, "ANSWERER", "answer", "0x08200001", "0x08200002"});
        std::string line;
        // Awaited before the asker starts, because an event is routed only to those subscribed at
        // that moment and an early question would be lost.
        ASSERT_TRUE(answerer.readLine(line));
        EXPECT_EQ("ANSWERER ready", line);

        ChildProgram asker(busClient(), {c.m_AskerUrl, "ASKER", "ask", "0x08200001", "0x08200002", "hello"});
        ASSERT_TRUE(asker.readLine(line));
        EXPECT_EQ("ASKER received 0x8200002: 'answer to 'hello' from ANSWERER'", line);
        ASSERT_TRUE(answerer.readLine(line));
        EXPECT_EQ("ANSWERER received 0x8200001: 'hello'", line);
        EXPECT_EQ(0, asker.wait());
        EXPECT_EQ(0, answerer.wait());
    }
}

// Clients that misbehave against the manager process, each beside a pair of client
// processes that behave and must still be served. The manager knows a native client by its
// process, so the test process holds one native client at most.
class MisbehavingClientTest : public ::testing::Test
{
protected:
    // Kept apart from the ids the client programs exchange, so that a pair's events do not turn up
    // among the frames a test reads itself.
    static constexpr uint32_t ID = 0x08200011;
    static constexpr uint32_t OTHER = 0x08200012;

    // One question from a TCP client process answered by a native one, each step within
    // the clients' own 10 s.
    void expectPairStillServed(const std::string& text)
    {
        ChildProgram answerer(busClient(),
                              {m_Manager.getQnxUrl(), "ANSWERER", "answer", "0x08200001", "0x08200002"});
        std::string line;
        // A fatal assertion in here returns from this helper only; the calling test carries on.
        ASSERT_TRUE(answerer.readLine(line));
        EXPECT_EQ("ANSWERER ready", line);
        ChildProgram asker(busClient(),
                           {m_Manager.getTcpUrl(), "ASKER", "ask", "0x08200001", "0x08200002", text});
        ASSERT_TRUE(asker.readLine(line));
        EXPECT_EQ("ASKER received 0x8200002: 'answer to '" + text + "' from ANSWERER'", line);
        EXPECT_EQ(0, asker.wait());
        EXPECT_EQ(0, answerer.wait());
    }

    // Declared before the manager, so the channel directory is in place when the process starts
    // and outlasts it.
    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    BusManagerProcess m_Manager;
};

TEST_F(MisbehavingClientTest, NativeClientThatNeverReadsItsRepliesStallsNobody)
{
    namespace QnxRequest = orv::communication::client::QnxRequest;
    using orv::communication::client::QnxRequestHeader;
    TcpPeer subscriber(m_Manager.getPort());
    ASSERT_TRUE(subscriber.subscribe({ID}));
    orv::qnx::testsupport::RawChannelClient silent(BusWire::MANAGER_NAME);
    const QnxRequestHeader init{QnxRequest::INIT, 0, 0};
    ASSERT_TRUE(silent.sendRequest(&init, sizeof init, 0));
    const Bytes frame = eventFrame(ID, 1);
    const QnxRequestHeader send{QnxRequest::SEND, 0, static_cast<uint32_t>(frame.size())};
    // Header and frame go out as one request, and the header states the size of the frame that
    // follows it.
    Bytes request(reinterpret_cast<const char*>(&send), reinterpret_cast<const char*>(&send) + sizeof send);
    request.insert(request.end(), frame.begin(), frame.end());
    // Far more answers than its socket holds.
    const int count = 30000;
    for (int i = 0; i < count; ++i)
    {
        ASSERT_TRUE(silent.sendRequest(request.data(), request.size(), 0)) << "request " << i;
    }
    expectPairStillServed("despite a silent client");
    // Every frame of the silent client was routed.
    Bytes got;
    int routed = 0;
    // Stops at the first frame that is missing or has another value, so the comparison below shows
    // how many arrived in a row.
    while (routed < count && subscriber.readFrame(got) && valueOf(got) == 1)
    {
        ++routed;
    }
    EXPECT_EQ(count, routed);
}

TEST_F(MisbehavingClientTest, FloodingTcpClientsDoNotStarveAnExchange)
{
    std::atomic<bool> flooding{true};
    std::vector<std::thread> flooders;
    for (int i = 0; i < 2; ++i)
    {
        flooders.emplace_back(
            [this, &flooding]
            {
                TcpPeer flooder(m_Manager.getPort());
                // 4096 small frames in one buffer, each behind its own 4-byte length, so that a
                // single send keeps the manager busy cutting frames.
                Bytes burst;
                const Bytes frame = eventFrame(0x08200F00, 0); // nobody subscribed it
                for (int n = 0; n < 4096; ++n)
                {
                    const uint32_t length = static_cast<uint32_t>(frame.size());
                    burst.insert(burst.end(), reinterpret_cast<const char*>(&length),
                                 reinterpret_cast<const char*>(&length) + 4);
                    burst.insert(burst.end(), frame.begin(), frame.end());
                }
                // send() blocks while the socket is full, so the flag is looked at between bursts.
                // A closed connection ends the loop too, and MSG_NOSIGNAL keeps it from killing
                // the test with SIGPIPE.
                while (flooding && ::send(flooder.getSocket(), burst.data(), burst.size(), MSG_NOSIGNAL) > 0)
                {
                }
            });
    }
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        expectPairStillServed("through a flood " + std::to_string(round));
    }
    // Reached even after a failed round, since the helper's assertions do not leave this test.
    // Without it the joins would wait forever, and destroying threads not yet joined would
    // terminate the program.
    flooding = false;
    for (std::thread& flooder : flooders)
    {
        flooder.join();
    }
}

TEST_F(MisbehavingClientTest, NativeFramesUpToTheLimitArriveAndLargerOnesAreRefused)
{
    // The client receives what it sends itself: both directions carry the frame.
    QnxPeer peer(BusWire::MANAGER_NAME);
    ASSERT_EQ(0, peer.send(subscribeFrame({ID})));
    const size_t sizes[] = {5u * 1024u * 1024u, BusWire::MAX_TCP_FRAME};
    // The event's value is set to its frame's size, so a frame delivered in place of another fails
    // the value check too.
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        ASSERT_EQ(0, peer.send(eventFrame(ID, static_cast<int32_t>(size), size)));
        const QnxPeer::Received received = peer.receive();
        ASSERT_EQ(0, received.m_Status);
        EXPECT_EQ(size, received.m_Frame.size());
        EXPECT_EQ(static_cast<int32_t>(size), valueOf(received.m_Frame));
    }
    EXPECT_EQ(-EINVAL, peer.send(eventFrame(ID, 0, BusWire::MAX_TCP_FRAME + 1)));
    // The refusal must leave nothing behind and keep the client: had the large frame been queued,
    // the receive below would give its value 0 instead of 3.
    ASSERT_EQ(0, peer.send(eventFrame(ID, 3)));
    const QnxPeer::Received received = peer.receive();
    ASSERT_EQ(0, received.m_Status);
    EXPECT_EQ(3, valueOf(received.m_Frame));
}

TEST_F(MisbehavingClientTest, DroppedNativeClientIsToldItIsGone)
{
    {
        SCOPED_TRACE("a held receive when the client enters again");
        QnxPeer peer(BusWire::MANAGER_NAME);
        // A receive with nothing to deliver stays unanswered. Entering again replaces the client,
        // and the old receive must then be answered rather than left hanging.
        std::future<QnxPeer::Received> held = peer.startReceive(1024);
        ASSERT_EQ(0, peer.init());
        ASSERT_EQ(std::future_status::ready, held.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(-ENOTCONN, held.get().m_Status);
    }
    {
        SCOPED_TRACE("a client that stopped receiving");
        QnxPeer stuck(BusWire::MANAGER_NAME);
        ASSERT_EQ(0, stuck.send(subscribeFrame({ID})));
        TcpPeer sender(m_Manager.getPort());
        const Bytes large = eventFrame(ID, 0, BusWire::MAX_TCP_FRAME);
        // Sends until the total passes the limit: with a limit of 10 and frames of 4, it would
        // send at 0, 4 and 8, which makes 12. The stuck client asks for none of them, so they pile
        // up in the manager.
        for (size_t sent = 0; sent <= orv::sim::busmgr::QnxClientLink::MAX_PENDING; sent += large.size())
        {
            ASSERT_TRUE(sender.send(large));
        }
        // Frames of one sender are handled in order: once this one is back, the large ones
        // were routed.
        ASSERT_TRUE(sender.send(subscribeFrame({OTHER})));
        ASSERT_TRUE(sender.send(eventFrame(OTHER, 1)));
        Bytes echo;
        ASSERT_TRUE(sender.readFrame(echo));
        // Sending and receiving must both report the drop, so the client learns of it whichever it
        // tries first.
        EXPECT_EQ(-ENOTCONN, stuck.send(eventFrame(ID, 2)));
        EXPECT_EQ(-ENOTCONN, stuck.receive().m_Status);
    }
    expectPairStillServed("after a drop");
}

TEST_F(MisbehavingClientTest, SubscriptionsPastTheLimitPerClientAreRefused)
{
    TcpPeer greedy(m_Manager.getPort());
    std::vector<uint32_t> ids(1000000);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        ids[i] = 0x08300000 + static_cast<uint32_t>(i);
    }
    ASSERT_TRUE(greedy.send(subscribeFrame(ids)));
    // The ids are taken in the order of the list, up to the limit, so lastTaken + 1 is the first
    // one refused. The list has to stay longer than the limit, or that id would not have been
    // asked for and the test would prove nothing.
    const uint32_t lastTaken = 0x08300000 + orv::sim::busmgr::BusManager::MAX_IDS_PER_CLIENT - 1;
    // Frames of one sender arrive in order: a frame of the refused id would come first.
    ASSERT_TRUE(greedy.send(eventFrame(lastTaken + 1, 1)));
    ASSERT_TRUE(greedy.send(eventFrame(lastTaken, 2)));
    Bytes frame;
    ASSERT_TRUE(greedy.readFrame(frame));
    EXPECT_EQ(2, valueOf(frame));
    expectPairStillServed("beside a greedy client");
}
