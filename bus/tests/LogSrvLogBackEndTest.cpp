/*
 * Checks how a log text becomes frames for the log server: the parameter is parsed into an outer
 * and an inner tag, the text is marked for the main processor, cut into pieces with headers, and
 * sent as text events. Tag 999 takes another path and sends the whole record instead. The static
 * steps are tested directly, the rest through a FakeBus whose sent frames are read back; the last
 * test goes through the LoggingManager and a Logger.
 */
#include "bus/logging/LogSrvLogBackEnd.h"

#include "bus/logging/LogSrvEvents.h"
#include "bus/logging/LogSrvLogBackEndFactory.h"
#include "bus/testsupport/FakeBus.h"
#include "platform/common/logging/LogEvent.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/logging/LoggingManager.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogEvent;
using orv::communication::testsupport::FakeBus;
namespace LogSrvEvents = orv::velmora::logging::common::LogSrvEvents;
using orv::velmora::logging::common::LogSrvLogBackEnd;
using Bytes = std::vector<unsigned char>;

namespace
{

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The payload strings of the text events sent, each read back from its frame.
std::vector<std::string> sentPieces(FakeBus& bus)
{
    std::vector<std::string> pieces;
    for (const FakeBus::Frame& frame : bus.sentWithId(LogSrvEvents::TEXT))
    {
        RpcBuffer payload = FakeBus::payloadOf(frame);
        pieces.push_back(payload.getString());
        // Nothing may follow the string, so a text event carries exactly one piece.
        EXPECT_EQ(0u, payload.getRemainingReadSize());
    }
    return pieces;
}

TEST(LogSrvLogBackEndTest, TheParameterGivesTheOuterAndInnerTag)
{
    struct Case
    {
        const char* m_Parameter;
        uint32_t m_Outer;
        uint32_t m_Inner;
    };
    // A comma and a colon both separate the tags, and a part that is not a number gives 0. 300 is
    // kept whole here; it is cut to a byte only in the header.
    const Case cases[] = {{"", 0, 0},   {"5", 5, 0},     {"5,2", 5, 2},  {"5:7", 5, 7},
                          {"x5", 0, 0}, {"999", 999, 0}, {"12,", 12, 0}, {"300,x", 300, 0}};
    for (const Case& c : cases)
    {
        LogSrvLogBackEnd backEnd(c.m_Parameter, false, nullptr);
        EXPECT_EQ(c.m_Outer, backEnd.getOuterTag()) << c.m_Parameter;
        EXPECT_EQ(c.m_Inner, backEnd.getInnerTag()) << c.m_Parameter;
    }
}

TEST(LogSrvLogBackEndTest, FramedPiecesCarryTheirHeaders)
{
    const std::string text600(600, 'a');
    const std::vector<std::string> three = LogSrvLogBackEnd::cutPieces(text600, 1, 0);
    ASSERT_EQ(3u, three.size());
    // A piece is 0x80, the tag, the length and up to 252 bytes of text: 600 is 252 + 252 + 96, and
    // 96 is 0x60.
    EXPECT_EQ(bytesOf("\x80\x01\xFC" + std::string(252, 'a')), bytesOf(three[0]));
    EXPECT_EQ(bytesOf("\x80\x01\xFC" + std::string(252, 'a')), bytesOf(three[1]));
    EXPECT_EQ(bytesOf("\x80\x01\x60" + std::string(96, 'a')), bytesOf(three[2]));

    const std::vector<std::string> nested = LogSrvLogBackEnd::cutPieces("0123456789", 1, 2);
    ASSERT_EQ(1u, nested.size());
    // The outer length covers the inner header: 3 + 10 = 13, which is 0x0D.
    EXPECT_EQ((Bytes{0x80, 0x01, 0x0D, 0x80, 0x02, 0x0A, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}),
              bytesOf(nested[0]));

    // A full nested piece: L + 3 = 255 still fits its byte.
    const std::vector<std::string> full = LogSrvLogBackEnd::cutPieces(std::string(253, 'b'), 300, 513);
    ASSERT_EQ(2u, full.size());
    // A tag keeps only its low byte: 300 - 256 = 44 is 0x2C, and 513 - 512 = 1. The 253rd byte
    // goes into a second piece with lengths 1 and 3 + 1 = 4.
    EXPECT_EQ((Bytes{0x80, 0x2C, 0xFF, 0x80, 0x01, 0xFC}), Bytes(full[0].begin(), full[0].begin() + 6));
    EXPECT_EQ((Bytes{0x80, 0x2C, 0x04, 0x80, 0x01, 0x01, 'b'}), bytesOf(full[1]));

    // An empty text still gives one piece, a header alone. The size 3 is given because the literal
    // contains a zero byte.
    EXPECT_EQ(std::vector<std::string>{std::string("\x80\x05\x00", 3)},
              LogSrvLogBackEnd::cutPieces("", 5, 0));
    const std::string long700(700, 'c');
    // Outer tag 0 switches framing and cutting off, even with an inner tag of 3.
    EXPECT_EQ(std::vector<std::string>{long700}, LogSrvLogBackEnd::cutPieces(long700, 0, 3));
}

TEST(LogSrvLogBackEndTest, OnlyTheMainProcessorMarksTheSecondField)
{
    // Only the second bracketed field is marked, wherever it stands; with fewer than two the text
    // stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"[a]", "[a]"},
        {"[a][b] x", "[a][main.b] x"},
        {"[12:00][orv.system.zuru] start", "[12:00][main.orv.system.zuru] start"},
        {"no brackets", "no brackets"},
        {"x [a] y [b] [c]", "x [a] y [main.b] [c]"}};
    for (const auto& [text, marked] : cases)
    {
        EXPECT_EQ(marked, LogSrvLogBackEnd::markMainProcessor(text));
    }

