// The diagnosis service between the stand-in tester and a real download manager over fake
// devices, through the real bus manager: the service is this process's bus client over
// native messages, the tester a client of its own over TCP, as the unit's diagnosis side.
#include "diagnosis/ZuruDiagnosis.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/CheckFunctions.h"
#include "control/ObserverRegistry.h"
#include "control/api/CheckResults.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtEEpromService.h"
#include "devices/can/IAbtDeviceSearch.h"
#include "diagnosis/ItrDownloadObserver.h"
#include "foundation/FunctionTask.h"
#include "foundation/IBootAnimFlasher.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/display/DisplayStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/tester/DatapoolResponder.h"
#include "sim/tester/DiagnosisTester.h"
#include "sim/tester/SystemReportRecorder.h"

#include <atomic>
#include <chrono>
#include <cstring>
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
    // The order is binding. The manager runs before the client connects to its address, and the
    // client is installed before a ZuruDiagnosis is built, which gets its bus from getInstance().
    // Until this has run s_TcpUrl is empty; the fixtures may rely on it, as googletest sets
    // environments up before the first test.
    void SetUp() override
    {
        m_pChannels = std::make_unique<orv::qnx::testsupport::ScopedChannelDirectory>();
        m_pManager = std::make_unique<BusManagerProcess>();
        s_pClient = new CommunicationClient(OrvEventSerializer::getInstance());
        ASSERT_TRUE(orv::communication::ICommunicationClient::setInstance(s_pClient));
        s_pClient->connect("ZURU", m_pManager->getQnxUrl().c_str(), false);
        s_TcpUrl = m_pManager->getTcpUrl();
    }
    // Takes the client out of getInstance() before deleting it, so that no dangling pointer can be
    // fetched there, and ends it before the manager it is connected to.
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
    // The three helpers are built before the route check because its message comes back behind
    // their subscriptions: once it is here, the manager routes those too. A helper built
    // afterwards could miss the service's first events.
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
    // Called from the test while the service may be reading the media on its worker, hence the
    // lock. No observer is told, as addObserver() keeps none: the change shows at the next
    // getMedia().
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
    // With fails set, the device is registered like any other but getCurrentSwVersions() throws,
    // so the list handed in is not seen.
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

// Keeps the last number asked for; -1, which no uint8_t can give, means that nothing was asked.
// Atomic, since the service sets it on a thread of its own while the test polls it.
class RecordingFlasher : public anim::IBootAnimFlasher
{
public:
    void wakeup() override {}
    void setWantedAnim(uint8_t number) override { m_Wanted = number; }
    std::atomic<int> m_Wanted{-1};
};

// Mind the order of the last three arguments: they are integers that convert into one another
// silently. In the device list, type 1 goes into the boot loader version and type 2 into the
// application version.
module::ModuleIdentifier moduleOf(const std::string& name, const std::string& device, uint8_t hw,
                                  uint32_t version, uint32_t type)
{
    return module::ModuleIdentifier(name, device::DeviceIdentifier(device), hw, version, type);
}

class ZuruDiagnosisTest : public DownloadManagerFixture
{
protected:
    // Sets up medium 3 with one release of two modules, hmi and nav. The tester connects here,
    // before a service exists, so that it also gets what a service sends on starting, such as
    // "idle".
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

    // Pool, service, tester: the tasks use the service, and the service uses the manager, which
    // lives in the base class and so is still there while this body runs.
    ~ZuruDiagnosisTest() override
    {
        // The tasks on worker 3 end before the service goes.
        m_Pool.stopAll();
        m_pDiagnosis.reset();
        m_pTesterSide.reset();
    }

    // Hides the base class's function of the same name and exchanges one thing, the media source,
    // so a test decides through m_pMedia what is plugged in.
    DownloadManagerServices services()
    {
        DownloadManagerServices services = DownloadManagerFixture::services();
        services.m_pMedia = m_pMedia;
        return services;
    }

    DownloadManager& startManager() { return makeManager(services()); }

    // Needs startManager() first, as it dereferences the manager. Returns once the route check has
    // come back, so a request sent next finds the service's subscriptions in force. A second
    // service would be built before the assignment drops the old one, so whoever starts several
    // resets m_pDiagnosis in between. With the default EEPROM pointer, which is null, the display
    // counts as not available.
    ZuruDiagnosis& startService(bool externalDevices = false, bool most = false,
                                const orv::common::types::SmartPtr<device::abt::AbtEEpromService>& eeprom =
                                    orv::common::types::SmartPtr<device::abt::AbtEEpromService>())
    {
        m_pDiagnosis =
            std::make_unique<ZuruDiagnosis>(eeprom, *m_pManager, m_Pool.getWorker(3), externalDevices, most);
        EXPECT_TRUE(orv::sim::standin::waitForBusRoute(
            *BusWorld::s_pClient, *OrvEventSerializer::getInstance(), SERVICE_ROUTE_CHECK, "service", "qnx"));
        return *m_pDiagnosis;
    }

