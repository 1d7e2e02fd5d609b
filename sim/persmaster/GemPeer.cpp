/*
 * Sends one value request over the bus and blocks the caller until the matching answer arrives or
 * the time runs out. read() and write() build the request and pass it to ask(), which records the
 * expected answer id, namespace and key under m_Mutex, sends, and waits on m_Answered. Incoming
 * bytes become an answer event in deserialize(); receiveEvent() compares that event with the
 * recorded values and wakes the waiter. The expected values must be in place before the send, or a
 * quick answer would be compared with the previous request.
 */
#include "sim/persmaster/GemPeer.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMEvents.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <chrono>
#include <sstream>

namespace orv::sim::persmaster
{

using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::velmora::persistence::client::GEMEvents;

namespace
{
// High nibble first: byte 0x1c gives '1' then 'c'. Size 0 gives the bare prefix "hex:".
std::string hexOf(const uint8_t* pData, uint32_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text = "hex:";
    for (uint32_t i = 0; i < size; ++i)
    {
        text += DIGITS[pData[i] >> 4];
        text += DIGITS[pData[i] & 0x0F];
    }
    return text;
}
} // namespace

GemPeer::GemPeer(orv::communication::ICommunicationClient& client,
                 orv::communication::OrvEventSerializer& serializer)
    : m_Client(client), m_Serializer(serializer)
{
    const std::vector<uint32_t> ids = {GEMEvents::READ_ANSWER, GEMEvents::WRITE_ANSWER};
    // The deserializer goes in before the subscription, so an event of these ids can be decoded as
    // soon as it may arrive.
    m_Serializer.registerDeserializer(this, ids);
    m_Client.subscribe(this, ids);
}

GemPeer::~GemPeer()
{
    m_Client.unsubscribe(this);
    m_Serializer.unregisterDeserializer(this);
}

bool GemPeer::read(uint32_t baseId, uint32_t nameSpace, uint32_t key, uint32_t realTimeoutMs,
                   std::string& answer)
{
    GEMEvents::ReadRequest request(baseId + GEMEvents::READ_OFFSET, nameSpace, key);
    return ask(request, GEMEvents::READ_ANSWER, nameSpace, key, realTimeoutMs, answer);
}

bool GemPeer::write(uint32_t baseId, uint32_t nameSpace, uint32_t key, const std::vector<uint8_t>& value,
                    uint32_t realTimeoutMs, std::string& answer)
{
    GEMEvents::WriteRequest request(baseId + GEMEvents::WRITE_OFFSET, nameSpace, key, value);
    return ask(request, GEMEvents::WRITE_ANSWER, nameSpace, key, realTimeoutMs, answer);
}

bool GemPeer::ask(OrvEvent& request, uint32_t answerId, uint32_t nameSpace, uint32_t key,
                  uint32_t realTimeoutMs, std::string& answer)
{
    {
        // The lock ends with this block, so receiveEvent() can take m_Mutex while send() is still
        // running.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_AnswerId = answerId;
        m_Namespace = nameSpace;
        m_Key = key;
        m_HasAnswer = false;
    }
    // The subscription went out before the request, so the manager routes the answer here.
    OrvEventPtr event = request.clone();
    if (!m_Client.send(event))
    {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate is tested before the first sleep, so an answer that came between send() and
    // this lock is not missed, and a spurious wake-up does not end the wait. The mutex is released
    // while sleeping, which lets receiveEvent() in.
    if (!m_Answered.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [this] { return m_HasAnswer; }))
    {
        return false;
    }
    answer = m_Answer;
    return true;
}

OrvEventPtr GemPeer::deserialize(RpcBuffer& buffer)
{
    // The id comes first in the buffer and selects the class that reads the rest. Other ids yield
    // an empty pointer.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    if (id == GEMEvents::READ_ANSWER)
    {
        event.reset(new GEMEvents::ReadAnswer(id));
    }
    else if (id == GEMEvents::WRITE_ANSWER)
    {
        event.reset(new GEMEvents::WriteAnswer(id));
    }
    if (event)
    {
        buffer >> *event;
    }
    return event;
}

void GemPeer::receiveEvent(OrvEventPtr& event)
{
    std::ostringstream line;
    uint32_t nameSpace = 0;
    uint32_t key = 0;
    if (auto* pRead = dynamic_cast<GEMEvents::ReadAnswer*>(event.get()))
    {
        nameSpace = pRead->getData1();
        key = pRead->getData2();
        const auto& value = pRead->getData4();
        line << "read answer: ns=0x" << std::hex << nameSpace << std::dec << " key=" << key
             << " status=" << pRead->getData3() << " value=" << hexOf(value.getData(), value.getSize());
    }
    else if (auto* pWrite = dynamic_cast<GEMEvents::WriteAnswer*>(event.get()))
    {
        nameSpace = pWrite->getData1();
        key = pWrite->getData2();
        line << "write answer: ns=0x" << std::hex << nameSpace << std::dec << " key=" << key
             << " status=" << pWrite->getData3();
    }
    else
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The answer ids do not depend on the base id, so namespace and key must match too. The first
    // match wins: a second one cannot replace m_Answer before ask() has copied it.
    if (event->getEventId() == m_AnswerId && nameSpace == m_Namespace && key == m_Key && !m_HasAnswer)
    {
        m_Answer = line.str();
        m_HasAnswer = true;
        m_Answered.notify_all();
    }
}

} // namespace orv::sim::persmaster
