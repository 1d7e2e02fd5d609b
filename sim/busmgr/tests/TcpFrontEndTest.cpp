/*
 * Checks how the TCP front end cuts a byte stream into frames, using a plain socket so that the
 * test decides where each write ends. Frames are made by the real serializer and given a length
 * word by framed. One test sends a frame in two pieces and expects it back whole; the other sends
 * a length that is too large and expects the connection to close.
 */
#include "sim/busmgr/TcpFrontEnd.h"

#include "bus/AdminEvents.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/busmgr/BusManager.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace orv::communication;
using namespace orv::sim::busmgr;
using Bytes = std::vector<char>;

namespace
{
// A raw TCP client of the front end; reads time out after 10 s.
struct RawClient
{
    explicit RawClient(uint16_t port)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        timeval limit{10, 0};
        ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawClient() { ::close(m_Fd); }
    void write(const Bytes& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_Fd, bytes.data(), bytes.size()));
    }
    // Reads exactly size bytes; fewer when the stream ends.
    Bytes read(size_t size)
    {
        Bytes bytes(size);
        size_t got = 0;
        while (got < size)
        {
            const ssize_t n = ::read(m_Fd, bytes.data() + got, size - got);
            // A timeout ends the loop like the end of the stream does, so callers see a short
            // result in both cases.
            if (n <= 0)
            {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
    int m_Fd;
};

Bytes framed(const event::OrvEvent& event)
{
    orv::common::ipc::RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer, event);
    // Counts the serialized event only, without the four bytes of the length word itself.
    const uint32_t length = buffer.getSize();
    Bytes frame(4 + length);
    std::memcpy(frame.data(), &length, 4);
    std::copy(buffer.getData(), buffer.getData() + length, frame.begin() + 4);
    return frame;
}
} // namespace

TEST(TcpFrontEndTest, SplitFramesAreRoutedBackToTheSubscribedSender)
{
    BusManager manager;
    TcpFrontEnd frontEnd(manager, 0);
    frontEnd.start();
    RawClient client(frontEnd.getPort());
    Bytes bytes = framed(SubscriptionEvent(AdminEvent::SUBSCRIBE, "foo", {0x08200001}));
    const Bytes event = framed(event::OrvTemplateEvent1<int>(0x08200001, 7));
    // The first write ends six bytes into the event's frame: after its length word and two bytes
    // of the id.
    bytes.insert(bytes.end(), event.begin(), event.begin() + 6);
    client.write(bytes);
    client.write(Bytes(event.begin() + 6, event.end()));
    EXPECT_EQ(event, client.read(event.size()));
}

TEST(TcpFrontEndTest, OversizedFrameClosesTheConnection)
{
    BusManager manager;
    TcpFrontEnd frontEnd(manager, 0);
    frontEnd.start();
    RawClient client(frontEnd.getPort());
    // Read as a little-endian word, these bytes are 0x01000001, or 16777217. No body follows, so
    // the length alone has to cause the close.
    client.write(Bytes{0x01, 0x00, 0x00, 0x01}); // 16 MiB + 1
    EXPECT_TRUE(client.read(1).empty());
    frontEnd.stop();
    EXPECT_EQ(0u, manager.getClientCount());
}
