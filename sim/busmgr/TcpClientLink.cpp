#include "sim/busmgr/TcpClientLink.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::sim::busmgr
{

TcpClientLink::TcpClientLink(int socket, int wakeFd) : m_Socket(socket), m_WakeFd(wakeFd) {}

bool TcpClientLink::deliver(const std::vector<char>& frame)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Out.size() - m_Written + frame.size() > MAX_PENDING)
        {
            m_Dead = true;
            return false;
        }
        const uint32_t length = static_cast<uint32_t>(frame.size());
        const char* pLength = reinterpret_cast<const char*>(&length);
        m_Out.insert(m_Out.end(), pLength, pLength + sizeof length);
        m_Out.insert(m_Out.end(), frame.begin(), frame.end());
    }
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
