/*
 * Declares the receiver that a client uses for state events. Both bus interfaces are inherited
 * privately, so users of the class just construct and destroy it, while the bus calls deserialize
 * and receiveEvent through the base pointers handed over at registration.
 */
#ifndef ORV_SYSTEM_MCP_CLIENT_SERVICESTATEEVENTHANDLER_H
#define ORV_SYSTEM_MCP_CLIENT_SERVICESTATEEVENTHANDLER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"

#include <cstdint>

namespace orv::common::logging
{
class Logger;
}

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::system::mcp::client
{

class MCPClientEventHandler;
class MCPClientEventManager;

/// Receives the ServiceStateInfo events addressed to the service (or to all) for a client
/// with a callback owner, and passes them to its event loop and callback.
class ServiceStateEventHandler : private orv::communication::IEventSerializer,
                                 private orv::communication::IComReceive
{
public:
    ServiceStateEventHandler(orv::communication::ICommunicationClient* pClient,
                             orv::communication::OrvEventSerializer* pSerializer,
                             const orv::common::logging::Logger* pLogger, uint32_t serviceId,
                             MCPClientEventManager* pManager, MCPClientEventHandler* pCallback);
    ~ServiceStateEventHandler() override;
    // The bus is given this object's address. A copy would never have been registered itself, yet
    // its destructor would try to deregister it.
    ServiceStateEventHandler(const ServiceStateEventHandler&) = delete;
    ServiceStateEventHandler& operator=(const ServiceStateEventHandler&) = delete;

private:
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

    // The pointers from here on are borrowed and not deleted here. The client and serializer are
    // used again in the destructor, so both must outlive this object.
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    const orv::common::logging::Logger* const m_pLogger;
    const uint32_t m_ServiceId;
    // Null means that events are not queued; likewise a null m_pCallback skips the direct call.
    MCPClientEventManager* const m_pManager;
    MCPClientEventHandler* const m_pCallback;
};

} // namespace orv::system::mcp::client

#endif
