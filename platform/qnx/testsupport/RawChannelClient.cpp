/*
 * Opens a sequenced-packet Unix socket to the path the channel directory gives for a name, then
 * sends and receives single packets on it by hand. The constructor leaves a connected descriptor
 * in m_Fd or throws, so the other methods use it unchecked. Sending never reads, so replies queue
 * in the socket until readReply takes them one per call.
 */
#include "platform/qnx/testsupport/RawChannelClient.h"

#include "platform/qnx/ChannelDirectory.h"
#include "platform/qnx/MessageWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orv::qnx::testsupport
{

RawChannelClient::RawChannelClient(const std::string& name)
{
    m_Fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_Fd < 0)
    {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const std::string path = ChannelDirectory::socketPath(name);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        // close may overwrite errno, so connect's error is saved first. The destructor does not
        // run for a constructor that throws, hence the close here.
        const int error = errno;
        ::close(m_Fd);
        throw std::system_error(error, std::generic_category(), "connect " + path);
    }
    // A server that stops reading fails the test instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

RawChannelClient::~RawChannelClient()
{
    ::close(m_Fd);
}

bool RawChannelClient::sendRequest(const void* pData, size_t size, uint32_t replyCapacity)
{
    wire::Header header{wire::REQUEST, m_NextId++, replyCapacity, static_cast<uint32_t>(size)};
    struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(pData), size}};
    msghdr packet = {};
    packet.msg_iov = parts;
    // An empty request goes out as the header alone; otherwise both parts leave as one packet.
    packet.msg_iovlen = size > 0 ? 2 : 1;
    // MSG_NOSIGNAL makes a closed connection a failed call instead of a SIGPIPE that would end the
    // test.
    return ::sendmsg(m_Fd, &packet, MSG_NOSIGNAL) >= 0;
}

long RawChannelClient::readReply(bool& isError, int timeoutMs)
{
    pollfd ready = {m_Fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0)
    {
        return -1;
    }
    std::vector<uint8_t> packet(wire::MAX_PACKET);
    const ssize_t size = ::recv(m_Fd, packet.data(), packet.size(), 0);
    // Without the cast, recv's -1 would convert to a huge unsigned number and pass as a full
    // header.
    if (size < static_cast<ssize_t>(sizeof(wire::Header)))
    {
        return -1;
    }
    wire::Header header;
    std::memcpy(&header, packet.data(), sizeof header);
    isError = (header.m_Kind & ~wire::MORE) == wire::ERROR;
    return header.m_Value;
}

} // namespace orv::qnx::testsupport
