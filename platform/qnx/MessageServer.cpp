#include "platform/qnx/MessageServer.h"

#include "platform/qnx/ChannelDirectory.h"
#include "platform/qnx/MessageWire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace orv::qnx
{

struct MessageServer::Client
{
    explicit Client(int fd) : m_Fd(fd) {}
    ~Client() { ::close(m_Fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const int m_Fd;
    pid_t m_Pid = 0;
};

namespace
{
sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool isServed(const sockaddr_un& address)
{
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0)
    {
        return false;
    }
    const bool served = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return served;
}
} // namespace

MessageServer::MessageServer(const std::string& name) : m_Name(name)
{
    m_Path = ChannelDirectory::socketPath(name);
    ChannelDirectory::ensureExists();
    m_ListenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (m_ListenFd < 0)
    {
        throw std::system_error(errno, std::generic_category(), "socket for " + m_Path);
    }
    const sockaddr_un address = addressOf(m_Path);
    int result = ::bind(m_ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && errno == EADDRINUSE && !isServed(address))
    {
        ::unlink(m_Path.c_str());
        result = ::bind(m_ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(m_ListenFd, 64) != 0 || ::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        const int error = errno;
        ::close(m_ListenFd);
        throw std::system_error(error, std::generic_category(), "serve " + m_Path);
    }
}

MessageServer::~MessageServer()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Clients.clear();
        m_Held.clear();
    }
    struct stat bound = {};
    struct stat named = {};
    // Remove the name only while it is still this server's socket.
    if (::fstat(m_ListenFd, &bound) == 0 && ::stat(m_Path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode))
    {
        ::unlink(m_Path.c_str());
    }
    ::close(m_ListenFd);
    ::close(m_WakePipe[0]);
    ::close(m_WakePipe[1]);
}

bool MessageServer::receive(ReceivedMessage& message, int timeoutMs)
{
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point end =
        SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Client>> clients;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Shutdown)
            {
                return false;
            }
            fds.push_back({m_WakePipe[0], POLLIN, 0});
            fds.push_back({m_ListenFd, POLLIN, 0});
            for (const auto& entry : m_Clients)
            {
                fds.push_back({entry.first, POLLIN, 0});
                clients.push_back(entry.second);
            }
        }
        int wait = -1;
        if (timeoutMs >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0 && errno != EINTR)
        {
            throw std::system_error(errno, std::generic_category(), "poll " + m_Path);
        }
        if (ready == 0 && timeoutMs >= 0)
        {
            return false;
        }
        if (ready <= 0)
        {
            continue;
        }
        if (fds[0].revents != 0)
        {
            char drained[16];
            while (::read(m_WakePipe[0], drained, sizeof drained) > 0)
            {
            }
            continue; // looks at the shut-down flag
        }
        if ((fds[1].revents & POLLIN) != 0)
        {
            acceptClient();
        }
        for (size_t i = 2; i < fds.size(); ++i)
        {
            if (fds[i].revents == 0)
            {
                continue;
            }
            bool delivered = false;
            if (!readFrom(clients[i - 2], message, delivered))
            {
                dropClient(fds[i].fd);
            }
            else if (delivered)
            {
                return true;
            }
        }
    }
}

bool MessageServer::acceptClient()
{
    const int fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const int bytes = wire::SOCKET_BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    auto pClient = std::make_shared<Client>(fd);
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
    {
        pClient->m_Pid = credentials.pid;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clients[fd] = pClient;
    return true;
}

bool MessageServer::readFrom(const std::shared_ptr<Client>& pClient, ReceivedMessage& message,
                             bool& delivered)
{
    ssize_t size;
    do
    {
        size = ::recv(pClient->m_Fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
        return true;
    }
    if (size <= 0)
    {
        return false;
    }
    std::vector<uint8_t> packet(static_cast<size_t>(size));
    size = ::recv(pClient->m_Fd, packet.data(), packet.size(), MSG_DONTWAIT);
    if (size <= 0)
    {
        return size < 0 && (errno == EAGAIN || errno == EINTR);
    }
    if (static_cast<size_t>(size) < sizeof(wire::Header))
    {
        return true; // not a message of our channel: dropped
    }
    wire::Header header;
    std::memcpy(&header, packet.data(), sizeof header);
    if (header.m_Kind != wire::REQUEST && header.m_Kind != wire::ONE_WAY)
    {
        return true;
    }
    message.m_Data.assign(packet.begin() + sizeof header, packet.begin() + size);
    message.m_SenderPid = pClient->m_Pid;
    message.m_ReplyCapacity = header.m_Kind == wire::REQUEST ? header.m_Value : 0;
    message.m_ReplyId = 0;
    if (header.m_Kind == wire::REQUEST)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        message.m_ReplyId = m_NextReplyId++;
        m_Held.emplace(message.m_ReplyId, Held{pClient, header.m_Id, header.m_Value});
    }
    delivered = true;
    return true;
}

void MessageServer::dropClient(int fd)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Clients.find(fd);
    if (found == m_Clients.end())
    {
        return;
    }
    const Client* pGone = found->second.get();
    m_Clients.erase(found);
    for (auto held = m_Held.begin(); held != m_Held.end();)
    {
        std::shared_ptr<Client> pClient = held->second.m_pClient.lock();
        held = !pClient || pClient.get() == pGone ? m_Held.erase(held) : std::next(held);
    }
}

bool MessageServer::reply(uint64_t replyId, int32_t status, const void* pData, size_t size)
{
    return send(replyId, wire::REPLY, static_cast<uint32_t>(status), pData, size);
}

bool MessageServer::replyError(uint64_t replyId, int error)
{
    return send(replyId, wire::ERROR, static_cast<uint32_t>(error), nullptr, 0);
}

bool MessageServer::send(uint64_t replyId, uint32_t kind, uint32_t value, const void* pData, size_t size)
{
    std::shared_ptr<Client> pClient;
    Held held;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Held.find(replyId);
        if (found == m_Held.end())
        {
            return false;
        }
        held = found->second;
        m_Held.erase(found);
        pClient = held.m_pClient.lock();
    }
    if (!pClient)
    {
        return false;
    }
    wire::Header header{kind, held.m_RequestId, value, static_cast<uint32_t>(size)};
    const size_t carried = size < held.m_Capacity ? size : held.m_Capacity;
    struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(pData), carried}};
    msghdr packet = {};
    packet.msg_iov = parts;
    packet.msg_iovlen = carried > 0 ? 2 : 1;
    ssize_t sent;
    do
    {
        sent = ::sendmsg(pClient->m_Fd, &packet, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

void MessageServer::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Shutdown = true;
    }
    const char wake = 1;
    (void)!::write(m_WakePipe[1], &wake, 1);
}

size_t MessageServer::getConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clients.size();
}

} // namespace orv::qnx
