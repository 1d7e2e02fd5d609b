/*
 * Turns the bytes of an inner event back into a typed event. The id read first selects a factory,
 * the factory makes an event with default fields, and that event then reads its own fields from
 * the rest of the buffer. A separate id list serves registration, so a new event type needs an
 * entry in both tables.
 */
#include "trusted/events/Serializer.h"

#include "platform/common/ipc/RpcBuffer.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <map>

namespace orv::velmora::system::trustedservices::events
{

using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

namespace
{
const uint32_t SUPPORTED_TABLE[] = {
    OCRN_REQUEST,         OCRN_RESPONSE,  VIN_REQUEST,         VIN_RESPONSE,          ECU_STATE_REQUEST,
    ECU_STATE_RESPONSE,   MLPRK_REQUEST,  MLPRK_RESPONSE,      FPRK_REQUEST,          FPRK_RESPONSE,
    OSPRK_REQUEST,        OSPRK_RESPONSE, SEC_MEM_DEC_REQUEST, SEC_MEM_DEC_RESPONSE,  SEC_MEM_ENC_REQUEST,
    SEC_MEM_ENC_RESPONSE, TIRMO_REQUEST,  TIRMO_RESPONSE,      REMOTE_ACCESS_REQUEST, REMOTE_ACCESS_RESPONSE,
    BPRK_REQUEST,         BPRK_RESPONSE};

// Gives every type the same function signature so that one map can hold them all. E needs a
// default constructor, and the caller owns the raw pointer until it wraps it.
template <class E> OrvEvent* make()
{
    return new E();
}

const std::map<uint32_t, OrvEvent* (*)()>& factories()
{
    // Built on the first call, which the language makes thread-safe, and only read afterwards.
    // Both halves of an entry must name the same type, or an id would yield the wrong event.
    static const std::map<uint32_t, OrvEvent* (*)()> table = {
        {OCRNRequest::EVENT_ID, &make<OCRNRequest>},
        {OCRNResponse::EVENT_ID, &make<OCRNResponse>},
        {VINRequest::EVENT_ID, &make<VINRequest>},
        {VINResponse::EVENT_ID, &make<VINResponse>},
        {FPRKRequest::EVENT_ID, &make<FPRKRequest>},
        {FPRKResponse::EVENT_ID, &make<FPRKResponse>},
        {MLPRKRequest::EVENT_ID, &make<MLPRKRequest>},
        {MLPRKResponse::EVENT_ID, &make<MLPRKResponse>},
        {OSPRKRequest::EVENT_ID, &make<OSPRKRequest>},
        {OSPRKResponse::EVENT_ID, &make<OSPRKResponse>},
        {SecMemEncRequest::EVENT_ID, &make<SecMemEncRequest>},
        {SecMemEncResponse::EVENT_ID, &make<SecMemEncResponse>},
        {SecMemDecRequest::EVENT_ID, &make<SecMemDecRequest>},
        {SecMemDecResponse::EVENT_ID, &make<SecMemDecResponse>},
        {ECUStateRequest::EVENT_ID, &make<ECUStateRequest>},
        {ECUStateResponse::EVENT_ID, &make<ECUStateResponse>},
        {TIRMORequest::EVENT_ID, &make<TIRMORequest>},
        {TIRMOResponse::EVENT_ID, &make<TIRMOResponse>},
        {RemoteAccessRequest::EVENT_ID, &make<RemoteAccessRequest>},
        {RemoteAccessResponse::EVENT_ID, &make<RemoteAccessResponse>},
        {BPRKRequest::EVENT_ID, &make<BPRKRequest>},
        {BPRKResponse::EVENT_ID, &make<BPRKResponse>},
    };
    return table;
}
} // namespace

const std::vector<uint32_t> Serializer::SUPPORTED_EVENTS(std::begin(SUPPORTED_TABLE),
                                                         std::end(SUPPORTED_TABLE));

OrvEventPtr Serializer::create(uint32_t eventId)
{
    const auto found = factories().find(eventId);
    if (found == factories().end())
    {
        // An unknown id is an ordinary outcome, reported by an empty pointer rather than an
        // exception.
        return OrvEventPtr();
    }
    return OrvEventPtr(found->second());
}

OrvEventPtr Serializer::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id has to come off the buffer first, because it decides which type reads the fields
    // behind it.
    const uint32_t eventId = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event = create(eventId);
    if (event)
    {
        // Overwrites the serial number the construction drew with the transmitted one.
        event->deserialize(buffer);
    }
    return event;
}

} // namespace orv::velmora::system::trustedservices::events
