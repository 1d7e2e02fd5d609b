/*
 * Carries bus frames over one TCP socket: it parses the address, connects, and leaves the traffic
 * to a send and a receive thread that share the descriptor. Outgoing frames pass through send into
 * the send thread's queue; incoming ones go from the receive thread straight to the callback.
 * Whichever thread loses the connection calls closeSocket, which reports it once. The descriptor
 * itself stays open until the destructor has joined both threads.
 */
#include "bus/client/TcpConnection.h"

#include "bus/Buffer.h"
#include "bus/client/BusWire.h"
#include "bus/client/IReceiveCallback.h"
#include "bus/client/TcpRecvThread.h"
#include "bus/client/TcpSendThread.h"
#include "foundation/DecimalText.h"
#include "platform/common/errors/SystemException.h"
#include "platform/common/system/MutexGuard.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orv::communication::client
{

using orv::common::errors::SystemException;
using orv::common::system::MutexGuard;
namespace utils = orv::velmora::system::swdownload::utils;

namespace
{
// The address of "HOST[:PORT]" (empty: the default host and port); SystemException for a host
// that is no numeric IPv4 address in any of its forms ("127.1", "2130706433", "0x7f.0.0.1"; no
// name lookup) or a port that is no number from 1 to 65535.
sockaddr_in addressOf(const std::string& hostAndPort)
{
    std::string host = BusWire::DEFAULT_TCP_HOST;
    uint64_t port = BusWire::DEFAULT_TCP_PORT;
    if (!hostAndPort.empty())
    {
        const size_t colon = hostAndPort.find(':');
        host = hostAndPort.substr(0, colon);
        std::string::size_type pos = colon + 1;
        if (colon != std::string::npos &&
            (utils::scanDecimal(hostAndPort, pos, 65535, port) != utils::DecimalScan::FITS ||
             pos != hostAndPort.size() || port == 0))
        {
            throw SystemException("Invalid port: " + hostAndPort.substr(colon + 1));
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_aton(host.c_str(), &address.sin_addr) == 0)
    {
        throw SystemException("Invalid host address: " + host);
    }
    return address;
}

// Opens and connects the socket; throws with the socket closed.
int connectTo(const std::string& hostAndPort)
{
    // Process-wide: a write to a connection the peer has closed then fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Parsed before the socket exists, so a throw here leaves nothing to close.
    const sockaddr_in address = addressOf(hostAndPort);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        throw SystemException("socket failed");
    }
    int rc;
    do
    {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
    {
        // Copied because close may change errno.
        const int error = errno;
        ::close(fd);
        throw SystemException("connect failed: " + std::generic_category().message(error));
    }
    // Lets small frames go out at once instead of waiting for an earlier one to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}
} // namespace

TcpConnection::TcpConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger,
                             const std::string& hostAndPort)
    : Connection(pCallback, pLogger), m_Descriptor(connectTo(hostAndPort)), m_Socket(m_Descriptor)
{
    startThreads();
}

void TcpConnection::checkAddress(const std::string& hostAndPort)
{
    addressOf(hostAndPort);
}

TcpConnection::TcpConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger,
                             int socket)
    : Connection(pCallback, pLogger), m_Descriptor(socket), m_Socket(socket)
{
    std::signal(SIGPIPE, SIG_IGN);
    startThreads();
}

// Both objects exist before either thread runs, because a callback on the receive thread may call
// send, which uses m_pSendThread.
void TcpConnection::startThreads()
{
    m_pSendThread.reset(new TcpSendThread(this, m_pLogger, m_Descriptor));
    m_pRecvThread.reset(new TcpRecvThread(this, m_pCallback, m_pLogger, m_Descriptor));
    m_pSendThread->start();
    m_pRecvThread->start();
}

// Each reset stops and joins its thread, so the descriptor is closed only when neither can use it.
TcpConnection::~TcpConnection()
{
    m_pRecvThread.reset();
    m_pSendThread.reset();
    if (m_Descriptor > 0)
    {
        ::close(m_Descriptor);
    }
}

bool TcpConnection::send(const void* pData, uint32_t size)
{
    Buffer* pBuffer = allocBuffer(size);
    if (size > 0)
    {
        std::memcpy(pBuffer->getData(), pData, size);
    }
    pBuffer->m_Used = size;
    const bool queued = m_pSendThread->enqueue(pBuffer);
    // Drops only this method's reference; enqueue took its own for the queue.
    releaseBuffer(pBuffer);
    return queued;
}

bool TcpConnection::send(Buffer* pBuffer)
{
    return m_pSendThread->enqueue(pBuffer);
}

bool TcpConnection::drain(uint32_t timeoutMs)
{
    return m_pSendThread->drain(timeoutMs);
}

void TcpConnection::closeSocket()
{
    bool closedHere = false;
    {
        MutexGuard guard(m_SocketMutex);
        if (m_Socket >= 1)
        {
            ::shutdown(m_Socket, SHUT_RDWR);
            m_Socket = -1;
            closedHere = true;
        }
    }
    // Reported outside the lock, so client code does not run with m_SocketMutex held; the flag
    // lets just one of two threads arriving together report.
    if (closedHere)
    {
        m_pCallback->disconnected();
    }
}

uint32_t TcpConnection::getReceiveCapacity() const
{
    return m_pRecvThread->getCapacity();
}

} // namespace orv::communication::client
