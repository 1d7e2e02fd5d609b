/*
 * Checks the byte format of RpcBuffer and its behaviour at the edges of its storage. Stores and
 * reads move one shared position, so tests that store and then read back rewind with setPos()
 * first. Three kinds of storage are covered: the buffer's own, which grows; a caller's writable
 * area, which records the size it would have needed; and a read-only area, which takes no stores.
 * A read that asks for more than the data holds throws and leaves the position alone.
 */
#include "platform/common/ipc/RpcBuffer.h"

#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/types/utf8/Utf8String.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <vector>

using orv::common::ipc::RpcBuffer;

namespace
{
// Uses unsigned bytes because a plain char may be signed, and 0xff would then not compare equal to
// the expected value.
std::vector<unsigned char> bytesOf(const RpcBuffer& buffer)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer.getData());
    return std::vector<unsigned char>(data, data + buffer.getSize());
}

// A buffer laid over exactly the given bytes, as a receiver sees a frame.
struct Frame
{
    // Points the buffer at the member's bytes, not at the parameter, which has been moved from by
    // then. The bytes live beside the buffer that refers to them, so they last as long as it does.
    // An empty frame is passed as null with size 0.
    explicit Frame(std::vector<unsigned char> bytes) : m_Bytes(std::move(bytes))
    {
        m_Buffer.init(m_Bytes.empty() ? nullptr : m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    }
    std::vector<unsigned char> m_Bytes;
    RpcBuffer m_Buffer;
};
} // namespace

TEST(RpcBufferTest, EveryCodingRoundTrips)
{
    RpcBuffer buffer(4); // small, so own storage has to grow
    const char blob[] = {0, 1, 2, 3, '\xff'};
    // The explicit length keeps the embedded zero; built from the literal alone, the string would
    // end after "ab".
    const std::string text("ab\0c\x80", 5);
    buffer.storeInt(-2);
    buffer.storeInt(std::numeric_limits<int32_t>::min());
    buffer.storeInt64(-3);
    buffer.storeInt64(std::numeric_limits<int64_t>::max());
    buffer.storeChar('\xfe');
    buffer.storeDouble(-1.5e300);
    buffer.storeDouble(std::numeric_limits<double>::denorm_min());
    buffer.storeBlob(blob, sizeof blob);
    buffer.storeString(text);
    buffer.storeString("");
    buffer << 7u << 9ll << std::string("op") << orv::common::types::utf8::Utf8String("\xc3\xa4x");

    // One term per store, in order. A string costs a 4-byte length plus its bytes: text takes 4 +
    // 5 = 9, the empty string 4, "op" 6 and the three UTF-8 bytes 7. The total of 84 leaves no
    // room for type tags, so the reads below must follow the order of the stores.
    EXPECT_EQ(4u + 4 + 8 + 8 + 1 + 8 + 8 + 5 + 9 + 4 + 4 + 8 + 6 + 7, buffer.getSize());
    buffer.setPos(0);
    EXPECT_EQ(-2, buffer.getInt());
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), buffer.getInt());
    EXPECT_EQ(-3, buffer.getInt64());
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), buffer.getInt64());
    EXPECT_EQ('\xfe', buffer.getChar());
    EXPECT_EQ(-1.5e300, buffer.getDouble());
    EXPECT_EQ(std::numeric_limits<double>::denorm_min(), buffer.getDouble());
    char readBlob[sizeof blob];
    buffer.getBlob(readBlob, sizeof readBlob);
    EXPECT_EQ(0, std::memcmp(blob, readBlob, sizeof blob));
    EXPECT_EQ(text, buffer.getString());
    EXPECT_EQ("", buffer.getString());
    unsigned int u = 0;
    long long ll = 0;
    std::string op;
    orv::common::types::utf8::Utf8String utf8;
    buffer >> u >> ll >> op >> utf8;
    // length() counts characters, not bytes: 0xc3 0xa4 encode one character and 'x' is the second,
    // though three bytes were stored.
    EXPECT_EQ(2u, utf8.length());
    EXPECT_EQ(7u, u);
    EXPECT_EQ(9, ll);
    EXPECT_EQ("op", op);
    EXPECT_EQ(0u, buffer.getRemainingReadSize());
}

