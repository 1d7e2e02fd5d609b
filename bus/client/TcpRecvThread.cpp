/*
 * Turns the byte stream into frames: run reads into one buffer, and deliverFrames hands on each
 * complete frame, a four-byte length and then the payload. The bytes between m_Offset and m_Fill
 * are still waiting; they move to the front or into a larger buffer when their frame would not fit
 * where it starts. The loop ends on a stop, a closed or failed stream or an oversized frame, and
 * all but the stop lead to closeSocket.
 */
#include "bus/client/TcpRecvThread.h"

#include "bus/client/BusWire.h"
#include "bus/client/IReceiveCallback.h"
#include "bus/client/TcpConnection.h"
#include "platform/common/errors/AssertFatal.h"
#include "platform/common/logging/Logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orv::communication::client
{

namespace
{
char* allocate(uint32_t size)
{
    char* pBuffer = static_cast<char*>(std::malloc(size));
    if (pBuffer == nullptr)
    {
        orv::common::errors::assertFatalExit("Out of memory");
    }
    return pBuffer;
}
} // namespace

TcpRecvThread::TcpRecvThread(TcpConnection* pConnection, IReceiveCallback* pCallback,
                             const orv::common::logging::Logger* pLogger, int socket)
    : Thread("orv.communication.comclient.tcp.recv"), m_pConnection(pConnection), m_pCallback(pCallback),
      m_pLogger(pLogger), m_Socket(socket), m_Running(true),
      m_pBuffer(allocate(BusWire::INITIAL_RECEIVE_CAPACITY)), m_Capacity(BusWire::INITIAL_RECEIVE_CAPACITY),
      m_Fill(0), m_Offset(0)
{
}

TcpRecvThread::~TcpRecvThread()
{
    // Cleared before the shutdown wakes a blocked read, so run takes the end of the stream for a
    // stop and reports no disconnection.
    m_Running = false;
    ::shutdown(m_Socket, SHUT_RD);
    join();
    std::free(m_pBuffer);
}

void TcpRecvThread::run()
{
    ssize_t got = 0;
    int error = 0;
    bool tooLarge = false;
    while (m_Running)
    {
        // A full buffer here ends in one to three bytes of a length word. With no room, read would
        // return 0 and pass for the end of the stream.
        if (m_Fill == m_Capacity)
        {
            std::memmove(m_pBuffer, m_pBuffer + m_Offset, m_Fill - m_Offset);
            m_Fill -= m_Offset;
            m_Offset = 0;
        }
        got = readSome();
        if (got <= 0)
        {
            error = got < 0 ? errno : 0;
            break;
        }
        m_Fill += static_cast<uint32_t>(got);
        if (deliverFrames() == Outcome::TOO_LARGE)
        {
            tooLarge = true;
            break;
        }
    }
    if (!m_Running)
    {
        return;
    }
    if (tooLarge)
    {
        // deliverFrames left m_Offset at the refused length.
        uint32_t length;
        std::memcpy(&length, m_pBuffer + m_Offset, sizeof length);
        (*m_pLogger) << 4 << "TcpRecvThread frame of " << length << " bytes exceeds the limit of "
                     << BusWire::MAX_TCP_FRAME << " bytes; closing the connection";
    }
    else if (got < 0)
    {
        (*m_pLogger) << 4 << "TcpRecvThread read failed: " << std::generic_category().message(error);
    }
    m_pConnection->closeSocket();
}

ssize_t TcpRecvThread::readSome()
{
    char* const pInto = m_pBuffer + m_Fill;
    const size_t room = m_Capacity - m_Fill;
    ssize_t got;
    do
    {
        got = ::read(m_Socket, pInto, room);
    } while (got < 0 && errno == EINTR);
    return got;
}

TcpRecvThread::Outcome TcpRecvThread::deliverFrames()
{
    while (m_Fill - m_Offset >= 4)
    {
        uint32_t length;
        // Copied because the word may be unaligned; it is taken in this machine's byte order.
        std::memcpy(&length, m_pBuffer + m_Offset, sizeof length);
        if (length > BusWire::MAX_TCP_FRAME)
        {
            return Outcome::TOO_LARGE;
        }
        const uint64_t frame = 4u + static_cast<uint64_t>(length);
        const uint32_t capacity = m_Capacity;
        // With a capacity of 1024 and m_Offset at 1000, a frame of 100 does not fit from there but
        // does from the front, so its bytes are moved; one of 3000 needs grow. Either way the loop
        // then reads the length again.
        if (m_Offset + frame <= capacity)
        {
            if (m_Offset + frame > m_Fill)
            {
                return Outcome::MORE;
            }
            // The payload is lent for the call only, since later reads overwrite it.
            m_pCallback->receive(m_pBuffer + m_Offset + 4, length);
            m_Offset += static_cast<uint32_t>(frame);
            if (m_Offset == m_Fill)
            {
                m_Offset = 0;
                m_Fill = 0;
            }
        }
        else if (m_Offset != 0 && capacity >= frame)
        {
            std::memmove(m_pBuffer, m_pBuffer + m_Offset, m_Fill - m_Offset);
            m_Fill -= m_Offset;
            m_Offset = 0;
        }
        else
        {
            grow(frame);
        }
    }
    return Outcome::MORE;
}

// Doubles until the frame fits, so 1024 becomes 4096 for 3000 bytes, and takes along only the
// waiting bytes.
void TcpRecvThread::grow(uint64_t needed)
{
    uint64_t capacity = m_Capacity;
    while (capacity < needed)
    {
        capacity *= 2;
    }
    char* pGrown = allocate(static_cast<uint32_t>(capacity));
    std::memcpy(pGrown, m_pBuffer + m_Offset, m_Fill - m_Offset);
    std::free(m_pBuffer);
    m_pBuffer = pGrown;
    m_Fill -= m_Offset;
    m_Offset = 0;
    m_Capacity = static_cast<uint32_t>(capacity);
}

} // namespace orv::communication::client
