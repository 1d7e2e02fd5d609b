#ifndef ORV_CARCOM_INTERFACE_CARCOMEVENTS_CARCOMEVENTREQUEST_H
#define ORV_CARCOM_INTERFACE_CARCOMEVENTS_CARCOMEVENTREQUEST_H

#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::carcom::interface::carcomevents
{

/// Sends vehicle-communication events: a copy of the bytes and two words, the id marked
/// with 0x08FF0000.
class CarComEventRequest
{
public:
    /// pClient: the bus client to send through (null: the process's).
    explicit CarComEventRequest(orv::communication::ICommunicationClient* pClient = nullptr);
    virtual ~CarComEventRequest();

    /// False without a bus client, or for a null pointer with a length; the send result is
    /// not looked at.
    bool send(uint32_t firstWord, uint32_t eventId, uint32_t length, const uint8_t* pData,
              uint32_t secondWord);

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::carcom::interface::carcomevents

#endif
