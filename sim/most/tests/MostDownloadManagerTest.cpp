// The download manager on the stand-in bus against simulated devices: registration, the
// answers to device requests and the INIC power requests.
#include "devices/most/MostDownloadManager.h"

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "control/LameClientHandling.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "devices/most/MostDevice.h"
#include "devices/most/MostFileHandler.h"
#include "devices/most/api/MostMessages.h"
#include "devices/most/stm/device/MostDeviceStm.h"
#include "foundation/SimpleTimer.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/most/MostSimRing.h"
#include "sim/most/tests/MostBusFixture.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/PowerEvents.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace orv::carcom::mostswdl;
using namespace orv::velmora::system::swdownload::device::most;
using orv::sim::most::MostSimDevice;
using orv::sim::most::MostSimRing;
using orv::sim::most::test::waitForSubscriptions;
using orv::test::eventually;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::PowerStateEvent;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::LameClientHandling;

namespace
{

// An empty optional does not match; otherwise both code and info must.
bool sameError(const std::optional<MostErrorPair>& error, const MostErrorPair& expected)
{
    return error && error->code == expected.code && error->info == expected.info;
}

// Runs the download manager on the manager client against a ring with the radio and the amplifier.
// The ring is up and subscribed before create makes the manager, so the commands of its start find
// their devices.
class MostDownloadManagerTest : public orv::sim::most::test::MostBusFixture
{
protected:
    MostDownloadManagerTest() : m_Log("test.most")
    {
        m_pRing = std::make_unique<MostSimRing>(m_DeviceClient, m_DeviceSerializer);
        waitForSubscriptions(m_DeviceClient, m_DeviceSerializer);
        const auto devices = orv::sim::most::test::addRadioAndAmplifier(*m_pRing);
        m_pRadio = devices.pRadio;
        m_pAmplifier = devices.pAmplifier;
    }
    ~MostDownloadManagerTest() override
    {
        // The manager goes while the ring can still answer it, and both go before the clients they
        // use.
        m_Manager.reset();
        m_pRing.reset();
        // Static state that outlives the test, so it is cleared here.
        LameClientHandling::setMostDeviceIdLookup(nullptr);
    }

    // Makes the manager and brings it to the point where its start is answered. A test with a
    // FakeClock sets that up before this call. A failed ASSERT ends only this function, not the
    // test that called it.
    void create()
    {
        m_Manager = createMostDownloadManager(m_Devices, m_Log, &m_ManagerClient, &m_ManagerSerializer);
        ASSERT_TRUE(m_Manager);
        // The manager's subscriptions must be taken before the radio answers, or its status could
        // be lost.
        waitForSubscriptions(m_ManagerClient, m_ManagerSerializer);
        // The start announces the manager and asks every device for normal operation; any
        // device's status answers it.
        ASSERT_TRUE(m_pRadio->waitForCommand(DownloadCommand::NORMAL_OPERATION, 5000));
        // Not yet described: refused as unknown, although the status still ends the wait.
        EXPECT_FALSE(m_pRadio->reportDownloadStatus(MostDownloadState::NORMAL_OPERATION));
        EXPECT_TRUE(sameError(m_pRadio->getLastError(), MostError::UNKNOWN_DEVICE));
    }

    std::size_t registered() const
    {
        // The list is kept in a local so that begin and end belong to the same one.
        const auto devices = m_Devices.getDownloadDevices();
        return static_cast<std::size_t>(std::distance(devices.begin(), devices.end()));
    }

