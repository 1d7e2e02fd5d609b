#ifndef ORV_SIM_BUSMGR_TCPCLIENTLINK_H
#define ORV_SIM_BUSMGR_TCPCLIENTLINK_H

#include "sim/busmgr/IClientLink.h"

#include <mutex>
#include <thread>
#include <vector>

namespace orv::sim::busmgr
{

/// Frames for one TCP client. Frames routed by the front end's own thread are gathered and
/// written at the end of its turn; others are sent at once when nothing waits before them
/// and the socket takes them; what the socket does not take is written by the front end's
/// thread as the socket takes it.
class TcpClientLink : public IClientLink
{
public:
    /// More unsent bytes than this mean the client no longer reads: it is dropped.
    static constexpr size_t MAX_PENDING = 64u * 1024u * 1024u;

    /// Made on the front end's thread, whose frames wait for the end of its turn.
    TcpClientLink(int socket, int wakeFd);

    bool deliver(const std::vector<char>& frame) override;
    /// Writes what the socket takes without blocking; false when the socket failed.
    bool flush();
    bool hasPending() const;
    /// The manager gave up on the client (it stopped reading).
    bool isDead() const;

private:
    const int m_Socket;
    const int m_WakeFd;
    const std::thread::id m_LoopThread;
    mutable std::mutex m_Mutex; // guards m_Out, m_Written, m_Dead and the socket's writes
    std::vector<char> m_Out;    // length-prefixed frames, written up to m_Written
    size_t m_Written = 0;
    bool m_Dead = false;
};

} // namespace orv::sim::busmgr

#endif
