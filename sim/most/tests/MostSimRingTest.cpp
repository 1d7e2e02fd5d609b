// Simulated devices on one ring against a scripted manager end on the stand-in bus manager:
// each device operation is one message and its answer.
#include "sim/most/MostSimRing.h"

#include "devices/most/api/MostMessages.h"
#include "devices/most/testsupport/RecordingMostEventHandler.h"
#include "platform/common/time/FakeClock.h"
#include "sim/most/tests/MostBusFixture.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using namespace orv::velmora::system::swdownload::device::most;
using orv::sim::most::MostSimDevice;
using orv::sim::most::MostSimRing;
using orv::sim::most::test::ManagerEnd;
using orv::sim::most::test::waitForSubscriptions;

namespace
{

// Answers as the download manager would, with fixed values; records every request.
class ScriptedManager : public testsupport::RecordingMostEventHandler
{
public:
    // Must be called before the first request arrives, because answer() uses the pointer unchecked
    // and it starts as null. It cannot be a constructor argument: the ManagerEnd is itself built
    // with this object.
    void setEnd(ManagerEnd& end) { m_pEnd = &end; }

    void handleDeviceDescription(const DeviceDescriptionRequest& request) override
    {
        // The base class records the request before the answer goes out, so once a device's call
        // has returned with its answer, the line is already in getLines(). The other handlers keep
        // the same order.
        RecordingMostEventHandler::handleDeviceDescription(request);
        // A GET asks for the modules to load and is answered with a STATUS carrying the list; any
        // other operation gets a bare acknowledge that repeats the request's own operation type.
        if (request.getHeader()->opType == OpType::GET)
        {
            msg::DeviceDescription_MGR modules(
                MostEventId::DeviceDescription_MGR,
                msg::MostSwInfoList{MostSwInfo(CSwdMOSTString("APP"), 1, 0, 7)});
            answer(request, modules, OpType::STATUS);
            return;
        }
        msg::Acknowledge_MGR ack(MostEventId::DeviceDescription_MGR);
        answer(request, ack, request.getHeader()->opType);
    }
    void handleOpenSystemFile(const OpenSystemFileRequest& request) override
    {
        RecordingMostEventHandler::handleOpenSystemFile(request);
        // Two interim acknowledges go ahead of the result, so the device must count them
        // (getProcessingAcks() is 2) and keep waiting instead of taking the first for its answer.
        for (int i = 0; i < 2; ++i)
        {
            msg::ProcessingAck_MGR processing(MostEventId::OpenSystemFile_MGR, request.getEvent().getData1());
            answer(request, processing, OpType::PROCESSING_ACK);
        }
        // Handle 3 is the one handleGetBlockEx accepts afterwards. The size 70000 is above 65535,
        // so it arrives intact only if it is carried in more than 16 bits.
        msg::OpenSystemFile_MGR opened(MostEventId::OpenSystemFile_MGR, request.getEvent().getData1(),
                                       uint16_t(3), uint32_t(70000));
        answer(request, opened, OpType::RESULT_ACK);
    }
    void handleGetBlockEx(const GetBlockExRequest& request) override
    {
        RecordingMostEventHandler::handleGetBlockEx(request);
        if (request.getEvent().getData2() != 3)
        {
            msg::ErrorAck_MGR refused(MostEventId::GetBlockEx_MGR, request.getEvent().getData1(),
                                      MostError::GET_BLOCK_FAILED.code, MostError::GET_BLOCK_FAILED.info);
            answer(request, refused, OpType::ERROR_ACK);
            return;
        }
        MostDataBlock block;
        block.allocate(3);
        // The first byte repeats the low eight bits of the requested block number, which ties the
        // data to the request: getBlock(3, 9) yields {9, 0, 0}. The other two bytes are not
        // written here, so the expected zeros rest on allocate().
        block.getData()[0] = static_cast<uint8_t>(request.getEvent().getData3());
        block.setValidLength(3);
        msg::GetBlockEx_MGR data(MostEventId::GetBlockEx_MGR, request.getEvent().getData1(),
                                 request.getEvent().getData2(), request.getEvent().getData3(), uint8_t(0),
                                 uint16_t(512), block);
        answer(request, data, OpType::RESULT_ACK);
    }
    void handleKeepAlive(const KeepAliveRequest& request) override
    {
        RecordingMostEventHandler::handleKeepAlive(request);
        msg::KeepAlive_MGR alive(MostEventId::KeepAlive_MGR, request.getEvent().getData1());
        answer(request, alive, OpType::START_ACK);
    }
    // Progress stays unanswered.

