/*
 * Checks the transmitter's storage growth, its 65535-byte limit and its log line by sending
 * messages into a FakeConnection and counting what arrives. messageOfSize() gives messages of an
 * exact total size, and linesWith() picks the wanted lines out of a LogCapture. The oversize test
 * looks at three sides of a failure: the return value, the frames sent and the lines logged.
 */
#include "devices/most/api/MostTransmitter.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "devices/most/api/MostMessages.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using orv::common::logging::LogCapture;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::testsupport::FakeConnection;
using orv::velmora::system::swdownload::device::most::MostTransmitter;

namespace
{

// A message of exactly size bytes: the header and a block of the rest.
using BlockMessage = TSwdIpcEvent1<msg::MostDataBlock>;
// The size includes the 32-byte header and must be at least 32, or the subtraction wraps around.
// The block is the only payload and has no length field on the wire, so size - 32 data bytes give
// exactly size.
std::unique_ptr<BlockMessage> messageOfSize(uint32_t size)
{
    msg::MostDataBlock block;
    block.allocate(size - 32);
    for (uint32_t i = 0; i < size - 32; ++i)
    {
        block.getData()[i] = static_cast<uint8_t>(i);
    }
    block.setValidLength(size - 32);
    auto pMessage = std::make_unique<BlockMessage>(MostEventId::GetBlockEx_MGR, block);
    pMessage->opType = OpType::RESULT_ACK;
    pMessage->msgId = 42;
    return pMessage;
}

class MostTransmitterTest : public ::testing::Test
{
protected:
    MostTransmitterTest() : m_Client(&m_Serializer)
    {
        auto connection = std::make_unique<FakeConnection>(&m_Client);
        m_pConnection = connection.get();
        m_Client.connect("ZURU", std::move(connection));
        // Drops whatever connecting may have sent, so that the tests count their own messages
        // alone.
        m_pConnection->clearSent();
    }

