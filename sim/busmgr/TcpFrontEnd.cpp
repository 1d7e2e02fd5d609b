/*
 * Runs one poll loop that accepts TCP clients, cuts their byte streams into frames for the manager
 * and writes out what the manager routed back. A turn drains the wake pipe, accepts, reads from
 * the ready clients, flushes the links and only then drops the clients that failed. The peer map
 * belongs to the loop's thread while it runs; other threads reach the loop through the links'
 * buffers and the pipe. stop() joins the thread before the destructor closes the descriptors.
 */
#include "sim/busmgr/TcpFrontEnd.h"

#include "bus/client/BusWire.h"
#include "platform/common/errors/SystemException.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpClientLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orv::sim::busmgr
{

using orv::common::errors::SystemException;
namespace BusWire = orv::communication::client::BusWire;

namespace
{
std::string errorText()
{
    return std::generic_category().message(errno);
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}
} // namespace

TcpFrontEnd::TcpFrontEnd(BusManager& manager, uint16_t port)
    : m_Manager(manager), m_Listener(-1), m_Port(port), m_Wake{-1, -1}, m_Running(false),
      m_Logger("orv.sim.busmgr")
{
    m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Listener < 0)
    {
        throw SystemException("busmgr: socket failed: " + errorText());
    }
    const int one = 1;
    ::setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
    address.sin_port = htons(port);
    if (::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Listener, 16) != 0)
    {
        // Taken before close(), which may overwrite errno.
        const std::string error = errorText();
        ::close(m_Listener);
        throw SystemException("busmgr: cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " +
                              error);
    }
    // With port 0 the system picks the port, so getPort() has to report what the socket was really
    // bound to.
    socklen_t length = sizeof address;
    ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    // Non-blocking at both ends: run() can drain it until read fails, and a link's wake does not
    // block on a full pipe, which ends the poll anyway.
    if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        ::close(m_Listener);
        throw SystemException("busmgr: pipe failed: " + errorText());
    }
}

TcpFrontEnd::~TcpFrontEnd()
{
    stop();
    for (auto& entry : m_Peers)
    {
        ::close(entry.first);
    }
    ::close(m_Listener);
    ::close(m_Wake[0]);
    ::close(m_Wake[1]);
}

void TcpFrontEnd::start()
{
    // Set before the thread exists; run() could otherwise find false and return at once.
    m_Running = true;
    m_Thread = std::thread([this] { run(); });
}

void TcpFrontEnd::stop()
{
    if (!m_Thread.joinable())
    {
        return;
    }
    // The flag alone is not enough: poll waits without a timeout, so it takes the byte below to
    // make the loop look at the flag.
    m_Running = false;
    const char wake = 0;
    (void)!::write(m_Wake[1], &wake, 1);
    m_Thread.join();
}

void TcpFrontEnd::run()
{
    std::vector<pollfd> polled;
    while (m_Running)
    {
        polled.clear();
        polled.push_back({m_Wake[0], POLLIN, 0});
        polled.push_back({m_Listener, POLLIN, 0});
        for (const auto& entry : m_Peers)
        {
            // POLLOUT only while bytes wait; a socket with room would otherwise end each poll at
            // once and keep the loop spinning.
            const short events =
                static_cast<short>(POLLIN | (entry.second.m_pLink->hasPending() ? POLLOUT : 0));
            polled.push_back({entry.first, events, 0});
        }
        const int ready = ::poll(polled.data(), polled.size(), -1);
        if (ready < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            m_Logger << 5 << "busmgr: poll failed: " << errorText();
            return;
        }
        if (polled[0].revents != 0)
        {
            char drain[256];
            while (::read(m_Wake[0], drain, sizeof drain) > 0)
            {
            }
        }
        if (polled[1].revents & POLLIN)
        {
            accept();
        }
        // Drops wait for the end of the turn, so that no descriptor listed in polled is closed and
        // its number reused in the meantime.
        std::vector<int> gone;
        for (size_t i = 2; i < polled.size(); ++i)
        {
            const auto it = m_Peers.find(polled[i].fd);
            if (it != m_Peers.end() && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                !readFrom(polled[i].fd, it->second))
            {
                gone.push_back(polled[i].fd);
            }
        }
        // The frames this turn routed to TCP clients were gathered: one write per client.
        for (auto& entry : m_Peers)
        {
            if (!entry.second.m_pLink->flush())
            {
                gone.push_back(entry.first);
            }
        }
        for (int fd : gone)
        {
            // A client can be listed twice, by a failed read and by a failed flush; the second
            // entry finds it gone.
            if (m_Peers.count(fd) != 0)
            {
                drop(fd);
            }
        }
    }
}

void TcpFrontEnd::accept()
{
    const int fd = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    setNonBlocking(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Peer& peer = m_Peers[fd];
    peer.m_pLink = std::make_shared<TcpClientLink>(fd, m_Wake[1]);
    peer.m_Client = m_Manager.addClient(peer.m_pLink, "tcp");
}

bool TcpFrontEnd::readFrom(int fd, Peer& peer)
{
    // One read per client and turn: a client that floods the manager is served no more
    // than the others, whatever its socket holds.
    char chunk[READ_PER_TURN];
    ssize_t got;
    do
    {
        got = ::read(fd, chunk, sizeof chunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
        return true;
    }
    if (got <= 0)
    {
        return false;
    }
    peer.m_In.insert(peer.m_In.end(), chunk, chunk + got);
    size_t offset = 0;
    // Hands over the complete frames and keeps the rest. With 21 bytes buffered and lengths of 10
    // and 6, the first frame ends at 14 and is handled; the second would end at 24, so the loop
    // stops and the 7 bytes from offset 14 stay for the next read.
    while (peer.m_In.size() - offset >= 4)
    {
        uint32_t length;
        std::memcpy(&length, peer.m_In.data() + offset, sizeof length);
        // Checked as soon as the length is known, so m_In does not fill up with a frame that will
        // be refused.
        if (length > BusWire::MAX_TCP_FRAME)
        {
            m_Logger << 4 << "busmgr: client " << peer.m_Client << " sent a frame of " << length
                     << " bytes, over the limit; closing its connection";
            return false;
        }
        const uint64_t end = offset + 4u + static_cast<uint64_t>(length);
        if (end > peer.m_In.size())
        {
            break;
        }
        m_Manager.handleFrame(peer.m_Client, peer.m_In.data() + offset + 4, length);
        offset = static_cast<size_t>(end);
    }
    peer.m_In.erase(peer.m_In.begin(), peer.m_In.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void TcpFrontEnd::drop(int fd)
{
    const auto it = m_Peers.find(fd);
    // The manager lets go of the client before the close: the freed number could otherwise go to a
    // new connection while frames are still routed to this link.
    m_Manager.removeClient(it->second.m_Client);
    ::close(fd);
    m_Peers.erase(it);
}

} // namespace orv::sim::busmgr