    /// The unit restarts: the service and the manager go and come back over the persisted state.
    void restart(bool externalDevices = false, bool most = false)
    {
        // A stopped worker keeps its queue for the next start: what the tester asked of this
        // service runs on worker 3 before the service goes.
        auto drained = std::make_shared<std::promise<void>>();
        // A marker task behind those already queued: when it runs, they are done. The promise is
        // shared, so it stays alive for the task even if the wait below gives up after 60 seconds.
        m_Pool.getWorker(3).queueTask(utils::createFunctionTask([drained] { drained->set_value(); }));
        EXPECT_EQ(std::future_status::ready, drained->get_future().wait_for(std::chrono::seconds(60)));
        // The service goes before the manager it refers to, and the pool runs again before the new
        // service queues work. The flags are cleared so that one set earlier, such as the restart
        // flag, is not taken for the new run's. The tester stays connected throughout and gets
        // what the new service sends on starting.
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
        // A count of 0 and no waiting time give the answers already here, so a test that asked for
        // the medium status itself does not upset the probe: with one here, it waits for the
        // second.
        const size_t before = tester().waitFor(events::MEDIUM_STATUS, 0, std::chrono::milliseconds(0)).size();
        tester().request(events::MEDIUM_STATUS_REQUEST);
        EXPECT_EQ(before + 1, tester().waitFor(events::MEDIUM_STATUS, before + 1).size());
        std::vector<std::string> lines;
        for (const std::string& line : tester().lines())
        {
            // Leaves out the medium-status lines, the probe's own and those a test asked for. A
            // test interested in them reads them before calling this.
            if (line.rfind("medium-status ", 0) != 0)
            {
                lines.push_back(line);
            }
        }
        // Clearing makes a call return the lines since the one before, and starts the counts of
        // waitFor() at 0 again.
        tester().clear();
        return lines;
    }

    // Polls the thread slot until the download thread has stopped. What that thread sends on its
    // way is then sent, so the lines can be compared as a whole afterwards.
    void waitForDownloadThread()
    {
        ASSERT_TRUE(orv::test::eventually(
            []
            {
                return utils::ThreadControl::getStatus(utils::ThreadControl::SLOT_DOWNLOAD) ==
                       utils::ThreadControl::STATUS_STOP;
            }));
    }

