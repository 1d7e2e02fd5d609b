/*
 * Builds bus frames by hand and exchanges them with the manager over TCP or native messages,
 * without the client library. On TCP a frame follows a four-byte length word; a QNX send puts the
 * length in the request header, and a QNX receive finds it at the start of the reply. Both peers
 * drop administration frames while reading, so a test sees just the events it waits for. Waits are
 * bounded by WAIT_SECONDS, and a failure comes back as false or a negated error number, except in
 * the constructors, which throw.
 */
#include "sim/busmgr/tests/RawBusPeers.h"

#include "bus/AdminEvents.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/BusWire.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/qnx/MessageConnection.h"
#include "platform/qnx/Neutrino.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orv::sim::busmgr::tests
{

using namespace orv::communication;
namespace QnxRequest = orv::communication::client::QnxRequest;
using orv::communication::client::QnxRequestHeader;

namespace
{
// Bounds every wait of a peer: only a manager that hangs meets it, however loaded the machine.
constexpr int WAIT_SECONDS = 60;

// The manager's pings come between the frames a test waits for.
bool isAdministrative(const Bytes& frame)
{
    // A frame too short to hold an id is judged as id 0.
    uint32_t id = 0;
    if (frame.size() >= sizeof id)
    {
        std::memcpy(&id, frame.data(), sizeof id);
    }
    return AdminEvent::isAdministrative(id);
}
} // namespace

Bytes subscribeFrame(const std::vector<uint32_t>& ids)
{
    orv::common::ipc::RpcBuffer buffer;
    OrvEventSerializer().serialize(buffer,
                                   SubscriptionEvent(AdminEvent::SUBSCRIBE, AdminEvent::SUBSCRIPTION_TEXT,
                                                     std::vector<unsigned int>(ids.begin(), ids.end())));
    // Copied out because the buffer ends with this function.
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

Bytes eventFrame(uint32_t id, int32_t value, size_t size)
{
    // The id takes bytes 0 to 3, the value bytes 4 to 7, and dots fill the rest. A size of 3 still
    // gives 8 bytes; a size of 12 gives four dots.
    Bytes frame(size < 8 ? 8 : size, '.');
    std::memcpy(frame.data(), &id, sizeof id);
    std::memcpy(frame.data() + 4, &value, sizeof value);
    return frame;
}

int32_t valueOf(const Bytes& frame)
{
    // A frame that really carries -1 gives the same result as one that is too short.
    int32_t value = -1;
    if (frame.size() >= 8)
    {
        std::memcpy(&value, frame.data() + 4, sizeof value);
    }
    return value;
}

TcpPeer::TcpPeer(uint16_t port)
{
    m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_Fd < 0 || ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        throw std::runtime_error("cannot connect to the manager's port " + std::to_string(port));
    }
    // With these limits a blocked read or send returns an error instead of hanging the test.
    timeval limit{WAIT_SECONDS, 0};
    ::setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

TcpPeer::~TcpPeer()
{
    ::close(m_Fd);
}

bool TcpPeer::send(const Bytes& frame)
{
    // The length word is in the machine's own byte order and does not count itself: a frame of 5
    // bytes goes out as 9.
    const uint32_t length = static_cast<uint32_t>(frame.size());
    Bytes bytes(reinterpret_cast<const char*>(&length), reinterpret_cast<const char*>(&length) + 4);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the test program. A send may take only part of the bytes, hence the
        // loop.
        const ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TcpPeer::subscribe(std::vector<uint32_t> ids)
{
    // An id of this connection's own, sent to itself: once it is back, the manager has
    // taken the subscription.
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&own), &length);
    // The local port makes the id differ between connections open at the same time: port 50000 is
    // 0xC350 and gives 0x0821C350.
    const uint32_t check = 0x08210000u | ntohs(own.sin_port);
    ids.push_back(check);
    // The order matters: the check event may only follow the subscription that routes it back.
    if (!send(subscribeFrame(ids)) || !send(eventFrame(check, 0)))
    {
        return false;
    }
    Bytes frame;
    while (readFrame(frame))
    {
        uint32_t id = 0;
        std::memcpy(&id, frame.data(), sizeof id);
        if (id == check)
        {
            return true;
        }
    }
    return false;
}

bool TcpPeer::readExactly(char* pData, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        // A stream read may return fewer bytes than asked for. Zero is the end of the stream, and
        // a negative result includes the socket's timeout.
        const ssize_t n = ::read(m_Fd, pData + done, size - done);
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TcpPeer::readFrame(Bytes& frame)
{
    // The socket timeout bounds a single read only. Pings that keep arriving would restart it each
    // time, so the loop needs a deadline of its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
    do
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        uint32_t length = 0;
        // The length is checked before the resize, so a corrupt length word cannot ask for a huge
        // buffer.
        if (!readExactly(reinterpret_cast<char*>(&length), sizeof length) ||
            length > client::BusWire::MAX_TCP_FRAME)
        {
            return false;
        }
        frame.resize(length);
        if (!readExactly(frame.data(), length))
        {
            return false;
        }
    } while (isAdministrative(frame));
    return true;
}

QnxPeer::QnxPeer(const std::string& name)
{
    m_Coid = orv::qnx::name_open(name.c_str(), 0);
    if (m_Coid < 0)
    {
        throw std::runtime_error("cannot open " + name);
    }
    m_pConnection = orv::qnx::getConnection(m_Coid);
    // Closed by hand on refusal, since the destructor does not run for an object whose constructor
    // throws.
    if (init() != 0)
    {
        orv::qnx::name_close(m_Coid);
        throw std::runtime_error("init request refused by " + name);
    }
}

QnxPeer::~QnxPeer()
{
    orv::qnx::name_close(m_Coid);
}

long QnxPeer::request(uint16_t type, uint32_t value, const Bytes& payload)
{
    const QnxRequestHeader header{type, 0, value};
    orv::qnx::iov_t parts[2];
    orv::qnx::SETIOV(&parts[0], &header, sizeof header);
    orv::qnx::SETIOV(&parts[1], payload.data(), payload.size());
    // The _r form returns the negated error number itself, so callers need not look at errno.
    return orv::qnx::MsgSendv_r(m_Coid, parts, 2, nullptr, 0);
}

long QnxPeer::init()
{
    return request(QnxRequest::INIT, 0);
}

long QnxPeer::send(const Bytes& frame)
{
    return request(QnxRequest::SEND, static_cast<uint32_t>(frame.size()), frame);
}

std::future<QnxPeer::Received> QnxPeer::startReceive(uint32_t capacity)
{
    // Shared because the callback can run after this function has returned, while the failure path
    // below needs the promise too.
    auto pDone = std::make_shared<std::promise<Received>>();
    std::future<Received> result = pDone->get_future();
    const QnxRequestHeader header{QnxRequest::RECEIVE, 0, capacity};
    orv::qnx::iov_t part;
    orv::qnx::SETIOV(&part, &header, sizeof header);
    const uint32_t id = m_pConnection->start(
        &part, 1, capacity,
        [pDone](const orv::qnx::MessageConnection::Reply& reply)
        {
            Received received;
            // One number carries three outcomes: a transport error becomes negative, and the
            // manager's own status passes through, where a positive one is the room it needs.
            received.m_Status = reply.m_Error != 0 ? -reply.m_Error : reply.m_Status;
            uint32_t length = 0;
            if (reply.m_Error == 0 && reply.m_Status == 0 && reply.m_Size >= 4)
            {
                std::memcpy(&length, reply.m_pData, sizeof length);
                // The length must fit in what follows its own four bytes. In a reply of 20 bytes a
                // length of 16 is accepted; 17 leaves the frame empty with status 0.
                if (length <= reply.m_Size - 4)
                {
                    received.m_Frame.assign(reply.m_pData + 4, reply.m_pData + 4 + length);
                }
            }
            pDone->set_value(std::move(received));
        });
    // An id of 0 means that no request was started, so the promise is fulfilled here and the
    // caller's future does not wait in vain.
    if (id == 0)
    {
        pDone->set_value(Received{-errno, Bytes()});
    }
    return result;
}

QnxPeer::Received QnxPeer::receive(uint32_t capacity)
{
    // One deadline covers both attempts and the pings skipped between them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
    for (int attempt = 0; attempt < 2;)
    {
        std::future<Received> pending = startReceive(capacity);
        // Giving up here is possible at once: a future from a promise does not block when
        // destroyed, and the callback keeps the promise alive for a late reply.
        if (pending.wait_until(end) != std::future_status::ready)
        {
            return Received{-ETIMEDOUT, Bytes()};
        }
        Received received = pending.get();
        // A ping does not use up an attempt; the request is repeated with the same capacity.
        if (received.m_Status == 0 && isAdministrative(received.m_Frame))
        {
            continue;
        }
        if (received.m_Status <= 0)
        {
            return received;
        }
        // With a capacity of 100 and a status of 50004, the second request offers 50004 bytes. If
        // that is answered with yet another demand for room, the result is -EMSGSIZE.
        capacity = static_cast<uint32_t>(received.m_Status);
        ++attempt;
    }
    return Received{-EMSGSIZE, Bytes()};
}

} // namespace orv::sim::busmgr::tests
