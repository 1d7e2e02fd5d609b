#ifndef ORV_COMMUNICATION_CLIENT_QNXCONNECTION_H
#define ORV_COMMUNICATION_CLIENT_QNXCONNECTION_H

#include "bus/client/Connection.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::qnx
{
class MessageConnection;
}

namespace orv::communication::client
{

/**
 * The bus over native messages to the manager's registered name. Sends are one message
 * each, from any thread; the receive thread keeps one receive request at the manager,
 * which answers it when a frame is queued for this client.
 */
class QnxConnection : public Connection, public orv::common::system::Thread
{
public:
    /// Opens the name and sends the init request; throws ConnectException.
    QnxConnection(IReceiveCallback* pCallback, const orv::common::logging::Logger* pLogger,
                  const std::string& name, bool global);
    ~QnxConnection() override;

    bool send(const void* pData, uint32_t size) override;
    bool send(Buffer* pBuffer) override;

    /// The reply capacity the next receive request announces.
    uint32_t getReceiveCapacity() const { return m_Capacity.load(); }

protected:
    void run() override;

private:
    // One receive request: the manager's status, or the negated error number. With status
    // 0, received is the number of reply bytes now in the receive buffer.
    long requestFrame(uint32_t& received);
    void deliver(uint32_t received);
    // Makes the buffer take a reply of the needed size; false when that is beyond reason.
    bool resize(long needed);

    int m_ConnectionId;
    std::shared_ptr<orv::qnx::MessageConnection> m_pLink; // the connection behind the id
    std::atomic<bool> m_Running;
    char* m_pBuffer;                  // the receive thread only, and the destructor after it
    std::atomic<uint32_t> m_Capacity; // written by the receive thread
};

} // namespace orv::communication::client

#endif
