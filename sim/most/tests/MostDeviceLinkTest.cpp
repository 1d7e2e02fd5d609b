// Devices and the manager's message layer on two bus clients through the stand-in bus
// manager: each side reads what the other writes, from the one catalogue.
#include "sim/most/MostDeviceLink.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEventReceive.h"
#include "bus/carcom/CarComEventRequest.h"
#include "bus/event/OrvEvent.h"
#include "devices/most/MostEventFactory.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/api/MostMessages.h"
#include "devices/most/testsupport/RecordingMostEventHandler.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/most/tests/MostBusFixture.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using namespace orv::velmora::system::swdownload::device::most;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::sim::most::MostDeviceLink;
using orv::sim::most::test::ManagerEnd;
using orv::sim::most::test::waitForSubscriptions;

namespace
{

// Joins a device link and a ManagerEnd through the fixture's two clients. What the link decodes
// lands in m_Received through its callback, what the manager decodes in m_Handler, and the tests
// wait on those.
class MostDeviceLinkTest : public orv::sim::most::test::MostBusFixture
{
protected:
    MostDeviceLinkTest()
    {
        m_pLink = std::make_unique<MostDeviceLink>(m_DeviceClient, m_DeviceSerializer,
                                                   [this](const MostManagerMessage& message)
                                                   { received(message); });
        m_pManager = std::make_unique<ManagerEnd>(m_ManagerClient, m_ManagerSerializer, m_Handler);
        // Both ends must be subscribed at the bus manager before a test sends, or its first
        // message could find no receiver.
        waitForSubscriptions(m_DeviceClient, m_DeviceSerializer);
        waitForSubscriptions(m_ManagerClient, m_ManagerSerializer);
    }
    ~MostDeviceLinkTest() override
    {
        // Both call into members of this class, m_Handler and m_Received, so they end before those
        // members go.
        m_pManager.reset();
        m_pLink.reset();
    }

    void received(const MostManagerMessage& message)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Received.push_back(message);
        m_Changed.notify_all();
    }
    // Returns a copy of what has arrived, after ten seconds at the latest; it may hold fewer
    // messages than asked for, so the tests assert the size before they index.
    std::vector<MostManagerMessage> waitForReceived(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Received.size() >= count; });
        return m_Received;
    }

    // The message types carry their own header fields, hence the same object as header and body. A
    // failed ASSERT_TRUE leaves only this helper, and the test goes on to its own checks.
    template <class M> void sendFromManager(M& message, uint8_t opType, uint32_t msgId)
    {
        message.opType = opType;
        message.msgId = msgId;
        message.deviceId = 0x123;
        ASSERT_TRUE(m_pManager->m_Transmitter.sendImpl(message, message, 0));
    }

    testsupport::RecordingMostEventHandler m_Handler;
    std::mutex m_Mutex; // guards m_Received
    std::condition_variable m_Changed;
    std::vector<MostManagerMessage> m_Received;
    std::unique_ptr<MostDeviceLink> m_pLink;
    std::unique_ptr<ManagerEnd> m_pManager;
};

