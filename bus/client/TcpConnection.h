#ifndef ORV_COMMUNICATION_CLIENT_TCPCONNECTION_H
#define ORV_COMMUNICATION_CLIENT_TCPCONNECTION_H

#include "bus/client/Connection.h"
#include "platform/common/system/Mutex.h"

#include <memory>
#include <string>

namespace orv::communication::client
{

class TcpRecvThread;
class TcpSendThread;

/**
 * The bus over a TCP stream of length-prefixed frames, with one send and one receive
 * thread. A lost connection is reported to the callback once; there is no reconnection.
 */
class TcpConnection : public Connection
{
public:
    /// Connects to "HOST[:PORT]" (numeric IPv4; empty: 127.0.0.1 port 8911).
    TcpConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger,
                  const std::string& hostAndPort);
    /// Throws what the constructor throws for "HOST[:PORT]" of a wrong form, without connecting.
    static void checkAddress(const std::string& hostAndPort);
    /// Adopts an already connected stream socket.
    TcpConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger, int socket);
    ~TcpConnection() override;

    bool send(const void* pData, uint32_t size) override;
    bool send(Buffer* pBuffer) override;
    bool drain(uint32_t timeoutMs) override;

    /// Ends the connection once and reports disconnected to the callback.
    void closeSocket();

    /// Current size of the receive buffer in bytes.
    uint32_t getReceiveCapacity() const;

private:
    void startThreads();

    // The descriptor the threads use. closeSocket only shuts it down, so the threads'
    // copies never name a descriptor the process has reused; it is closed on destruction.
    const int m_Descriptor;
    std::unique_ptr<TcpRecvThread> m_pRecvThread;
    std::unique_ptr<TcpSendThread> m_pSendThread;
    orv::common::system::Mutex m_SocketMutex; // guards m_Socket
    int m_Socket;                             // -1 once closeSocket ran
};

} // namespace orv::communication::client

#endif
