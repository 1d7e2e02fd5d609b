/*
 * Builds the bytes of device messages, passes them through MostEventFactory::create and compares
 * the text the recording handler keeps with the text expected. The helper templates fill and
 * serialize a message, and the fixture's receive decodes the bytes, processes the resulting
 * wrapper and returns the handler's line. Both steps share one receive context, which remembers
 * the last message number and so decides whether a repeat is dropped. Further tests call the
 * factory directly to see refused and unknown input, or queue the wrappers in a MostEventPusher to
 * check thread hand-over and order.
 */
#include "devices/most/MostEventFactory.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/MostEventWrapper.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/testsupport/RecordingMostEventHandler.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using namespace orv::velmora::system::swdownload::device::most;
using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::device::most::testsupport::RecordingMostEventHandler;
using Bytes = std::vector<uint8_t>;

namespace
{

// The bytes a device sends for the message.
template <class M> Bytes bytesOf(M& message, uint32_t msgId = 7, uint8_t retryIndex = 0)
{
    // The caller's message is changed in place, so one object can be serialized again under
    // another number. The defaults, number 7 and retry index 0, go with the "msgId=7 deviceId=291"
    // that the expected texts contain.
    message.msgId = msgId;
    message.deviceId = 291;
    message.retryIndex = retryIndex;
    RpcBuffer buffer;
    message.serialize(buffer);
    // Copies the bytes out, because the buffer and the memory behind getData() end with this
    // function.
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Passes the id and values to the constructor of M in the order given, then sets opType
// separately, before serializing, so that it is part of the bytes. Number and retry index stay at
// the defaults of bytesOf.
template <class M, class... Ts> Bytes build(uint32_t id, uint8_t opType, const Ts&... values)
{
    M message(id, values...);
    message.opType = opType;
    return bytesOf(message);
}

// Writes bare integers with no message around them. This serves the lost event, which has no
// header, and hand-made bodies whose values no proper message would carry.
Bytes ints(std::initializer_list<int32_t> values)
{
    RpcBuffer buffer;
    for (const int32_t value : values)
    {
        buffer.storeInt(value);
    }
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Googletest makes a new fixture for each test, so the last message number and the recorded lines
// never carry over from one test to another. Within a test they do carry over from call to call.
class MostEventReceptionTest : public ::testing::Test
{
protected:
    // Decodes the bytes and lets the handler process them; "" when nothing was made.
    std::string receive(uint32_t id, const Bytes& bytes)
    {
        // Starts as false so that the check below proves the factory set it. A null wrapper alone
        // is ambiguous: with known true it is a dropped repeat, with known false an id that has no
        // decoding.
        bool known = false;
        std::unique_ptr<MostEventWrapperBase> wrapper = MostEventFactory::create(
            m_Context, m_Handler, id, bytes.data(), static_cast<uint32_t>(bytes.size()), known);
        EXPECT_TRUE(known) << id;
        if (!wrapper)
        {
            return "";
        }
        // The handler keeps the lines of earlier calls, so the count is taken before process() and
        // exactly one more is expected after it. No call, or two, gives the marker text, which
        // matches no expected line.
        const size_t before = m_Handler.getLines().size();
        wrapper->process();
        const std::vector<std::string> lines = m_Handler.getLines();
        return lines.size() == before + 1 ? lines.back() : "<no single handler call>";
    }

    // Holds the last message number between calls of receive, which is what lets a test send a
    // message and then its repeat.
    MostReceiveContext m_Context;
    RecordingMostEventHandler m_Handler;
};

TEST_F(MostEventReceptionTest, EachDeviceMessageReachesItsHandlerWithItsFields)
{
    using namespace MostEventId;
    const CSwdMOSTString radio("Radio");
    const CSwdMOSTString app("APP");
    // Two entries, matching the moduleCount of 2 sent with them; the list is read only as far as
    // that count.
    const msg::MostSwInfoList modules = {MostSwInfo(app, 1, 10, 20),
                                         MostSwInfo(CSwdMOSTString("BL"), 2, 3, 4)};
    struct Row
    {
        uint32_t id;
        Bytes bytes;
        std::string expected;
    };
    const std::string from = " msgId=7 deviceId=291";
    // The expected numbers also pin width and sign: 0x1234 comes back as 4660, 0xFFFFFF00 as
    // 4294967040 and not as a negative position, and the signed percent -1 stays -1 instead of
    // turning into 255.
    const Row rows[] = {
        {Notification_FB,
         build<msg::NotificationWithDevices_FB>(Notification_FB, OpType::SET, MostDeviceIdList{{11, 12}},
                                                uint16_t(0x1234), uint8_t(2)),
         "handleNotification 10497_Notification_FB/0_Set" + from +
             " functionID=4660 devicesCount=2 ids=11,12,"},
        {DeviceDescription_FB,
         build<msg::DeviceDescriptionWithModules_FB>(DeviceDescription_FB, OpType::GET, modules, radio,
                                                     uint8_t(1), uint8_t(2), uint8_t(1), uint16_t(512),
                                                     uint8_t(2)),
         "handleDeviceDescription 10499_DeviceDescription_FB/1_Get" + from +
             " deviceName='Radio' hardwareInstance=1 language=2 channel=1 maxBlockSize=512 moduleCount=2 "
             "modules=(APP,1,10,20) (BL,2,3,4)"},
        {DownloadStatus_FB,
         build<msg::DownloadStatus_FB>(DownloadStatus_FB, OpType::SET_GET, radio, uint8_t(6)),
         "handleDownloadStatus 10503_DownloadStatus_FB/2_SetGet" + from +
             " deviceName='Radio' downloadState=6"},
        {DeviceReadyState_FB,
         build<msg::DeviceReadyState_FB>(DeviceReadyState_FB, OpType::SET_GET, radio, uint8_t(1), uint8_t(0)),
         "handleDeviceReadyState 10505_DeviceReadyState_FB/2_SetGet" + from +
             " deviceName='Radio' hardwareInstance=1 readyState=0"},
        {MetaInfo_FB,
         build<msg::MetaInfo_FB>(MetaInfo_FB, OpType::GET, radio, app, uint8_t(3), CSwdMOSTString("S"),
                                 CSwdMOSTString("T")),
         "handleMetaInfo 10507_MetaInfo_FB/1_Get" + from +
             " deviceName='Radio' moduleName='APP' hardwareIndex=3 section='S' tagName='T'"},
        {OpenFile_FB,
         build<msg::OpenFile_FB>(OpenFile_FB, OpType::START_RESULT_ACK, uint16_t(5), radio, app, uint8_t(1),
                                 CSwdMOSTString("a.bin")),
         "handleOpenFile 10509_OpenFile_FB/6_StartResultAck" + from +
             " senderHandle=5 deviceName='Radio' moduleName='APP' hardwareIndex=1 fileName='a.bin'"},
        {OpenSystemFile_FB,
         build<msg::OpenSystemFile_FB>(OpenSystemFile_FB, OpType::START_RESULT_ACK, uint16_t(5), radio, app,
                                       uint8_t(1), uint8_t(1)),
         "handleOpenSystemFile 10511_OpenSystemFile_FB/6_StartResultAck" + from +
             " senderHandle=5 deviceName='Radio' moduleName='APP' hardwareIndex=1 fileType=1"},
        {CloseFile_FB,
         build<msg::CloseFile_FB>(CloseFile_FB, OpType::START_RESULT_ACK, uint16_t(5), uint16_t(9)),
         "handleCloseFile 10513_CloseFile_FB/6_StartResultAck" + from + " senderHandle=5 fileHandle=9"},
        {GetBlockEx_FB,
         build<msg::GetBlockEx_FB>(GetBlockEx_FB, OpType::START_RESULT_ACK, uint16_t(5), uint16_t(9),
                                   uint32_t(0xFFFFFF00u)),
         "handleGetBlockEx 10515_GetBlockEx_FB/6_StartResultAck" + from +
             " senderHandle=5 fileHandle=9 filePosition=4294967040"},
        {UserInfo_FB, build<msg::UserInfo_FB>(UserInfo_FB, OpType::SET, uint8_t(1), CSwdMOSTString()),
         "handleUserInfo 10517_UserInfo_FB/0_Set" + from + " userInfo=1_ErasingFlash"},
        {ProgressBar_FB,
         build<msg::ProgressBar_FB>(ProgressBar_FB, OpType::SET, static_cast<signed char>(-1)),
         "handleProgressBar 10519_ProgressBar_FB/0_Set" + from + " progressPercent=-1"},
        {KeepAlive_FB, build<msg::KeepAlive_FB>(KeepAlive_FB, OpType::START_ACK, uint16_t(5)),
         "handleKeepAlive 10523_KeepAlive_FB/8_StartAck" + from + " senderHandle=5"},
        {FlashTimeout_FB,
         build<msg::FlashTimeout_FB>(FlashTimeout_FB, OpType::START_RESULT_ACK, uint16_t(5), uint16_t(500)),
         "handleFlashTimeout 10525_FlashTimeout_FB/6_StartResultAck" + from + " senderHandle=5 timeout=500"},
        {ErrorInfo_FB, build<msg::ErrorInfo_FB>(ErrorInfo_FB, OpType::SET, uint8_t(42)),
         "handleErrorInfo 10527_ErrorInfo_FB/0_Set" + from + " errorCode=42"},
        {DownloadManagerAvailability_FB,
         build<msg::DownloadManagerAvailability_FB>(DownloadManagerAvailability_FB, OpType::DONT_CARE),
         "handleDownloadManagerAvailability 10530_DownloadManagerAvailability_FB/255_DontCare" + from},
        {FBlockApplicationStatus_FB,
         build<msg::FBlockApplicationStatus_FB>(FBlockApplicationStatus_FB, OpType::DONT_CARE, uint8_t(1),
                                                uint8_t(0)),
         "handleFBlockApplicationStatus 10532_FBlockApplicationStatus_FB/255_DontCare" + from +
             " ringState=1 demoMode=0"},
        // No header: never a repeat, always msgId 0 and opType 255.
        {LOST_EVENT_NOTICE, ints({0x08FF2913, 5}),
         "handleLostEvent 135266309_(unknown event)/255_DontCare msgId=0 lostId=150939923 error=5"},
    };
    // The rows with a header all carry msgId 7 and share one context. They are still taken,
    // because their retry index is 0 and only a message with a higher index is compared with the
    // last number.
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.expected, receive(row.id, row.bytes));
    }
}

TEST_F(MostEventReceptionTest, ListsBehindTheFieldsStopAtTheirCountAndAtTheBytes)
{
    using namespace MostEventId;
    struct Row
    {
        uint8_t count;
        std::vector<uint16_t> sent;
        std::string ids;
    };
    // Count 3 with two ids sent gives both ids and stops at the end of the bytes. Count 0 gives
    // none although two follow. Count 1 gives just the first, and 65535 shows that an id is read
    // as unsigned.
    for (const Row& row :
         {Row{3, {11, 12}, "11,12,"}, Row{0, {11, 12}, ""}, Row{1, {0x1FFFF & 0xFFFF, 9}, "65535,"}})
    {
        EXPECT_EQ(
            "handleNotification 10497_Notification_FB/0_Set msgId=7 deviceId=291 functionID=1 devicesCount=" +
                std::to_string(row.count) + " ids=" + row.ids,
            receive(Notification_FB, build<msg::NotificationWithDevices_FB>(Notification_FB, OpType::SET,
                                                                            MostDeviceIdList{row.sent},
                                                                            uint16_t(1), row.count)));
    }
    // A description that ends after moduleCount has no modules, whatever it announces.
    const std::string line = receive(
        DeviceDescription_FB,
        build<msg::DeviceDescription_FB>(DeviceDescription_FB, OpType::SET, CSwdMOSTString("X"), uint8_t(0),
                                         uint8_t(0), uint8_t(0), uint16_t(64), uint8_t(4)));
    // Checked first because a failed find returns npos, which would make the sum in the next check
    // wrap round to 7.
    EXPECT_NE(std::string::npos, line.find("moduleCount=4 modules="));
    // "modules=" has 8 characters, so this holds only when the line ends right after the equals
    // sign.
    EXPECT_EQ(line.size(), line.find("modules=") + 8);
}

TEST_F(MostEventReceptionTest, RepeatsNotNewerThanTheLastDecodedMessageAreDropped)
{
    LogCapture capture(4);
    struct Step
    {
        uint32_t msgId;
        uint8_t retryIndex;
        bool taken;
        uint32_t lastAfter;
    };
    // The last number is shared by all devices and follows every decoded message, dropped or not.
    const Step steps[] = {
        {5, 1, true, 5}, {5, 2, false, 5}, {3, 0, true, 3}, {2, 1, false, 2}, {4, 1, true, 4}};
    // Traced: 5 is taken and its repeat dropped, as 5 is not above 5. 3 has retry index 0 and is
    // taken although it is lower. 2 is a repeat not above 3, so it is dropped, yet it becomes the
    // last number. 4 is a repeat above 2 and is taken.
    for (const Step& step : steps)
    {
        msg::KeepAlive_FB message(MostEventId::KeepAlive_FB, uint16_t(1));
        message.opType = OpType::START_ACK;
        // An empty text from receive stands for a dropped message, so taken means not empty.
        EXPECT_EQ(step.taken,
                  !receive(MostEventId::KeepAlive_FB, bytesOf(message, step.msgId, step.retryIndex)).empty())
            << step.msgId;
        EXPECT_EQ(step.lastAfter, m_Context.getLastMsgId());
    }
    // Both outcomes of a repeat are logged, with different wording, so a log shows whether the
    // handler was called for it.
    EXPECT_TRUE(
        capture->contains("Ignoring event 10523_KeepAlive_FB/8_StartAck with retry index 2! (msgId=5)"));
    EXPECT_TRUE(
        capture->contains("Received event 10523_KeepAlive_FB/8_StartAck with retry index 1! (msgId=4)"));

    // A lost event starts the count afresh.
    receive(MostEventId::LOST_EVENT_NOTICE, ints({1, 2}));
    // The last number was 4 after the steps. At 0, a repeat with any higher number counts as newer
    // again.
    EXPECT_EQ(0u, m_Context.getLastMsgId());
}

TEST_F(MostEventReceptionTest, BytesThatDoNotHoldTheMessageAreRefusedAndLeaveTheLastNumber)
{
    // 9 differs from the 20 in the message, so a number stored too early would show in the check
    // after each refusal.
    m_Context.setLastMsgId(9);
    msg::GetBlockEx_FB message(MostEventId::GetBlockEx_FB, uint16_t(1), uint16_t(2), uint32_t(3));
    message.opType = OpType::START_RESULT_ACK;
    const Bytes whole = bytesOf(message, 20);
    // No bytes at all, 31 bytes, and the whole message less its last byte: a message is refused
    // even when only the end of its last field is missing.
    for (size_t length : {size_t(0), size_t(31), whole.size() - 1})
    {
        bool known = false;
        // For length 0 the vector is empty and data() may be null, so the factory must look at the
        // size before it reads.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_THROW(MostEventFactory::create(m_Context, m_Handler, MostEventId::GetBlockEx_FB, cut.data(),
                                              static_cast<uint32_t>(cut.size()), known),
                     orv::common::errors::InvalidArgumentException)
            << length;
        // The number is taken over only once the message has decoded completely. Otherwise a
        // damaged message could cause its own intact repeat to be dropped as not newer.
        EXPECT_EQ(9u, m_Context.getLastMsgId());
    }
    // A text longer than the bytes is refused, not allocated.
    Bytes lying = bytesOf(message, 20);
    // Keeps the first 32 bytes of a well-formed message and puts four integers behind them. The
    // last, 2147483647, is far more than the bytes that remain, so the length has to be compared
    // with them before memory is reserved.
    lying.resize(32);
    const Bytes huge = ints({5, 30, 1, 0x7FFFFFFF});
    lying.insert(lying.end(), huge.begin(), huge.end());
    bool known = false;
    EXPECT_THROW(MostEventFactory::create(m_Context, m_Handler, MostEventId::MetaInfo_FB, lying.data(),
                                          static_cast<uint32_t>(lying.size()), known),
                 orv::common::errors::InvalidArgumentException);
}

