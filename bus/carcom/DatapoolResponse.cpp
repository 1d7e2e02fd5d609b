/*
 * Receives the answers to datapool requests and reduces each to an id, a status and an integer.
 * registerEvent fixes the one event id that both deserialize and receiveEvent compare against. An
 * accepted answer goes on to dispatch, which calls the derived class for ids in the value ranges
 * and at most logs the others.
 */
#include "bus/carcom/DatapoolResponse.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <vector>

namespace orv::carcom::interface::datapool
{

using orv::communication::event::OrvEventPtr;

namespace
{
bool isValueId(int id)
{
    // Both ends of each range count: 0x20B4 is a value id, 0x20B5 is not.
    return (id >= 0x2000 && id <= 0x20B4) || (id >= 0x2A00 && id <= 0x2B51) || (id >= 0x2D00 && id <= 0x2E78);
}
} // namespace

DatapoolResponse::DatapoolResponse(orv::communication::ICommunicationClient* pClient,
                                   orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_ResponseEventId(0), m_Logger("cardp.response")
{
}

DatapoolResponse::~DatapoolResponse()
{
    m_pClient->unsubscribe(this);
    m_pSerializer->unregisterDeserializer(this);
}

void DatapoolResponse::registerEvent(uint32_t responseEventId)
{
    // Stored first, because the registration takes its address and deserialize compares incoming
    // ids with it.
    m_ResponseEventId = responseEventId;
    m_pSerializer->registerDeserializer(this, &m_ResponseEventId, 1);
    m_pClient->subscribe(this, std::vector<uint32_t>{m_ResponseEventId});
}

OrvEventPtr DatapoolResponse::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    if (id != m_ResponseEventId)
    {
        // An empty pointer tells the caller that this object did not decode the message.
        return OrvEventPtr();
    }
    OrvEventPtr event(new DatapoolEvent(id));
    buffer >> *event;
    return event;
}

void DatapoolResponse::receiveEvent(OrvEventPtr& event)
{
    if (event->getEventId() != m_ResponseEventId)
    {
        return;
    }
    const auto* pAnswer = dynamic_cast<const DatapoolEvent*>(event.get());
    if (pAnswer == nullptr)
    {
        m_Logger << 5 << "DatapoolResponse: pEvent == NULL";
        return;
    }
    const int datapoolId = pAnswer->getData1();
    m_Logger << 1 << "ORVEVENT_CARCOM_DP_..._REQUEST Event: " << datapoolId
             << " DatapoolResponse: " << m_ResponseEventId;
    const ByteBlock& block = pAnswer->getData4();
    if (block && !block->empty())
    {
        dispatch(datapoolId, pAnswer->getData3(), static_cast<int>(block->size()), block->data());
    }
    else
    {
        // A missing block is treated like an empty one, so the derived class still learns the
        // status; the log entry below merely records the difference.
        dispatch(datapoolId, pAnswer->getData3(), 0, nullptr);
    }
    if (!block)
    {
        m_Logger << 5 << "DatapoolResponse: pEvent->getData4() == NULL";
    }
}

void DatapoolResponse::dispatch(int datapoolId, int status, int length, const uint8_t* pData)
{
    if (isValueId(datapoolId))
    {
        if (length <= 0)
        {
            // An answer without bytes keeps its own status, and the value 0 is a filler.
            onDatapoolValue(datapoolId, static_cast<uint8_t>(status & 0xFF), 0);
        }
        else if (pData == nullptr || length < 4)
        {
            // One to three bytes cannot hold an int, so the answer's own status is replaced.
            onDatapoolValue(datapoolId, Datapool::STATUS_SHORT_BLOCK, 0);
        }
        else
        {
            // The int is read from the start of the block; with 8 bytes, the last 4 are ignored.
            // Only the low byte of the status is passed on, so 0x102 becomes 2.
            orv::common::ipc::RpcBuffer value;
            value.init(static_cast<const void*>(pData), static_cast<uint32_t>(length));
            onDatapoolValue(datapoolId, static_cast<uint8_t>(status & 0xFF), value.getInt());
        }
    }
    // These ids lie outside the value ranges, so they are logged without a callback.
    if (datapoolId >= 0x2300 && datapoolId <= 0x23FF)
    {
        m_Logger << 1 << "10 Byte";
    }
    else if (datapoolId == 0x2400)
    {
        m_Logger << 1 << "20 Byte";
    }
}

} // namespace orv::carcom::interface::datapool
