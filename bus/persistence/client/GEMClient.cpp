/*
 * Takes engineering-menu requests from the bus and passes them to a listener on a thread of its
 * own. The dispatch thread turns bytes into events in deserialize and queues them in receiveEvent;
 * run pops them and deliver calls the listener, so a slow listener does not hold up the bus.
 * Answers go straight out through the bus client. start must be called before requests can arrive,
 * and the destructor undoes it in the reverse direction.
 */
#include "bus/persistence/client/GEMClient.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/common/IGEM.h"
#include "platform/common/time/Clock.h"

#include <exception>
#include <sstream>
#include <vector>

namespace orv::velmora::persistence::client
{

using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

std::string GEMEvents::threadName(uint32_t baseId)
{
    std::ostringstream name;
    // Base id 0x07010140 gives "GEMClient_140": the high half is masked off and no leading zeros
    // are written.
    name << "GEMClient_" << std::hex << (baseId & 0xFFFFu);
    return name.str();
}

GEMClient::GEMClient(uint32_t baseId, common::IGEM* pListener,
                     orv::communication::ICommunicationClient* pComClient,
                     orv::communication::OrvEventSerializer* pSerializer)
    : Thread(GEMEvents::threadName(baseId)), m_BaseId(baseId), m_pComClient(pComClient),
      m_pSerializer(pSerializer), m_Started(false), m_pListener(pListener), m_Value(0),
      m_Logger("orv.velmora.persistence.client")
{
}

GEMClient::~GEMClient()
{
    // A client that was never started has nothing registered and no thread to join. The bus is
    // detached first so that it stops feeding the queue, and the join comes before the members
    // used by run are destroyed.
    if (m_Started)
    {
        m_pSerializer->unregisterDeserializer(this);
        m_pComClient->unsubscribe(this);
        requestStop();
        join();
    }
    m_Queue.clear();
}

void GEMClient::start(const RpcBuffer& value)
{
    m_Value = value;
    const std::vector<uint32_t> ids = {m_BaseId + GEMEvents::READ_OFFSET, m_BaseId + GEMEvents::WRITE_OFFSET};
    // The deserializer is in place before the subscription, so the first request to arrive can
    // already be decoded.
    m_pSerializer->registerDeserializer(this, ids);
    m_pComClient->subscribe(this, ids);
    // Must be set before the thread starts, or run would find it false and end at once.
    m_Started = true;
    Thread::start();
}

void GEMClient::sendReadReply(uint32_t nameSpace, uint32_t key, const RpcBuffer& value, int status)
{
    OrvEventPtr answer(
        new GEMEvents::ReadAnswer(GEMEvents::READ_ANSWER, nameSpace, key, status, common::RawBuffer(value)));
    m_pComClient->send(answer);
}

void GEMClient::sendWriteReply(uint32_t nameSpace, uint32_t key, int status)
{
    OrvEventPtr answer(new GEMEvents::WriteAnswer(GEMEvents::WRITE_ANSWER, nameSpace, key, status));
    m_pComClient->send(answer);
}

OrvEventPtr GEMClient::deserialize(RpcBuffer& buffer)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    // Unsigned difference: an id below the base wraps to a huge number and matches no offset, so
    // the result stays null.
    const uint32_t rel = id - m_BaseId;
    OrvEventPtr event;
    if (rel == GEMEvents::READ_OFFSET || (rel == GEMEvents::WRITE_OFFSET && m_pListener == nullptr))
    {
        // Without a listener a write also becomes this small event and its payload is left unread,
        // since deliver drops it anyway.
        event.reset(new GEMEvents::ReadRequest(id, 0, 0));
        if (m_pListener != nullptr)
        {
            buffer >> *event;
        }
    }
    else if (rel == GEMEvents::WRITE_OFFSET)
    {
        event.reset(new GEMEvents::WriteRequest(id));
        buffer >> *event;
    }
    return event;
}

void GEMClient::receiveEvent(OrvEventPtr& event)
{
    m_Queue.push(std::shared_ptr<OrvEvent>(event.release()));
}

void GEMClient::run()
{
    while (m_Started)
    {
        const std::shared_ptr<OrvEvent> event = m_Queue.pop(orv::common::time::Clock::WAIT_FOREVER);
        try
        {
            // An exception while handling one request is logged and costs that request alone; the
            // thread goes on with the next.
            deliver(*event);
        }
        catch (const std::exception& error)
        {
            m_Logger << 5 << "GEMClient::run: request 0x" << std::hex << event->getEventId() << std::dec
                     << " failed: " << error.what() << orv::common::logging::endLine;
        }
    }
}

void GEMClient::deliver(const OrvEvent& event)
{
    if (m_pListener == nullptr)
    {
        return;
    }
    // With base 0x07010140, id 0x07010144 gives 4, a write. STOP gives 0xF8FEFEBF, which matches
    // neither offset, so it passes through without a call.
    const uint32_t rel = event.getEventId() - m_BaseId;
    if (rel == GEMEvents::READ_OFFSET)
    {
        if (const auto* pRead = dynamic_cast<const GEMEvents::ReadRequest*>(&event))
        {
            m_pListener->receiveGEMRead(pRead->getData1(), pRead->getData2());
        }
    }
    else if (rel == GEMEvents::WRITE_OFFSET)
    {
        const auto* pWrite = dynamic_cast<const GEMEvents::WriteRequest*>(&event);
        if (pWrite == nullptr)
        {
            return;
        }
        const std::vector<uint8_t>& value = pWrite->getValue();
        // A value that exactly fills the capacity is accepted; a longer one is dropped whole, not
        // cut, and the listener is not called.
        if (value.size() > m_Value.getCapacity())
        {
            m_Logger << 4 << "GEMClient::run: write value of " << value.size() << " bytes for NS=0x"
                     << std::hex << pWrite->getNamespace() << std::dec << " Key=" << pWrite->getKey()
                     << " exceeds the listener's " << m_Value.getCapacity() << " bytes, dropped"
                     << orv::common::logging::endLine;
            return;
        }
        // Each write is handed over alone: its size is its own, not that of a longer one before it.
        m_Value.clear();
        if (!value.empty())
        {
            m_Value.storeBlob(value.data(), static_cast<uint32_t>(value.size()));
        }
        // Back to the start, so the listener reads the value from its first byte.
        m_Value.setPos(0);
        m_pListener->receiveGEMWrite(pWrite->getNamespace(), pWrite->getKey(), m_Value);
    }
}

void GEMClient::requestStop()
{
    // The flag goes first: if STOP were popped while it was still true, run would wait again with
    // nothing left to wake it. Requests still queued when the loop ends are not delivered.
    m_Started = false;
    m_Queue.push(std::make_shared<OrvEvent>(GEMEvents::STOP));
}

} // namespace orv::velmora::persistence::client