TEST_F(MostEventReceptionTest, IdsWithoutDecodingAreUnknown)
{
    for (uint32_t id : {MostEventId::DownloadControl_FB, MostEventId::DownloadVersion_FB,
                        MostEventId::OpenFile_MGR, uint32_t(5)})
    {
        const Bytes bytes(40, 0);
        // Starts as true, the opposite of the other tests, so that the check for false proves the
        // factory wrote it.
        bool known = true;
        EXPECT_EQ(nullptr, MostEventFactory::create(m_Context, m_Handler, id, bytes.data(), 40, known));
        EXPECT_FALSE(known) << id;
    }
}

TEST_F(MostEventReceptionTest, ReceivedMessagesRunOnTheMostThreadInTheirOrder)
{
    // A local object, so it is destroyed before the fixture's handler and context.
    MostEventPusher pusher;
    for (uint16_t handle = 1; handle <= 3; ++handle)
    {
        msg::KeepAlive_FB message(MostEventId::KeepAlive_FB, handle);
        message.opType = OpType::START_ACK;
        // These bytes are gone at the end of each round, before the pusher starts. The wrapper
        // therefore has to hold the decoded fields itself and must not point into them.
        const Bytes bytes = bytesOf(message, handle);
        bool known = false;
        pusher.pushMostEvent(MostEventFactory::create(m_Context, m_Handler, MostEventId::KeepAlive_FB,
                                                      bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                      known));
    }
    // Started only after the three pushes, so the messages are already waiting and the order seen
    // is that of the queue.
    pusher.start();
    // The handler runs on another thread, so the lines have to be waited for and not just read.
    const std::vector<std::string> lines = m_Handler.waitForLines(3);
    // An assertion that ends the test, because the loop below indexes three lines.
    ASSERT_EQ(3u, lines.size());
    for (size_t i = 0; i < 3; ++i)
    {
        // Handles were pushed as 1 to 3 while the index starts at 0, hence i + 1.
        EXPECT_NE(std::string::npos, lines[i].find("senderHandle=" + std::to_string(i + 1))) << lines[i];
    }
}

} // namespace
