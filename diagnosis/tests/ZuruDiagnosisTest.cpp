// The diagnosis service between the stand-in tester and a real download manager over fake
// devices, through the real bus manager: the service is this process's bus client over
// native messages, the tester a client of its own over TCP, as the unit's diagnosis side.
#include "diagnosis/ZuruDiagnosis.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/ObserverRegistry.h"
#include "control/api/CheckResults.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "devices/can/AbtEEpromService.h"
#include "diagnosis/ItrDownloadObserver.h"
#include "foundation/FunctionTask.h"
#include "foundation/IBootAnimFlasher.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/standin/BusRoute.h"
#include "sim/tester/DatapoolResponder.h"
#include "sim/tester/DiagnosisTester.h"
#include "sim/tester/SystemReportRecorder.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using orv::common::logging::LogCapture;
using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::sim::tester::DatapoolResponder;
using orv::sim::tester::DiagnosisTester;
using orv::sim::tester::SystemReportRecorder;
namespace events = diagnosis::events;
using diagnosis::ZuruDiagnosis;

namespace
{
// One manager for the test program, and the service's bus client installed as the process's
// (the service reaches it only through getInstance), ended before the manager.
class BusWorld : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pChannels = std::make_unique<orv::qnx::testsupport::ScopedChannelDirectory>();
        m_pManager = std::make_unique<BusManagerProcess>();
        s_pClient = new CommunicationClient(OrvEventSerializer::getInstance());
        ASSERT_TRUE(orv::communication::ICommunicationClient::setInstance(s_pClient));
        s_pClient->connect("ZURU", m_pManager->getQnxUrl().c_str(), false);
        s_TcpUrl = m_pManager->getTcpUrl();
    }
    void TearDown() override
    {
        orv::communication::ICommunicationClient::setInstance(nullptr);
        delete s_pClient;
        s_pClient = nullptr;
        m_pManager.reset();
        m_pChannels.reset();
    }
    static std::string s_TcpUrl;
    static CommunicationClient* s_pClient;

private:
    std::unique_ptr<orv::qnx::testsupport::ScopedChannelDirectory> m_pChannels;
    std::unique_ptr<BusManagerProcess> m_pManager;
};
std::string BusWorld::s_TcpUrl;
CommunicationClient* BusWorld::s_pClient = nullptr;
::testing::Environment* const s_pWorld = ::testing::AddGlobalTestEnvironment(new BusWorld);

// Sent to itself by each side: once back, the manager routes what that side subscribed.
constexpr uint32_t SERVICE_ROUTE_CHECK = 0x080308FD;
constexpr uint32_t TESTER_ROUTE_CHECK = 0x080308FE;

/// The tester's side: its own client over TCP with the tester, the report recorder and the
/// data pool.
struct TesterSide
{
    TesterSide()
    {
        m_Client.connect("TESTER", BusWorld::s_TcpUrl.c_str(), false);
        m_pTester = std::make_unique<DiagnosisTester>(m_Client, m_Serializer);
        m_pReports = std::make_unique<SystemReportRecorder>(m_Client, m_Serializer);
        m_pDatapool = std::make_unique<DatapoolResponder>(m_Client, m_Serializer);
        EXPECT_TRUE(orv::sim::standin::waitForBusRoute(m_Client, m_Serializer, TESTER_ROUTE_CHECK, "tester",
                                                       BusWorld::s_TcpUrl));
    }
    ~TesterSide()
    {
        m_pDatapool.reset();
        m_pReports.reset();
        m_pTester.reset();
    }

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client{&m_Serializer};
    std::unique_ptr<DiagnosisTester> m_pTester;
    std::unique_ptr<SystemReportRecorder> m_pReports;
    std::unique_ptr<DatapoolResponder> m_pDatapool;
};

/// The media present, as the test sets them.
class SettableMediaSource : public media::IMediaSource
{
public:
    void set(const MediumMap& media)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Media = media;
    }
    MediumMap getMedia() const override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Media;
    }
    bool contains(uint32_t medium) const override { return getMedia().count(medium) != 0; }
    void addObserver(media::IMediaObserver*) override {}
    void removeObserver(media::IMediaObserver*) override {}

private:
    mutable std::mutex m_Mutex; // guards m_Media
    MediumMap m_Media;
};

