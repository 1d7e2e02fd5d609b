/*
 * Turns bus events for a chosen set of ids into plain callback arguments. Registration marks the
 * ids and announces them to the serializer and the client; an incoming message is then rebuilt by
 * deserialize and reaches receiveEvent, which unpacks it for the derived class. The bus side works
 * with marked ids and the derived class with unmarked ones, so the mark goes on at registration
 * and comes off just before the callback.
 */
#include "bus/carcom/CarComEventReceive.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <ios>

namespace orv::carcom::interface::carcomevents
{

using orv::communication::event::OrvEventPtr;

CarComEventReceive::CarComEventReceive(orv::communication::ICommunicationClient* pClient,
                                       orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("cce.response")
{
}

CarComEventReceive::~CarComEventReceive()
{
    stopReceiving();
}

void CarComEventReceive::stopReceiving()
{
    m_pClient->unsubscribe(this);
    m_pSerializer->unregisterDeserializer(this);
}

void CarComEventReceive::registerEvents(const uint32_t* pIds, int count)
{
    m_Ids.clear();
    for (int i = 0; i < count; ++i)
    {
        // For example 0x1234 is kept as 0x08FF1234 and comes back as 0x1234. An id must not use
        // the mark's own bits, because fromBusId clears them.
        m_Ids.push_back(CarCom::toBusId(pIds[i]));
    }
    if (count < 0 || count > CarCom::MAX_EVENTS)
    {
        m_Logger << 5 << "!!! To many Events !!!";
    }
    // A negative count also ends here, since the loop added nothing.
    if (count == 0 || m_Ids.empty())
    {
        return;
    }
    // The deserializer is registered before the subscription, so an event that arrives at once can
    // already be decoded.
    m_pSerializer->registerDeserializer(this, m_Ids.data(), static_cast<int>(m_Ids.size()));
    m_pClient->subscribe(this, m_Ids);
}

OrvEventPtr CarComEventReceive::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event(new CarComEvent(id));
    buffer >> *event;
    return event;
}

void CarComEventReceive::receiveEvent(OrvEventPtr& event)
{
    const auto* pEvent = dynamic_cast<const CarComEvent*>(event.get());
    if (pEvent == nullptr)
    {
        m_Logger << 5 << "CarComEventResponse: pEvent == NULL EventID: " << std::hex << event->getEventId();
        return;
    }
    const uint32_t id = pEvent->getEventId();
    m_Logger << 1 << "CarComEventResponse: " << std::hex << id;
    const ByteBlock& block = pEvent->getData1();
    // A missing block drops the event, while an empty one is still handed on with length 0.
    if (!block)
    {
        m_Logger << 5 << "CarComEventResponse: pEvent->getData1() == NULL EventID: 0x" << std::hex << id;
        return;
    }
    const uint8_t* pData = block->empty() ? nullptr : block->data();
    onCarComEvent(pEvent->getData3(), pEvent->getData2(), CarCom::fromBusId(id),
                  static_cast<uint16_t>(block->size()), pData);
}

} // namespace orv::carcom::interface::carcomevents
