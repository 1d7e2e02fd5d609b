/*
 * Builds datapool requests and hands them to the bus client. The public helpers differ in the kind
 * and the bytes they choose, and they all end in send, which does the checks, the copying and the
 * hand-over. The request event id goes out exactly as the constructor got it, without the mark
 * that vehicle-communication ids receive.
 */
#include "bus/carcom/DatapoolRequest.h"

#include "bus/ICommunicationClient.h"
#include "bus/carcom/CarComEvents.h"
#include "platform/common/ipc/RpcBuffer.h"

namespace orv::carcom::interface::datapool
{

using orv::common::ipc::RpcBuffer;

DatapoolRequest::DatapoolRequest(uint32_t requestEventId, orv::communication::ICommunicationClient* pClient)
    : m_RequestEventId(requestEventId), m_pClient(pClient), m_Logger("cardp.request")
{
}

DatapoolRequest::~DatapoolRequest() = default;

bool DatapoolRequest::send(int datapoolId, int kind, int extraWord, uint16_t length, const uint8_t* pData)
{
    orv::communication::ICommunicationClient* pClient =
        m_pClient != nullptr ? m_pClient : orv::communication::ICommunicationClient::getInstance();
    // The client is resolved anew on each call when none was given, so a failed send can succeed
    // later on the same object.
    if (pClient == nullptr)
    {
        m_Logger << 5 << "Error pCC";
        return false;
    }
    if (pData == nullptr && length > 0)
    {
        m_Logger << 5 << "DatapoolRequest: no data for " << length << " bytes";
        return false;
    }
    // The event owns this copy, which is what allows the value writers to pass their stack
    // storage. With a null pointer and length 0 the block is empty but present.
    ByteBlock block(new std::vector<unsigned char>(pData, pData + length));
    orv::communication::event::OrvEventPtr event(
        new DatapoolEvent(m_RequestEventId, datapoolId, kind, extraWord, block));
    pClient->send(event);
    return true;
}

bool DatapoolRequest::writeData(int datapoolId, const uint8_t* pData, uint16_t length, uint8_t extraWord,
                                bool flag)
{
    return send(datapoolId, flag ? Datapool::KIND_WRITE_FLAGGED : Datapool::KIND_WRITE, extraWord, length,
                pData);
}

bool DatapoolRequest::writeValue(int datapoolId, int value, int extraWord, bool flag)
{
    // The storage holds exactly one int, and RpcBuffer decides the byte layout. With flag set, a
    // value of 5 goes out as kind 6 with those bytes as its block; without it, as kind 0.
    char storage[4];
    RpcBuffer buffer;
    buffer.init(storage, sizeof storage);
    buffer.storeInt(value);
    return send(datapoolId, flag ? Datapool::KIND_WRITE_FLAGGED : Datapool::KIND_WRITE, extraWord,
                static_cast<uint16_t>(buffer.getSize()), reinterpret_cast<const uint8_t*>(storage));
}

bool DatapoolRequest::writeValue64(int datapoolId, int64_t value, int extraWord, bool flag)
{
    char storage[8];
    RpcBuffer buffer;
    buffer.init(storage, sizeof storage);
    buffer.storeInt64(value);
    return send(datapoolId, flag ? Datapool::KIND_WRITE_FLAGGED : Datapool::KIND_WRITE, extraWord,
                static_cast<uint16_t>(buffer.getSize()), reinterpret_cast<const uint8_t*>(storage));
}

bool DatapoolRequest::requestValue(int datapoolId)
{
    // A read carries no bytes, so the null pointer passes the check in send.
    return send(datapoolId, Datapool::KIND_REQUEST, 0, 0, nullptr);
}

bool DatapoolRequest::sendKind4(int datapoolId)
{
    return send(datapoolId, Datapool::KIND_4, 0, 0, nullptr);
}

bool DatapoolRequest::sendKind5(int datapoolId)
{
    return send(datapoolId, Datapool::KIND_5, 0, 0, nullptr);
}

} // namespace orv::carcom::interface::datapool
