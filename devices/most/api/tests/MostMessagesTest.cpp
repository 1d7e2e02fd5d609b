/*
 * Checks MOST messages against bytes written out by hand, so that writing and reading cannot hide
 * a mistake they share. cases() pairs each message with its expected bytes; the main test sends it
 * through a MostTransmitter and a CommunicationClient into a FakeConnection, unpacks the frame and
 * compares. The expected bytes are then read back and written again, once as the known type and
 * once through MostManagerMessage. The other tests cover the event catalogue, accepted operation
 * types, message numbers and the edge cases of texts, data blocks and short headers.
 */
#include "devices/most/api/MostMessages.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "bus/testsupport/FakeConnection.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostManagerMessage.h"
#include "devices/most/api/MostTransmitter.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using orv::carcom::interface::CarComEvent;
using orv::common::ipc::RpcBuffer;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::testsupport::FakeConnection;
using orv::velmora::system::swdownload::device::most::MostTransmitter;
using Bytes = std::vector<uint8_t>;

namespace
{

const uint32_t MSG_ID = 0x80000007u;
const uint16_t DEVICE_ID = 0x123;

// Expected bytes written out by hand: ints little-endian, texts as length and bytes.
struct Golden
{
    Bytes bytes;

    // Writes the low 32 bits, lowest byte first. The wide parameter takes both negative and large
    // unsigned values: -5 becomes FB FF FF FF and 0x90000000 becomes 00 00 00 90. Returns itself,
    // so that fields can be chained in wire order.
    Golden& i(int64_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            bytes.push_back(static_cast<uint8_t>((static_cast<uint64_t>(value) >> shift) & 0xFF));
        }
        return *this;
    }
    // Three ints, then the letters without a terminator: "Radio" is 30, 1, 5 and five letters, 17
    // bytes in all. The length written is that of the value even above maxLength, which the
    // truncation test uses to build a text longer than its own limit.
    Golden& text(const std::string& value, int maxLength = 30, int format = 1)
    {
        i(maxLength).i(format).i(static_cast<int64_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Golden& raw(const Bytes& value)
    {
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    // An entry is a text and three ints, so "APP" takes 15 + 12 = 27 bytes.
    Golden& swInfo(const std::string& name, int index, int64_t version1, int64_t version2)
    {
        return text(name).i(index).i(version1).i(version2);
    }
};

// The whole message: the header (with the message's size) in front of the payload.
Bytes message(uint8_t opType, const Golden& payload)
{
    Golden all;
    // Eight ints make the 32-byte header, and the size counts them too: a payload of four ints
    // gives 32 + 16 = 48. Even deviceId and opType take four bytes each.
    all.i(static_cast<int64_t>(32 + payload.bytes.size()))
        .i(MSG_ID)
        .i(DEVICE_ID)
        .i(opType)
        .i(0)
        .i(0)
        .i(0)
        .i(0);
    return all.raw(payload.bytes).bytes;
}

// One message with its type hidden: the functions carry the concrete message type inside them, so
// that a single loop can run over all kinds.
struct Case
{
    std::string name;
    uint32_t id;
    std::function<bool(MostTransmitter&)> send;
    std::function<Bytes(const Bytes&)> reread; // decoded into a fresh message and written again
    Bytes expected;
    // For manager messages: decoded as a device reads them, and written again (empty: not of
    // the type it was sent as).
    std::function<Bytes(const Bytes&)> readByDevice;
};

// Reads the bytes into an M built from the id alone, then writes that M again. Equal output shows
// that no field was lost or changed on reading. The id has to be passed in because the bytes do
// not contain it.
template <class M> Bytes reserialize(uint32_t id, const Bytes& bytes)
{
    M read(id);
    RpcBuffer in;
    in.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    read.deserialize(in);
    EXPECT_EQ(0u, in.getRemainingSize());
    RpcBuffer out;
    read.serialize(out);
    return Bytes(out.getData(), out.getData() + out.getSize());
}

// Builds the message from values, in the order of M's constructor, and its expected bytes from
// payload, in wire order. The two orders can differ: NotificationWithDevices_FB takes its device
// list first but writes it last.
template <class M, class... Ts>
Case make(const std::string& name, uint32_t id, uint8_t opType, const Golden& payload, const Ts&... values)
{
    auto pMessage = std::make_shared<M>(id, values...);
    pMessage->msgId = MSG_ID;
    pMessage->deviceId = DEVICE_ID;
    pMessage->opType = opType;
    auto readByDevice = [id](const Bytes& bytes)
    {
        const MostManagerMessage read =
            MostManagerMessage::decode(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Null when decode() chose another type than M. The choice depends on the operation type
        // as well as the id: OpenFile_MGR reads as msg::OpenFile_MGR with RESULT_ACK but as
        // msg::ProcessingAck_MGR with PROCESSING_ACK.
        const M* pRead = read.as<M>();
        if (pRead == nullptr)
        {
            // Cannot equal the expected bytes, which hold at least the header, so a wrong type
            // fails the comparison.
            return Bytes();
        }
        RpcBuffer out;
        pRead->serialize(out);
        return Bytes(out.getData(), out.getData() + out.getSize());
    };
    // The message is passed to sendImpl() twice, as the event to serialise and as the header that
    // receives the size. The captured shared pointer keeps it alive after make() has returned.
    return Case{name,
                id,
                [pMessage](MostTransmitter& transmitter) { return transmitter.sendImpl(*pMessage, *pMessage, 0); },
                [id](const Bytes& bytes) { return reserialize<M>(id, bytes); },
                message(opType, payload),
                readByDevice};
}

// The values match the swInfo() entries written by hand in cases(), so both sides have to be
// changed together.
msg::MostSwInfoList twoModules()
{
    return {msg::MostSwInfo(CSwdMOSTString("APP"), 1, 0x0102, 0x0304),
            msg::MostSwInfo(CSwdMOSTString("BOOT"), 2, 5, 6)};
}

msg::MostDataBlock blockOf(const Bytes& bytes)
{
    msg::MostDataBlock block;
    block.allocate(static_cast<uint32_t>(bytes.size()) + 3); // room beyond the valid bytes is not sent
    std::copy(bytes.begin(), bytes.end(), block.getData());
    block.setValidLength(static_cast<uint32_t>(bytes.size()));
    return block;
}

// Lists the messages to check, some of them twice: without modules or data, or under another
// operation type. Each row gives the constructor values and, separately, the payload as plain
// numbers, so a changed constant or field order shows up as a byte difference. A new message kind
// needs a row here to be covered by the main test.
std::vector<Case> cases()
{
    using namespace MostEventId;
    const CSwdMOSTString radio("Radio");
    const CSwdMOSTString app("APP");
    return {
        // From a device.
        make<msg::NotificationWithDevices_FB>("Notification_FB", Notification_FB, OpType::SET,
                                              Golden().i(0x1234).i(2).i(11).i(12), MostDeviceIdList{{11, 12}},
                                              uint16_t(0x1234), uint8_t(2)),
        make<msg::DeviceDescriptionWithModules_FB>("DeviceDescription_FB", DeviceDescription_FB, OpType::SET,
                                                   Golden()
                                                       .text("Radio")
                                                       .i(1)
                                                       .i(2)
                                                       .i(1)
                                                       .i(512)
                                                       .i(2)
                                                       .swInfo("APP", 1, 0x0102, 0x0304)
                                                       .swInfo("BOOT", 2, 5, 6),
                                                   twoModules(), radio, uint8_t(1), uint8_t(2), uint8_t(1),
                                                   uint16_t(512), uint8_t(2)),
        make<msg::DownloadStatus_FB>("DownloadStatus_FB", DownloadStatus_FB, OpType::SET_GET,
                                     Golden().text("Radio").i(3), radio, uint8_t(3)),
        make<msg::DeviceReadyState_FB>("DeviceReadyState_FB", DeviceReadyState_FB, OpType::SET_GET,
                                       Golden().text("Radio").i(1).i(0), radio, uint8_t(1), uint8_t(0)),
        make<msg::MetaInfo_FB>("MetaInfo_FB", MetaInfo_FB, OpType::GET,
                               Golden().text("Radio").text("APP").i(1).text("Sec").text("Tag"), radio, app,
                               uint8_t(1), CSwdMOSTString("Sec"), CSwdMOSTString("Tag")),
        make<msg::OpenFile_FB>("OpenFile_FB", OpenFile_FB, OpType::START_RESULT_ACK,
                               Golden().i(5).text("Radio").text("APP").i(1).text("file.bin"), uint16_t(5),
                               radio, app, uint8_t(1), CSwdMOSTString("file.bin")),
        make<msg::OpenSystemFile_FB>("OpenSystemFile_FB", OpenSystemFile_FB, OpType::START_RESULT_ACK,
                                     Golden().i(5).text("Radio").text("APP").i(1).i(1), uint16_t(5), radio,
                                     app, uint8_t(1), uint8_t(1)),
        make<msg::CloseFile_FB>("CloseFile_FB", CloseFile_FB, OpType::START_RESULT_ACK, Golden().i(5).i(9),
                                uint16_t(5), uint16_t(9)),
        make<msg::GetBlockEx_FB>("GetBlockEx_FB", GetBlockEx_FB, OpType::START_RESULT_ACK,
                                 Golden().i(5).i(9).i(0x90000000u), uint16_t(5), uint16_t(9),
                                 uint32_t(0x90000000u)),
        make<msg::UserInfo_FB>("UserInfo_FB", UserInfo_FB, OpType::SET, Golden().i(255).text("free"),
                               uint8_t(255), CSwdMOSTString("free")),
        // A signed percentage is sign-extended.
        make<msg::ProgressBar_FB>("ProgressBar_FB", ProgressBar_FB, OpType::SET, Golden().i(-5),
                                  static_cast<signed char>(-5)),
        make<msg::KeepAlive_FB>("KeepAlive_FB", KeepAlive_FB, OpType::START_ACK, Golden().i(5), uint16_t(5)),
        make<msg::FlashTimeout_FB>("FlashTimeout_FB", FlashTimeout_FB, OpType::START_RESULT_ACK,
                                   Golden().i(5).i(500), uint16_t(5), uint16_t(500)),
        make<msg::ErrorInfo_FB>("ErrorInfo_FB", ErrorInfo_FB, OpType::SET, Golden().i(0x2A), uint8_t(0x2A)),
        make<msg::DownloadManagerAvailability_FB>(
            "DownloadManagerAvailability_FB", DownloadManagerAvailability_FB, OpType::DONT_CARE, Golden()),
        make<msg::FBlockApplicationStatus_FB>("FBlockApplicationStatus_FB", FBlockApplicationStatus_FB,
                                              OpType::DONT_CARE, Golden().i(1).i(0), uint8_t(1), uint8_t(0)),
        // From the manager.
        make<msg::Acknowledge_MGR>("Acknowledge_MGR", Notification_MGR, OpType::SET, Golden()),
        make<msg::DeviceDescription_MGR>("DeviceDescription_MGR", DeviceDescription_MGR, OpType::STATUS,
                                         Golden().swInfo("APP", 1, 0x0102, 0x0304).swInfo("BOOT", 2, 5, 6),
                                         twoModules()),
        make<msg::DeviceDescription_MGR>("DeviceDescription_MGR without modules", DeviceDescription_MGR,
                                         OpType::STATUS, Golden(), msg::MostSwInfoList()),
        make<msg::DownloadControl_MGR>("DownloadControl_MGR", DownloadControl_MGR, OpType::STATUS,
                                       Golden().text("BROADCAST").i(0xFFF).i(0),
                                       CSwdMOSTString(MostAddress::CONTROL_BROADCAST_NAME),
                                       MostAddress::CONTROL_BROADCAST, DownloadCommand::NORMAL_OPERATION),
        make<msg::DownloadStatus_MGR>("DownloadStatus_MGR", DownloadStatus_MGR, OpType::STATUS, Golden().i(3),
                                      uint16_t(3)),
        make<msg::DeviceReadyState_MGR>("DeviceReadyState_MGR", DeviceReadyState_MGR, OpType::STATUS,
                                        Golden().text("").i(0).i(0), CSwdMOSTString(), uint8_t(0),
                                        uint8_t(0)),
        make<msg::MetaInfo_MGR>("MetaInfo_MGR", MetaInfo_MGR, OpType::STATUS, Golden().text("Tag").text("42"),
                                CSwdMOSTString("Tag"), CSwdMOSTString("42")),
        make<msg::OpenFile_MGR>("OpenFile_MGR", OpenFile_MGR, OpType::RESULT_ACK,
                                Golden().i(5).i(1).i(100000), uint16_t(5), uint16_t(1), uint32_t(100000)),
        make<msg::OpenSystemFile_MGR>("OpenSystemFile_MGR", OpenSystemFile_MGR, OpType::RESULT_ACK,
                                      Golden().i(5).i(2).i(7), uint16_t(5), uint16_t(2), uint32_t(7)),
        make<msg::CloseFile_MGR>("CloseFile_MGR", CloseFile_MGR, OpType::RESULT_ACK, Golden().i(5).i(1),
                                 uint16_t(5), true),
        make<msg::GetBlockEx_MGR>("GetBlockEx_MGR", GetBlockEx_MGR, OpType::RESULT_ACK,
                                  Golden().i(5).i(1).i(4096).i(1).i(64).raw({1, 2, 3, 0xFE, 0xFF}),
                                  uint16_t(5), uint16_t(1), uint32_t(4096), uint8_t(1), uint16_t(64),
                                  blockOf({1, 2, 3, 0xFE, 0xFF})),
        // An empty block adds nothing: the message ends after blockSize.
        make<msg::GetBlockEx_MGR>("GetBlockEx_MGR without data", GetBlockEx_MGR, OpType::RESULT_ACK,
                                  Golden().i(5).i(1).i(4096).i(1).i(64), uint16_t(5), uint16_t(1),
                                  uint32_t(4096), uint8_t(1), uint16_t(64), msg::MostDataBlock()),
        make<msg::KeepAlive_MGR>("KeepAlive_MGR", KeepAlive_MGR, OpType::START_ACK, Golden().i(5),
                                 uint16_t(5)),
        make<msg::FlashTimeout_MGR>("FlashTimeout_MGR", FlashTimeout_MGR, OpType::RESULT_ACK,
                                    Golden().i(5).i(1), uint16_t(5), uint16_t(1)),
        make<msg::DownloadManagerAvailability_MGR>("DownloadManagerAvailability_MGR",
                                                   DownloadManagerAvailability_MGR, OpType::DONT_CARE,
                                                   Golden().i(1), uint8_t(1)),
        make<msg::FBlockApplicationStatus_MGR>("FBlockApplicationStatus_MGR", FBlockApplicationStatus_MGR,
                                               OpType::DONT_CARE, Golden().i(0), uint8_t(0)),
        make<msg::ProcessingAck_MGR>("ProcessingAck", OpenFile_MGR, OpType::PROCESSING_ACK, Golden().i(5),
                                     uint16_t(5)),
        make<msg::ErrorAck_MGR>("ErrorAck", GetBlockEx_MGR, OpType::ERROR_ACK, Golden().i(5).i(0x20).i(0x23),
                                uint16_t(5), MostError::GET_BLOCK_FAILED.code,
                                MostError::GET_BLOCK_FAILED.info),
        make<msg::ErrorAck_MGR>("Error", DownloadStatus_MGR, OpType::ERROR, Golden().i(0).i(0x06).i(0x02),
                                uint16_t(0), MostError::UNKNOWN_DEVICE.code, MostError::UNKNOWN_DEVICE.info),
    };
}

// The MOST bytes inside the vehicle-communication event a frame carries.
Bytes mostBytesOf(const FakeConnection::Frame& frame, uint32_t expectedId)
{
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(frame.data()), static_cast<uint32_t>(frame.size()));
    // The bus id stands in front of the event's own fields and is needed to build the CarComEvent,
    // so it is read first.
    const auto busId = static_cast<uint32_t>(buffer.getInt());
    // The upper half is 0x08FF and the lower half the MOST id: 10516 is 0x2914 and gives
    // 0x08FF2914.
    EXPECT_EQ(0x08FF0000u | expectedId, busId);
    CarComEvent event(busId);
    buffer >> event;
    // The first and last arguments that MostTransmitter::transmitEvent() gives to send() arrive as
    // data2 and data3.
    EXPECT_EQ(0x1000000u, event.getData2());
    EXPECT_EQ(0u, event.getData3());
    return event.getData1() ? *event.getData1() : Bytes();
}

// Runs all cases over one transmitter, so each message after the first is serialised into storage
// that still holds the bytes of the one before.
TEST(MostMessagesTest, EveryMessageKindHasItsBytesOnTheBusAndReadsBackToThem)
{
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    auto connection = std::make_unique<FakeConnection>(&client);
    // Taken before the move, since the client owns the connection afterwards while the test still
    // looks at what was sent.
    FakeConnection* pConnection = connection.get();
    client.connect("ZURU", std::move(connection));
    MostTransmitter transmitter(&client);

    for (const Case& c : cases())
    {
        SCOPED_TRACE(c.name);
        pConnection->clearSent();
        ASSERT_TRUE(c.send(transmitter));
        const std::vector<FakeConnection::Frame> sent = pConnection->getSent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.expected, mostBytesOf(sent[0], c.id));
        // Starts from the bytes written by hand and not from the sent ones, so reading is checked
        // on its own.
        EXPECT_EQ(c.expected, c.reread(c.expected));
        // Device messages have a partner, so NONE marks a manager message, which decode() must
        // accept; it refuses a device's message by throwing. Every id used in cases() has to be in
        // the catalogue for this lookup.
        if (findMostEvent(c.id)->partner == MostEventId::NONE)
        {
            EXPECT_EQ(c.expected, c.readByDevice(c.expected));
        }
        else
        {
            EXPECT_THROW(c.readByDevice(c.expected), orv::common::errors::InvalidArgumentException);
        }
    }
}

// Walks from one id before the range to one after it, so both ends are checked as unknown. 10529
// is a gap inside the range where the pairs change parity: before it the device's id is odd and
// the manager's even, after it the other way round.
TEST(MostMessagesTest, CatalogueRunsThroughEveryAssignedIdWithPartnersOfTheOtherSide)
{
    ASSERT_EQ(36u, MOST_EVENT_COUNT);
    for (uint32_t id = MostEventId::FIRST - 1; id <= MostEventId::LAST + 1; ++id)
    {
        SCOPED_TRACE(id);
        const MostEventInfo* pInfo = findMostEvent(id);
        if (id < MostEventId::FIRST || id > MostEventId::LAST || id == 10529)
        {
            EXPECT_EQ(nullptr, pInfo);
            continue;
        }
        ASSERT_NE(nullptr, pInfo);
        EXPECT_EQ(id, pInfo->id);
        const std::string name = pInfo->name;
        // The length check keeps size() - 3 from wrapping around on a short name.
        const bool fromDevice = name.size() > 3 && name.compare(name.size() - 3, 3, "_FB") == 0;
        // Odd ids are the devices' up to 10528, even ones from 10530 on.
        EXPECT_EQ(fromDevice, id < 10529 ? (id % 2 == 1) : (id % 2 == 0));
        if (fromDevice)
        {
            ASSERT_NE(nullptr, findMostEvent(pInfo->partner));
            // Partners share their name up to the suffix: "OpenFile_FB" belongs to "OpenFile_MGR".
            EXPECT_EQ(name.substr(0, name.size() - 3) + "_MGR", findMostEvent(pInfo->partner)->name);
        }
        else
        {
            // Manager entries name no partner and accept no operation type, which is why
            // OpenFile_MGR with RESULT_ACK is refused in the next test.
            EXPECT_EQ(MostEventId::NONE, pInfo->partner);
            EXPECT_EQ(0u, pInfo->acceptedOpTypeCount);
        }
    }
}

// Acceptance is decided per event: SET passes for DeviceDescription_FB but not for
// DownloadStatus_FB. An id outside the catalogue, such as 12345, is refused and does not fail.
TEST(MostMessagesTest, AcceptedOperationTypes)
{
    struct Row
    {
        uint32_t id;
        uint8_t opType;
        bool accepted;
    };
    const Row rows[] = {
        {MostEventId::DeviceDescription_FB, OpType::SET, true},
        {MostEventId::DeviceDescription_FB, OpType::GET, true},
        {MostEventId::DeviceDescription_FB, OpType::ERROR, true},
        {MostEventId::DeviceDescription_FB, OpType::STATUS, false},
        {MostEventId::DownloadStatus_FB, OpType::SET_GET, true},
        {MostEventId::DownloadStatus_FB, OpType::SET, false},
        {MostEventId::KeepAlive_FB, OpType::START_ACK, true},
        {MostEventId::GetBlockEx_FB, OpType::SET, false},
        {MostEventId::FBlockApplicationStatus_FB, OpType::DONT_CARE, true},
        {MostEventId::DownloadControl_FB, OpType::STATUS, false},
        {MostEventId::OpenFile_MGR, OpType::RESULT_ACK, false},
        {12345, OpType::SET, false},
    };
    for (const Row& row : rows)
    {
        // The cast prints the operation type as a number; a uint8_t would go out as a character.
        EXPECT_EQ(row.accepted, isMostOpTypeAccepted(row.id, row.opType)) << row.id << "/" << int(row.opType);
    }
}

// Numbers run from 0x80000000 to 0xFFFFFFFE and then start again, leaving out 0xFFFFFFFF. A value
// without the top bit, such as 5, also leads back to the start.
TEST(MostMessagesTest, ManagerNumbersKeepTheTopBitAndSkipTheLastValue)
{
    // Expects the first number of the process: a test that draws one earlier in the same program
    // would break this line.
    EXPECT_EQ(0x80000000u, nextMostMsgId());
    EXPECT_EQ(0x80000001u, nextMostMsgId());
    const uint32_t rows[][2] = {{0x80000000u, 0x80000001u},
                                {0xFFFFFFFDu, 0xFFFFFFFEu},
                                {0xFFFFFFFEu, 0x80000000u},
                                {0xFFFFFFFFu, 0x80000000u},
                                {5u, 0x80000000u}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(row[1], mostMsgIdAfter(row[0])) << std::hex << row[0];
    }
}

// The limit is 30 unless the constructor gets another: 30 letters pass whole, while a 31st is cut
// off and reported by isTruncated(). A limit of 0 means none, so 500 letters are not cut.
TEST(MostMessagesTest, TextsAreCutToTheirLimitAndUnknownFormatsReadAsOne)
{
    const std::string thirty(30, 'a');
    EXPECT_FALSE(CSwdMOSTString(thirty.c_str()).isTruncated());
    const CSwdMOSTString cut((thirty + "b").c_str());
    EXPECT_TRUE(cut.isTruncated());
    EXPECT_EQ(thirty, cut.toString());
    EXPECT_FALSE(CSwdMOSTString(std::string(500, 'x').c_str(), 0).isTruncated());

    struct Row
    {
        int format;
        int read;
    };
    // Formats 1 and 2 are kept; 0, 3 and 255 read as 1.
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{2, 2}, Row{3, 1}, Row{255, 1}})
    {
        // A longer text than its own limit is cut on reading too.
        const Bytes bytes = Golden().text("abcdef", 4, row.format).bytes;
        RpcBuffer buffer;
        buffer.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        CSwdMOSTString read;
        buffer >> read;
        EXPECT_EQ(row.read, read.getFormat()) << row.format;
        // The bytes announce six letters under a limit of 4, so four are kept, and the limit read
        // replaces the default of 30.
        EXPECT_EQ("abcd", read.toString());
        EXPECT_TRUE(read.isTruncated());
        EXPECT_EQ(4, read.getMaxLength());
    }
}