    template <class M> void answer(const MostEventWrapperBase& request, M& message, uint8_t opType)
    {
        // The answer takes over the request's message number and device id, so it goes back to the
        // device that asked and can be matched to its request.
        message.opType = opType;
        message.msgId = request.getMsgId();
        message.deviceId = request.getHeader()->deviceId;
        m_pEnd->m_Transmitter.sendImpl(message, message, 0);
    }

private:
    ManagerEnd* m_pEnd = nullptr;
};

class MostSimRingTest : public orv::sim::most::test::MostBusFixture
{
protected:
    // The manager end is handed over and both subscriptions are awaited before the devices are
    // added, so no test sends a message while the other side is not yet listening.
    MostSimRingTest()
    {
        m_pRing = std::make_unique<MostSimRing>(m_DeviceClient, m_DeviceSerializer);
        m_pEnd = std::make_unique<ManagerEnd>(m_ManagerClient, m_ManagerSerializer, m_Manager);
        m_Manager.setEnd(*m_pEnd);
        waitForSubscriptions(m_DeviceClient, m_DeviceSerializer);
        waitForSubscriptions(m_ManagerClient, m_ManagerSerializer);
        const auto devices = orv::sim::most::test::addRadioAndAmplifier(*m_pRing);
        m_pRadio = devices.pRadio;
        m_pAmplifier = devices.pAmplifier;
    }
    ~MostSimRingTest() override
    {
        m_pEnd.reset();
        m_pRing.reset();
    }

    // Every command sent here carries the same message number. A failed ASSERT_TRUE leaves only
    // this helper, not the calling test, which goes on to its own checks.
    template <class M> void sendFromManager(M& message, uint16_t deviceId)
    {
        message.opType = OpType::STATUS;
        message.msgId = 0x80000000u;
        message.deviceId = deviceId;
        ASSERT_TRUE(m_pEnd->m_Transmitter.sendImpl(message, message, 0));
    }

