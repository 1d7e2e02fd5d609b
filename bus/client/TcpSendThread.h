#ifndef ORV_COMMUNICATION_CLIENT_TCPSENDTHREAD_H
#define ORV_COMMUNICATION_CLIENT_TCPSENDTHREAD_H

#include "platform/common/system/HandOffSemaphore.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <deque>
#include <sys/uio.h>

namespace orv::common::logging
{
class Logger;
}

namespace orv::communication
{
struct Buffer;
}

namespace orv::communication::client
{

class TcpConnection;

/// Writes queued frames, up to 8 with their length words in one writev, in queue order.
class TcpSendThread : public orv::common::system::Thread
{
public:
    static constexpr size_t MAX_BATCH = 8;

    TcpSendThread(TcpConnection* pConnection, const orv::common::logging::Logger* pLogger, int socket);
    ~TcpSendThread() override;

    /// Queues the frame (one more reference); false, and nothing queued, once stopped.
    bool enqueue(Buffer* pBuffer);
    /// Waits until every queued frame has been written, at most timeoutMs (clock service);
    /// false when frames are left, also when the thread stopped with frames queued.
    bool drain(uint32_t timeoutMs);
    void run() override;

private:
    bool writeAll(::iovec* pEntries, int count);
    void signalIdle();

    TcpConnection* const m_pConnection;
    const orv::common::logging::Logger* const m_pLogger;
    const int m_Socket;
    std::atomic<bool> m_Running;
    orv::common::system::Mutex m_QueueMutex; // guards m_Queue and m_InFlight
    orv::common::system::HandOffSemaphore m_Wake;
    // Raised when the queue ran empty or the thread stopped; at most one count pending.
    orv::common::system::Semaphore m_Idle;
    std::deque<Buffer*> m_Queue;
    size_t m_InFlight; // frames taken off the queue and not yet written
};

} // namespace orv::communication::client

#endif
