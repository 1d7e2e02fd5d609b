/*
 * Checks DeviceIdentifier in its text, RPC and stream forms and in its ordering, mostly through
 * tables of inputs and expected results. Round trips show that what is written reads back equal,
 * and separate tests fix the exact written form. The failure tests start from an identifier with
 * known old values, so that an untouched target can be told from a changed one.
 */
#include "metainfo/api/module/DeviceIdentifier.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

using orv::common::ipc::RpcBuffer;
using orv::velmora::system::swdownload::device::DeviceIdentifier;

namespace
{

TEST(DeviceIdentifierTest, defaultIsUnknownWithIndexZero)
{
    const DeviceIdentifier id;
    EXPECT_EQ("unknown", id.getName());
    EXPECT_EQ(0, id.getIndex());
    EXPECT_EQ("unknown", id.toString());
    // The text "unknown" has no "#", so parsing it must give the same name and index 0 as the
    // default constructor.
    EXPECT_EQ(DeviceIdentifier("unknown"), id);
}

TEST(DeviceIdentifierTest, textForm)
{
    // Covers the largest index, 255, and the empty name: with index 7 it gives "#7", with index 0
    // an empty text.
    const struct
    {
        const char* name;
        uint8_t index;
        const char* text;
    } cases[] = {
        {"front", 0, "front"}, {"most", 3, "most#3"}, {"x", 255, "x#255"},
        {"", 7, "#7"},         {"a#b", 12, "a#b#12"}, {"", 0, ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.text, DeviceIdentifier(c.name, c.index).toString());
    }
}

TEST(DeviceIdentifierTest, parseOfText)
{
    // The first rows hold valid text, including "front#" with nothing after the sign and "a#b#12"
    // with two signs. The name must be right even where the index is refused.
    const struct
    {
        const char* text;
        const char* name;
        unsigned index;
    } cases[] = {
        {"front", "front", 0},
        {"most#3", "most", 3},
        {"x#255", "x", 255},
        {"front#", "front", 0},
        {"#7", "", 7},
        {"a#b#12", "a#b", 12},
        {"cpuplus#0", "cpuplus", 0},
        // An index the text form never writes gives index 0, never a wrapped value.
        {"x#256", "x", 0},
        {"x#300", "x", 0},
        {"x#-1", "x", 0},
        {"x#+3", "x", 0},
        {"x#abc", "x", 0},
        {"x#12abc", "x", 0},
        {"x#99999999999999999999", "x", 0},
        {"", "", 0},
    };
    for (const auto& c : cases)
    {
        const DeviceIdentifier id(std::string(c.text));
        EXPECT_EQ(c.name, id.getName()) << c.text;
        EXPECT_EQ(c.index, id.getIndex()) << c.text;
    }
}

TEST(DeviceIdentifierTest, nameWithHashAndIndexZeroDoesNotSurviveTheTextForm)
{
    // Index 0 is not written, so the text is just "a#5", and parsing takes the 5 as the index. The
    // test records this limit of the text form.
    const DeviceIdentifier parsed(DeviceIdentifier("a#5", 0).toString());
    EXPECT_EQ(DeviceIdentifier("a", 5), parsed);
}

TEST(DeviceIdentifierTest, order)
{
    // The first row shows that the name outranks the index: "abc" with 9 comes before "abd" with
    // 0. Upper case sorts first because "F" has a lower byte value than "f".
    const struct
    {
        DeviceIdentifier a;
        DeviceIdentifier b;
        bool less;
        bool greater;
    } cases[] = {
        {{"abc", 9}, {"abd", 0}, true, false},
        {{"abc", 0}, {"abcd", 0}, true, false},
        {{"x", 1}, {"x", 2}, true, false},
        {{"x", 2}, {"x", 2}, false, false},
        {{"Front", 0}, {"front", 0}, true, false},
        {{"front", 0}, {"Front", 0}, false, true},
        {{"", 5}, {"a", 0}, true, false},
        // Bytes compare unsigned: a name with a byte above 0x7f orders after plain letters.
        {{"\xc3\xa4", 0}, {"z", 0}, false, true},
    };
    // Each row checks four operators. Equality is expected exactly when neither side is less,
    // which keeps operator== in step with the order that std::map relies on.
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.less, c.a < c.b) << c.a.toString() << " < " << c.b.toString();
        EXPECT_EQ(c.greater, c.a > c.b) << c.a.toString() << " > " << c.b.toString();
        EXPECT_EQ(!c.less && !c.greater, c.a == c.b) << c.a.toString() << " == " << c.b.toString();
        EXPECT_EQ(c.less || c.greater, c.a != c.b) << c.a.toString() << " != " << c.b.toString();
    }
}

