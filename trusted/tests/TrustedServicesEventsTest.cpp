/*
 * Pins down the bus form of the trusted-services events: their ids, field order, field types and
 * serial numbers. Events are turned into a flat list of 32-bit ints and back, so an expected frame
 * can be written as a literal. Serial numbers come from one static generator shared by the event
 * classes, so a test sets the next number before it constructs an event whose number it checks.
 * One table of cases drives writing, reading back and cloning; the other tests cover the supported
 * ids, refused input, type conversion and the wrap of the numbers.
 */
#include "trusted/events/TrustedServicesEvents.h"

#include "bus/OrvEventSerializer.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "trusted/events/SerialNumberGenerator.h"
#include "trusted/events/Serializer.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::trustedservices::events;
using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

namespace
{
using Wire = std::vector<int32_t>;

// The bus form of an event as its sequence of RpcBuffer ints.
Wire wireOf(const OrvEvent& event)
{
    RpcBuffer buffer;
    orv::communication::OrvEventSerializer().serialize(buffer, event);
    // Each field, even a single byte, is stored as a four-byte int, so a remainder would mean that
    // the loop below cannot read the frame as whole ints.
    EXPECT_EQ(0u, buffer.getSize() % 4);
    Wire ints;
    buffer.setPos(0);
    while (buffer.getRemainingReadSize() > 0)
    {
        ints.push_back(buffer.getInt());
    }
    return ints;
}

// Expects the id as the first int, since the serializer picks the class by it. The result is empty
// for an id outside the family, and a frame that is too short throws.
OrvEventPtr readBack(const Wire& wire)
{
    RpcBuffer buffer;
    for (int32_t value : wire)
    {
        buffer.storeInt(value);
    }
    buffer.setPos(0);
    Serializer serializer;
    return serializer.deserialize(buffer);
}

// One row of the table. It holds a function instead of a finished event because constructing an
// event draws a serial number, so each event is built only when its case runs.
struct EventCase
{
    std::string m_Name;
    uint32_t m_Id;
    // Builds the event with payload and serial number 0x1234.
    std::function<OrvEventPtr()> m_Make;
    Wire m_Fields; // after the id, the serial number last
};

template <class E, class... Args> std::function<OrvEventPtr()> maker(Args... args)
{
    // Captures by value, as the function outlives this call and its arguments. The number is set
    // right before the construction, so earlier cases cannot shift it.
    return [=]
    {
        SerialNumberGenerator::setNextSerialNumber(0x1234);
        return OrvEventPtr(new E(args...));
    };
}

// 0xFF and 0x80 have the top bit set, so a sign extension on the way to int would show as -1 and
// -128 in place of 255 and 128.
const Bytes DATA{0x01, 0xFF, 0x80};
// A byte vector travels as its length followed by one int per byte.
const Wire DATA_WIRE{3, 0x01, 0xFF, 0x80};

Wire concat(Wire a, const Wire& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<EventCase> eventCases()
{
    const Wire serial{0x1234};
    // The tail shared by the events that carry just a byte vector. An OCRNRequest is thus six
    // ints: 0x07050002, 3, 0x01, 0xFF, 0x80, 0x1234.
    const Wire dataSerial = concat(DATA_WIRE, serial);
    return {
        {"OCRNRequest", 0x07050002, maker<OCRNRequest>(DATA), dataSerial},
        {"OCRNResponse", 0x07050003, maker<OCRNResponse>(DATA), dataSerial},
        {"VINRequest", 0x07050004, maker<VINRequest>(), serial},
        {"VINResponse", 0x07050005, maker<VINResponse>(DATA), dataSerial},
        {"FPRKRequest", 0x07050006, maker<FPRKRequest>(), serial},
        {"FPRKResponse", 0x07050007, maker<FPRKResponse>(DATA), dataSerial},
        {"MLPRKRequest", 0x07050008, maker<MLPRKRequest>(), serial},
        {"MLPRKResponse", 0x07050009, maker<MLPRKResponse>(DATA), dataSerial},
        {"OSPRKRequest", 0x0705000a, maker<OSPRKRequest>(), serial},
        {"OSPRKResponse", 0x0705000b, maker<OSPRKResponse>(DATA), dataSerial},
        {"SecMemEncRequest", 0x0705000c, maker<SecMemEncRequest>(DATA, 0xDEADBEEFu),
         concat(DATA_WIRE, {int32_t(0xDEADBEEF), 0x1234})},
        {"SecMemEncResponse", 0x0705000d, maker<SecMemEncResponse>(DATA, 7u), concat(DATA_WIRE, {7, 0x1234})},
        {"SecMemDecRequest", 0x0705000e, maker<SecMemDecRequest>(DATA, 9u, uint8_t(0xAB)),
         concat(DATA_WIRE, {9, 0xAB, 0x1234})},
        {"SecMemDecResponse", 0x0705000f, maker<SecMemDecResponse>(DATA, 8u), concat(DATA_WIRE, {8, 0x1234})},
        {"ECUStateRequest", 0x07050010, maker<ECUStateRequest>(), serial},
        {"ECUStateResponse", 0x07050011, maker<ECUStateResponse>(true), {1, 0x1234}},
        {"TIRMORequest", 0x07050012, maker<TIRMORequest>(), serial},
        {"TIRMOResponse", 0x07050013, maker<TIRMOResponse>(DATA), dataSerial},
        {"RemoteAccessRequest", 0x07050014, maker<RemoteAccessRequest>(), serial},
        {"RemoteAccessResponse", 0x07050015, maker<RemoteAccessResponse>(false), {0, 0x1234}},
        {"BPRKRequest", 0x07050016, maker<BPRKRequest>(), serial},
        {"BPRKResponse", 0x07050017, maker<BPRKResponse>(DATA), dataSerial},
    };
}
} // namespace

TEST(TrustedServicesEventsTest, EveryClassHasItsIdFieldOrderAndRoundTrip)
{
    const std::vector<EventCase> cases = eventCases();
    // The ids run without a gap from 0x07050002 to 0x07050017, which makes 22; a row lost from the
    // table stops the test here.
    ASSERT_EQ(22u, cases.size());
    for (const EventCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const OrvEventPtr event = c.m_Make();
        EXPECT_EQ(c.m_Id, event->getEventId());
        const Wire wire = concat({static_cast<int32_t>(c.m_Id)}, c.m_Fields);
        EXPECT_EQ(wire, wireOf(*event));

        // A received event keeps the transmitted number, whatever its construction drew.
        SerialNumberGenerator::setNextSerialNumber(0x5555);
        const OrvEventPtr received = readBack(wire);
        ASSERT_TRUE(received);
        // typeid on the dereferenced pointers compares the dynamic classes, so a sibling class
        // with the same fields would not pass.
        EXPECT_EQ(typeid(*event), typeid(*received));
        EXPECT_EQ(wire, wireOf(*received));

        // A clone equals its source, draws one number and keeps the source's.
        SerialNumberGenerator::setNextSerialNumber(0x7000);
        const OrvEventPtr copy = event->clone();
        EXPECT_EQ(typeid(*event), typeid(*copy));
        EXPECT_EQ(wire, wireOf(*copy));
        // The clone's construction took 0x7000, which leaves 0x7001 as the next number, although
        // the clone itself shows 0x1234.
        EXPECT_EQ(0x7001u, SerialNumberGenerator::nextSerialNumber());
    }
}

TEST(TrustedServicesEventsTest, SupportedEventsListTheFamilyInRegistrationOrder)
{
    // The vectors are compared element by element, so the order counts, and it is not numeric:
    // 0x07050010 comes before 0x07050008, and 0x0705000e before 0x0705000c.
    const std::vector<uint32_t> expected{
        0x07050002, 0x07050003, 0x07050004, 0x07050005, 0x07050010, 0x07050011, 0x07050008, 0x07050009,
        0x07050006, 0x07050007, 0x0705000a, 0x0705000b, 0x0705000e, 0x0705000f, 0x0705000c, 0x0705000d,
        0x07050012, 0x07050013, 0x07050014, 0x07050015, 0x07050016, 0x07050017};
    EXPECT_EQ(expected, Serializer::SUPPORTED_EVENTS);
    for (uint32_t id : expected)
    {
        const OrvEventPtr event = Serializer::create(id);
        ASSERT_TRUE(event) << std::hex << id;
        EXPECT_EQ(id, event->getEventId());
    }
}

TEST(TrustedServicesEventsTest, SerializerBuildsOnlyTheFamily)
{
    // The neighbours just below and just above the family's range, an id from elsewhere, and zero.
    for (uint32_t id : {0x07050001u, 0x07050018u, 0x08100005u, 0u})
    {
        RpcBuffer buffer;
        buffer.storeInt(static_cast<int32_t>(id));
        // Would do as a serial number, so the refusal is due to the id and not to a short buffer.
        // The position of 4 checked below shows that this int was left unread.
        buffer.storeInt(1);
        buffer.setPos(0);
        Serializer serializer;
        EXPECT_FALSE(serializer.deserialize(buffer)) << std::hex << id;
        EXPECT_EQ(4u, buffer.getPos()) << "the id is consumed";
    }
    // A truncated field list is refused by the buffer's bounds check.
    EXPECT_THROW(readBack({0x07050017, 160, 1, 2}), orv::common::errors::InvalidArgumentException);
    // An event without payload still needs its serial number, so the id alone is too short as
    // well.
    EXPECT_THROW(readBack({0x07050016}), orv::common::errors::InvalidArgumentException);
}

TEST(TrustedServicesEventsTest, FieldsReadBackAsTheirTypes)
{
    // A 160-byte root key takes 644 bytes after the id.
    const Bytes key(160, 0x5A);
    SerialNumberGenerator::setNextSerialNumber(1);
    const Wire keyWire = wireOf(BPRKResponse(key));
    // Id, length, 160 key bytes at one int each, and serial number: 163 ints. Length and key alone
    // are 161 ints, which gives the 644 bytes.
    EXPECT_EQ(1u + 1u + 160u + 1u, keyWire.size());
    // Swaps the last int, the serial number 1, for 7, so the check below proves that the number is
    // taken from the frame.
    const OrvEventPtr keyEvent = readBack(concat(Wire(keyWire.begin(), keyWire.end() - 1), {7}));
    const auto* pResponse = dynamic_cast<const BPRKResponse*>(keyEvent.get());
    ASSERT_NE(nullptr, pResponse);
    EXPECT_EQ(key, pResponse->getKey());
    EXPECT_EQ(7, pResponse->getSerialNumber());

    // Any non-zero int is a true state; a byte keeps the low 8 bits of its int.
    const OrvEventPtr state = readBack({0x07050011, 5, 3});
    EXPECT_TRUE(dynamic_cast<const ECUStateResponse&>(*state).getState());
    // After the id come an empty vector, 1, the flag and the serial number 4. The flag 0x1FF loses
    // its ninth bit and reads as 0xFF.
    const OrvEventPtr dec = readBack({0x0705000e, 0, 1, 0x1FF, 4});
    EXPECT_EQ(0xFF, dynamic_cast<const SecMemDecRequest&>(*dec).getFlag());

    SerialNumberGenerator::setNextSerialNumber(1);
    // The 0 is the length of the empty vector and the 1 after it is the serial number.
    EXPECT_EQ((Wire{0x07050003, 0, 1}), wireOf(OCRNResponse())) << "an empty vector is the single int 0";
}

TEST(TrustedServicesEventsTest, SerialNumbersAreConsecutiveAndWrap)
{
    // Starts two steps before the wrap: the three events below, though of different classes, draw
    // 0xFFFFFFFE, 0xFFFFFFFF and 0 in the order of their declaration.
    SerialNumberGenerator::setNextSerialNumber(0xFFFFFFFEu);
    const BPRKRequest first;
    const FPRKRequest second;
    const VINRequest third;
    // Compared as signed values, so the first two numbers appear as -2 and -1.
    EXPECT_EQ(int32_t(0xFFFFFFFE), first.getSerialNumber());
    EXPECT_EQ(int32_t(0xFFFFFFFF), second.getSerialNumber());
    EXPECT_EQ(0, third.getSerialNumber());

    // The next event after a clone carries a number two above the cloned one.
    const OrvEventPtr copy = third.clone();
    EXPECT_EQ(0, dynamic_cast<const VINRequest&>(*copy).getSerialNumber());
    // The clone drew 1 but kept the 0 of its source, so this event gets 2.
    EXPECT_EQ(2, BPRKRequest().getSerialNumber());
}