/// A device reporting fixed installed modules, several of one name possible.
class ListedDevice : public device::IDownloadDevice
{
public:
    ListedDevice(const std::string& name, std::vector<module::ModuleIdentifier> modules, bool fails = false)
        : m_Identifier(name), m_Modules(std::move(modules)), m_Fails(fails)
    {
    }
    int flashModules(const ModuleList&, DownloadJournalWriter&, progress::IProgressTracker&) override
    {
        return 2;
    }
    device::DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return 0; }
    int getDownloadType(const module::ModuleIdentifier&, const std::string&) override { return 9; }
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override
    {
        if (m_Fails)
        {
            throw std::runtime_error("device gone");
        }
        return m_Modules;
    }
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return false; }

private:
    const device::DeviceIdentifier m_Identifier;
    const std::vector<module::ModuleIdentifier> m_Modules;
    const bool m_Fails;
};

class RecordingFlasher : public anim::IBootAnimFlasher
{
public:
    void wakeup() override {}
    void setWantedAnim(uint8_t number) override { m_Wanted = number; }
    std::atomic<int> m_Wanted{-1};
};

module::ModuleIdentifier moduleOf(const std::string& name, const std::string& device, uint8_t hw,
                                  uint32_t version, uint32_t type)
{
    return module::ModuleIdentifier(name, device::DeviceIdentifier(device), hw, version, type);
}

class ZuruDiagnosisTest : public DownloadManagerFixture
{
protected:
    ZuruDiagnosisTest()
    {
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload");
        m_Medium.fileModule("cpuplus", "nav", 1, "/orv/nav.bin", "nav payload");
        m_pCpu->setDownloadType("hmi", 9);
        m_pCpu->setDownloadType("nav", 9);
        m_Medium.write();
        m_pMedia->set({{3, {RELEASE}}});
        m_pTesterSide = std::make_unique<TesterSide>();
    }

    ~ZuruDiagnosisTest() override
    {
        // The tasks on worker 3 end before the service goes.
        m_Pool.stopAll();
        m_pDiagnosis.reset();
        m_pTesterSide.reset();
    }

    DownloadManagerServices services()
    {
        DownloadManagerServices services = DownloadManagerFixture::services();
        services.m_pMedia = m_pMedia;
        return services;
    }

    DownloadManager& startManager() { return makeManager(services()); }

    ZuruDiagnosis& startService(bool externalDevices = false, bool most = false)
    {
        m_pDiagnosis =
            std::make_unique<ZuruDiagnosis>(orv::common::types::SmartPtr<device::abt::AbtEEpromService>(),
                                            *m_pManager, m_Pool.getWorker(3), externalDevices, most);
        EXPECT_TRUE(orv::sim::standin::waitForBusRoute(
            *BusWorld::s_pClient, *OrvEventSerializer::getInstance(), SERVICE_ROUTE_CHECK, "service", "qnx"));
        return *m_pDiagnosis;
    }

    /// The unit restarts: the service and the manager go and come back over the persisted state.
    void restart(bool externalDevices = false, bool most = false)
    {
        m_Pool.stopAll();
        m_pDiagnosis.reset();
        m_pManager.reset();
        utils::ThreadControl::clearFlags(0xff);
        m_Pool.startAll();
        startManager();
        startService(externalDevices, most);
    }

    DiagnosisTester& tester() { return *m_pTesterSide->m_pTester; }

    /// The lines received so far, after a medium-status request has been answered: the
    /// service's worker and its sends before it are done, so nothing else is on its way.
    std::vector<std::string> settledLines()
    {
        const size_t before = tester().waitFor(events::MEDIUM_STATUS, 0, std::chrono::milliseconds(0)).size();
        tester().request(events::MEDIUM_STATUS_REQUEST);
        EXPECT_EQ(before + 1, tester().waitFor(events::MEDIUM_STATUS, before + 1).size());
        std::vector<std::string> lines;
        for (const std::string& line : tester().lines())
        {
            if (line.rfind("medium-status ", 0) != 0)
            {
                lines.push_back(line);
            }
        }
        tester().clear();
        return lines;
    }

    void waitForDownloadThread()
    {
        ASSERT_TRUE(orv::test::eventually(
            []
            {
                return utils::ThreadControl::getStatus(utils::ThreadControl::SLOT_DOWNLOAD) ==
                       utils::ThreadControl::STATUS_STOP;
            }));
    }