TEST(DeviceIdentifierTest, mapIteratesInIdentifierOrder)
{
    std::map<DeviceIdentifier, int> devices;
    // The texts are inserted out of order, so the result depends on operator< alone. Comparing
    // whole texts instead would put "most#10" before "most#2".
    for (const char* text : {"most#2", "cpuplus", "most#10", "Touch", "front", "most"})
    {
        devices[DeviceIdentifier(std::string(text))] = 0;
    }
    std::string order;
    for (const auto& entry : devices)
    {
        order += entry.first.toString() + " ";
    }
    EXPECT_EQ("Touch cpuplus front most most#2 most#10 ", order);
}

TEST(DeviceIdentifierTest, rpcRoundTrip)
{
    const DeviceIdentifier ids[] = {{"most", 3}, {"cpuplus", 0}, {"x", 255}, {"", 7}, {"a#b c", 12}};
    RpcBuffer buffer;
    for (const auto& id : ids)
    {
        buffer << id;
    }
    // Reading has to start again at the first byte after the writes.
    buffer.setPos(0);
    for (const auto& id : ids)
    {
        DeviceIdentifier read;
        buffer >> read;
        EXPECT_EQ(id, read) << id.toString();
    }
    // Nothing may be left over: each read must consume exactly what one write stored, or the next
    // identifier in the buffer would be misread.
    EXPECT_EQ(0u, buffer.getRemainingReadSize());
}

// Reads the raw parts instead of using operator>>, so a change made to both operators alike, which
// a round trip would not notice, still fails here.
TEST(DeviceIdentifierTest, rpcFormIsNameThenIndexAsInt)
{
    RpcBuffer buffer;
    buffer << DeviceIdentifier("most", 3);
    buffer.setPos(0);
    EXPECT_EQ("most", buffer.getString());
    EXPECT_EQ(3, buffer.getInt());
}

TEST(DeviceIdentifierTest, rpcReadOfTruncatedBufferThrowsAndKeepsTheIdentifier)
{
    RpcBuffer buffer;
    // Only the name is stored, so the read gets "most" and then throws at the missing index. The
    // target must not have taken the new name by then.
    buffer.storeString("most");
    buffer.setPos(0);
    DeviceIdentifier id("old", 9);
    EXPECT_ANY_THROW(buffer >> id);
    EXPECT_EQ(DeviceIdentifier("old", 9), id);
}

TEST(DeviceIdentifierTest, streamRoundTrip)
{
    std::stringstream stream;
    stream << DeviceIdentifier("most", 3) << DeviceIdentifier("x", 255) << DeviceIdentifier("cpuplus", 0);
    // The blank after each index separates it from the next name; without it "3" and "x" would run
    // together.
    EXPECT_EQ("most 3 x 255 cpuplus 0 ", stream.str());
    DeviceIdentifier a, b, c;
    stream >> a >> b >> c;
    // Stops the test at once, since the comparisons below mean nothing after a failed read.
    ASSERT_FALSE(stream.fail());
    EXPECT_EQ(DeviceIdentifier("most", 3), a);
    EXPECT_EQ(DeviceIdentifier("x", 255), b);
    EXPECT_EQ(DeviceIdentifier("cpuplus", 0), c);
}

TEST(DeviceIdentifierTest, streamReadOfBadIndex)
{
    // Two outcomes are kept apart: a number that is too large is read and gives index 0, while a
    // sign, letters or a missing index fail the stream and leave the old index 9.
    const struct
    {
        const char* text;
        bool fails;
        unsigned index;
    } cases[] = {
        {"most 300 ", false, 0}, {"most 99999999999999999999 ", false, 0},
        {"most -1 ", true, 9},   {"most abc ", true, 9},
        {"most", true, 9},
    };
    for (const auto& c : cases)
    {
        std::istringstream in(c.text);
        DeviceIdentifier id("old", 9);
        in >> id;
        EXPECT_EQ(c.fails, in.fail()) << c.text;
        EXPECT_EQ(c.index, id.getIndex()) << c.text;
        EXPECT_EQ(c.fails ? "old" : "most", id.getName()) << c.text;
    }
}

} // namespace
