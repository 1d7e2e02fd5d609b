/*
 * Checks the serializer against literal bytes, then feeds it headers that lie about class or
 * length. The helpers build and read raw buffers, so that a test can send what serialize itself
 * would refuse. Two kinds of refusal are told apart: null for a header that breaks the class
 * rules, an exception when the bytes run out.
 */
#include "devices/local/wirelessadapter/MsgSerializer.h"

#include "devices/local/wirelessadapter/WladapWire.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dispatch = orv::velmora::system::wirelessadapter::api::dispatch;
using orv::common::ipc::RpcBuffer;

namespace
{

std::vector<uint8_t> bytesOf(const RpcBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.getData(), buffer.getData() + buffer.getSize());
}

// An exception from deserialize passes through to the caller, which the tests of cut input rely
// on.
std::unique_ptr<dispatch::MsgAppAdapter> read(const std::vector<uint8_t>& bytes)
{
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    dispatch::MsgSerializer serializer;
    return serializer.deserialize(buffer);
}

// Stores the three ints without any check, so impossible combinations can be made.
std::vector<uint8_t> header(uint32_t id, uint32_t length, uint32_t sizeClass)
{
    RpcBuffer buffer;
    buffer.storeInt(static_cast<int32_t>(id));
    buffer.storeInt(static_cast<int32_t>(length));
    buffer.storeInt(static_cast<int32_t>(sizeClass));
    return bytesOf(buffer);
}

TEST(MsgSerializerTest, MessageTravelsAsHeaderAndUsedPayload)
{
    dispatch::MsgAppAdapterMedium message;
    message.id = 400;
    message.length = 3;
    message.getPayload()[0] = 0x90;
    message.getPayload()[1] = 0x01;
    message.getPayload()[2] = 0xAB;
    RpcBuffer buffer;
    dispatch::MsgSerializer serializer;
    serializer.serialize(buffer, message);
    // Twelve header bytes and three payload bytes: 400 is 0x190 and gives 90 01 00 00, then length
    // 3 and class 1. The unused rest of the 768-byte payload is not sent.
    const std::vector<uint8_t> expected = {0x90, 0x01, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x90, 0x01, 0xAB};
    EXPECT_EQ(expected, bytesOf(buffer));

    const auto pCopy = read(expected);
    ASSERT_NE(nullptr, pCopy);
    EXPECT_NE(nullptr, dynamic_cast<dispatch::MsgAppAdapterMedium*>(pCopy.get()));
    EXPECT_EQ(400u, pCopy->id);
    EXPECT_EQ(3u, pCopy->length);
    EXPECT_EQ(0xAB, pCopy->getPayload()[2]);
    EXPECT_EQ(0, pCopy->getPayload()[3]); // the rest reads as zero
}

TEST(MsgSerializerTest, ClassesAndLengthsFromTheAdapterAreChecked)
{
    struct Case
    {
        const char* m_Name;
        uint32_t m_SizeClass;
        uint32_t m_Length;
        uint32_t m_Sent; // payload bytes that follow the header
        bool m_Built;
    };
    // Each capacity is tried exactly and one byte past it. Those cases send the whole announced
    // payload, so a refusal comes from the capacity and not from missing bytes. The huge length
    // exceeds 16384 and is refused before its payload is read.
    const Case cases[] = {
        {"small, full", 0, 64, 64, true},       {"small, one past", 0, 65, 65, false},
        {"medium, full", 1, 768, 768, true},    {"medium, one past", 1, 769, 769, false},
        {"large, full", 2, 16384, 16384, true}, {"large, one past", 2, 16385, 16385, false},
        {"unknown class", 3, 4, 4, false},      {"huge length", 2, 0xFFFFFFF0u, 8, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = header(206, c.m_Length, c.m_SizeClass);
        bytes.resize(bytes.size() + c.m_Sent, 0x5A);
        const auto pMessage = read(bytes);
        EXPECT_EQ(c.m_Built, pMessage != nullptr) << c.m_Name;
    }

    // A payload shorter than its length, or a cut header, is refused by the bounds check.
    std::vector<uint8_t> cut = header(206, 14, 0);
    // The header announces 14 bytes, which class 0 allows, but only 10 follow.
    cut.resize(cut.size() + 10, 0);
    EXPECT_THROW(read(cut), std::exception);
    // Five bytes hold the id and just one byte of the length.
    EXPECT_THROW(read({1, 0, 0, 0, 2}), std::exception);
}

TEST(MsgSerializerTest, SizeClassFollowsTheRequestLength)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {64, 0}, {65, 1}, {768, 1}, {769, 2}, {16384, 2}};
    for (const auto& c : cases)
    {
        // Starts at a value that is no size class, so a call that returned true without setting it
        // would fail the comparison.
        uint32_t sizeClass = 9;
        ASSERT_TRUE(dispatch::MsgAppAdapter::sizeClassFor(c.first, sizeClass)) << c.first;
        EXPECT_EQ(c.second, sizeClass) << c.first;
        EXPECT_GE(dispatch::MsgAppAdapter::create(sizeClass)->getCapacity(), c.first);
    }
    uint32_t sizeClass = 0;
    EXPECT_FALSE(dispatch::MsgAppAdapter::sizeClassFor(16385, sizeClass));
    // Class 3 is the first one past large; create answers null, which deserialize relies on to
    // refuse unknown classes.
    EXPECT_EQ(nullptr, dispatch::MsgAppAdapter::create(3));
}

} // namespace
