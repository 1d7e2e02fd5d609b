/*
 * Pins the byte form of the field types that event templates can carry. Each coding case is
 * written and compared with its expected bytes, then read into an empty event of the same type,
 * which must write the same bytes again. Further tests feed handmade bytes to the reader, to show
 * what it converts, creates or refuses, and check that cloning copies fields but shares what smart
 * pointers point to.
 */
#include "bus/event/OrvTemplateEvent.h"

#include "bus/OrvEventSerializer.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/types/utf8/Utf8String.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::communication::event;
using orv::common::ipc::RpcBuffer;
using orv::common::types::SmartPtr;
using orv::common::types::utf8::Utf8String;
using Bytes = std::vector<unsigned char>;

namespace
{
enum class UpdateResult
{
    OK = 0,
    FAILED = 3
};

Bytes serialized(const OrvEvent& event)
{
    // The bytes are copied into the result because the buffer ends with this function.
    RpcBuffer buffer;
    orv::communication::OrvEventSerializer serializer;
    serializer.serialize(buffer, event);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.getData());
    return Bytes(data, data + buffer.getSize());
}

// Hides the event's concrete type behind two functions, so that cases with different field types
// fit into one table. m_Make gives the filled event, m_MakeEmpty one of the same type with default
// fields.
struct CodingCase
{
    std::string m_Name;
    std::function<OrvEventPtr()> m_Make;
    std::function<OrvEventPtr()> m_MakeEmpty;
    Bytes m_Wire;
};

template <class E> CodingCase codingCase(const std::string& name, const E& event, const Bytes& fields)
{
    // The event id 0x08100005 in little-endian order, which precedes the fields. The literal is
    // repeated in the lambda below and must stay equal to ID, which is declared further down.
    Bytes wire{0x05, 0x00, 0x10, 0x08};
    wire.insert(wire.end(), fields.begin(), fields.end());
    return CodingCase{name, [event] { return event.clone(); }, [] { return OrvEventPtr(new E(0x08100005)); },
                      wire};
}

SmartPtr<Bytes> sharedBytes(const Bytes& bytes)
{
    return SmartPtr<Bytes>(new Bytes(bytes));
}

const uint32_t ID = 0x08100005;
} // namespace

