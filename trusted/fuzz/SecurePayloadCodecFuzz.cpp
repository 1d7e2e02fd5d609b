// The secure payload's coding alone, without keys, sessions or a bus: any bytes are parsed,
// and what parses is decoded into an inner event and built again. Nothing may throw or read
// outside the bytes; a parsed payload builds back to the same bytes.
#include "trusted/events/Serializer.h"
#include "trusted/seccom/SecurePayload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using orv::velmora::cryptolib::ByteVector;
using orv::velmora::cryptolib::SecurePayload;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteVector bytes(data, data + size);
    SecurePayload payload;
    std::string reason;
    if (!SecurePayload::parse(bytes, payload, reason))
    {
        return 0;
    }
    static orv::velmora::system::trustedservices::events::Serializer s_Deserializer;
    for (uint32_t id : orv::velmora::system::trustedservices::events::Serializer::SUPPORTED_EVENTS)
    {
        orv::velmora::cryptolib::decodeInnerEvent(payload.m_InnerEvent, s_Deserializer, id);
    }
    if (payload.m_Token.size() <= UINT16_MAX &&
        payload.build(static_cast<uint16_t>(payload.m_Token.size())) != bytes)
    {
        std::abort();
    }
    return 0;
}
