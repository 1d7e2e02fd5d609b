/*
 * Sends length-prefixed frames to one TCP client without waiting for room in its socket. deliver()
 * can be called from several threads, and flush() writes out what deliver() left in the shared
 * buffer, so both hold the mutex while they write; otherwise the bytes of two frames could mix in
 * the stream. The part of m_Out before m_Written is already sent, so nothing waits when m_Written
 * equals the size. Once m_Dead is set it stays set, and both methods then return false.
 */
#include "sim/busmgr/TcpClientLink.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace orv::sim::busmgr
{

TcpClientLink::TcpClientLink(int socket, int wakeFd)
    : m_Socket(socket), m_WakeFd(wakeFd), m_LoopThread(std::this_thread::get_id())
{
}

bool TcpClientLink::deliver(const std::vector<char>& frame)
{
    const uint32_t length = static_cast<uint32_t>(frame.size());
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only unsent bytes count: with 100 in the buffer and 60 written, 40 wait. A refused frame
        // is not queued, and the next flush() returns false as well, which makes the front end
        // drop the client.
        if (m_Dead || m_Out.size() - m_Written + frame.size() > MAX_PENDING)
        {
            m_Dead = true;
            return false;
        }
        size_t written = 0;
        // The front end's own thread gathers a turn's frames and writes them once at its end.
        const bool onLoop = std::this_thread::get_id() == m_LoopThread;
        if (onLoop)
        {
            const char* pLength = reinterpret_cast<const char*>(&length);
            m_Out.insert(m_Out.end(), pLength, pLength + sizeof length);
            m_Out.insert(m_Out.end(), frame.begin(), frame.end());
            // No wake byte is needed here, since run() flushes the links before it polls again.
            return true;
        }
        if (m_Written == m_Out.size())
        {
            // Nothing waits before it: straight to the socket, without a turn of the loop.
            struct iovec parts[2] = {{const_cast<uint32_t*>(&length), sizeof length},
                                     {const_cast<char*>(frame.data()), frame.size()}};
            msghdr message = {};
            message.msg_iov = parts;
            message.msg_iovlen = 2;
            ssize_t sent;
            do
            {
                sent = ::sendmsg(m_Socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            {
                m_Dead = true;
                return false;
            }
            written = sent > 0 ? static_cast<size_t>(sent) : 0;
            if (written == sizeof length + frame.size())
            {
                return true;
            }
            // All earlier bytes are out, so the buffer restarts empty and wasIdle below becomes
            // true, which leads to the wake.
            m_Out.clear();
            m_Written = 0;
        }
        const bool wasIdle = m_Written == m_Out.size();
        const char* pLength = reinterpret_cast<const char*>(&length);
        // A partial send can stop inside the prefix or inside the frame. Of a 10-byte frame, 2
        // bytes sent leave 2 prefix bytes and the whole frame to queue; 9 bytes sent leave the
        // frame from byte 5 on.
        if (written < sizeof length)
        {
            m_Out.insert(m_Out.end(), pLength + written, pLength + sizeof length);
            m_Out.insert(m_Out.end(), frame.begin(), frame.end());
        }
        else
        {
            m_Out.insert(m_Out.end(), frame.begin() + static_cast<std::ptrdiff_t>(written - sizeof length),
                         frame.end());
        }
        if (!wasIdle)
        {
            return true; // the loop already watches the socket for room
        }
    }
    // The loop may be asleep in a poll that does not watch this socket for room, so it has to be
    // told that bytes now wait.
    const char wake = 1;
    (void)!::write(m_WakeFd, &wake, 1);
    return true;
}

bool TcpClientLink::flush()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead)
    {
        return false;
    }
    while (m_Written < m_Out.size())
    {
        const ssize_t written =
            ::send(m_Socket, m_Out.data() + m_Written, m_Out.size() - m_Written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                return false;
            }
            // Keeps the written part from piling up while the client reads slowly.
            m_Out.erase(m_Out.begin(), m_Out.begin() + static_cast<std::ptrdiff_t>(m_Written));
            m_Written = 0;
            return true;
        }
        m_Written += static_cast<size_t>(written);
    }
    m_Out.clear();
    m_Written = 0;
    return true;
}

bool TcpClientLink::hasPending() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Written < m_Out.size();
}

bool TcpClientLink::isDead() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Dead;
}

} // namespace orv::sim::busmgr
