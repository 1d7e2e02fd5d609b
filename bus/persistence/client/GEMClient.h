#ifndef ORV_VELMORA_PERSISTENCE_CLIENT_GEMCLIENT_H
#define ORV_VELMORA_PERSISTENCE_CLIENT_GEMCLIENT_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/messaging/MessageQueue.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::persistence::common
{
class IGEM;
}

namespace orv::velmora::persistence::client
{

/**
 * Receives the engineering-menu read and write requests of one service (base id + 3 and
 * + 4) and hands them, one at a time and in order, to the listener on its own thread. A
 * write's value is copied into the listener's storage on that thread, just before the
 * listener is called, so no later request can overwrite it while the listener reads it.
 */
class GEMClient : public orv::communication::IComReceive,
                  public orv::communication::IEventSerializer,
                  public orv::common::system::Thread
{
public:
    GEMClient(uint32_t baseId, common::IGEM* pListener, orv::communication::ICommunicationClient* pComClient,
              orv::communication::OrvEventSerializer* pSerializer);
    ~GEMClient() override;

    /// Takes the buffer over the listener's storage for write values (up to its capacity),
    /// registers and subscribes the request ids and starts the thread.
    void start(const orv::common::ipc::RpcBuffer& value);

    void sendReadReply(uint32_t nameSpace, uint32_t key, const orv::common::ipc::RpcBuffer& value,
                       int status);
    void sendWriteReply(uint32_t nameSpace, uint32_t key, int status);

    // On the bus client's dispatch thread.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

    void run() override;
    void requestStop() override;

private:
    void deliver(const orv::communication::event::OrvEvent& event);

    const uint32_t m_BaseId;
    orv::communication::ICommunicationClient* const m_pComClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    std::atomic<bool> m_Started;
    common::IGEM* const m_pListener;
    // Written by start before the thread runs, then only by the client's thread.
    orv::common::ipc::RpcBuffer m_Value;
    orv::common::messaging::MessageQueue<std::shared_ptr<orv::communication::event::OrvEvent>> m_Queue;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::persistence::client

#endif
