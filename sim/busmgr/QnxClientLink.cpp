#include "sim/busmgr/QnxClientLink.h"

#include "bus/client/BusWire.h"
#include "platform/qnx/MessageServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace orv::sim::busmgr
{

using orv::communication::client::QNX_LENGTH_WORD;

QnxClientLink::QnxClientLink(orv::qnx::MessageServer& server, pid_t pid) : m_pServer(&server), m_Pid(pid) {}

bool QnxClientLink::deliver(const std::vector<char>& frame)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead)
    {
        return false;
    }
    // A client that ended between two receive requests leaves nothing to answer; its
    // process being gone tells it. Looked at when a frame starts a queue, not for every
    // frame of a busy client.
    if (m_PendingBytes + frame.size() > MAX_PENDING ||
        (m_HeldReply == 0 && m_Frames.empty() && ::kill(m_Pid, 0) != 0 && errno == ESRCH))
    {
        dieLocked();
        return false;
    }
    std::vector<char> framed(QNX_LENGTH_WORD + frame.size());
    const uint32_t length = static_cast<uint32_t>(frame.size());
    std::memcpy(framed.data(), &length, sizeof length);
    std::memcpy(framed.data() + QNX_LENGTH_WORD, frame.data(), frame.size());
    m_PendingBytes += framed.size();
    m_Frames.push_back(std::move(framed));
    return answerLocked();
}

bool QnxClientLink::takeReceive(uint64_t replyId, uint32_t capacity)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Dead || m_pServer == nullptr)
    {
        if (m_pServer != nullptr)
        {
            m_pServer->replyError(replyId, ENOTCONN);
        }
        return false;
    }
    if (m_HeldReply != 0)
    {
        // One receive at a time: the older one is answered with nothing.
        m_pServer->replyError(m_HeldReply, EBUSY);
    }
    m_HeldReply = replyId;
    m_HeldCapacity = capacity;
    return answerLocked();
}

void QnxClientLink::detach()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    dieLocked();
    m_pServer = nullptr;
}

bool QnxClientLink::isDead() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Dead;
}

void QnxClientLink::dieLocked()
{
    m_Dead = true;
    m_Frames.clear();
    m_PendingBytes = 0;
    if (m_HeldReply != 0 && m_pServer != nullptr)
    {
        m_pServer->replyError(m_HeldReply, ENOTCONN);
    }
    m_HeldReply = 0;
}

bool QnxClientLink::answerLocked()
{
    if (m_HeldReply == 0 || m_Frames.empty())
    {
        return true;
    }
    if (m_pServer == nullptr)
    {
        m_Dead = true;
        return false;
    }
    const uint64_t replyId = m_HeldReply;
    m_HeldReply = 0;
    const std::vector<char>& frame = m_Frames.front();
    if (frame.size() > m_HeldCapacity)
    {
        // The frame stays first; the client asks again with room for it.
        m_Dead = !m_pServer->reply(replyId, static_cast<int32_t>(frame.size()));
        return !m_Dead;
    }
    m_Dead = !m_pServer->reply(replyId, 0, frame.data(), frame.size());
    m_PendingBytes -= frame.size();
    m_Frames.pop_front();
    return !m_Dead;
}

} // namespace orv::sim::busmgr