    orv::common::logging::Logger m_Log;
    GuardedDownloadDeviceList m_Devices;
    std::unique_ptr<MostSimRing> m_pRing;
    MostSimDevice* m_pRadio = nullptr;
    MostSimDevice* m_pAmplifier = nullptr;
    // Hides the bus manager of the same name in MostBusFixture, so here m_Manager means the
    // download manager.
    orv::common::types::SmartPtr<MostDownloadManager> m_Manager;
};

// Follows one radio from its description through the requests it may make, then shows that the
// amplifier, on the same ring and link, gets no service: the manager tells devices apart by their
// address, and one being registered opens nothing for another.
TEST_F(MostDownloadManagerTest, RegistersDescribedDevicesAndServesOnlyThose)
{
    create();

    ASSERT_TRUE(m_pRadio->describe());
    ASSERT_TRUE(eventually([&] { return registered() == 1; }));
    const auto radio = m_Devices.getDownloadDevices().getDevice(std::string("Radio"));
    EXPECT_EQ("Radio", radio->getDeviceIdentifier().toString());
    EXPECT_EQ(0x101, MostDevice::getMostDeviceId(radio));

    // A registered device gets back the state it reported; the same call in create was refused and
    // gave no value.
    EXPECT_EQ(std::optional<uint16_t>(MostDownloadState::NORMAL_OPERATION),
              m_pRadio->reportDownloadStatus(MostDownloadState::NORMAL_OPERATION));
    EXPECT_TRUE(m_pRadio->keepAlive());
    EXPECT_TRUE(m_pRadio->progress(40));

    // A block of a file nobody opened is refused with the block error.
    EXPECT_FALSE(m_pRadio->getBlock(7, 0));
    EXPECT_TRUE(sameError(m_pRadio->getLastError(), MostError::GET_BLOCK_FAILED));
    // Files of a module no update brings are refused with the open error, and the failure is
    // logged with the file.
    {
        orv::common::logging::LogCapture capture(4);
        EXPECT_FALSE(m_pRadio->openSystemFile("APP", 0, MOST_FILE_TYPE_BOOTLOADER));
        EXPECT_TRUE(sameError(m_pRadio->getLastError(), MostError::OPEN_FILE_FAILED));
        EXPECT_FALSE(m_pRadio->openFile("APP", 0, "data.bin"));
        EXPECT_TRUE(sameError(m_pRadio->getLastError(), MostError::OPEN_FILE_FAILED));
        EXPECT_TRUE(capture->contains("Failed to open system file!"));
        EXPECT_TRUE(capture->contains("Failed to open file: data.bin"));
    }

    // The same description again registers nothing new.
    ASSERT_TRUE(m_pRadio->describe());
    EXPECT_EQ(1u, registered());

    // Requests of a device that never described itself are refused.
    EXPECT_FALSE(m_pAmplifier->keepAlive());
    EXPECT_TRUE(sameError(m_pAmplifier->getLastError(), MostError::UNKNOWN_DEVICE));
    EXPECT_FALSE(m_pAmplifier->reportReadyState(MostReadyState::READY));
    EXPECT_FALSE(m_pAmplifier->getMetaInfo("APP", '0', "section", "tag"));
}

// Sends two notices through the device client, one for a foreign id and one for the id of
// GetBlockEx_FB, and expects a single log line.
TEST_F(MostDownloadManagerTest, TheLostEventNoticeIsLoggedForOwnEventsOnly)
{
    create();
    orv::common::logging::LogCapture capture(4);
    const auto notice = [&](uint32_t lostId)
    {
        // The notice's two ints, as the vehicle-communication path carries them.
        orv::common::ipc::RpcBuffer buffer(64);
        // The order counts: first the id of the lost event, then the error, where 5 is logged as
        // Invalid Length.
        buffer.storeInt(static_cast<int>(lostId));
        buffer.storeInt(5);
        namespace cc = orv::carcom::interface;
        cc::ByteBlock bytes(new std::vector<unsigned char>(
            reinterpret_cast<const unsigned char*>(buffer.getData()),
            reinterpret_cast<const unsigned char*>(buffer.getData()) + buffer.getSize()));
        orv::communication::event::OrvEventPtr event(
            new cc::CarComEvent(cc::CarCom::toBusId(MostEventId::LOST_EVENT_NOTICE), bytes, 0u, 0u));
        m_DeviceClient.send(event);
    };
    // The foreign notice goes first: when the line of the second appears, the first has been
    // handled as well, and its silence is shown without a pause.
    notice(0x08100007);
    notice(orv::carcom::interface::CarCom::toBusId(MostEventId::GetBlockEx_FB));
    EXPECT_TRUE(eventually(
        [&] { return capture->contains("Lost event 10515_GetBlockEx_FB with error Invalid Length."); }));
    // Handled in order: the notice of a foreign event, before it, left no line.
    std::size_t lines = 0;
    for (const std::string& message : capture->getMessages())
    {
        lines += message.rfind("Lost event ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1u, lines);
}

TEST_F(MostDownloadManagerTest, AvailabilityRequestsAndRingStatusAreAnswered)
{
    create();
    EXPECT_TRUE(m_pAmplifier->askForManager());
    // The answer sends every device to normal operation once more.
    EXPECT_TRUE(m_pAmplifier->waitForCommand(DownloadCommand::NORMAL_OPERATION, 5000));
    // One of the two commands is still that of the start, which create awaited on the radio alone.
    EXPECT_TRUE(m_pAmplifier->waitForCommand(DownloadCommand::NORMAL_OPERATION, 5000));
    // The result is left unchecked: the amplifier has not described itself, and its status serves
    // to end the manager's wait.
    m_pAmplifier->reportDownloadStatus(MostDownloadState::NORMAL_OPERATION);
    EXPECT_TRUE(m_pRadio->applicationStatus(1, 0));
}

// The power management's side of the INIC switch: answers each request with its state event.
class InicStandIn : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    // The deserializer comes first, so no subscribed event arrives that cannot be read; the
    // destructor goes the other way round.
    InicStandIn(orv::communication::CommunicationClient& client,
                orv::communication::OrvEventSerializer& serializer)
        : m_Client(client), m_Serializer(serializer)
    {
        const std::vector<uint32_t> ids{PowerEvents::INIC_UPDATE_MODE_ON, PowerEvents::INIC_UPDATE_MODE_OFF};
        m_Serializer.registerDeserializer(this, ids);
        m_Client.subscribe(this, ids);
    }
    ~InicStandIn() override
    {
        m_Client.unsubscribe(this);
        m_Serializer.unregisterDeserializer(this);
    }
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        return std::make_unique<orv::communication::event::OrvEvent>(static_cast<uint32_t>(buffer.getInt()));
    }
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override
    {
        const bool on = event->getEventId() == PowerEvents::INIC_UPDATE_MODE_ON;
        // Counted before the refusal, so a test also sees requests that get no answer. This runs
        // on the client's dispatch thread, hence the atomics.
        ++m_Requests;
        // Refusing means silence: the manager has to run into its own timeout. A request for
        // normal mode is still answered.
        if (on && m_RefuseUpdateMode)
        {
            return;
        }
        orv::communication::event::OrvEventPtr state(new PowerStateEvent(
            PowerEvents::STATE, 0, 0, 0, 0, 0,
            static_cast<int>(on ? PowerEvents::INIC_MODE_UPDATE : PowerEvents::INIC_MODE_NORMAL)));
        m_Client.send(state);
    }

    std::atomic<int> m_Requests{0};
    std::atomic<bool> m_RefuseUpdateMode{false};

private:
    orv::communication::CommunicationClient& m_Client;
    orv::communication::OrvEventSerializer& m_Serializer;
};

TEST_F(MostDownloadManagerTest, CriticalUnlockSwitchesTheInicInAndBack)
{
    orv::common::time::FakeClock clock;
    create();
    InicStandIn inic(m_DeviceClient, m_DeviceSerializer);
    waitForSubscriptions(m_DeviceClient, m_DeviceSerializer);
    EXPECT_TRUE(m_Manager->criticalMostUnlock());
    EXPECT_EQ(2, inic.m_Requests.load());

    // Without the switch into update mode the switch back is still asked for, and the unlock failed.
    inic.m_RefuseUpdateMode = true;
    // Runs on a thread of its own, as the call blocks until this thread moves the clock.
    std::future<bool> unlocked =
        std::async(std::launch::async, [&] { return m_Manager->criticalMostUnlock(); });
    ASSERT_TRUE(eventually([&] { return inic.m_Requests.load() == 3; }));
    // The clock may move only once the manager waits; a wait begun after the advance would count
    // from the new time and not end.
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(MostDownloadManager::INIC_SWITCH_WAIT_MS + 1);
    ASSERT_TRUE(eventually([&] { return inic.m_Requests.load() == 4; }));
    EXPECT_FALSE(unlocked.get());
}

// Counts the expiries of a timer of the test's own.
class ExpiryProbe : public orv::common::dispatch::ITimerListener
{
public:
    void consumeTimer(uint32_t) override { ++m_Expiries; }
    std::atomic<int> m_Expiries{0};
};

// A device can outlive its manager in the hands of download control. Its timers and events must
// then lead nowhere, which is shown by log lines that stay away.
TEST_F(MostDownloadManagerTest, AReleasedManagersDevicesAreCutOffForGood)
{
    orv::common::time::FakeClock clock;
    create();
    ASSERT_TRUE(m_pRadio->describe());
    ASSERT_TRUE(eventually([&] { return registered() == 1; }));
    // Asked for its modules, the device is supervised by its keep-alive timer.
    ASSERT_TRUE(m_pRadio->getModulesToDownload());
    // This reference keeps the device alive past the reset below, so the raw pointer stays good.
    const auto registeredRadio = m_Devices.getDownloadDevices().getDevice(std::string("Radio"));
    auto* pRadio = dynamic_cast<MostDevice*>(registeredRadio.get());
    ASSERT_NE(nullptr, pRadio);

    orv::common::logging::LogCapture capture(4);
    m_Manager.reset();
    // Download control still holds the device: nothing it arms or fires goes anywhere now.
    pRadio->resetKeepAliveTimer();
    pRadio->startFlashTimeoutTimer(1);
    pRadio->fireEvent(stm::device::MostDeviceStm::EventEnum::EVT_INFO_KEEP_ALIVE);
    // An independent timer on the same clock, due just after the keep-alive time. Its expiry shows
    // that the time has passed for timers, so the missing lines are not merely late.
    ExpiryProbe probe;
    orv::velmora::system::swdownload::utils::SimpleTimer later(&probe);
    later.start(MostDevice::KEEP_ALIVE_MS + 1);
    clock.advance(MostDevice::KEEP_ALIVE_MS + 1);
    ASSERT_TRUE(eventually([&] { return probe.m_Expiries.load() == 1; }));
    EXPECT_FALSE(capture->contains("failed to report back before keep-alive timeout"));
    EXPECT_FALSE(capture->contains("Flash timeout expired"));
}

// Releases the manager in the middle of a burst of reads and then checks the order of the log:
// reads, the close, and no read after it.
TEST_F(MostDownloadManagerTest, TheReleaseEndsTheMostThreadBeforeItClosesTheFiles)
{
    create();
    ASSERT_TRUE(m_pRadio->describe());
    ASSERT_TRUE(eventually([&] { return registered() == 1; }));
    orv::test::TemporaryDirectory directory;
    const std::string path = directory.write("radio.bin", std::string(64 * 1024, 'r'));
    MostFileHandler& files = m_Manager->getFileHandler();
    files.addServedFile(path, orv::sim::standin::test::checkRecordOf(std::string(64 * 1024, 'r')));
    uint16_t handle = 0;
    uint32_t size = 0;
    ASSERT_TRUE(files.open(path, handle, size));

    orv::common::logging::LogCapture capture(1);
    // Requests pile up on the MOST thread while the manager is released.
    std::vector<std::future<bool>> reads;
    // Sixteen reads at offsets 0 to 6600, well within the 65536 bytes, so none fails for its
    // position.
    for (uint32_t i = 0; i < 16; ++i)
    {
        reads.push_back(std::async(std::launch::async, [this, handle, i]
                                   { return m_pRadio->getBlock(handle, i * 440).has_value(); }));
    }
    // The release starts once at least one block was read, so it meets a running thread with
    // requests waiting or on their way.
    ASSERT_TRUE(eventually([&] { return capture->contains("bytes from file with MOST file handle"); }));
    m_Manager.reset();
    // Requests the released manager no longer answers would otherwise keep their threads waiting,
    // and get below would block.
    m_pRadio->cancelRequests();
    for (auto& read : reads)
    {
        read.get();
    }

    // Nothing was read once the close began, and no request met a file closed under it.
    const std::vector<std::string> lines = capture->getMessages();
    // lines.size() stands for no close found, which the assertion below catches.
    std::size_t closed = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].rfind("Closed file with MOST file handle " + std::to_string(handle), 0) == 0)
        {
            closed = i;
        }
    }
    ASSERT_LT(closed, lines.size());
    for (std::size_t i = closed; i < lines.size(); ++i)
    {
        EXPECT_EQ(std::string::npos, lines[i].find("bytes from file with MOST file handle")) << lines[i];
    }
    EXPECT_FALSE(capture->contains("Cannot read from file that is not open!"));
}

