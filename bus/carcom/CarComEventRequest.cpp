/*
 * Packs an id, two words and a byte range into one event and hands it to the bus client. The
 * process's client is looked up on each send when none was given, so an object can be created
 * before that client exists.
 */
#include "bus/carcom/CarComEventRequest.h"

#include "bus/ICommunicationClient.h"
#include "bus/carcom/CarComEvents.h"

namespace orv::carcom::interface::carcomevents
{

CarComEventRequest::CarComEventRequest(orv::communication::ICommunicationClient* pClient)
    : m_pClient(pClient), m_Logger("cce.request")
{
}

CarComEventRequest::~CarComEventRequest() = default;

bool CarComEventRequest::send(uint32_t firstWord, uint32_t eventId, uint32_t length, const uint8_t* pData,
                              uint32_t secondWord)
{
    orv::communication::ICommunicationClient* pClient =
        m_pClient != nullptr ? m_pClient : orv::communication::ICommunicationClient::getInstance();
    if (pClient == nullptr)
    {
        m_Logger << 5 << "Error ComClient";
        return false;
    }
    // A null pointer with length 0 passes and sends an empty block, not a missing one.
    if (pData == nullptr && length > 0)
    {
        m_Logger << 5 << "CarComEventRequest: no data for " << length << " bytes";
        return false;
    }
    // The copy lets the caller reuse its bytes as soon as send returns.
    ByteBlock block(new std::vector<unsigned char>(pData, pData + length));
    orv::communication::event::OrvEventPtr event(
        new CarComEvent(CarCom::toBusId(eventId), block, firstWord, secondWord));
    pClient->send(event);
    return true;
}

} // namespace orv::carcom::interface::carcomevents