    std::vector<std::string> linesWith(const LogCapture& capture, const std::string& fragment)
    {
        std::vector<std::string> lines;
        for (const std::string& line : capture->getMessages())
        {
            if (line.find(fragment) != std::string::npos)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the transmitter goes before the client it sends
    // through, and the client before its serializer.
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    FakeConnection* m_pConnection = nullptr;
    MostTransmitter m_Transmitter{&m_Client};
};

// The first attempt raises 4096 to 4096 + 32 = 4128, and doubling gives 8256 and 16512, the first
// to hold 10000 bytes. The size 0 in the log lines is the estimate passed in, not the size of the
// message.
TEST_F(MostTransmitterTest, StorageGrowsByDoublingUntilTheMessageFitsAndKeepsItsSize)
{
    LogCapture capture;
    auto pMessage = messageOfSize(10000);
    EXPECT_EQ(4096u, m_Transmitter.getStorageSize());
    ASSERT_TRUE(m_Transmitter.sendImpl(*pMessage, *pMessage, 0));
    EXPECT_EQ(10000, pMessage->eventSize);
    EXPECT_EQ(16512u, m_Transmitter.getStorageSize());
    EXPECT_EQ((std::vector<std::string>{"Current buffer size 4128 is too small for a message of size 0",
                                        "Current buffer size 8256 is too small for a message of size 0"}),
              linesWith(capture, "Current buffer size"));

    // A small message afterwards neither shrinks nor grows the storage.
    auto pSmall = messageOfSize(40);
    ASSERT_TRUE(m_Transmitter.sendImpl(*pSmall, *pSmall, 8));
    EXPECT_EQ(16512u, m_Transmitter.getStorageSize());
    EXPECT_EQ(2u, m_pConnection->getSent().size());
}

TEST_F(MostTransmitterTest, SizeFieldLimitsAMessageTo65535Bytes)
{
    auto pLargest = messageOfSize(65535);
    // The estimate of 65514 plus 32 for the header gives 65546 bytes of storage, so the message
    // fits at once.
    EXPECT_TRUE(m_Transmitter.sendImpl(*pLargest, *pLargest, 65535 - 32 + 11));
    EXPECT_EQ(65535, pLargest->eventSize);
    EXPECT_EQ(1u, m_pConnection->getSent().size());

    LogCapture capture;
    auto pTooLarge = messageOfSize(65536);
    // 65536 bytes can be serialised once the storage has doubled to 66048, but they do not fit the
    // 16-bit size. The failure comes before transmitting, so nothing is sent, and the step and
    // sendImpl() each log it.
    EXPECT_FALSE(m_Transmitter.sendImpl(*pTooLarge, *pTooLarge, 0));
    EXPECT_EQ(1u, m_pConnection->getSent().size());
    EXPECT_EQ((std::vector<std::string>{
                  "MostTransmitter::writeEventSize(): Exception: Failed to convert to uint16_t!",
                  "MostTransmitter::sendImpl(): Exception: Failed to convert to uint16_t!"}),
              linesWith(capture, "Exception"));

    // Still usable afterwards.
    auto pSmall = messageOfSize(32);
    EXPECT_TRUE(m_Transmitter.sendImpl(*pSmall, *pSmall, 0));
}

// Five 4-byte fields and the 32-byte header stand in front of the block, 52 bytes in all, so a
// message of 65535 bytes has room for 65483 bytes of data.
TEST_F(MostTransmitterTest, ABlockAnswerCarriesAtMostTheLargestBlock)
{
    for (const uint32_t length : {uint32_t{MOST_MAX_BLOCK_DATA}, uint32_t{MOST_MAX_BLOCK_DATA} + 1})
    {
        msg::MostDataBlock block;
        block.allocate(length);
        block.setValidLength(length);
        msg::GetBlockEx_MGR answer(MostEventId::GetBlockEx_MGR, uint16_t{1}, uint16_t{2}, uint32_t{3},
                                   uint8_t{2}, static_cast<uint16_t>(length), block);
        answer.opType = OpType::RESULT_ACK;
        const bool fits = length <= MOST_MAX_BLOCK_DATA;
        // The estimate allows 11 bytes for the 20 between header and block. It is only a hint:
        // storage of length + 43 is too small for length + 52, and one doubling makes it fit.
        EXPECT_EQ(fits, m_Transmitter.sendImpl(answer, answer, length + 11)) << length;
        if (fits)
        {
            EXPECT_EQ(MOST_MESSAGE_MAX_SIZE, answer.eventSize);
        }
    }
    EXPECT_EQ(1u, m_pConnection->getSent().size());
}

// 132 is 84 in hex, the first byte dumped, so the log shows the final size. Of the 100 payload
// bytes 60 are printed and "..." stands for the rest. The acknowledgement has no payload, so its
// second bracket stays empty.
TEST_F(MostTransmitterTest, LogLineShowsTheHeaderWholeAndAtMost60PayloadBytes)
{
    LogCapture capture;
    auto pMessage = messageOfSize(132);
    ASSERT_TRUE(m_Transmitter.sendImpl(*pMessage, *pMessage, 0));
    msg::Acknowledge_MGR ack(MostEventId::UserInfo_MGR);
    ack.opType = OpType::SET;
    ASSERT_TRUE(m_Transmitter.sendImpl(ack, ack, 0));

    const std::vector<std::string> lines = linesWith(capture, "Sending event ");
    ASSERT_EQ(2u, lines.size());
    std::string payload;
    for (int i = 0; i < 60; ++i)
    {
        static const char* DIGITS = "0123456789abcdef";
        payload += std::string{DIGITS[i >> 4], DIGITS[i & 15], ' '};
    }
    EXPECT_EQ("Sending event 10516_GetBlockEx_MGR/13_ResultAck with msgId=42, data=[84 00 00 00 2a 00 00 00 "
              "ff ff 00 "
              "00 0d 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ][" +
                  payload + "...]",
              lines[0]);
    EXPECT_EQ("Sending event 10518_UserInfo_MGR/0_Set with msgId=0, data=[20 00 00 00 00 00 00 00 ff ff 00 "
              "00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ][]",
              lines[1]);
}

} // namespace