TEST(MostMessagesTest, DataBlockKeepsItsValidLengthInsideTheBuffer)
{
    msg::MostDataBlock block;
    ASSERT_TRUE(block.allocate(10));
    // One past the allocated 10: the length is held at 10, so that copying by it stays inside the
    // block.
    block.setValidLength(11);
    EXPECT_EQ(10u, block.getValidLength());
    // Reading takes exactly the bytes left, however many that is.
    const Bytes bytes = {9, 8, 7};
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), 3);
    // A block has no length of its own on the wire, so it has to be the last field of a message.
    // Here 3 valid bytes replace the earlier 10.
    buffer >> block;
    EXPECT_EQ(3u, block.getValidLength());
    EXPECT_EQ(Bytes(bytes), Bytes(block.getData(), block.getData() + 3));
}

// 31 bytes are one short of a header. readHeader() must report that and leave the defaults 0xFFFF
// and 255 in place; the 0x11 filling would show if either field had been read.
TEST(MostMessagesTest, ShortBuffersKeepTheHeaderUnread)
{
    const Bytes bytes(31, 0x11);
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), 31);
    CSwdIpcEventHeader header;
    EXPECT_FALSE(header.readHeader(buffer));
    EXPECT_EQ(0xFFFF, header.deviceId);
    EXPECT_EQ(255, header.opType);
    EXPECT_EQ(nullptr, CSwdIpcEvent(1).clone());
}

} // namespace
