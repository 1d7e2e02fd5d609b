#include "platform/qnx/MessageConnection.h"

#include "platform/qnx/ChannelDirectory.h"
#include "platform/qnx/MessageWire.h"
#include "platform/qnx/PacketCutter.h"
#include "platform/qnx/PacketJoiner.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace orv::qnx
{

namespace
{
int toServerGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN ? ESRCH : error;
}

// Sends header and parts as one message: its packets back to back, blocking while the
// socket is full. Callers hold the connection's send lock, so packets of two messages never
// interleave. -1 with errno; EMSGSIZE for a message over the limit.
ssize_t sendFrame(int fd, wire::Header& header, const struct iovec* pParts, size_t count)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        total += pParts[i].iov_len;
    }
    if (total > wire::MAX_MESSAGE)
    {
        errno = EMSGSIZE;
        return -1;
    }
    header.m_Size = static_cast<uint32_t>(total);
    PacketCutter cutter(header, pParts, count);
    msghdr packet;
    while (cutter.next(packet))
    {
        ssize_t sent;
        do
        {
            sent = ::sendmsg(fd, &packet, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
        {
            return -1;
        }
    }
    return static_cast<ssize_t>(cutter.getPayloadSize());
}
} // namespace

namespace
{
// A connected socket to the channel's path; -1 with errno (ENOENT: nobody serves it).
int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    const int bytes = wire::SOCKET_BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int result;
    do
    {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        const int error = errno;
        ::close(fd);
        // A socket file left by a server that ended counts as nobody serving the name.
        errno = error == ECONNREFUSED ? ENOENT : error;
        return -1;
    }
    return fd;
}
} // namespace

// One calling thread's own socket: it sends its request and reads its reply itself, as a
// native message call blocks the caller alone, with no other thread in between.
struct MessageConnection::Lane
{
    explicit Lane(int fd) : m_Fd(fd), m_Packet(wire::MAX_PACKET) {}
    ~Lane() { ::close(m_Fd); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    const int m_Fd;
    bool m_Busy = false;    // guarded by the connection's m_Mutex: a call runs on it
    uint64_t m_LastEnd = 0; // guarded by the connection's m_Mutex: when its last call ended
    uint32_t m_NextId = 1;
    PacketJoiner m_Joiner;
    std::vector<uint8_t> m_Packet;
};

std::shared_ptr<MessageConnection> MessageConnection::open(const std::string& name)
{
    std::string path;
    try
    {
        path = ChannelDirectory::socketPath(name);
    }
    catch (const std::invalid_argument&)
    {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = connectTo(path);
    if (fd < 0)
    {
        return nullptr;
    }
    return std::shared_ptr<MessageConnection>(new MessageConnection(fd, path));
}

MessageConnection::MessageConnection(int fd, const std::string& path) : m_Fd(fd), m_Path(path)
{
    m_Receiver = std::thread([this] { receiveLoop(); });
}

MessageConnection::~MessageConnection()
{
    close();
    ::close(m_Fd);
}

uint32_t MessageConnection::start(const struct iovec* pParts, size_t count, uint32_t replyCapacity,
                                  ReplyHandler handler)
{
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ClosedError != 0 || m_Closing)
        {
            errno = m_Closing ? EBADF : m_ClosedError;
            return 0;
        }
        do
        {
            id = m_NextId++;
        } while (id == 0 || m_Pending.count(id) != 0);
        m_Pending.emplace(id, Pending{std::move(handler), replyCapacity});
    }
    wire::Header header{wire::REQUEST, id, replyCapacity, 0};
    ssize_t sent;
    {
        std::lock_guard<std::mutex> sending(m_SendMutex);
        sent = sendFrame(m_Fd, header, pParts, count);
    }
    if (sent < 0)
    {
        const int error = toServerGone(errno);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Pending.erase(id) != 0)
        {
            errno = error;
            return 0;
        }
        // The connection ended meanwhile and has already told the handler.
    }
    return id;
}

int MessageConnection::call(const struct iovec* pParts, size_t count, uint32_t replyCapacity,
                            const ReplyHandler& handler)
{
    Lane* pLane = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ClosedError != 0 || m_Closing)
        {
            return m_Closing ? EBADF : m_ClosedError;
        }
        std::unique_ptr<Lane>& pOwn = m_Lanes[std::this_thread::get_id()];
        if (!pOwn)
        {
            const int fd = connectTo(m_Path);
            if (fd < 0)
            {
                const int error = errno == ENOENT ? ESRCH : errno;
                m_Lanes.erase(std::this_thread::get_id());
                return error;
            }
            pOwn = std::make_unique<Lane>(fd);
        }
        pLane = pOwn.get();
        pLane->m_Busy = true;
    }
    const int result = callOn(*pLane, pParts, count, replyCapacity, handler);
    std::lock_guard<std::mutex> lock(m_Mutex);
    pLane->m_Busy = false;
    pLane->m_LastEnd = ++m_CallsEnded;
    // Threads come and go: beyond a few idle lanes, the one idle longest goes (its thread, if
    // it calls again, opens a new one). A thread that keeps calling keeps its own lane, however
    // many others called once and wait. Only this lane turned idle since the last look, so at
    // most one goes.
    size_t idle = 0;
    auto stalest = m_Lanes.end();
    for (auto it = m_Lanes.begin(); it != m_Lanes.end(); ++it)
    {
        if (!it->second->m_Busy)
        {
            ++idle;
            if (stalest == m_Lanes.end() || it->second->m_LastEnd < stalest->second->m_LastEnd)
            {
                stalest = it;
            }
        }
    }
    if (idle > MAX_IDLE_LANES)
    {
        m_Lanes.erase(stalest);
    }
    return result;
}

