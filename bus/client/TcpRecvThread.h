#ifndef ORV_COMMUNICATION_CLIENT_TCPRECVTHREAD_H
#define ORV_COMMUNICATION_CLIENT_TCPRECVTHREAD_H

#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace orv::common::logging
{
class Logger;
}

namespace orv::communication::client
{

class IReceiveCallback;
class TcpConnection;

/// Reads the stream, cuts it into frames and hands each to the callback straight from
/// the receive buffer, which grows by doubling up to the largest frame allowed.
class TcpRecvThread : public orv::common::system::Thread
{
public:
    TcpRecvThread(TcpConnection* pConnection, IReceiveCallback* pCallback,
                  const orv::common::logging::Logger* pLogger, int socket);
    ~TcpRecvThread() override;

    void run() override;
    uint32_t getCapacity() const { return m_Capacity.load(); }

private:
    enum class Outcome
    {
        MORE,
        TOO_LARGE
    };
    // Reads what the socket has into the buffer after the fill; the result of read.
    ssize_t readSome();
    Outcome deliverFrames();
    void grow(uint64_t needed);

    TcpConnection* const m_pConnection;
    IReceiveCallback* const m_pCallback;
    const orv::common::logging::Logger* const m_pLogger;
    const int m_Socket;
    std::atomic<bool> m_Running;
    char* m_pBuffer;
    std::atomic<uint32_t> m_Capacity;
    uint32_t m_Fill;   // bytes held
    uint32_t m_Offset; // start of the bytes not yet handed on
};

} // namespace orv::communication::client

#endif
