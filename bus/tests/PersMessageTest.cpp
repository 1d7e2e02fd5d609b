/*
 * Pins the byte layout of the persistence messages and the limits of their readers. Requests and
 * replies are built with the PersMessage factories and compared with literal bytes, or damaged and
 * handed back to the readers. The layout is a 12-byte header of operation, namespace and key as
 * little-endian words, followed by a value, a status or a record count.
 */
#include "bus/persistence/common/PersMessage.h"

#include <gtest/gtest.h>

namespace
{

using orv::velmora::persistence::common::PersistenceKeyConfig;
using orv::velmora::persistence::common::PersistenceKeyStatus;
using orv::velmora::persistence::common::PersMessage;
using Bytes = std::vector<uint8_t>;

TEST(PersMessageTest, RequestsHaveTheirExactBytes)
{
    const uint8_t value[] = {'A', 0x00, 0xFF};
    PersistenceKeyConfig item;
    // The high bit is set so that a namespace handled as a signed number would show up in the
    // bytes.
    item.m_Namespace = 0x80000001;
    item.m_Key = 7;
    item.m_Mode = 16;
    item.m_Size = 4;
    item.m_Attributes = 0x254;
    const struct
    {
        const char* m_pName;
        Bytes m_Actual;
        Bytes m_Expected;
    } cases[] = {
        {"load",
         PersMessage::makeLoadRequest(0x80000000, 405),
         {1, 0, 0, 0, 0x00, 0x00, 0x00, 0x80, 0x95, 0x01, 0, 0}},
        {"store",
         PersMessage::makeStoreRequest(0x02CC0121, 401, value, sizeof(value)),
         {2, 0, 0, 0, 0x21, 0x01, 0xCC, 0x02, 0x91, 0x01, 0, 0, 'A', 0x00, 0xFF}},
        {"store of nothing",
         PersMessage::makeStoreRequest(1, 2, nullptr, 0),
         {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"configure",
         PersMessage::makeConfigureRequest({item}),
         {0,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0, 1, 0, 0, 0, // header, count
          0x01, 0x00, 0x00, 0x80, 7, 0, 0, 0, 16, 0, 0, 0, 4, 0, 0, 0, // ns, key, mode, size
          0x54, 0x02, 0,    0}},                                       // attributes
        {"configure of nothing", PersMessage::makeConfigureRequest({}), Bytes(16, 0)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_Expected, c.m_Actual) << c.m_pName;
    }
}

TEST(PersMessageTest, ConfigureReplyCountIsBoundedByTheBytesReceived)
{
    PersistenceKeyStatus record;
    record.m_Namespace = 0x80000000;
    record.m_Key = 405;
    record.m_Status = 0;
    Bytes reply = PersMessage::makeConfigureReply({record, record});
    reply[12] = 0xFF; // claims 255 records, holds two
    // With this second byte the little-endian count reads 0xFFFF, so the reader has to stop at the
    // end of the data.
    reply[13] = 0xFF;
    std::vector<PersistenceKeyStatus> records;
    ASSERT_TRUE(PersMessage::readConfigureReply(reply.data(), static_cast<uint32_t>(reply.size()), records));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(405u, records[1].m_Key);

    // A record cut short is not read.
    reply.resize(reply.size() - 1);
    ASSERT_TRUE(PersMessage::readConfigureReply(reply.data(), static_cast<uint32_t>(reply.size()), records));
    EXPECT_EQ(1u, records.size());
}

TEST(PersMessageTest, RepliesShorterThanHeaderAndStatusAreNotRead)
{
    const Bytes reply = PersMessage::makeStoreReply(PersMessage::Header(), 0);
    // 12 bytes hold the header alone, and 15 stop one byte short of the complete status word.
    for (uint32_t size : {0u, 8u, 12u, 15u})
    {
        int32_t status = -1;
        // Starts with one record, so the check for empty proves that a failed read also clears
        // what the caller passed in.
        std::vector<PersistenceKeyStatus> records(1);
        EXPECT_FALSE(PersMessage::readStatus(reply.data(), size, status)) << size;
        EXPECT_FALSE(PersMessage::readConfigureReply(reply.data(), size, records)) << size;
        EXPECT_TRUE(records.empty());
    }
    int32_t status = -1;
    EXPECT_TRUE(PersMessage::readStatus(reply.data(), 16, status));
    EXPECT_EQ(0, status);
}

TEST(PersMessageTest, LoadReplyCarriesStatusThenValue)
{
    PersMessage::Header header;
    header.m_Operation = PersMessage::OP_LOAD;
    header.m_Namespace = 5;
    header.m_Key = 6;
    const Bytes reply = PersMessage::makeLoadReply(header, PersMessage::STATUS_NO_VALUE, {0xAB});
    // The fourth word is the status, which has the same value 5 as the namespace here; the value
    // byte follows it directly.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0, 0xAB}), reply);
}

} // namespace
