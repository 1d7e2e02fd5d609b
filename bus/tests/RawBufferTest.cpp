/*
 * Checks the byte buffer and key types of the persistence code: trimming zeros, the RpcBuffer wire
 * form of a 4-byte count followed by the bytes, and copying keys. Buffers are written to and read
 * from the same RpcBuffer, which has to be rewound in between.
 */
#include "bus/persistence/common/RawBuffer.h"

#include "bus/persistence/common/PersistenceKey.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>

namespace
{

using orv::common::ipc::RpcBuffer;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::RawBuffer;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const RawBuffer& raw)
{
    return raw.getSize() == 0 ? Bytes() : Bytes(raw.getData(), raw.getData() + raw.getSize());
}

TEST(RawBufferTest, StripLeadingZeros)
{
    // Zeros go only if a non-zero byte follows them: 0, 0, 0x12, 0x34 loses two, while a buffer of
    // nothing but zeros stays whole.
    const struct
    {
        Bytes m_In;
        Bytes m_Out;
    } cases[] = {
        {{0, 0, 0x12, 0x34}, {0x12, 0x34}},
        {{0, 0}, {0, 0}},
        {{0x12, 0, 0x34}, {0x12, 0, 0x34}},
        {{}, {}},
    };
    for (const auto& c : cases)
    {
        RawBuffer raw(c.m_In.data(), static_cast<uint32_t>(c.m_In.size()));
        raw.stripLeadingZeros();
        EXPECT_EQ(c.m_Out, bytesOf(raw));
    }
}

TEST(RawBufferTest, WireFormIsCountThenBytes)
{
    RpcBuffer out;
    out << RawBuffer("\x01\x02", 2) << RawBuffer();
    const Bytes expected = {2, 0, 0, 0, 1, 2, 0, 0, 0, 0};
    EXPECT_EQ(expected, Bytes(out.getData(), out.getData() + out.getSize()));

    out.setPos(0);
    RawBuffer first;
    // Filled beforehand, so that reading a count of 0 must empty it.
    RawBuffer second("x", 1);
    out >> first >> second;
    EXPECT_EQ((Bytes{1, 2}), bytesOf(first));
    EXPECT_EQ(0u, second.getSize());
    EXPECT_EQ(nullptr, second.getData());
}

TEST(RawBufferTest, CountLargerThanTheBytesLeftYieldsWhatIsThere)
{
    // 1000 is cut to the three bytes present; -5 yields nothing.
    for (int32_t claimed : {1000, -5})
    {
        RpcBuffer in;
        in.storeInt(claimed);
        in.storeBlob("abc", 3);
        in.setPos(0);
        RawBuffer raw;
        in >> raw;
        EXPECT_EQ(claimed < 0 ? Bytes() : (Bytes{'a', 'b', 'c'}), bytesOf(raw)) << claimed;
    }
}

TEST(PersistenceKeyTest, CopiesBindTheirReferencesToTheirOwnWords)
{
    // The upper 32 bits are the namespace, the lower 32 the key: 0x22 is 34.
    const PersistenceKey fromId(uint64_t{0x01C100E700000022});
    EXPECT_EQ(0x01C100E7u, fromId.getNamespace());
    EXPECT_EQ(34u, fromId.getKey());

    PersistenceKey copy(fromId);
    PersistenceKey assigned;
    assigned = copy;
    // Had copy bound its references to the words of fromId, m_rKey would still read 34 after this.
    copy.set(1, 2);
    EXPECT_EQ(2u, copy.m_rKey);
    EXPECT_EQ(1u, copy.m_rNamespace);
    EXPECT_EQ(34u, assigned.m_rKey);
    EXPECT_EQ(0x01C100E7u, assigned.m_rNamespace);
    EXPECT_EQ(34u, fromId.m_rKey);
}

} // namespace