    FakeBus bus;
    LogSrvLogBackEnd mainProcessor("0", true, &bus.m_Client);
    LogSrvLogBackEnd other("0", false, &bus.m_Client);
    mainProcessor.writeText("[a][b] x");
    other.writeText("[a][b] x");
    EXPECT_EQ((std::vector<std::string>{"[a][main.b] x", "[a][b] x"}), sentPieces(bus));
}

TEST(LogSrvLogBackEndTest, EveryByteOfAPieceReachesTheBus)
{
    FakeBus bus;
    LogSrvLogBackEnd backEnd("7", false, &bus.m_Client);
    std::string text(300, 'x');
    // One zero byte in each piece, 260 being past the cut at 252: handled as a C string, a piece
    // would end there. The second length is 300 - 252 = 48, which is 0x30.
    text[5] = '\0';
    text[260] = '\0';
    backEnd.writeText(text);
    const std::vector<std::string> pieces = sentPieces(bus);
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(std::string("\x80\x07\xFC", 3) + text.substr(0, 252), pieces[0]);
    EXPECT_EQ(std::string("\x80\x07\x30", 3) + text.substr(252), pieces[1]);
}

TEST(LogSrvLogBackEndTest, TagNineHundredNinetyNineSendsWholeRecords)
{
    FakeBus bus;
    LogSrvLogBackEnd backEnd("999", false, &bus.m_Client);
    LogEvent record;
    record.m_LoggerName = "orv.system.zuru";
    record.m_ThreadName = "main";
    record.m_Level = 3;
    record.m_Message = "start ZURU";
    record.m_ProcessName = "karvex";
    record.m_Time = {1700000000, 250000};
    record.m_SequenceNumber = 42;
    backEnd.WriteEvent(record);

    const std::vector<FakeBus::Frame> records = bus.sentWithId(LogSrvEvents::RECORD);
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(bus.sentWithId(LogSrvEvents::TEXT).empty());
    RpcBuffer expected;
    expected.storeInt(static_cast<int32_t>(LogSrvEvents::RECORD));
    expected.storeString("orv.system.zuru");
    expected.storeString("main");
    expected.storeInt(3);
    expected.storeString("start ZURU");
    expected.storeInt(1700000000);
    expected.storeInt(250000);
    expected.storeString("karvex");
    EXPECT_EQ(Bytes(expected.getData(), expected.getData() + expected.getSize()), records[0]);

    RpcBuffer payload = FakeBus::payloadOf(records[0]);
    LogEvent read;
    payload >> read;
    EXPECT_EQ("karvex", read.m_ProcessName);
    EXPECT_EQ(250000u, read.m_Time.m_Micros);
    // The sequence number is not part of the frame, so the 42 is lost and the reader keeps 0.
    EXPECT_EQ(0u, read.m_SequenceNumber);
}

TEST(LogSrvLogBackEndTest, ALoggerConfiguredForLogsrvSendsItsFormattedLines)
{
    FakeBus bus;
    // Registered before init, so that the back-end made for logsrv:0 gets the test's bus.
    orv::velmora::logging::common::registerLogSrvLogBackEndFactory(&bus.m_Client);
    auto& manager = orv::common::logging::LoggingManager::get();
    manager.init(std::map<std::string, std::string>{{"test.logsrv", "3 logsrv:0"}});
    orv::common::logging::Logger logger("test.logsrv.unit");
    logger << 2 << "not sent";
    logger << 3 << "sent " << 7;
    // Drops the back-end while the bus it writes to still exists.
    manager.reset();
    orv::velmora::logging::common::registerLogSrvLogBackEndFactory(); // none keeps the test's bus

    const std::vector<std::string> pieces = sentPieces(bus);
    ASSERT_EQ(1u, pieces.size());
    EXPECT_NE(std::string::npos, pieces[0].find("INFO test.logsrv.unit"));
    EXPECT_NE(std::string::npos, pieces[0].find("sent 7"));
}

} // namespace
