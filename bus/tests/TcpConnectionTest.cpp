/*
 * Runs a TcpConnection over one end of a local socket pair, with the test acting as the manager on
 * the other. Frames are a 4-byte length and a payload in both directions. The receive thread
 * reassembles them from the byte stream and hands them to the recording callback, on which the
 * tests wait. The cases cover split and joined frames, buffer growth and compaction, the size
 * limit, loss of the peer and the ownership of the descriptor.
 */
#include "bus/client/TcpConnection.h"

#include "bus/client/IReceiveCallback.h"
#include "bus/testsupport/RecordingCallback.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/Eventually.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using orv::communication::client::IReceiveCallback;
using orv::communication::client::TcpConnection;
using orv::communication::testsupport::RecordingCallback;
using Bytes = std::vector<unsigned char>;

namespace
{
// Prefixes the payload with its length in the machine's byte order. The length leaves out its own
// 4 bytes, so an empty payload gives a frame of four zeros.
Bytes framed(const Bytes& payload)
{
    const uint32_t length = static_cast<uint32_t>(payload.size());
    Bytes frame(4 + payload.size());
    std::memcpy(frame.data(), &length, 4);
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

Bytes payloadOf(size_t size, unsigned char seed)
{
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i)
    {
        payload[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return payload;
}

// A connection over one end of a socket pair; the test is the manager on the other end.
struct SocketPair
{
    SocketPair() : m_Logger("orv.communication.comclient")
    {
        int fds[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        m_Peer = fds[1];
        m_Client = fds[0];
        // The connection takes over m_Client and closes it when destroyed, so the fixture closes
        // only the peer. m_Client is kept as a number to query the descriptor.
        m_pConnection.reset(new TcpConnection(&m_Callback, &m_Logger, m_Client));
    }
    ~SocketPair()
    {
        // Ends the connection while the peer is still open, so that teardown does not look like a
        // lost peer.
        m_pConnection.reset();
        if (m_Peer >= 0)
        {
            ::close(m_Peer);
        }
    }
    void write(const Bytes& bytes)
    {
        // The socket blocks, so a write larger than its buffer returns once the receive thread has
        // taken enough of it.
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_Peer, bytes.data(), bytes.size()));
    }
    // Waits until the receive thread has read everything written so far.
    void waitUntilRead()
    {
        // FIONREAD gives the bytes still waiting in the client's socket. Zero means they were
        // read, not that a frame was delivered.
        EXPECT_TRUE(orv::test::eventually(
            [&]
            {
                int unread = 1;
                return ::ioctl(m_Client, FIONREAD, &unread) == 0 && unread == 0;
            }));
    }
    Bytes readFromClient(size_t size)
    {
        Bytes bytes(size);
        size_t got = 0;
        // A stream read may return fewer bytes than asked, so this repeats until size is reached.
        // At end of stream or on an error the result is shorter, which callers see from its size.
        while (got < size)
        {
            const ssize_t n = ::read(m_Peer, bytes.data() + got, size - got);
            if (n <= 0)
            {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

    orv::common::logging::Logger m_Logger;
    RecordingCallback m_Callback;
    int m_Peer = -1;
    int m_Client = -1;
    std::unique_ptr<TcpConnection> m_pConnection;
};
} // namespace

TEST(TcpConnectionTest, SplitFrameIsDeliveredOnceWhole)
{
    SocketPair pair;
    const Bytes frame = framed(payloadOf(50, 1));
    pair.write(Bytes(frame.begin(), frame.begin() + 2)); // half a length word
    // Without this wait the pieces could merge in the socket and arrive in one read, and the split
    // would go untested.
    pair.waitUntilRead();
    // Completes the length word and brings the first 16 of the 50 payload bytes.
    pair.write(Bytes(frame.begin() + 2, frame.begin() + 20));
    pair.waitUntilRead();
    pair.write(Bytes(frame.begin() + 20, frame.end()));
    // A second frame shows that reading resumes at the right place after the reassembled one, and
    // that the first was not delivered twice.
    pair.write(framed(payloadOf(3, 9)));
    const std::vector<Bytes> frames = pair.m_Callback.waitForFrames(2);
    EXPECT_EQ((std::vector<Bytes>{payloadOf(50, 1), payloadOf(3, 9)}), frames);
}

TEST(TcpConnectionTest, TwoFramesInOneReadArriveInOrder)
{
    SocketPair pair;
    Bytes both = framed(payloadOf(10, 1));
    const Bytes second = framed(payloadOf(20, 2));
    both.insert(both.end(), second.begin(), second.end());
    // A single write puts both frames, 14 and 24 bytes, into the stream together.
    pair.write(both);
    EXPECT_EQ((std::vector<Bytes>{payloadOf(10, 1), payloadOf(20, 2)}), pair.m_Callback.waitForFrames(2));
}

TEST(TcpConnectionTest, LargeFrameGrowsTheBufferByDoubling)
{
    SocketPair pair;
    EXPECT_EQ(32768u, pair.m_pConnection->getReceiveCapacity());
    const Bytes payload = payloadOf(100000, 3);
    pair.write(framed(payload));
    const std::vector<Bytes> frames = pair.m_Callback.waitForFrames(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(payload, frames[0]);
    // The frame needs 100004 bytes with its length, so 32768 doubles to 65536 and then to 131072.
    EXPECT_EQ(131072u, pair.m_pConnection->getReceiveCapacity());
}

TEST(TcpConnectionTest, FrameEndingAtTheBufferEndIsCompacted)
{
    SocketPair pair;
    // The first frame leaves 2 bytes of the buffer, which take half the next length word.
    Bytes bytes = framed(payloadOf(32768 - 4 - 2, 5));
    const Bytes next = framed(payloadOf(100, 6));
    bytes.insert(bytes.end(), next.begin(), next.end());
    pair.write(bytes);
    const std::vector<Bytes> frames = pair.m_Callback.waitForFrames(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(payloadOf(100, 6), frames[1]);
    // The unchanged capacity shows that the rest was moved to the front of the buffer instead of
    // the buffer being enlarged.
    EXPECT_EQ(32768u, pair.m_pConnection->getReceiveCapacity());
    EXPECT_EQ(0, pair.m_Callback.disconnects());
}

TEST(TcpConnectionTest, OversizedFrameClosesTheConnection)
{
    orv::common::logging::LogCapture capture;
    SocketPair pair;
    pair.write(Bytes{0x01, 0x00, 0x00, 0x01}); // 16 MiB + 1
    ASSERT_TRUE(pair.m_Callback.waitForDisconnect());
    // The length is rejected before any room is made for the frame.
    EXPECT_EQ(32768u, pair.m_pConnection->getReceiveCapacity());
    EXPECT_TRUE(capture->contains("TcpRecvThread frame of 16777217 bytes exceeds the limit"));
    EXPECT_EQ(0, static_cast<int>(pair.readFromClient(1).size())); // end of stream for the manager
}

TEST(TcpConnectionTest, LostPeerIsReportedOnceAndSendsStop)
{
    SocketPair pair;
    ::close(pair.m_Peer);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another descriptor.
    pair.m_Peer = -1;
    ASSERT_TRUE(pair.m_Callback.waitForDisconnect());
    const Bytes payload{1, 2, 3, 4};
    // Polls, because the callback may report the loss slightly before sends begin to fail.
    EXPECT_TRUE(orv::test::eventually([&] { return !pair.m_pConnection->send(payload.data(), 4); }));
    EXPECT_EQ(1, pair.m_Callback.disconnects());
    // The descriptor stays the connection's until it is destroyed, so nothing the process
    // opens meanwhile can receive its frames.
    EXPECT_NE(-1, ::fcntl(pair.m_Client, F_GETFD));
    pair.m_pConnection.reset();
    // F_GETFD fails on a closed descriptor, so this shows that destroying the connection closed
    // it.
    EXPECT_EQ(-1, ::fcntl(pair.m_Client, F_GETFD));
}

TEST(TcpConnectionTest, SentFramesCarryTheirLength)
{
    SocketPair pair;
    std::vector<Bytes> payloads;
    Bytes expected;
    // Sizes run from 0 to 30 bytes in steps of 3, so the first frame is a bare length word of 0.
    for (int i = 0; i < 11; ++i)
    {
        payloads.push_back(payloadOf(static_cast<size_t>(i * 3), static_cast<unsigned char>(i)));
        const Bytes frame = framed(payloads.back());
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    for (const Bytes& payload : payloads)
    {
        ASSERT_TRUE(pair.m_pConnection->send(payload.data(), static_cast<uint32_t>(payload.size())));
    }
    // Reading all 209 bytes at once, 44 of lengths and 165 of payload, also checks that the frames
    // leave in the order of the sends with nothing between them.
    EXPECT_EQ(expected, pair.readFromClient(expected.size()));
}