    std::shared_ptr<SettableMediaSource> m_pMedia = std::make_shared<SettableMediaSource>();
    std::unique_ptr<TesterSide> m_pTesterSide;
    std::unique_ptr<ZuruDiagnosis> m_pDiagnosis;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(ZuruDiagnosisTest, MediumChoiceCodesAndTheirAnswers)
{
    m_pMedia->set({{3, {RELEASE}}, {0x101, {RELEASE}}, {2, {"/media/nothing"}}});
    startManager();
    startService();
    EXPECT_EQ(Lines{"idle"}, settledLines());
    struct Case
    {
        int code;
        const char* answer;
        const char* trainNames; // the answer to a train-name request after the choice
    };
    const Case cases[] = {
        {3, "medium-choice-answer 0", "train-names 1 \"TestRelease\""},
        {7, "medium-choice-answer 0", "train-names 1 \"TestRelease\""}, // keeps the choice of 3
        {2, "medium-choice-answer 0", "train-names 1 \"TestRelease\""}, // second SD card: 0x101
        {0, "medium-choice-answer 0", "train-names 0"},                 // internal drive without releases
        {1, "medium-choice-answer 3", "train-names 0"},                 // first SD card absent: choice 0
        {9, "medium-choice-answer 3", "train-names 0"},                 // keeps 0, which is absent
        {255, "medium-choice-answer 3", "train-names 0"},
    };
    for (const Case& c : cases)
    {
        tester().chooseMedium(c.code);
        tester().request(events::TRAIN_NAME_LIST_REQUEST);
        ASSERT_EQ(1u, tester().waitFor(events::TRAIN_NAME_LIST).size());
        EXPECT_EQ((Lines{c.answer, c.trainNames}), settledLines()) << c.code;
    }
}

TEST_F(ZuruDiagnosisTest, ReadOutsAndTheirPayloads)
{
    // Two entries of A (boot loader and application) and B; a device whose versions cannot
    // be read; an external device, which is not listed.
    m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDownloadDevice>(new ListedDevice(
        "main", {moduleOf("A", "main", 4, 0x0102, 1), moduleOf("A", "main", 5, 0x0304, 2),
                 moduleOf("B", "main", 6, 0x0506, 2), moduleOf(std::string(40, 'x'), "main", 0, 1, 2)})));
    m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDownloadDevice>(
        new ListedDevice("broken", {moduleOf("Z", "broken", 0, 1, 2)}, true)));
    orv::common::types::SmartPtr<device::test::FakeExternalDefaultDownloadDevice> display(
        new device::test::FakeExternalDefaultDownloadDevice("abt", 1));
    display->setInstalledVersion("app", 2, 7);
    m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(display));
    m_pCpu->setInstalledVersion("hmi", 2, 0x0100);
    startManager();
    startService();
    settledLines();

    LogCapture log;
    tester().request(events::DEVICE_LIST_REQUEST);
    tester().request(events::DOWNLOAD_STATUS_REQUEST);
    tester().request(events::TRAIN_NAME_LIST_REQUEST); // no medium chosen yet
    tester().readEeprom(0x10, 6);
    tester().writeEeprom(0x10, {1, 2});
    tester().readAdaption(0x0F);
    tester().writeAdaption(diagnosis::payload::C_DiagRequest_AdaptionDataZuru());
    const Lines lines = settledLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("device-list 4 cpuplus/hmi:0:0x0:0x100 main/A:4:0x102:0x304 main/B:6:0x0:0x506 main/" +
                  std::string(32, 'x') + ":0:0x0:0x1",
              lines[0]);
    EXPECT_EQ("download-status 0 0 0", lines[1]);
    EXPECT_EQ("train-names 0", lines[2]);
    EXPECT_TRUE(log->contains("Could not retrieve SW Version from device: broken Reason: device gone"));
    // Without the display's EEPROM service nothing is answered.
    EXPECT_TRUE(log->contains("ZuruDiagnosis::readAbtData: Can't read! ABT not available! "));
    EXPECT_TRUE(log->contains("ZuruDiagnosis::writeAbtData: Can't write! ABT not available! "));
    EXPECT_TRUE(log->contains("ZuruDiagnosis::readAbtAdaptionData: Can't read! ABT not available! "));
    EXPECT_TRUE(log->contains("ZuruDiagnosis::writeAbtAdaptionData: Can't write! ABT not available! "));

    tester().request(events::MEDIUM_STATUS_REQUEST);
    ASSERT_EQ(1u, tester().waitFor(events::MEDIUM_STATUS).size());
    EXPECT_EQ("medium-status 0 1 1", tester().lines().back());
}