// The device allows 65535 bytes a block and the file has 70000, so the manager has to cut the
// block to what one answer holds. The limit must come from MOST_MAX_BLOCK_DATA and not from the
// device.
TEST_F(MostDownloadManagerTest, ABlockOnAnyChannelFitsItsAnswer)
{
    create();
    orv::sim::most::MostSimDeviceDescription description;
    description.deviceId = 0x103;
    description.name = "Rear";
    description.channel = 2;
    description.maxBlockSize = 65535;
    MostSimDevice& rear = m_pRing->addDevice(description);
    ASSERT_TRUE(rear.describe());
    ASSERT_TRUE(eventually([&] { return registered() == 1; }));
    orv::test::TemporaryDirectory directory;
    const std::string path = directory.write("rear.bin", std::string(70000, 'b'));
    MostFileHandler& files = m_Manager->getFileHandler();
    files.addServedFile(path, orv::sim::standin::test::checkRecordOf(std::string(70000, 'b')));
    uint16_t handle = 0;
    uint32_t size = 0;
    ASSERT_TRUE(files.open(path, handle, size));

    // The largest block one answer carries, and then the rest of the file.
    const auto first = rear.getBlock(handle, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(MOST_MAX_BLOCK_DATA, first->size());
    // Reads on where the first block ended. The rest fits one answer as long as
    // MOST_MAX_BLOCK_DATA is at least 35000.
    const auto rest = rear.getBlock(handle, MOST_MAX_BLOCK_DATA);
    ASSERT_TRUE(rest);
    EXPECT_EQ(70000u - MOST_MAX_BLOCK_DATA, rest->size());
}

} // namespace