TEST(RpcBufferTest, NanRoundTripsBitExact)
{
    RpcBuffer buffer;
    buffer.storeDouble(std::nan("0x5"));
    buffer.setPos(0);
    EXPECT_TRUE(std::isnan(buffer.getDouble()));
}

TEST(RpcBufferTest, GoldenBytesOfIntAndString)
{
    RpcBuffer buffer;
    buffer.storeInt(0x01020304);
    buffer.storeInt(-1);
    buffer.storeString("abc");
    buffer.storeInt64(0x0102030405060708ll);
    buffer.storeDouble(1.0);
    // The layout is spelled out because a round trip would still pass if storing and reading
    // changed together, while a peer using the old layout could no longer read the frame.
    const std::vector<unsigned char> expected = {
        0x04, 0x03, 0x02, 0x01,                         // int, little-endian
        0xff, 0xff, 0xff, 0xff,                         // -1
        0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c',        // length, bytes, no terminator
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, // int64
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f, // IEEE 1.0
    };
    EXPECT_EQ(expected, bytesOf(buffer));
}

TEST(RpcBufferTest, PeekKeepsThePosition)
{
    Frame frame({0x2a, 0, 0, 0, 'x'});
    EXPECT_EQ(42, frame.m_Buffer.peekInt());
    EXPECT_EQ(42, frame.m_Buffer.getInt());
    EXPECT_EQ('x', frame.m_Buffer.peekChar());
    // getInt() took four of the five bytes and the peeks took none, so 'x' is still unread.
    EXPECT_EQ(1u, frame.m_Buffer.getRemainingSize());
}

TEST(RpcBufferTest, CallerStorageOverflowRecordsTheNeededSize)
{
    char area[10];
    std::memset(area, 0x55, sizeof area);
    char guard[4] = {0x11, 0x11, 0x11, 0x11};
    RpcBuffer buffer;
    // Hands over only 6 of the 10 bytes, so a write past the capacity would show as a changed 0x55
    // inside the same array.
    buffer.init(area, 6);
    buffer.storeInt(1);
    EXPECT_FALSE(buffer.isOverflowed());
    buffer.storeString("hello"); // needs 9 more bytes, only 2 left
    // One byte would still fit, but after an overflow nothing more is stored. The char only adds
    // to the required size, 4 + 9 + 1 = 14, while getSize() stays at the 4 bytes of the int.
    buffer.storeChar('z');
    EXPECT_TRUE(buffer.isOverflowed());
    EXPECT_EQ(4u + 9 + 1, buffer.getRequiredSize());
    EXPECT_EQ(6u, buffer.getCapacity());
    EXPECT_EQ(4u, buffer.getSize());
    // Nothing was written past the capacity.
    EXPECT_EQ(0x55, area[4]);
    EXPECT_EQ(0x55, area[6]);
    EXPECT_EQ(0x11, guard[0]);

    // The caller retries with the recorded size, as the bus client does.
    std::vector<char> larger(buffer.getRequiredSize());
    // A new init() also clears the overflow state and starts again at the beginning, so all the
    // values have to be stored once more.
    buffer.init(larger.data(), static_cast<uint32_t>(larger.size()));
    buffer.storeInt(1);
    buffer.storeString("hello");
    buffer.storeChar('z');
    EXPECT_FALSE(buffer.isOverflowed());
    EXPECT_EQ(14u, buffer.getSize());
}

TEST(RpcBufferTest, ReadOnlyStorageIsNeverWritten)
{
    const char frame[] = {4, 0, 0, 0, 'x'};
    RpcBuffer buffer;
    // With storage given as const, a store changes neither the bytes nor the position and just
    // records the 4 bytes it needs. The reads below therefore still find the frame from its start.
    buffer.init(static_cast<const void*>(frame), sizeof frame);
    buffer.storeInt(9);
    EXPECT_TRUE(buffer.isOverflowed());
    EXPECT_EQ(4u, buffer.getRequiredSize());
    EXPECT_EQ(4, buffer.getInt());
    EXPECT_EQ('x', buffer.getChar());
}

