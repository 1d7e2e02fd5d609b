/*
 * Serves one named channel over local sequenced-packet sockets. One thread drives receive, which
 * polls, accepts, reads and flushes queued replies, while other threads may answer or shut down. A
 * request taken by receive is recorded in the held table under a fresh reply id; a reply takes
 * that entry out, finds the client through it and sends or queues the packets. Where m_Mutex and a
 * client's m_SendMutex are both held, m_Mutex is taken first. m_Ready and m_Packet have no lock
 * because receive's thread alone touches them.
 */
#include "platform/qnx/MessageServer.h"

#include "platform/qnx/ChannelDirectory.h"
#include "platform/qnx/MessageWire.h"
#include "platform/qnx/PacketCutter.h"
#include "platform/qnx/PacketJoiner.h"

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

// One accepted connection, shared between the client table, the turn queue and whichever thread is
// replying. The descriptor closes with the last reference, so its number cannot be reused while a
// poll or a reply still works on it.
struct MessageServer::Client
{
    explicit Client(int fd) : m_Fd(fd) {}
    ~Client() { ::close(m_Fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends what waits, as far as the socket takes it; false when the socket failed.
    bool flushLocked();
    // Gives up on the client: its connection ends, its calls fail.
    void breakLocked();

    const int m_Fd;
    pid_t m_Pid = 0;
    PacketJoiner m_Joiner; // the receiving thread only
    bool m_Gone = false;   // the receiving thread only: dropped from the server's tables

    std::mutex m_SendMutex;                 // held while a message's packets are sent or queued
    std::deque<std::vector<uint8_t>> m_Out; // guarded by m_SendMutex: packets the socket did not take
    // The sum over m_Out of each packet's size plus PACKET_COST. Queueing adds exactly what
    // flushing subtracts, so it is 0 whenever the queue is empty.
    size_t m_OutCost = 0;                   // guarded by m_SendMutex
    bool m_Broken = false;                  // guarded by m_SendMutex
};

// The caller holds m_SendMutex. A sequenced-packet socket takes a packet whole or not at all, so
// the front packet is either finished and popped or stays as it was for the next try.
bool MessageServer::Client::flushLocked()
{
    while (!m_Out.empty())
    {
        const std::vector<uint8_t>& packet = m_Out.front();
        ssize_t sent;
        do
        {
            sent = ::send(m_Fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
        {
            // A full socket is no failure: the rest stays queued, and the next poll asks for
            // POLLOUT again because m_Out is not empty.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // The cost must be taken off before the pop, since packet refers to the element that the
        // pop destroys.
        m_OutCost -= packet.size() + PACKET_COST;
        m_Out.pop_front();
    }
    return true;
}

// The caller holds m_SendMutex. The socket is shut down but not closed, because the receiving
// thread may be polling this descriptor. Later replies see m_Broken and give up.
void MessageServer::Client::breakLocked()
{
    m_Broken = true;
    m_Out.clear();
    m_OutCost = 0;
    // The receiving thread sees the end of the connection and drops the client.
    ::shutdown(m_Fd, SHUT_RDWR);
}

namespace
{
sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Tells a live server from a leftover socket file by connecting: the file alone does not accept a
// connection, a listening socket behind it does.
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

MessageServer::MessageServer(const std::string& name) : m_Name(name), m_Packet(wire::MAX_PACKET)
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
    // The address is also in use when only the file of an ended server remains. In that case the
    // file is removed and the bind tried once more.
    if (result != 0 && errno == EADDRINUSE && !isServed(address))
    {
        ::unlink(m_Path.c_str());
        result = ::bind(m_ListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Both pipe ends are non-blocking: draining stops when the pipe is empty, and a wake into a
    // full pipe returns at once, the bytes already there being enough to end the poll.
    if (result != 0 || ::listen(m_ListenFd, 64) != 0 || ::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        // Saved first, because close may change errno. The descriptor is closed by hand since the
        // destructor does not run when a constructor throws.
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
    // A fixed end time, so that wake-ups, new connections and partial messages use up the time-out
    // instead of restarting it.
    const SteadyClock::time_point end =
        SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Looked at before each turn, so after a shutdown receive returns false even when
            // clients still have messages waiting.
            if (m_Shutdown)
            {
                return false;
            }
        }
        // Polling happens only once the line is used up. The line outlives a call: with three
        // readable clients, three calls can each deliver one message from a single poll.
        if (m_Ready.empty())
        {
            int wait = -1;
            if (timeoutMs >= 0)
            {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            // With no time limit the wait is -1 and the poll cannot time out, so only a limited
            // wait ends here.
            if (!pollOnce(wait) && timeoutMs >= 0)
            {
                return false;
            }
            continue;
        }
        // One client's turn: at most one message, then the next client.
        const std::shared_ptr<Client> pClient = std::move(m_Ready.front());
        m_Ready.pop_front();
        if (pClient->m_Gone)
        {
            continue;
        }
        bool delivered = false;
        if (!readFrom(*pClient, message, delivered))
        {
            dropClient(pClient);
        }
        else if (delivered)
        {
            return true;
        }
    }
}

bool MessageServer::pollOnce(int waitMs)
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Client>> clients;
    {
        // The lists are a snapshot, so the poll itself runs without the lock and replies go on
        // meanwhile. The copied pointers keep each descriptor open until the results are handled.
        std::lock_guard<std::mutex> lock(m_Mutex);
        fds.reserve(m_Clients.size() + 2);
        clients.reserve(m_Clients.size());
        fds.push_back({m_WakePipe[0], POLLIN, 0});
        fds.push_back({m_ListenFd, POLLIN, 0});
        for (const auto& entry : m_Clients)
        {
            std::lock_guard<std::mutex> sending(entry.second->m_SendMutex);
            // Room to write is asked for only while packets wait; an idle socket is nearly always
            // writable and would make each poll return at once.
            const short events = static_cast<short>(POLLIN | (entry.second->m_Out.empty() ? 0 : POLLOUT));
            fds.push_back({entry.first, events, 0});
            clients.push_back(entry.second);
        }
    }
    const int ready = ::poll(fds.data(), fds.size(), waitMs);
    if (ready < 0 && errno != EINTR)
    {
        throw std::system_error(errno, std::generic_category(), "poll " + m_Path);
    }
    if (ready <= 0)
    {
        // An interrupted poll counts as activity, so receive works out the remaining time and
        // polls again; 0 is a real time-out.
        return ready < 0;
    }
    if (fds[0].revents != 0)
    {
        char drained[64];
        while (::read(m_WakePipe[0], drained, sizeof drained) > 0)
        {
        }
    }
    if ((fds[1].revents & POLLIN) != 0)
    {
        acceptClient();
    }
    // The first two entries are the pipe and the listening socket, so fds[2] belongs to
    // clients[0]. A client accepted just above is not in this snapshot and is first watched by the
    // next poll.
    for (size_t i = 2; i < fds.size(); ++i)
    {
        const std::shared_ptr<Client>& pClient = clients[i - 2];
        if ((fds[i].revents & POLLOUT) != 0)
        {
            std::lock_guard<std::mutex> sending(pClient->m_SendMutex);
            if (!pClient->flushLocked())
            {
                pClient->breakLocked();
            }
        }
        // A hang-up or error also earns a turn, because it is the read that finds the end of the
        // connection and gets the client dropped.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            m_Ready.push_back(pClient);
        }
    }
    return true;
}

void MessageServer::wake()
{
    const char wake = 1;
    (void)!::write(m_WakePipe[1], &wake, 1);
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
    // The process id is taken from the kernel rather than from the messages; it stays 0 if the
    // query fails.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
    {
        pClient->m_Pid = credentials.pid;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clients[fd] = pClient;
    return true;
}

bool MessageServer::readFrom(Client& client, ReceivedMessage& message, bool& delivered)
{
    // A long message is read over several turns, so it does not hold up the others.
    constexpr int PACKETS_PER_TURN = 16;
    for (int packets = 0; packets < PACKETS_PER_TURN; ++packets)
    {
        struct iovec space = {m_Packet.data(), m_Packet.size()};
        msghdr received = {};
        received.msg_iov = &space;
        received.msg_iovlen = 1;
        ssize_t size;
        do
        {
            size = ::recvmsg(client.m_Fd, &received, MSG_DONTWAIT);
        } while (size < 0 && errno == EINTR);
        if (size < 0)
        {
            // Nothing more to read for now. Packets already joined stay in the client's joiner,
            // and the message goes on in a later turn.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        // The peer has ended the connection.
        if (size == 0)
        {
            return false;
        }
        const PacketJoiner::Outcome outcome = client.m_Joiner.add(m_Packet.data(), static_cast<size_t>(size),
                                                                  (received.msg_flags & MSG_TRUNC) != 0);
        if (outcome == PacketJoiner::Outcome::INVALID)
        {
            return false; // not a client of this channel
        }
        if (outcome == PacketJoiner::Outcome::PARTIAL)
        {
            continue;
        }
        const wire::Header& header = client.m_Joiner.getHeader();
        if (header.m_Kind != wire::REQUEST && header.m_Kind != wire::ONE_WAY)
        {
            return true; // dropped
        }
        const uint8_t* const pData = client.m_Joiner.getData();
        message.m_Data.assign(pData, pData + client.m_Joiner.getSize());
        message.m_SenderPid = client.m_Pid;
        message.m_ReplyCapacity = header.m_Kind == wire::REQUEST ? header.m_Value : 0;
        message.m_ReplyId = 0;
        if (header.m_Kind == wire::REQUEST)
        {
            // The request is recorded before receive returns it, so a reply can follow at once.
            // The table lookup supplies the shared pointer that the entry's weak one is made from;
            // a held request therefore does not keep a gone client's socket open.
            std::lock_guard<std::mutex> lock(m_Mutex);
            const auto found = m_Clients.find(client.m_Fd);
            if (found == m_Clients.end())
            {
                return false;
            }
            message.m_ReplyId = m_NextReplyId++;
            m_Held.emplace(message.m_ReplyId, Held{found->second, header.m_Id, header.m_Value});
        }
        delivered = true;
        return true;
    }
    // The turn's share is used up without a whole message. A 40-packet message, for example, takes
    // three turns of 16, 16 and 8 packets.
    return true;
}

void MessageServer::dropClient(const std::shared_ptr<Client>& pGone)
{
    pGone->m_Gone = true;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clients.erase(pGone->m_Fd);
    // Forgets the requests this client still had open, so late replies to them find no entry and
    // return false. Entries whose client no longer exists go as well.
    for (auto held = m_Held.begin(); held != m_Held.end();)
    {
        std::shared_ptr<Client> pClient = held->second.m_pClient.lock();
        held = !pClient || pClient == pGone ? m_Held.erase(held) : std::next(held);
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

// Common path of both kinds of answer; it may run on any thread.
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
        // The entry goes before anything is sent, so an id can be answered once: a second reply,
        // even one made at the same time, returns false.
        m_Held.erase(found);
        pClient = held.m_pClient.lock();
    }
    if (!pClient)
    {
        return false;
    }
    // With a capacity of 100 and a reply of 1000 bytes, 100 are carried while the header still
    // tells 1000, from which the sender can see the cut.
    size_t carried = size < held.m_Capacity ? size : held.m_Capacity;
    bool tooLarge = false;
    if (carried > wire::MAX_MESSAGE)
    {
        kind = wire::ERROR;
        value = EMSGSIZE;
        carried = 0;
        tooLarge = true;
    }
    const wire::Header header{kind, held.m_RequestId, value, static_cast<uint32_t>(size)};
    const struct iovec part = {const_cast<void*>(pData), carried};
    PacketCutter cutter(header, &part, carried > 0 ? 1 : 0);
    // Held until the last packet is sent or queued, so packets of two replies to the same client
    // never mix. m_Mutex is already released here, which keeps the lock order.
    std::lock_guard<std::mutex> sending(pClient->m_SendMutex);
    if (pClient->m_Broken)
    {
        return false;
    }
    const bool queued = !pClient->m_Out.empty();
    msghdr packet;
    while (cutter.next(packet))
    {
        // Once one packet waits, the following ones must queue behind it, even if the socket has
        // room again, or the client would get them out of order.
        if (pClient->m_Out.empty())
        {
            ssize_t sent;
            do
            {
                sent = ::sendmsg(pClient->m_Fd, &packet, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            if (sent >= 0)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                pClient->breakLocked();
                return false;
            }
        }
        // The client does not read now: the rest of the message waits for it.
        if (pClient->m_OutCost + cutter.getPacketSize() + PACKET_COST > MAX_QUEUED_BYTES)
        {
            pClient->breakLocked();
            return false;
        }
        // The cutter's packet points into the caller's data, which need not outlive this call, so
        // what waits must be a copy.
        std::vector<uint8_t> copy;
        copy.reserve(cutter.getPacketSize());
        for (size_t i = 0; i < packet.msg_iovlen; ++i)
        {
            const uint8_t* const pBytes = static_cast<const uint8_t*>(packet.msg_iov[i].iov_base);
            copy.insert(copy.end(), pBytes, pBytes + packet.msg_iov[i].iov_len);
        }
        pClient->m_OutCost += copy.size() + PACKET_COST;
        pClient->m_Out.push_back(std::move(copy));
    }
    // Needed only when the queue was empty before: the running poll may not be watching this
    // socket for room. If packets already waited, the reply that queued the first of them has sent
    // the wake-up.
    if (!queued && !pClient->m_Out.empty())
    {
        wake(); // the receiving thread now watches the socket for room
    }
    return !tooLarge;
}

void MessageServer::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Shutdown = true;
    }
    // Ends a poll that is under way. The flag is set first, so the woken thread finds it on its
    // next round.
    wake();
}

size_t MessageServer::getConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clients.size();
}

} // namespace orv::qnx
