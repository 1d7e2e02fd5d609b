#ifndef KARVEX_TRUSTED_SECCOM_SECUREPAYLOAD_H
#define KARVEX_TRUSTED_SECCOM_SECUREPAYLOAD_H

#include "bus/event/OrvEvent.h"
#include "files/crypto/CryptoLib.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::communication
{
class IEventSerializer;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::cryptolib
{

/**
 * The plain payload of a secure envelope, before encryption and after decryption: session
 * id (int64), isRequest (1 byte), endOfSession (1 byte), token length n (int32), the token
 * the peer must key its answer's HMAC with (n bytes), then the inner event as on the bus
 * (id, fields). Integers little-endian. Pure coding: no keys, no sessions, no bus.
 */
struct SecurePayload
{
    static constexpr std::size_t HEADER_SIZE = 14;
    /// The payload byte that says whether the receiver ends the session.
    static constexpr std::size_t END_OF_SESSION_OFFSET = 9;
    static constexpr std::size_t MIN_SIZE = 16;

    int64_t m_SessionId = 0;
    bool m_IsRequest = false;
    bool m_EndOfSession = false;
    ByteVector m_Token;
    /// The inner event's bus form.
    ByteVector m_InnerEvent;

    /// The payload bytes; the token is padded with zeros or cut to tokenLength.
    ByteVector build(uint16_t tokenLength) const;

    /// Reads payload bytes as a peer of ours writes them: false, with the reason, for bytes
    /// too short, flags other than 0 and 1, a token length below 1, or no inner event after
    /// the token. Never reads past the bytes.
    static bool parse(const ByteVector& bytes, SecurePayload& payload, std::string& reason);
};

/// The bus form (id, fields) of an event, however long it is.
ByteVector busFormOf(orv::communication::OrvEventSerializer& serializer,
                     const orv::communication::event::OrvEvent& event);

/// The inner event of a payload, built by deserializer; null when its bytes cannot be read
/// or it carries another id than its envelope.
orv::communication::event::OrvEventPtr decodeInnerEvent(const ByteVector& busForm,
                                                        orv::communication::IEventSerializer& deserializer,
                                                        uint32_t envelopeId);

} // namespace orv::velmora::cryptolib

#endif
