#ifndef ORV_SIM_BUSMGR_QNXCLIENTLINK_H
#define ORV_SIM_BUSMGR_QNXCLIENTLINK_H

#include "sim/busmgr/IClientLink.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <vector>

namespace orv::qnx
{
class MessageServer;
}

namespace orv::sim::busmgr
{

/**
 * Frames for one client over native messages. The client keeps one receive request at the
 * manager; it is held until a frame is queued, then answered with the frame, or with the
 * size the client must make room for when the frame is larger than its capacity.
 */
class QnxClientLink : public IClientLink
{
public:
    /// More frame bytes waiting than this mean the client no longer receives: it is dropped.
    static constexpr size_t MAX_PENDING = 64u * 1024u * 1024u;

    QnxClientLink(orv::qnx::MessageServer& server, pid_t pid);

    bool deliver(const std::vector<char>& frame) override;
    /// A receive request of the client; false when the client is gone.
    bool takeReceive(uint64_t replyId, uint32_t capacity);
    /// The client is dropped (or the server goes): a held receive is answered with ENOTCONN,
    /// nothing more afterwards.
    void detach();
    /// The manager gave up on the client (it stopped receiving, or an answer failed).
    bool isDead() const;

private:
    // Answers the held request when a frame waits; false when the answer cannot reach the
    // client.
    bool answerLocked();
    // The client is gone for the manager: a held receive learns it.
    void dieLocked();

    orv::qnx::MessageServer* m_pServer; // guarded by m_Mutex; null once detached
    const pid_t m_Pid;
    mutable std::mutex m_Mutex;
    std::deque<std::vector<char>> m_Frames; // guarded by m_Mutex; each length word + payload
    size_t m_PendingBytes = 0;              // guarded by m_Mutex
    uint64_t m_HeldReply = 0;               // guarded by m_Mutex; 0: no receive held
    uint32_t m_HeldCapacity = 0;            // guarded by m_Mutex
    bool m_Dead = false;                    // guarded by m_Mutex
};

} // namespace orv::sim::busmgr

#endif