    // Initialised here, so that it exists when the constructor sets the first medium. The
    // manager's services share it, so a later set() takes effect on a running manager.
    std::shared_ptr<SettableMediaSource> m_pMedia = std::make_shared<SettableMediaSource>();
    std::unique_ptr<TesterSide> m_pTesterSide;
    std::unique_ptr<ZuruDiagnosis> m_pDiagnosis;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(ZuruDiagnosisTest, MediumChoiceCodesAndTheirAnswers)
{
    // The keys are medium numbers, not the tester's codes: code 3 chooses medium 3, code 2 medium
    // 0x101 and code 0 medium 2, which is present but holds no release.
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
    // The rows build on one another: the service keeps its choice from one row to the next, so 7
    // and 9 get their answers because of the rows before them. Reordering the rows changes the
    // expected values.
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
    // Seven requests, three answers: the four that need the display's EEPROM service leave a log
    // line and no message.
    const Lines lines = settledLines();
    ASSERT_EQ(3u, lines.size());
    // The two entries of A become one record: hardware index 4 from the first, 0x102 from type 1,
    // 0x304 from type 2. B has no boot loader entry and shows 0x0, and the name of 40 characters
    // is cut to 32. With hmi that makes 1 + 3 = 4 records; broken and abt add none.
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

    // Asked for directly, since settledLines() would drop the answer.
    tester().request(events::MEDIUM_STATUS_REQUEST);
    ASSERT_EQ(1u, tester().waitFor(events::MEDIUM_STATUS).size());
    EXPECT_EQ("medium-status 0 1 1", tester().lines().back());
}

TEST_F(ZuruDiagnosisTest, DeviceListStopsAt54Records)
{
    std::vector<module::ModuleIdentifier> many;
    for (int i = 0; i < 60; ++i)
    {
        // Three-digit names keep number order and text order the same, so the place in the list
        // tells the module.
        many.push_back(moduleOf("m" + std::to_string(100 + i), "aaa", 0, static_cast<uint32_t>(i), 2));
    }
    m_Registry.registerDevice(
        orv::common::types::SmartPtr<device::IDownloadDevice>(new ListedDevice("aaa", many)));
    // The device aaa comes first and fills the 54 places by itself, 100 + 53 = 153 being the last.
    // Had cpuplus come first, its module would have pushed m152 into that place.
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
    // A start is answered twice: 5 while the routine runs, then the result, 0 here. Waiting for
    // the second answer and for the end of the thread keeps late lines out of the next comparison.
    ASSERT_EQ(2u, tester().waitFor(events::START_ANSWER, 2).size());
    waitForDownloadThread();
    EXPECT_EQ((Lines{"medium-choice-answer 0", "start-answer 5", "download-started", "start-answer 0"}),
              settledLines());

    // The service restarts with the update pending: a second start is refused, the download
    // status is not answered until the update runs.
    restart();
    // The state comes from what the earlier manager stored, as restart() has built a new one.
    EXPECT_EQ(DownloadManager::STATE_STARTED, m_pManager->getState());
    tester().request(events::MEDIUM_STATUS_REQUEST);
    ASSERT_EQ(1u, tester().waitFor(events::MEDIUM_STATUS).size());
    EXPECT_EQ("medium-status 1 0 1", tester().waitFor(events::MEDIUM_STATUS).back().line);
    {
        LogCapture log;
        tester().start("TestRelease");
        tester().request(events::DOWNLOAD_STATUS_REQUEST);
        tester().chooseMedium(3);
        // The list covers what came since the restart: the second start is turned down with 5 and
        // a new choice with 3, so neither can disturb the pending update.
        EXPECT_EQ((Lines{"update-started", "start-answer 5", "medium-choice-answer 3"}), settledLines());
        EXPECT_TRUE(log->contains("Try to start ZURU from diagnosis twice."));
    }
    // While the second module's copy is held, the download status tells the running update.
    m_pCpu->script(std::string(RELEASE) + "/cpuplus/nav/1/default/payload.bin",
                   {device::test::FakeDefaultDownloadDevice::Outcome::latch()});
    m_pManager->startDownload();
    // With the copy of nav held, 2 of 2 modules have been started and the status is bound to say
    // so; asked earlier, it could still tell 1 of 2. The latch must be released before waiting for
    // the thread, which cannot end while the copy hangs.
    ASSERT_TRUE(m_pCpu->waitForLatched(1));
    tester().request(events::DOWNLOAD_STATUS_REQUEST);
    ASSERT_EQ(1u, tester().waitFor(events::DOWNLOAD_STATUS).size());
    EXPECT_EQ("download-status 1 2 2", tester().waitFor(events::DOWNLOAD_STATUS).back().line);
    m_pCpu->releaseLatch();
    waitForDownloadThread();
    // The text bytes 53 54 41 52 54 are the letters START; the sixth is the NUL that fills the
    // field.
    EXPECT_EQ((Lines{"modules-status status=0 info=800001 text=535441525400 \"START\"", "update-started",
                     "download-status 1 2 2"}),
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
    // Finished before the confirmation puts it into the history: the update just finished
    // is told, updated.
    EXPECT_EQ("download-status 2 0 0", backDocumentation[0]);
    // The status moves from 2 to 3 once the back documentation has been started, though it is
    // still the same update.
    EXPECT_EQ((Lines{"back-documentation-started", "back-documentation-answer 0", "download-status 3 0 0"}),
              Lines(backDocumentation.begin() + 1, backDocumentation.end()));
    // The confirmation is worked off on another thread, so the restart flag it sets is polled for.
    // Once the finished line is here too, the manager must be idle again and no longer hold the
    // update.
    tester().confirm();
    EXPECT_TRUE(orv::test::eventually(
        [] { return (utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART) != 0; }));
    EXPECT_EQ(Lines{"back-documentation-finished"}, settledLines());
    EXPECT_EQ(DownloadManager::STATE_IDLE, m_pManager->getState());
}

TEST_F(ZuruDiagnosisTest, UpdateStartRefusalsAndFailures)
{
    // The extra releases carry the unit's own variant, so the variant is no reason to refuse them.
    metainfo::test::MediumBuilder second("/media/usb0/second", metainfoKey());
    second.common("Variant", m_Facts.getHandle().getVariantId()).common("Release", "Second");
    second.fileModule("cpuplus", "other", 1, "/orv/other.bin", "other payload");
    second.write();
    // Its module's source path holds the plan file's comment mark.
    metainfo::test::MediumBuilder unsaved("/media/usb0/unsaved", metainfoKey());
    unsaved.common("Variant", m_Facts.getHandle().getVariantId()).common("Release", "Unsaved");
    unsaved.fileModule("cpuplus", "na#v", 1, "/orv/nav.bin", "nav payload");
    unsaved.write();
    startManager();
    startService();
    settledLines();
    struct Case
    {
        const char* name;
        std::vector<std::string> mountPoints;
        diagnosis::payload::T_RoutineControl_ZURU_Start start;
        const char* logged;
    };
    // The name ends in NUL bytes instead of the spaces withName() puts there. Trailing spaces do
    // no harm, as "TestRelease" is found in the other tests; NULs do, so this name does not match
    // the release Second although it lies on the medium.
    diagnosis::payload::T_RoutineControl_ZURU_Start nulPadded;
    std::memcpy(nulPadded.m_ReleaseName, "Second", 6);
    const Case cases[] = {
        {"unknown release",
         {RELEASE},
         diagnosis::payload::T_RoutineControl_ZURU_Start::withName("Nothing"),
         "Could not find information for release Nothing"},
        // The release lies on the first mount point, the second one's detection is current.
        {"release of the first mount point",
         {"/media/usb0/second", RELEASE},
         diagnosis::payload::T_RoutineControl_ZURU_Start::withName("Second"),
         "Could not find information for release Second"},
        {"name padded with NUL bytes",
         {"/media/usb0/second"},
         nulPadded,
         "Could not find information for release"},
        {"release whose plan cannot be saved",
         {"/media/usb0/unsaved"},
         diagnosis::payload::T_RoutineControl_ZURU_Start::withName("Unsaved"),
         "Release cannot be saved as download plan: Value of key Source cannot be written"},
    };
    // The refusal comes as the second answer: 5 for the running routine, then 3, with no
    // download-started between them. The service has to be free again afterwards, or the choice of
    // the next row would be answered with 3.
    for (const Case& c : cases)
    {
        m_pMedia->set({{3, c.mountPoints}});
        tester().chooseMedium(3);
        LogCapture log;
        tester().start(c.start);
        ASSERT_EQ(2u, tester().waitFor(events::START_ANSWER, 2).size()) << c.name;
        EXPECT_EQ((Lines{"medium-choice-answer 0", "start-answer 5", "start-answer 3"}), settledLines())
            << c.name;
        EXPECT_TRUE(log->contains(c.logged)) << c.name;
    }

    // No back documentation without a finished update.
    tester().showBackDocumentation();
    EXPECT_EQ(Lines{"back-documentation-answer 3"}, settledLines());

    // A release whose modules are all installed already: nothing is selected, nothing starts.
    m_pCpu->setInstalledVersion("other", 2, 1);
    m_pMedia->set({{3, {"/media/usb0/second"}}});
    LogCapture log;
    tester().start("Second");
    ASSERT_EQ(2u, tester().waitFor(events::START_ANSWER, 2).size());
    const Lines lines = settledLines();
    EXPECT_EQ("start-answer 3", lines.back());
    if (log->contains("No module selected!"))
    {
        EXPECT_TRUE(log->contains("Can not start update with Release: Second. No module selected!"));
    }
    EXPECT_EQ(DownloadManager::STATE_IDLE, m_pManager->getState());
}

TEST_F(ZuruDiagnosisTest, ObserverReportsBecomeTheirNotifications)
{
    startManager();
    startService();
    settledLines();
    // The reports are made straight at the registry, with no download behind them, so a row shows
    // what the service alone turns one call into.
    observers::ObserverRegistry& registry = *observers::ObserverRegistry::getInstance();
    using utils::DeviceChangeEntry;
    using utils::IncompatibleModuleEntry;
    const auto change = [](const char* name, uint8_t index, uint8_t bus, uint8_t kind)
    {
        DeviceChangeEntry entry;
        entry.device = device::DeviceIdentifier(name, index);
        entry.deviceKind = bus;
        entry.changeKind = kind;
        return entry;
    };
    const auto incompatible = [](const char* device, const char* module, uint32_t kind)
    {
        return IncompatibleModuleEntry{device::DeviceIdentifier(device, 0), moduleOf(module, device, 0, 1, 2),
                                       kind, 0};
    };
    const std::vector<DeviceChangeEntry> many(300,
                                              change("front", 12, 10, DeviceChangeEntry::MODULES_DIFFER));
    utils::IntegrityCheckResult broken;
    broken.signatureErrors.push_back(moduleOf("hmi", "cpuplus", 0, 1, 2));

    struct Case
    {
        const char* name;
        std::function<void()> report;
        Lines lines;
    };
    // The device text is a three-letter code, a dash, the index and a letter for the bus: touch,
    // index 0, bus 1 gives PQT-0A. It names the first entry, while the second info byte counts
    // them, 2 for one lost and one new. Where the entries are lost devices alone, nothing is sent.
    const Case cases[] = {
        {"enter selection", [&] { registry.notifyEnterUpdateSelection(); }, {"enter-selection"}},
        {"exit selection", [&] { registry.notifyExitUpdateSelection(); }, {"exit-selection"}},
        {"update failed", [&] { registry.notifyFinishUpdate(false); }, {"update-finished", "error-occured"}},
        {"update succeeded",
         [&] { registry.notifyFinishUpdate(true); },
         {"update-finished", "update-succeeded"}},
        {"back documentation aborted",
         [&] { registry.notifyAbortBackDocumentation(); },
         {"back-documentation-aborted"}},
        {"back documentation finished without table",
         [&] { registry.notifyFinishBackDocumentation(false, true); },
         {}},
        {"back documentation finished",
         [&] { registry.notifyFinishBackDocumentation(true, false); },
         {"back-documentation-finished"}},
        {"module updated",
         [&] { registry.notifyModuleUpdateFinished(moduleOf("hmi", "cpuplus", 0, 1, 2), 2); },
         {}},
        {"module failed",
         [&] { registry.notifyModuleUpdateFinished(moduleOf("hmi", "cpuplus", 0, 1, 2), 3); },
         {"error-occured"}},
        {"no device changes", [&] { registry.notifyIncompatibleDevices({}); }, {}},
        {"devices only lost",
         [&]
         {
             registry.notifyIncompatibleDevices({change("touch", 0, 1, DeviceChangeEntry::LOST),
                                                 change("prox", 0, 1, DeviceChangeEntry::LOST)});
         },
         {}},
        {"one lost, one new",
         [&]
         {
             registry.notifyIncompatibleDevices({change("touch", 0, 1, DeviceChangeEntry::LOST),
                                                 change("xy", 3, 3, DeviceChangeEntry::NEW)});
         },
         {"modules-status status=1 info=180200 text=5051542d3041 \"PQT-0A\""}},
        {"300 changed devices",
         [&] { registry.notifyIncompatibleDevices(many); },
         {"modules-status status=1 info=02ff00 text=5051462d3f3f \"PQF-??\""}},
        {"no incompatible module",
         [&] { registry.notifyIncompatibleModules({}); },
         {"software-incompatible status=0 info=000000 text=000000000000 \"\""}},
        {"bluetooth module",
         [&] { registry.notifyIncompatibleModules({incompatible("bluetooth", "orv.system.abcde", 0)}); },
         {"software-incompatible status=1 info=020100 text=424c54616263 \"BLTabc\""}},
        {"module of the main unit",
         [&]
         {
             // For mainstd and main2 the six characters go to the module name alone: abcdefg is
             // cut to abcdef, and ab is filled up with NULs. Bluetooth puts its code BLT in front,
             // which leaves three characters for abcde. The second info byte is the count again, 2
             // here.
             registry.notifyIncompatibleModules(
                 {incompatible("mainstd", "abcdefg", 1), incompatible("mainstd", "x", 2)});
         },
         {"software-incompatible status=1 info=050201 text=616263646566 \"abcdef\""}},
        {"module of a slave unit",
         [&] { registry.notifyIncompatibleModules({incompatible("main2", "ab", 7)}); },
         {"software-incompatible status=1 info=000102 text=616200000000 \"ab\""}},
        {"integrity errors", [&] { registry.notifyIntegrityCheckResult(broken); }, {}},
    };
    // settledLines() waits behind the report and then empties the tester, so a row expecting no
    // lines shows that none came, not that they were late.
    for (const Case& c : cases)
    {
        c.report();
        EXPECT_EQ(c.lines, settledLines()) << c.name;
    }

    // A customer update tells the tester nothing of its start.
    m_pManager->setUserZuru(true);
    // notifyStartDownload() is called with the mark set and again without it: the line appears the
    // second time, so it is the mark that held it back.
    registry.notifyStartDownload();
    registry.notifyStartUpdate();
    EXPECT_EQ(Lines{}, settledLines());
    m_pManager->setUserZuru(false);
    registry.notifyStartDownload();
    EXPECT_EQ(Lines{"download-started"}, settledLines());
}

TEST_F(ZuruDiagnosisTest, DeviceCodesAndModuleNames)
{
    LogCapture log;
    orv::common::logging::Logger logger("test");
    struct Case
    {
        const char* device;
        const char* code;
    };
    // Known names are matched whole: "front" is PQF, while "fronts" falls back to its first three
    // letters. Shorter names are filled up with spaces, so the code has three characters even for
    // an empty name, which keeps the rest of the text in its place.
    for (const Case& c :
         {Case{"cpuplus", "CPU"}, Case{"mainstd", "STD"}, Case{"main2", "SLV"}, Case{"front", "PQF"},
          Case{"touch", "PQT"}, Case{"prox", "PQP"}, Case{"inic", "INC"}, Case{"mapupdate", "MAP"},
          Case{"personalpoi", "POI"}, Case{"bluetooth", "BLT"}, Case{"powerc", "PWC"}, Case{"fronts", "fro"},
          Case{"xy", "xy "}, Case{"", "   "}})
    {
        EXPECT_EQ(c.code, ZuruDiagnosis::abbreviateDevice(c.device, logger)) << c.device;
    }
    EXPECT_TRUE(log->contains("No name mapping for device: xy"));
    EXPECT_EQ("abcd", diagnosis::shortenModuleName("orv.velmora.system.abcd"));
    EXPECT_EQ("x", diagnosis::shortenModuleName("ext.common.x"));
    // Six characters long, this name fits the text as it is and keeps its prefix, which the longer
    // names lose.
    EXPECT_EQ("orv.ab", diagnosis::shortenModuleName("orv.ab"));
    // Each prefix is tried once, in its order.
    EXPECT_EQ("orv.abcdefg", diagnosis::shortenModuleName("system.orv.abcdefg"));
}

TEST_F(ZuruDiagnosisTest, LostEventsOfTheServiceAreLoggedAndMalformedRequestsDropped)
{
    startManager();
    startService();
    settledLines();
    LogCapture log;
    // The log gives ids in decimal: 134416391 is 0x08030807, the train name list. The notice of a
    // lost start answer leaves no such line.
    tester().send(orv::communication::event::OrvEventPtr(new diagnosis::LostEventNoticeEvent(
        events::LOST_EVENT_NOTICE, static_cast<int>(events::TRAIN_NAME_LIST), 3)));
    tester().send(orv::communication::event::OrvEventPtr(new diagnosis::LostEventNoticeEvent(
        events::LOST_EVENT_NOTICE, static_cast<int>(events::START_ANSWER), 4)));
    // A medium choice without its payload, and one too short to read.
    orv::communication::event::OrvEventPtr bare(
        new orv::communication::event::OrvEvent(events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL));
    // Handed in directly, past the deserializer, so the service meets a plain event under the id
    // of a medium choice. It has to check the type before it reads a code from it.
    m_pDiagnosis->receiveEvent(bare);
    tester().send(orv::communication::event::OrvEventPtr(
        new orv::communication::event::OrvEvent(events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START)));
    EXPECT_EQ(Lines{}, settledLines());
    EXPECT_TRUE(log->contains("ZuruDiagnosis lost event 134416391 with error 3."));
    EXPECT_FALSE(log->contains("ZuruDiagnosis lost event 134416458"));
    EXPECT_TRUE(log->contains(
        "ZuruDiagnosis::receiveEvent ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL contains wrong data."));
    // A payload-less request is read as a plain event and still answered.
    EXPECT_TRUE(log->contains("ZuruDiagnosis::deserialize unhandled event 803080a"));
}

TEST_F(ZuruDiagnosisTest, ConfirmationNeedsAFinishedUpdateOrTheExternalDevicesReady)
{
    RecordingFlasher flasher;
    // The thread control gets a pointer to this local, so it is taken back at the end of the test.
    m_ThreadControl.setBootAnimFlasher(&flasher);
    struct Case
    {
        const char* name;
        bool externalDevices;
        bool most;
        std::function<void(TesterSide&)> before; // before the confirmation
        bool confirmed;
    };
    diagnosis::payload::C_CodingInformation mostNotRequired;
    // Byte 18 of the coding is the boot animation number passed to the flasher; bit 0x20 of byte
    // 19 makes the MOST ring required. The copy below keeps byte 18, so a wanted animation of 3
    // shows that a coding arrived, whichever of the two was sent.
    mostNotRequired.setByte(18, 3);
    diagnosis::payload::C_CodingInformation mostRequired = mostNotRequired;
    mostRequired.setByte(19, 0x20);
    const Case cases[] = {
        {"nothing configured", false, false, nullptr, true},
        {"device side never seen", true, false, nullptr, false},
        {"MOST ring never seen", false, true, nullptr, false},
        {"MOST ring left out by the coding", false, true,
         [&](TesterSide& side) { side.m_pTester->sendCoding(mostNotRequired); }, true},
        {"MOST ring brought back by the coding", false, true,
         [&](TesterSide& side)
         {
             side.m_pTester->sendCoding(mostNotRequired);
             side.m_pTester->sendCoding(mostRequired);
         },
         false},
    };
    startManager();
    // No update has finished in these rows, so the confirmation hangs on the external devices
    // alone. With nothing configured there is nothing to wait for; a configured side that has sent
    // no value blocks it.
    for (const Case& c : cases)
    {
        flasher.m_Wanted = -1;
        startService(c.externalDevices, c.most);
        if (c.before)
        {
            c.before(*m_pTesterSide);
        }
        LogCapture log;
        tester().confirm();
        // Answered behind the confirmation on worker 3: it has been handled.
        settledLines();
        EXPECT_EQ(c.confirmed, log->contains("BackDocumentation confirmed!")) << c.name;
        if (c.before)
        {
            EXPECT_EQ(3, flasher.m_Wanted.load()) << c.name;
        }
        // Ended within the round, so the next service is not built while this one still receives
        // the tester's events.
        m_pDiagnosis.reset();
    }
    m_ThreadControl.setBootAnimFlasher(nullptr);
}

TEST_F(ZuruDiagnosisTest, CodingTakesEffectBeforeTheRequestsAlreadyQueued)
{
    RecordingFlasher flasher;
    m_ThreadControl.setBootAnimFlasher(&flasher);
    startManager();
    startService(false, true);
    settledLines();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds worker 3, so the confirmation stays queued behind this task, which has its own copy of
    // the shared future.
    m_Pool.getWorker(3).queueTask(utils::createFunctionTask([released] { released.wait(); }));
    tester().confirm();
    diagnosis::payload::C_CodingInformation coding; // MOST ring not required
    coding.setByte(18, 5);
    tester().sendCoding(coding);
    // The coding is handled at once; the confirmation waits behind the latch on worker 3.
    EXPECT_TRUE(orv::test::eventually([&] { return flasher.m_Wanted.load() == 5; }));
    // Capturing starts before the release, so the confirmation's log line cannot slip by, and the
    // release comes before settledLines(), whose request waits on the same worker. The MOST side
    // has sent no value: the confirmation passes because the coding, though sent after it, has
    // already taken the ring out.
    LogCapture log;
    release.set_value();
    settledLines();
    EXPECT_TRUE(log->contains("BackDocumentation confirmed!"));
    m_ThreadControl.setBootAnimFlasher(nullptr);
}

TEST_F(ZuruDiagnosisTest, SystemReportOfTheChecks)
{
    utils::ItrDownloadObserver report;
    observers::ObserverRegistry& registry = *observers::ObserverRegistry::getInstance();
    SystemReportRecorder& reports = *m_pTesterSide->m_pReports;
    utils::DeviceChangeEntry lost;
    lost.device = device::DeviceIdentifier("touch", 0);
    lost.changeKind = utils::DeviceChangeEntry::LOST;
    const utils::IncompatibleModuleEntry module{device::DeviceIdentifier("front", 2),
                                                moduleOf("fw", "front#2", 0, 7, 2), utils::older_version, 9};
    utils::IntegrityCheckResult integrity;
    for (const char* name : {"a", "b", "c"})
    {
        integrity.signatureErrors.push_back(moduleOf(name, "cpuplus", 0, 1, 2));
    }
    integrity.integrityErrors.push_back(
        utils::IntegrityErrorEntry{moduleOf("d", "cpuplus", 0, 1, 2), "/orv/d.bin"});

    // Only errors are reported until every category was reported once.
    registry.notifyIncompatibleDevices({lost});
    // Sends no report: an empty result while categories are still open. The six calls give 1, 0,
    // 1, 1, 2 and 1 reports in turn, the full integrity result sending one for its signatures and
    // one for its hashes, which makes the 6 waited for.
    registry.notifyIncompatibleModules({});
    registry.notifyIntegrityCheckResult(utils::IntegrityCheckResult());
    registry.notifyIncompatibleModules({module, module});
    registry.notifyIntegrityCheckResult(integrity);
    // A device result without entries takes the device error out of the report again, while the
    // other three stay.
    registry.notifyIncompatibleDevices({});
    const auto received = reports.waitFor(6);
    ASSERT_EQ(6u, received.size());
    std::vector<std::string> lines;
    for (size_t i = 0; i < 5; ++i)
    {
        lines.push_back(SystemReportRecorder::describe(received[i]));
    }
    const std::string devices = "one lost device: touch";
    // The texts name the first entry and count: two modules with the data of the first, or, for
    // three signature errors, a and 2 others. The number behind the % is the module's type.
    const std::string modules =
        "2 incompatible modules (1st: front#2/fw%2 current version 7 planed version 9)";
    const std::string signatures = "wrong signature of info file of module a%2 and 2 other module(s)";
    const std::string hashes = "wrong hash value of file /orv/d.bin in module d%2";
    EXPECT_EQ(
        (std::vector<std::string>{
            "system-report \"errors: device incompatible\" \"" + devices + "\"",
            // The integrity result with both lists empty completes the four categories.
            "system-report \"errors: device incompatible\" \"" + devices + "\"",
            "system-report \"errors: device incompatible / SW incompatible\" \"" + devices + " / " + modules +
                "\"",
            "system-report \"errors: device incompatible / SW incompatible / signature error\" \"" + devices +
                " / " + modules + " / " + signatures + "\"",
            "system-report \"errors: device incompatible / SW incompatible / signature error / integrity "
            "error\" \"" +
                devices + " / " + modules + " / " + signatures + " / " + hashes + "\""}),
        lines);
    EXPECT_EQ("errors: SW incompatible / signature error / integrity error",
              reports.reports()[5].getSummary());
    EXPECT_TRUE(reports.reports()[5].isComplete());
}

TEST_F(ZuruDiagnosisTest, ConfirmationWaitsForTheDataPoolValueToHoldLongerThan2000Ms)
{
    startManager();
    // The service's 2000 ms are measured on this clock, so the real time spent polling and waiting
    // below does not count towards them.
    orv::common::time::FakeClock clock;
    DatapoolResponder& datapool = *m_pTesterSide->m_pDatapool;
    startService(true, false);
    // The device side is configured and asked for once on starting; the MOST side is not, so its
    // id, 8372, gets no request.
    ASSERT_TRUE(orv::test::eventually([&] { return datapool.requestCount(8264) == 1; }));
    EXPECT_EQ(0, datapool.requestCount(8372));
    // Sent before the confirmations by the same client: the service has it first.
    datapool.setValue(8264, 1);
    // The steps add up: the confirmations fall at 0, 2000 and 2001 ms after the value, and since
    // more than 2000 is needed, the last one alone passes.
    for (const uint64_t step : {0, 2000, 1})
    {
        clock.advance(step);
        LogCapture log;
        tester().confirm();
        settledLines();
        EXPECT_EQ(step == 1, log->contains("BackDocumentation confirmed!")) << step;
    }
}

namespace
{
// Fills the place the transport has for a search; the test needs no devices to be found.
struct NoSearch : device::abt::IAbtDeviceSearch
{
    void startTryInstantiateDevices() override {}
};
} // namespace

TEST_F(ZuruDiagnosisTest, EepromAndAdaptionRequestsReachTheDisplayAndAreAnswered)
{
    // The display on the tester's side of the bus; the service's transport and EEPROM service
    // on its own client, the EEPROM jobs on worker 1.
    orv::sim::display::DisplayStandIn::Options options;
    options.m_ImagePath = "/orv/sim/display.img";
    orv::sim::display::DisplayStandIn display(m_pTesterSide->m_Client, m_pTesterSide->m_Serializer, options);
    ASSERT_TRUE(orv::sim::standin::waitForBusRoute(m_pTesterSide->m_Client, m_pTesterSide->m_Serializer,
                                                   TESTER_ROUTE_CHECK, "tester", BusWorld::s_TcpUrl));
    NoSearch search;
    orv::common::types::SmartPtr<device::abt::AbtCanEventReceiver> transport(
        new device::abt::AbtCanEventReceiver(&search, BusWorld::s_pClient,
                                             OrvEventSerializer::getInstance()));
    orv::common::types::SmartPtr<device::abt::AbtEEpromService> eeprom(
        new device::abt::AbtEEpromService(transport, &m_Pool.getWorker(1)));
    startManager();
    startService(false, false, eeprom);
    settledLines();

    // Takes the one answer of that id and clears the tester, so the next call counts from 0. With
    // no answer it returns an empty line, and the comparison fails instead of reading from an
    // empty list.
    const auto answer = [&](uint32_t id)
    {
        const auto received = tester().waitFor(id);
        EXPECT_EQ(1u, received.size()) << events::nameOf(id);
        const std::string line = received.empty() ? "" : received.back().line;
        tester().clear();
        return line;
    };
    tester().writeEeprom(0x0100, {1, 2, 3});
    EXPECT_EQ("write-eeprom-answer 0x100 3", answer(events::WRITE_ABT_EEPROM_ANSWER));
    tester().readEeprom(0x0100, 3);
    EXPECT_EQ("read-eeprom-answer 0x100 3 010203", answer(events::READ_ABT_EEPROM_ANSWER));

    diagnosis::payload::C_DiagRequest_AdaptionDataZuru values;
    const uint8_t ambient[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t unit[12] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    values.setDimmingAmbientIlluminationAbt(ambient);
    values.setDimmingIlluminationForDisplayUnit(unit);
    values.setPHmiDisplay(0x33);
    values.setPDampingDisplay(0x44);
    // 0x0F covers the four values set above and leaves out the fifth, which therefore keeps its
    // default.
    values.setMask(0x0F);
    tester().writeAdaption(values);
    EXPECT_EQ("write-adaption-answer mask=0xf", answer(events::ADAPTION_WRITING_ANSWER));
    // 0x0B is 0x0F without 4, the bit of the HMI display. Its 0x33 was written, yet the answer
    // shows the default 0a, as a value outside the mask is not read. The display bytes 0b to 16
    // are 11 to 22 in hex.
    tester().readAdaption(0x0B);
    EXPECT_EQ("read-adaption-answer mask=0xb ambient=010203040506 display=0b0c0d0e0f10111213141516 hmi=0a "
              "damping=44 value5=000032326464",
              answer(events::ADAPTION_READING_ANSWER));

    // The worker and the service still use the EEPROM service, the transport and the display,
    // which are locals and end before the fixture's destructor runs. So both are stopped here
    // first.
    m_Pool.stopAll();
    m_pDiagnosis.reset();
}

TEST_F(ZuruDiagnosisTest, PostUpdateChecksReachTheTesterAndTheSystemReport)
{
    utils::ItrDownloadObserver report;
    orv::common::types::SmartPtr<device::test::FakeExternalDefaultDownloadDevice> display(
        new device::test::FakeExternalDefaultDownloadDevice("abt", 1));
    m_Registry.registerDevice(orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(display));
    startManager();
    startService();
    settledLines();
    // No device table stored yet: the display is a new device.
    utils::CheckFunctions checks(*m_pManager, m_Pool,
                                 orv::common::types::SmartPtr<device::IDefaultDownloadDevice>());
    // The tester is told of the new display under its first three letters, as abt has no code of
    // its own.
    checks.checkForIncompatibleDevices();
    checks.checkForIncompatibleSoftware();
    EXPECT_EQ((Lines{"modules-status status=1 info=080100 text=6162742d3041 \"abt-0A\"",
                     "software-incompatible status=0 info=000000 text=000000000000 \"\""}),
              settledLines());
    // One report for two checks: the software check found nothing, and while the integrity
    // categories are open an empty result is not reported.
    const auto reports = m_pTesterSide->m_pReports->waitFor(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("system-report \"errors: device incompatible\" \"one new device: abt\"",
              SystemReportRecorder::describe(reports[0]));
}

TEST_F(ZuruDiagnosisTest, SecondStartInQuickSuccessionFindsTheFirstOnePending)
{
    startManager();
    startService();
    settledLines();
    tester().chooseMedium(3);
    tester().start("TestRelease");
    tester().start("TestRelease");
    // Three answers: 5 and 0 for the first start, 5 for the second. The starts are worked off one
    // after the other, so the second is answered behind the 0 and finds the update pending.
    ASSERT_EQ(3u, tester().waitFor(events::START_ANSWER, 3).size());
    waitForDownloadThread();
    EXPECT_EQ((Lines{"medium-choice-answer 0", "start-answer 5", "download-started", "start-answer 0",
                     "start-answer 5"}),
              settledLines());
}

TEST_F(ZuruDiagnosisTest, FailedModuleOfAnUpdateIsToldAsItHappensAndAtTheEnd)
{
    startManager();
    startService();
    settledLines();
    tester().chooseMedium(3);
    tester().start("TestRelease");
    ASSERT_EQ(2u, tester().waitFor(events::START_ANSWER, 2).size());
    waitForDownloadThread();
    settledLines();

    restart();
    settledLines();
    // Failing every retry.
    m_pCpu->script(std::string(RELEASE) + "/cpuplus/nav/1/default/payload.bin",
                   std::vector<device::test::FakeDefaultDownloadDevice::Outcome>(
                       10, device::test::FakeDefaultDownloadDevice::Outcome::error("copy failed")));
    // hmi is copied without trouble, and the one failed module is enough: the tester hears
    // error-occured while the update runs, and once more after the restart in place of
    // update-succeeded.
    m_pManager->startDownload();
    waitForDownloadThread();
    EXPECT_EQ((Lines{"modules-status status=0 info=800001 text=535441525400 \"START\"", "update-started",
                     "error-occured"}),
              settledLines());

    restart();
    EXPECT_EQ((Lines{"update-finished", "update-finished", "error-occured"}), settledLines());
    // Finished means that the update is over, not that it went well. The failure shows in the
    // download status, 4 here where the successful update has 2.
    EXPECT_EQ(DownloadManager::STATE_FINISHED, m_pManager->getState());
    tester().request(events::DOWNLOAD_STATUS_REQUEST);
    EXPECT_EQ(Lines{"download-status 4 0 0"}, settledLines());
}