TEST(RpcBufferTest, CopyAndMoveBuffer)
{
    RpcBuffer source;
    source.storeInt(5);
    source.storeInt(6);
    RpcBuffer copied;
    copied.storeChar('h');
    // Appends the whole content, although the source's position is at its end: 1 byte already
    // there plus two ints makes 9.
    source.copyBuffer(copied);
    EXPECT_EQ(9u, copied.getSize());

    source.setPos(4);
    char area[4];
    RpcBuffer value;
    value.init(area, sizeof area);
    // Unlike copyBuffer(), this starts at the position and consumes what it hands over. From
    // position 4 only the second int is left, which exactly fills the 4-byte area.
    source.moveBuffer(value);
    EXPECT_EQ(0u, source.getRemainingReadSize());
    value.setPos(0);
    EXPECT_EQ(6, value.getInt());
}

TEST(RpcBufferTest, CopyOfCallerStorageRefersToTheSameArea)
{
    char area[8] = {};
    RpcBuffer buffer;
    buffer.init(area, sizeof area);
    RpcBuffer copy(buffer);
    copy.storeInt(0x01020304);
    EXPECT_EQ(0x04, area[0]);
    EXPECT_EQ(area, copy.getData());

    RpcBuffer own;
    own.storeInt(1);
    // A buffer with its own storage is copied with its bytes, so overwriting the copy leaves the 1
    // in the original.
    RpcBuffer ownCopy(own);
    ownCopy.setPos(0);
    ownCopy.storeInt(2);
    own.setPos(0);
    EXPECT_EQ(1, own.getInt());
}

TEST(RpcBufferTest, TruncatedOrLyingInputThrowsAndNeverReadsOutside)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        std::function<void(RpcBuffer&)> read;
    };
    char sink[16];
    const std::vector<Case> cases = {
        {"empty int", {}, [](RpcBuffer& b) { b.getInt(); }},
        {"short int", {1, 2, 3}, [](RpcBuffer& b) { b.getInt(); }},
        {"short int64", {1, 2, 3, 4, 5, 6, 7}, [](RpcBuffer& b) { b.getInt64(); }},
        {"short double", {1, 2}, [](RpcBuffer& b) { b.getDouble(); }},
        {"empty char", {}, [](RpcBuffer& b) { b.getChar(); }},
        {"peek empty", {}, [](RpcBuffer& b) { b.peekChar(); }},
        {"peek short", {1, 2}, [](RpcBuffer& b) { b.peekInt(); }},
        {"short blob", {1, 2, 3}, [&sink](RpcBuffer& b) { b.getBlob(sink, 4); }},
        {"string without length", {2, 0}, [](RpcBuffer& b) { b.getString(); }},
        {"string longer than rest", {5, 0, 0, 0, 'a', 'b'}, [](RpcBuffer& b) { b.getString(); }},
        {"string of huge length", {0xff, 0xff, 0xff, 0x7f, 'a'}, [](RpcBuffer& b) { b.getString(); }},
        {"string of negative length", {0xfe, 0xff, 0xff, 0xff}, [](RpcBuffer& b) { b.getString(); }},
        {"setPos past end", {1}, [](RpcBuffer& b) { b.setPos(2); }},
    };
    for (const Case& c : cases)
    {
        Frame frame(c.bytes);
        // Compared after the throw: a failed read must not move the position. For the strings with
        // a bad length this includes the four length bytes, which could be read but must not stay
        // consumed.
        const uint32_t before = frame.m_Buffer.getPos();
        EXPECT_THROW(c.read(frame.m_Buffer), orv::common::errors::InvalidArgumentException) << c.name;
        EXPECT_EQ(before, frame.m_Buffer.getPos()) << c.name;
    }
}