    // Declared before m_pEnd and therefore destroyed after it, as the end was built with a
    // reference to this object.
    ScriptedManager m_Manager;
    std::unique_ptr<MostSimRing> m_pRing;
    std::unique_ptr<ManagerEnd> m_pEnd;
    MostSimDevice* m_pRadio = nullptr;
    MostSimDevice* m_pAmplifier = nullptr;
};

TEST_F(MostSimRingTest, RequestsGetTheirAnswersAfterTheProcessingAcks)
{
    EXPECT_TRUE(m_pRadio->describe());
    const auto modules = m_pRadio->getModulesToDownload();
    ASSERT_TRUE(modules.has_value());
    EXPECT_EQ("(APP,1,0,7)", swInfosToString(*modules));

    const auto opened = m_pRadio->openSystemFile("APP", 1, MOST_FILE_TYPE_BOOTLOADER);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(3, opened->fileHandle);
    EXPECT_EQ(70000u, opened->fileSize);
    EXPECT_EQ(2u, m_pRadio->getProcessingAcks());

    const auto block = m_pRadio->getBlock(3, 9);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ((std::vector<uint8_t>{9, 0, 0}), *block);
    // Handle 4 was never given out, so the manager answers with an error acknowledge: the call
    // yields no block and the error is kept in getLastError().
    EXPECT_FALSE(m_pRadio->getBlock(4, 0).has_value());
    ASSERT_TRUE(m_pRadio->getLastError().has_value());
    EXPECT_EQ(0x23, m_pRadio->getLastError()->info);
    EXPECT_TRUE(m_pAmplifier->keepAlive());

    const std::vector<std::string> lines = m_Manager.getLines();
    // One line per request: describe, module query, open, two block reads and the keep-alive. The
    // manager's processing acknowledges are not requests and add none.
    ASSERT_EQ(6u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("deviceId=257 deviceName='Radio' hardwareInstance=0"));
    // The radio reports version 1,2,3 while the manager offers 1,0,7, so the two lists cannot be
    // mistaken for each other.
    EXPECT_NE(std::string::npos, lines[0].find("modules=(APP,1,2,3)"));
    // This is the amplifier's first message, yet it is number 6: the devices of a ring share one
    // message counter. 258 is 0x102.
    EXPECT_NE(std::string::npos,
              lines[5].find("handleKeepAlive 10523_KeepAlive_FB/8_StartAck msgId=6 deviceId=258"));
}

TEST_F(MostSimRingTest, CommandsReachTheAddressedDeviceOrAllOnABroadcast)
{
    msg::DownloadControl_MGR available(MostEventId::DownloadControl_MGR, CSwdMOSTString("Radio"),
                                       uint16_t(0x101), DownloadCommand::DOWNLOAD_AVAILABLE);
    sendFromManager(available, 0x101);
    msg::DownloadControl_MGR mode(MostEventId::DownloadControl_MGR,
                                  CSwdMOSTString(MostAddress::CONTROL_BROADCAST_NAME),
                                  MostAddress::CONTROL_BROADCAST, DownloadCommand::DOWNLOAD_MODE);
    sendFromManager(mode, MostAddress::CONTROL_BROADCAST);
    msg::DownloadControl_MGR nobody(MostEventId::DownloadControl_MGR, CSwdMOSTString("Tuner"),
                                    uint16_t(0x1FF), DownloadCommand::DOWNLOAD_ABORTED);
    // No device on the ring has the id 0x1FF, so DOWNLOAD_ABORTED must appear in neither command
    // list below.
    sendFromManager(nobody, 0x1FF);

    // DOWNLOAD_MODE was sent after DOWNLOAD_AVAILABLE, so once it has arrived the radio's list can
    // be compared as a whole, order included.
    EXPECT_TRUE(m_pRadio->waitForCommand(DownloadCommand::DOWNLOAD_MODE, 10000));
    EXPECT_TRUE(m_pAmplifier->waitForCommand(DownloadCommand::DOWNLOAD_MODE, 10000));
    EXPECT_EQ((std::vector<uint8_t>{DownloadCommand::DOWNLOAD_AVAILABLE, DownloadCommand::DOWNLOAD_MODE}),
              m_pRadio->getCommands());
    EXPECT_EQ((std::vector<uint8_t>{DownloadCommand::DOWNLOAD_MODE}), m_pAmplifier->getCommands());
    // A device id may be on the ring only once; adding the radio's own description again throws.
    EXPECT_THROW(m_pRing->addDevice(m_pRadio->getDescription()), std::invalid_argument);
}

TEST_F(MostSimRingTest, ARepeatedMessageIsDroppedByTheManagersReception)
{
    m_pAmplifier->setRepeatMessages(true);
    EXPECT_TRUE(m_pAmplifier->keepAlive());
    EXPECT_TRUE(m_pAmplifier->keepAlive());
    // Each number once: the copies with a retry index are not newer than what came before.
    const std::vector<std::string> lines = m_Manager.getLines();
    ASSERT_EQ(2u, lines.size());
    // The trailing space keeps the search from also matching numbers such as 10 or 12.
    EXPECT_NE(std::string::npos, lines[0].find("msgId=1 "));
    EXPECT_NE(std::string::npos, lines[1].find("msgId=2 "));
}

TEST_F(MostSimRingTest, ARequestWithoutAnswerEndsAtItsTimeOut)
{
    orv::common::time::FakeClock clock;
    m_pRadio->setAnswerTimeout(5000);
    // progress() blocks until it is answered or timed out, so it needs its own thread while this
    // one moves the clock.
    std::future<bool> progress = std::async(std::launch::async, [this] { return m_pRadio->progress(50); });
    // Time may move only once the call is waiting. Advanced earlier, the 5000 ms would be over
    // before the wait began, and progress.get() would never return.
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(5000);
    EXPECT_FALSE(progress.get());
}

} // namespace