TEST(OrvTemplateEventTest, FieldCodingsHaveTheirWireForm)
{
    // Integers, bool, enumerations, signed char and unsigned char take four bytes, while plain
    // char takes one: the nine fields make 8 * 4 + 1 = 33 bytes. Strings carry their length and no
    // terminator, so "ab\0c" is cut to length 2. A smart pointer starts with one presence byte: a
    // null one is just 0, one to an empty vector is 1 followed by count 0. The int 7 behind these
    // two shows that no padding follows.
    const std::vector<CodingCase> cases = {
        codingCase("two ints", OrvTemplateEvent2<int, int>(ID, 1, 2), {1, 0, 0, 0, 2, 0, 0, 0}),
        codingCase("unsigned int", OrvTemplateEvent1<unsigned int>(ID, 0xFFFFFFFEu),
                   {0xFE, 0xFF, 0xFF, 0xFF}),
        codingCase("bool", OrvTemplateEvent2<bool, bool>(ID, true, false), {1, 0, 0, 0, 0, 0, 0, 0}),
        codingCase("short sign-extended", OrvTemplateEvent1<short>(ID, -2), {0xFE, 0xFF, 0xFF, 0xFF}),
        codingCase("unsigned short zero-extended", OrvTemplateEvent1<unsigned short>(ID, 0xFFFF),
                   {0xFF, 0xFF, 0, 0}),
        codingCase("signed char sign-extended", OrvTemplateEvent1<signed char>(ID, -1),
                   {0xFF, 0xFF, 0xFF, 0xFF}),
        codingCase("unsigned char zero-extended", OrvTemplateEvent1<unsigned char>(ID, 0xFF),
                   {0xFF, 0, 0, 0}),
        codingCase("enumeration", OrvTemplateEvent1<UpdateResult>(ID, UpdateResult::FAILED), {3, 0, 0, 0}),
        codingCase("long long", OrvTemplateEvent1<long long>(ID, -2),
                   {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        codingCase("double", OrvTemplateEvent1<double>(ID, 1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
        codingCase("string up to its first zero", OrvTemplateEvent1<std::string>(ID, std::string("ab\0c", 4)),
                   {2, 0, 0, 0, 'a', 'b'}),
        codingCase("Utf8String", OrvTemplateEvent1<Utf8String>(ID, Utf8String("\xc3\xa4")),
                   {2, 0, 0, 0, 0xC3, 0xA4}),
        codingCase("byte vector, four bytes a byte", OrvTemplateEvent1<Bytes>(ID, Bytes{0xAA, 0xBB}),
                   {2, 0, 0, 0, 0xAA, 0, 0, 0, 0xBB, 0, 0, 0}),
        codingCase("empty shared byte vector",
                   OrvTemplateEvent2<SmartPtr<Bytes>, int>(ID, SmartPtr<Bytes>(), 7), {0, 7, 0, 0, 0}),
        codingCase("shared empty byte vector",
                   OrvTemplateEvent2<SmartPtr<Bytes>, int>(ID, sharedBytes(Bytes()), 7),
                   {1, 0, 0, 0, 0, 7, 0, 0, 0}),
        codingCase("empty vector", OrvTemplateEvent1<std::vector<unsigned int>>(ID), {0, 0, 0, 0}),
        codingCase("vector of strings", OrvTemplateEvent1<std::vector<std::string>>(ID, {"a", ""}),
                   {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0}),
        codingCase("shared int", OrvTemplateEvent1<SmartPtr<int>>(ID, SmartPtr<int>(new int(5))),
                   {1, 5, 0, 0, 0}),
        codingCase("bare event", OrvTemplateEvent1<std::string>(ID, ""), {0, 0, 0, 0}),
        codingCase(
            "nine fields",
            OrvTemplateEvent9<int, int, int, int, int, int, int, int, char>(ID, 1, 2, 3, 4, 5, 6, 7, 8, 'x'),
            {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,  5,
             0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 'x'}),
    };
    for (const CodingCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Wire, serialized(*c.m_Make()));

        // Reading the wire form back gives an event that writes the same bytes.
        Bytes wire = c.m_Wire;
        RpcBuffer buffer;
        buffer.init(wire.data(), static_cast<uint32_t>(wire.size()));
        // The id is read separately because the event's read operator takes only the fields.
        EXPECT_EQ(ID, static_cast<uint32_t>(buffer.getInt()));
        OrvEventPtr read = c.m_MakeEmpty();
        buffer >> *read;
        // Nothing may be left over, which shows that reading consumed exactly what writing
        // produced.
        EXPECT_EQ(0u, buffer.getRemainingReadSize());
        EXPECT_EQ(c.m_Wire, serialized(*read));
    }
}

TEST(OrvTemplateEventTest, ReadingWidensNarrowsAndCreates)
{
    // Only fields, no event id. The second value is 0x01FF, or 511, of which unsigned char keeps
    // the low byte 0xFF. The last one is a presence byte, then count 1, then the single byte
    // widened to four.
    Bytes wire = {7,    0,    0, 0,    // bool: any non-zero value is true
                  0xFF, 0x01, 0, 0,    // unsigned char: narrowed
                  2,    9,    0, 0, 0, // shared int: any non-zero presence char reads an object
                  0,                   // shared int: empty
                  1,    1,    0, 0, 0, 0x2A, 0, 0, 0}; // shared byte vector holding 0x2A
    RpcBuffer buffer;
    buffer.init(wire.data(), static_cast<uint32_t>(wire.size()));
    // The fourth field starts with an object, so the test sees that a presence byte of 0 clears an
    // existing pointer.
    OrvTemplateEvent5<bool, unsigned char, SmartPtr<int>, SmartPtr<int>, SmartPtr<Bytes>> event(
        ID, false, 0, SmartPtr<int>(), SmartPtr<int>(new int(1)), SmartPtr<Bytes>());
    buffer >> event;
    EXPECT_TRUE(event.getData1());
    EXPECT_EQ(0xFF, event.getData2());
    // Has to be an assertion: the next line dereferences the pointer.
    ASSERT_FALSE(event.getData3().isNull());
    EXPECT_EQ(9, *event.getData3());
    EXPECT_TRUE(event.getData4().isNull());
    ASSERT_FALSE(event.getData5().isNull());
    EXPECT_EQ(Bytes{0x2A}, *event.getData5());
}

TEST(OrvTemplateEventTest, CountsBeyondTheBytesLeftAreRefused)
{
    struct Case
    {
        const char* m_Name;
        Bytes m_Wire;
    };
    // Three elements of four bytes need 12 bytes, but only 8 follow the first count. The other two
    // counts, 0x7FFFFFFF and -1, have no bytes behind them and must end in the same exception, not
    // in a failed allocation.
    const Case cases[] = {
        {"byte vector claims more bytes than follow", {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"huge byte vector count", {0xFF, 0xFF, 0xFF, 0x7F}},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Bytes wire = c.m_Wire;
        RpcBuffer buffer;
        buffer.init(wire.data(), static_cast<uint32_t>(wire.size()));
        OrvTemplateEvent1<Bytes> bytes(ID);
        EXPECT_THROW(buffer >> bytes, orv::common::errors::InvalidArgumentException);
        // Rewinds to the count for the second type. A string needs at least its four-byte length,
        // so three of them do not fit into 8 bytes either.
        buffer.setPos(0);
        OrvTemplateEvent1<std::vector<std::string>> texts(ID);
        EXPECT_THROW(buffer >> texts, orv::common::errors::InvalidArgumentException);
    }
}

TEST(OrvTemplateEventTest, CloneCopiesFieldsAndSharesPointees)
{
    OrvTemplateEvent12<int, int, int, int, int, int, int, int, int, int, std::string, SmartPtr<Bytes>> event(
        ID, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "eleven", sharedBytes({1, 2}));
    OrvEventPtr clone = event.clone();
    // The cast succeeds only if clone() keeps the concrete template type, not just the base class.
    auto* pCopy = dynamic_cast<decltype(event)*>(clone.get());
    ASSERT_NE(nullptr, pCopy);
    EXPECT_EQ(ID, pCopy->getEventId());
    EXPECT_EQ(10, pCopy->getData10());
    EXPECT_EQ("eleven", pCopy->getData11());
    EXPECT_EQ(event.getData12().get(), pCopy->getData12().get());
    // The two owners are the original and the clone; the temporary pointer passed to the
    // constructor is gone by now.
    EXPECT_EQ(2, event.getData12().getCount());

    OrvEvent bare(0x42);
    EXPECT_EQ(0x42u, bare.clone()->getEventId());
}