// A description goes up and is compared as text; then five answers of different kinds come down
// and are checked in the order sent.
TEST_F(MostDeviceLinkTest, ADeviceDescribesItselfAndReadsTheManagersAnswers)
{
    const msg::MostSwInfoList modules = {MostSwInfo(CSwdMOSTString("APP"), 1, 10, 20)};
    msg::DeviceDescriptionWithModules_FB description(MostEventId::DeviceDescription_FB, modules,
                                                     CSwdMOSTString("Radio"), uint8_t(1), uint8_t(0),
                                                     uint8_t(1), uint16_t(512), uint8_t(1));
    description.opType = OpType::SET;
    description.msgId = m_pLink->nextMsgId();
    description.deviceId = 0x123;
    ASSERT_TRUE(m_pLink->send(description, description));
    // The first number a fresh link gives.
    EXPECT_EQ(1u, description.msgId);
    const std::vector<std::string> lines = m_Handler.waitForLines(1);
    ASSERT_EQ(1u, lines.size());
    // The text shows deviceId in decimal: 291 is 0x123.
    EXPECT_EQ(
        "handleDeviceDescription 10499_DeviceDescription_FB/0_Set msgId=1 deviceId=291 deviceName='Radio' "
        "hardwareInstance=1 language=0 channel=1 maxBlockSize=512 moduleCount=1 modules=(APP,1,10,20)",
        lines[0]);

    msg::Acknowledge_MGR ack(MostEventId::DeviceDescription_MGR);
    sendFromManager(ack, OpType::SET, 1);
    msg::MostDataBlock block;
    block.allocate(4);
    // The mark sits in the last of four bytes, so a block cut short or shifted would not pass.
    block.getData()[3] = 0xAB;
    block.setValidLength(4);
    msg::GetBlockEx_MGR data(MostEventId::GetBlockEx_MGR, uint16_t(5), uint16_t(1), uint32_t(4096),
                             uint8_t(1), uint16_t(512), block);
    sendFromManager(data, OpType::RESULT_ACK, 2);
    msg::ProcessingAck_MGR processing(MostEventId::OpenFile_MGR, uint16_t(5));
    sendFromManager(processing, OpType::PROCESSING_ACK, 3);
    msg::ErrorAck_MGR error(MostEventId::DownloadStatus_MGR, uint16_t(0), MostError::UNKNOWN_DEVICE.code,
                            MostError::UNKNOWN_DEVICE.info);
    sendFromManager(error, OpType::ERROR, 4);
    // The bare acknowledgement of a device's Error shares the Error opType.
    msg::Acknowledge_MGR rejected(MostEventId::DeviceDescription_MGR);
    sendFromManager(rejected, OpType::ERROR, 5);

    const std::vector<MostManagerMessage> received = waitForReceived(5);
    ASSERT_EQ(5u, received.size());
    // as gives null for a type other than the one decoded, so these checks tell which class the
    // link chose.
    EXPECT_NE(nullptr, received[0].as<msg::Acknowledge_MGR>());
    EXPECT_EQ(1u, received[0].getHeader().msgId);
    const auto* pData = received[1].as<msg::GetBlockEx_MGR>();
    ASSERT_NE(nullptr, pData);
    EXPECT_EQ(4096u, pData->getData3());
    ASSERT_EQ(4u, pData->getData6().getValidLength());
    EXPECT_EQ(0xAB, pData->getData6().getData()[3]);
    ASSERT_NE(nullptr, received[2].as<msg::ProcessingAck_MGR>());
    EXPECT_EQ(MostEventId::OpenFile_MGR, received[2].getEventId());
    const auto* pError = received[3].as<msg::ErrorAck_MGR>();
    ASSERT_NE(nullptr, pError);
    // The numbers are literal, so a change to the values of MostError::UNKNOWN_DEVICE would show
    // here.
    EXPECT_EQ(0x06, pError->getData2());
    EXPECT_EQ(0x02, pError->getData3());
    // Same opType as the message before, but without error data it must not be read as
    // ErrorAck_MGR.
    EXPECT_EQ(nullptr, received[4].as<msg::ErrorAck_MGR>());
    EXPECT_NE(nullptr, received[4].as<msg::Acknowledge_MGR>());
    // None of the five may count as refused, the bare error acknowledgement included.
    EXPECT_EQ(0u, m_pLink->getRefusedCount());
}

// Ten zero bytes go out under the id of GetBlockEx_MGR, too few for its fields, and a valid
// keep-alive follows. Both leave through the same client and so arrive in order: once the
// keep-alive is in, the refusal has already been counted.
TEST_F(MostDeviceLinkTest, BytesThatAreNoManagerMessageAreRefused)
{
    orv::carcom::interface::carcomevents::CarComEventRequest raw(&m_ManagerClient);
    const uint8_t cut[10] = {};
    ASSERT_TRUE(raw.send(0x1000000, MostEventId::GetBlockEx_MGR, sizeof cut, cut, 0));
    msg::KeepAlive_MGR alive(MostEventId::KeepAlive_MGR, uint16_t(9));
    sendFromManager(alive, OpType::START_ACK, 6);
    const std::vector<MostManagerMessage> received = waitForReceived(1);
    // One and not two: the cut message did not reach the callback.
    ASSERT_EQ(1u, received.size());
    ASSERT_NE(nullptr, received[0].as<msg::KeepAlive_MGR>());
    EXPECT_EQ(9, received[0].as<msg::KeepAlive_MGR>()->getData1());
    EXPECT_EQ(1u, m_pLink->getRefusedCount());
}

} // namespace