int MessageConnection::callOn(Lane& lane, const struct iovec* pParts, size_t count, uint32_t replyCapacity,
                              const ReplyHandler& handler)
{
    // Only this thread uses the lane now; close() shuts its socket down to end the call.
    uint32_t id = lane.m_NextId++;
    if (id == 0)
    {
        id = lane.m_NextId++;
    }
    wire::Header header{wire::REQUEST, id, replyCapacity, 0};
    if (sendFrame(lane.m_Fd, header, pParts, count) < 0)
    {
        const int error = errno == EMSGSIZE ? EMSGSIZE : toServerGone(errno);
        return closing() ? EBADF : error;
    }
    const int callersErrno = errno; // a call that succeeds leaves errno as it was
    for (;;)
    {
        struct iovec space = {lane.m_Packet.data(), lane.m_Packet.size()};
        msghdr received = {};
        received.msg_iov = &space;
        received.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(lane.m_Fd, &received, 0);
        if (size < 0 && errno == EINTR)
        {
            continue;
        }
        if (size <= 0)
        {
            const int error = size < 0 ? toServerGone(errno) : ESRCH;
            return closing() ? EBADF : error;
        }
        if (lane.m_Joiner.add(lane.m_Packet.data(), static_cast<size_t>(size),
                              (received.msg_flags & MSG_TRUNC) != 0) != PacketJoiner::Outcome::COMPLETE)
        {
            continue;
        }
        const wire::Header& reply = lane.m_Joiner.getHeader();
        if ((reply.m_Kind != wire::REPLY && reply.m_Kind != wire::ERROR) || reply.m_Id != id)
        {
            continue; // not the answer to this call
        }
        errno = callersErrno;
        handler(makeReply(reply, lane.m_Joiner.getData(), lane.m_Joiner.getSize(), replyCapacity));
        return 0;
    }
}

bool MessageConnection::sendOneWay(const struct iovec* pParts, size_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ClosedError != 0 || m_Closing)
        {
            errno = m_Closing ? EBADF : m_ClosedError;
            return false;
        }
    }
    wire::Header header{wire::ONE_WAY, 0, 0, 0};
    std::lock_guard<std::mutex> sending(m_SendMutex);
    if (sendFrame(m_Fd, header, pParts, count) < 0)
    {
        errno = toServerGone(errno);
        return false;
    }
    return true;
}

bool MessageConnection::cancel(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pending.erase(id) != 0;
}

void MessageConnection::close()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Closing = true;
    }
    ::shutdown(m_Fd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& lane : m_Lanes)
        {
            ::shutdown(lane.second->m_Fd, SHUT_RDWR);
        }
    }
    if (m_Receiver.joinable())
    {
        if (m_Receiver.get_id() != std::this_thread::get_id())
        {
            m_Receiver.join();
        }
        else
        {
            m_Receiver.detach(); // the last owner let go inside a handler
        }
    }
}

bool MessageConnection::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ClosedError == 0 && !m_Closing;
}

void MessageConnection::failAllLocked(int error)
{
    m_ClosedError = error;
    std::map<uint32_t, Pending> pending;
    pending.swap(m_Pending);
    for (auto& entry : pending)
    {
        entry.second.m_Handler(Reply{error, 0, nullptr, 0, 0});
    }
}

size_t MessageConnection::getCallSocketCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lanes.size();
}

bool MessageConnection::closing() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Closing;
}

MessageConnection::Reply MessageConnection::makeReply(const wire::Header& header, const uint8_t* pData,
                                                      size_t carried, uint32_t capacity)
{
    Reply reply{0, 0, nullptr, 0, 0};
    if (header.m_Kind == wire::ERROR)
    {
        reply.m_Error = header.m_Value != 0 ? static_cast<int>(header.m_Value) : EIO;
        return reply;
    }
    reply.m_Status = static_cast<int32_t>(header.m_Value);
    reply.m_pData = pData;
    reply.m_Size = static_cast<uint32_t>(carried < capacity ? carried : capacity);
    reply.m_TotalSize = header.m_Size > reply.m_Size ? header.m_Size : reply.m_Size;
    return reply;
}

void MessageConnection::receiveLoop()
{
    std::vector<uint8_t> packet(wire::MAX_PACKET);
    PacketJoiner joiner;
    for (;;)
    {
        struct iovec space = {packet.data(), packet.size()};
        msghdr received = {};
        received.msg_iov = &space;
        received.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(m_Fd, &received, 0);
        if (size < 0 && errno == EINTR)
        {
            continue;
        }
        if (size <= 0)
        {
            const int error = size < 0 ? toServerGone(errno) : ESRCH;
            std::lock_guard<std::mutex> lock(m_Mutex);
            failAllLocked(m_Closing ? EBADF : error);
            return;
        }
        const PacketJoiner::Outcome outcome =
            joiner.add(packet.data(), static_cast<size_t>(size), (received.msg_flags & MSG_TRUNC) != 0);
        if (outcome != PacketJoiner::Outcome::COMPLETE)
        {
            continue; // more to come, or not a reply of our channel
        }
        const wire::Header& header = joiner.getHeader();
        if (header.m_Kind != wire::REPLY && header.m_Kind != wire::ERROR)
        {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Pending.find(header.m_Id);
        if (found == m_Pending.end())
        {
            continue; // cancelled or timed out meanwhile
        }
        Pending pending = std::move(found->second);
        m_Pending.erase(found);
        pending.m_Handler(makeReply(header, joiner.getData(), joiner.getSize(), pending.m_Capacity));
    }
}

} // namespace orv::qnx
