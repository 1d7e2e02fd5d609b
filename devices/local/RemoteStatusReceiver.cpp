/*
 * Receives the agent's progress and result events and forwards them to a progress tracker. The
 * constructor registers the object with the serializer and the client for the same two event ids.
 * A raw buffer then becomes a typed event in deserialize, and receiveEvent picks the tracker call
 * by that type.
 */
#include "devices/local/RemoteStatusReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/local/RpcProtocol.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::velmora::system::swdownload::rpc
{

using orv::communication::event::OrvEventPtr;

RemoteStatusReceiver::RemoteStatusReceiver(progress::IProgressTracker* pTracker,
                                           orv::communication::ICommunicationClient* pClient,
                                           orv::communication::OrvEventSerializer* pSerializer)
    : m_Logger("orv.system.zuru.rpc"), m_pTracker(pTracker),
      m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_EventIds{protocol::EVENT_REMOTE_PROGRESS, protocol::EVENT_REMOTE_RESULT}
{
    m_Logger << 1 << "construct RemoteStatusReceiver";
    // The deserializer goes in before the subscription, so decoding is in place by the time events
    // can be delivered.
    m_pSerializer->registerDeserializer(this, m_EventIds);
    m_pClient->subscribe(this, m_EventIds);
}

RemoteStatusReceiver::~RemoteStatusReceiver()
{
    m_Logger << 1 << "destroy::RemoteStatusReceiver";
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

OrvEventPtr RemoteStatusReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id comes first because it selects the concrete event type that reads the remaining
    // fields.
    const auto id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    if (id == protocol::EVENT_REMOTE_PROGRESS)
    {
        event.reset(new RemoteProgressEvent(id));
    }
    else if (id == protocol::EVENT_REMOTE_RESULT)
    {
        event.reset(new RemoteResultEvent(id));
    }
    else
    {
        // An unknown id gives a null event, which receiveEvent ignores.
        return event;
    }
    buffer >> *event;
    return event;
}

void RemoteStatusReceiver::receiveEvent(OrvEventPtr& event)
{
    if (m_pTracker == nullptr || !event)
    {
        return;
    }
    // Type and id must both match; an event that fits neither branch is dropped without a log
    // entry.
    if (const auto* pProgress = dynamic_cast<const RemoteProgressEvent*>(event.get());
        pProgress != nullptr && pProgress->getEventId() == protocol::EVENT_REMOTE_PROGRESS)
    {
        m_pTracker->updateModuleProgress(pProgress->getData1(), pProgress->getData2());
    }
    else if (const auto* pResult = dynamic_cast<const RemoteResultEvent*>(event.get());
             pResult != nullptr && pResult->getEventId() == protocol::EVENT_REMOTE_RESULT)
    {
        m_pTracker->finishModuleUpdate(pResult->getData1(), pResult->getData2());
    }
}

} // namespace orv::velmora::system::swdownload::rpc
