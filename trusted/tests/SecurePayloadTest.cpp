/*
 * Exercises the byte layout of the payload that travels encrypted in an envelope, once in each
 * direction. The first test builds a payload, parses it back and decodes its inner event under the
 * right and the wrong id. The second starts from a valid payload, damages one place per case and
 * expects parse to refuse the result and give a reason. Both take their inner event from the same
 * helper, so the bytes after the token are a real serialized request.
 */
#include "trusted/seccom/SecurePayload.h"

#include "bus/OrvEventSerializer.h"
#include "trusted/events/Serializer.h"
#include "trusted/events/TrustedServicesEvents.h"

#include <gtest/gtest.h>
#include <string>

using orv::velmora::cryptolib::ByteVector;
using orv::velmora::cryptolib::SecurePayload;
namespace cryptolib = orv::velmora::cryptolib;
namespace events = orv::velmora::system::trustedservices::events;

namespace
{

ByteVector innerEvent()
{
    orv::communication::OrvEventSerializer serializer;
    const events::BPRKRequest request;
    return cryptolib::busFormOf(serializer, request);
}

TEST(SecurePayloadTest, BuiltPayloadReadsBackWithItsTokenAndInnerEvent)
{
    SecurePayload sent;
    // Negative and with eight different bytes, so a lost sign or a swapped byte order shows up in
    // the comparison.
    sent.m_SessionId = -0x0102030405060708;
    sent.m_IsRequest = false;
    sent.m_EndOfSession = true;
    sent.m_Token = {1, 2, 3};
    sent.m_InnerEvent = innerEvent();
    const ByteVector bytes = sent.build(5); // the token is padded to its length
    EXPECT_EQ(SecurePayload::HEADER_SIZE + 5 + sent.m_InnerEvent.size(), bytes.size());
    EXPECT_EQ(1, bytes[SecurePayload::END_OF_SESSION_OFFSET]);

    SecurePayload read;
    std::string reason;
    ASSERT_TRUE(SecurePayload::parse(bytes, read, reason)) << reason;
    EXPECT_EQ(sent.m_SessionId, read.m_SessionId);
    EXPECT_FALSE(read.m_IsRequest);
    EXPECT_TRUE(read.m_EndOfSession);
    // The zero padding added by build stays in the parsed token: three bytes built to length 5
    // come back as five.
    EXPECT_EQ((ByteVector{1, 2, 3, 0, 0}), read.m_Token);
    EXPECT_EQ(sent.m_InnerEvent, read.m_InnerEvent);

    events::Serializer deserializer;
    const auto inner = cryptolib::decodeInnerEvent(read.m_InnerEvent, deserializer, events::BPRK_REQUEST);
    ASSERT_TRUE(inner);
    EXPECT_EQ(events::BPRK_REQUEST, inner->getEventId());
    EXPECT_FALSE(cryptolib::decodeInnerEvent(read.m_InnerEvent, deserializer, events::BPRK_RESPONSE))
        << "an inner event under another envelope id";
    EXPECT_FALSE(cryptolib::decodeInnerEvent(ByteVector{1, 2}, deserializer, events::BPRK_REQUEST));
}

TEST(SecurePayloadTest, BytesNoPeerWritesAreRefused)
{
    SecurePayload good;
    good.m_Token = {7};
    good.m_InnerEvent = innerEvent();
    const ByteVector valid = good.build(1);
    struct Case
    {
        const char* m_What;
        // Offsets follow the header: session id in bytes 0 to 7, isRequest 8, endOfSession 9,
        // token length 10 to 13 with the lowest byte first.
        std::size_t m_Offset; // byte changed, or the size cut to
        int m_Value;          // -1: cut
    };
    // The valid token length is 1, stored as 01 00 00 00. Writing 0x7f at offset 11 makes it
    // 0x7f01, or 32513, far beyond the payload; 0x80 at offset 13 sets the sign bit.
    const Case cases[] = {
        {"too short", SecurePayload::MIN_SIZE - 1, -1},
        {"isRequest 2", 8, 2},
        {"endOfSession 2", 9, 2},
        {"token length 0", 10, 0},
        {"token length negative", 13, 0x80},
        {"token covers everything", 11, 0x7f},
        {"nothing after the token", SecurePayload::HEADER_SIZE + 1, -1},
    };
    for (const Case& c : cases)
    {
        ByteVector bytes = valid;
        if (c.m_Value < 0)
        {
            bytes.resize(c.m_Offset);
        }
        else
        {
            bytes[c.m_Offset] = static_cast<uint8_t>(c.m_Value);
        }
        SecurePayload read;
        std::string reason;
        EXPECT_FALSE(SecurePayload::parse(bytes, read, reason)) << c.m_What;
        EXPECT_FALSE(reason.empty()) << c.m_What;
    }
}

} // namespace
