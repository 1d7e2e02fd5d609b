/*
 * Connects one service to the ServiceStateInfo event for as long as the object lives: the
 * constructor registers it as deserializer and subscriber, the destructor takes both back. An
 * incoming buffer is turned into an event by deserialize; receiveEvent then filters by addressee
 * and passes the event to the loop, the callback or both.
 */
#include "bus/lifecycle/ServiceStateEventHandler.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/lifecycle/MCPClientEventHandler.h"
#include "bus/lifecycle/MCPClientEventManager.h"
#include "bus/lifecycle/McpEvents.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"

#include <vector>

namespace orv::system::mcp::client
{

using orv::communication::event::OrvEventPtr;

ServiceStateEventHandler::ServiceStateEventHandler(orv::communication::ICommunicationClient* pClient,
                                                   orv::communication::OrvEventSerializer* pSerializer,
                                                   const orv::common::logging::Logger* pLogger,
                                                   uint32_t serviceId, MCPClientEventManager* pManager,
                                                   MCPClientEventHandler* pCallback)
    : m_pClient(pClient), m_pSerializer(pSerializer), m_pLogger(pLogger), m_ServiceId(serviceId),
      m_pManager(pManager), m_pCallback(pCallback)
{
    const std::vector<uint32_t> ids = {Mcp::SERVICE_STATE_INFO};
    *m_pLogger << 3 << "Registered to MCPClient User Event ServiceStateInfo: " << Mcp::SERVICE_STATE_INFO;
    // The deserializer is registered before the subscription, so that an event arriving right
    // after subscribe can already be decoded.
    m_pSerializer->registerDeserializer(this, ids);
    // A failed subscription is just logged; the object stays constructed.
    const bool subscribed = m_pClient->subscribe(this, ids);
    *m_pLogger << 1 << "Event registration successful: " << subscribed;
}

ServiceStateEventHandler::~ServiceStateEventHandler()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

OrvEventPtr ServiceStateEventHandler::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id comes first in the buffer and is consumed here, so the stream operator below
    // continues with the event's fields. A foreign id gives a null event.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    if (id != Mcp::SERVICE_STATE_INFO)
    {
        return OrvEventPtr();
    }
    OrvEventPtr event(new ServiceStateInfoEvent(id));
    buffer >> *event;
    return event;
}

void ServiceStateEventHandler::receiveEvent(OrvEventPtr& event)
{
    // The id and the type are both checked, because a matching id alone does not prove that the
    // fields read below exist.
    const auto* pInfo = dynamic_cast<const ServiceStateInfoEvent*>(event.get());
    if (event->getEventId() != Mcp::SERVICE_STATE_INFO || pInfo == nullptr)
    {
        return;
    }
    if (pInfo->getData1() != m_ServiceId && pInfo->getData1() != Mcp::BROADCAST_SERVICE_ID)
    {
        return;
    }
    if (m_pManager != nullptr)
    {
        // The loop gets its own clone and handles it later on its own thread, while the callback
        // below runs at once on the calling thread with the original.
        m_pManager->pushEvent(*event);
    }
    if (m_pCallback != nullptr)
    {
        m_pCallback->handleEvent(event.get());
    }
}

} // namespace orv::system::mcp::client
