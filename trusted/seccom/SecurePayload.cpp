/*
 * Converts secure payloads and events between objects and bytes. On the way out, busFormOf() turns
 * an event into bytes that can serve as the inner event, and build() puts header and token in
 * front. On the way in, parse() checks and splits the bytes, and decodeInnerEvent() turns the
 * inner part back into an event. The functions share no state.
 */
#include "trusted/seccom/SecurePayload.h"

#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <exception>

namespace orv::velmora::cryptolib
{

using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEventPtr;

namespace
{
constexpr uint32_t BUFFER_STEP = 256;
}

ByteVector SecurePayload::build(uint16_t tokenLength) const
{
    ByteVector token(m_Token);
    token.resize(tokenLength, 0);
    // Sized for the exact layout: a 20-byte token and a 30-byte inner event give 14 + 20 + 30 = 64
    // bytes.
    ByteVector bytes(HEADER_SIZE + tokenLength + m_InnerEvent.size(), 0);
    RpcBuffer buffer;
    buffer.init(static_cast<void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    buffer.storeInt64(m_SessionId);
    buffer.storeChar(m_IsRequest ? 1 : 0);
    buffer.storeChar(m_EndOfSession ? 1 : 0);
    buffer.storeInt(tokenLength);
    buffer.storeBlob(token.data(), tokenLength);
    buffer.storeBlob(m_InnerEvent.data(), static_cast<uint32_t>(m_InnerEvent.size()));
    bytes.resize(buffer.getSize());
    return bytes;
}

bool SecurePayload::parse(const ByteVector& bytes, SecurePayload& payload, std::string& reason)
{
    // 16 is the 14-byte header plus at least one token byte and one inner byte, so the header
    // reads below stay inside the data.
    if (bytes.size() < MIN_SIZE)
    {
        reason = "payload of event is too short";
        return false;
    }
    RpcBuffer header;
    header.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    const int64_t sessionId = header.getInt64();
    const uint8_t isRequest = static_cast<uint8_t>(header.getChar());
    const uint8_t endOfSession = static_cast<uint8_t>(header.getChar());
    const int32_t tokenLength = header.getInt();
    const uint64_t innerStart = HEADER_SIZE + static_cast<uint64_t>(tokenLength);
    // The test for a length below 1 is essential: -1 widened to 64 bits wraps innerStart to 13,
    // which would pass the bounds test. With 16 bytes, a token length of 1 leaves one inner byte,
    // while 2 is refused.
    if (isRequest > 1 || endOfSession > 1 || tokenLength < 1 || innerStart >= bytes.size())
    {
        reason = "malformed payload header";
        return false;
    }
    // The output is written only after every check has passed, so a refused payload leaves it
    // unchanged.
    payload.m_SessionId = sessionId;
    payload.m_IsRequest = isRequest == 1;
    payload.m_EndOfSession = endOfSession == 1;
    payload.m_Token.assign(bytes.begin() + HEADER_SIZE,
                           bytes.begin() + static_cast<std::ptrdiff_t>(innerStart));
    payload.m_InnerEvent.assign(bytes.begin() + static_cast<std::ptrdiff_t>(innerStart), bytes.end());
    return true;
}

ByteVector busFormOf(orv::communication::OrvEventSerializer& serializer,
                     const orv::communication::event::OrvEvent& event)
{
    // Each attempt serialises from the start into a fresh, larger buffer. A 600-byte event
    // overflows 256 and 512, fits 768, and is then trimmed to 600.
    for (uint32_t attempt = 1;; ++attempt)
    {
        ByteVector storage(BUFFER_STEP * attempt, 0);
        RpcBuffer buffer;
        buffer.init(static_cast<void*>(storage.data()), static_cast<uint32_t>(storage.size()));
        serializer.serialize(buffer, event);
        if (!buffer.isOverflowed())
        {
            storage.resize(buffer.getSize());
            return storage;
        }
    }
}

OrvEventPtr decodeInnerEvent(const ByteVector& busForm, orv::communication::IEventSerializer& deserializer,
                             uint32_t envelopeId)
{
    OrvEventPtr inner;
    try
    {
        RpcBuffer buffer;
        buffer.init(static_cast<const void*>(busForm.data()), static_cast<uint32_t>(busForm.size()));
        inner = deserializer.deserialize(buffer);
    }
    catch (const std::exception&)
    {
        inner.reset();
    }
    // An event that decodes properly is still dropped if its id differs from the envelope's, so
    // callers need to test only for null.
    if (inner && inner->getEventId() != envelopeId)
    {
        inner.reset();
    }
    return inner;
}

} // namespace orv::velmora::cryptolib