TEST_F(ZuruDiagnosisTest, DeviceListStopsAt54Records)
{
    std::vector<module::ModuleIdentifier> many;
    for (int i = 0; i < 60; ++i)
    {
        many.push_back(moduleOf("m" + std::to_string(100 + i), "aaa", 0, static_cast<uint32_t>(i), 2));
    }
    m_Registry.registerDevice(
        orv::common::types::SmartPtr<device::IDownloadDevice>(new ListedDevice("aaa", many)));
    m_pCpu->setInstalledVersion("hmi", 2, 1);
    startManager();
    startService();
    settledLines();
    tester().request(events::DEVICE_LIST_REQUEST);
    const auto received = tester().waitFor(events::DEVICE_LIST);
    ASSERT_EQ(1u, received.size());
    const auto& list = static_cast<const diagnosis::DeviceListEvent&>(*received[0].event).getData1();
    ASSERT_EQ(54u, list.size());
    EXPECT_EQ("m153", diagnosis::payload::FunctionModuleIdentification::getName(list[53].m_ModuleName));
}

TEST_F(ZuruDiagnosisTest, UpdateStartedByTheTesterNotifiesEveryStepInOrder)
{
    // The display on CAN: with it the device table is stored at the confirmation.
    orv::common::types::SmartPtr<device::test::FakeExternalDefaultDownloadDevice> display(
        new device::test::FakeExternalDefaultDownloadDevice("abt", 1));
    m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(display));
    // First start of the unit: the tester chooses the USB medium and starts the release.
    startManager();
    startService();
    EXPECT_EQ(Lines{"idle"}, settledLines());
    tester().chooseMedium(3);
    tester().start("TestRelease");
    ASSERT_EQ(2u, tester().waitFor(events::START_ANSWER, 2).size());
    waitForDownloadThread();
    EXPECT_EQ((Lines{"medium-choice-answer 0", "start-answer 5", "download-started", "start-answer 0"}),
              settledLines());

    // The service restarts with the update pending: a second start is refused, the download
    // status is not answered until the update runs.
    restart();
    EXPECT_EQ(DownloadManager::STATE_STARTED, m_pManager->getState());
    {
        LogCapture log;
        tester().start("TestRelease");
        tester().request(events::DOWNLOAD_STATUS_REQUEST);
        tester().chooseMedium(3);
        EXPECT_EQ((Lines{"update-started", "start-answer 5", "medium-choice-answer 3"}), settledLines());
        EXPECT_TRUE(log->contains("Try to start ZURU from diagnosis twice."));
    }
    m_pManager->startDownload();
    waitForDownloadThread();
    EXPECT_EQ((Lines{"modules-status status=0 info=800001 text=535441525400 \"START\"", "update-started"}),
              settledLines());

    // Restarted once more, the finished update is told at once; the back documentation
    // follows and its confirmation closes the update.
    restart();
    EXPECT_EQ(DownloadManager::STATE_FINISHED, m_pManager->getState());
    EXPECT_EQ((Lines{"update-finished", "update-finished", "update-succeeded"}), settledLines());
    tester().request(events::DOWNLOAD_STATUS_REQUEST);
    tester().showBackDocumentation();
    tester().request(events::DOWNLOAD_STATUS_REQUEST);
    const Lines backDocumentation = settledLines();
    ASSERT_EQ(4u, backDocumentation.size());
    // Finished, the plan not yet in the history: its result is not "updated".
    EXPECT_EQ("download-status 4 0 0", backDocumentation[0]);
    EXPECT_EQ((Lines{"back-documentation-started", "back-documentation-answer 0", "download-status 3 0 0"}),
              Lines(backDocumentation.begin() + 1, backDocumentation.end()));
    tester().confirm();
    EXPECT_TRUE(orv::test::eventually(
        [] { return (utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART) != 0; }));
    EXPECT_EQ(Lines{"back-documentation-finished"}, settledLines());
    EXPECT_EQ(DownloadManager::STATE_IDLE, m_pManager->getState());
}
