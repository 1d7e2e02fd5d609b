// The selection service as the HMI meets it: the stand-in HMI sends requests over the real bus
// manager, the service runs them on worker 3 of the pool over a real download manager, media
// come from the stand-in media service and releases from the medium builder. Runs in a fresh
// unit root: the manager and the media use the unit's own paths.
#include "hmi/services/ZuruSelection.h"

#include "control/MediaTracking.h"
#include "control/ObserverRegistry.h"
#include "control/api/IDependencyReader.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "foundation/FunctionTask.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruWorker.h"
#include "hmi/runtime/testsupport/FieldText.h"
#include "hmi/services/DsiMediaObserver.h"
#include "hmi/services/ZuruDsiState.h"
#include "hmi/services/tests/ServiceBus.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentRegister.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/FakeTimePump.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "sim/hmi/StandInHmi.h"
#include "state/ZuruAlive.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

using namespace orv::velmora::system::swdownload;
using dsi::ZuruDsiState;
using dsi::ZuruSelection;
using dsi::test::ServiceBus;
using orv::common::types::SmartPtr;
using orv::sim::hmi::HmiMessage;
using orv::sim::hmi::StandInHmi;
using orv::test::ChildProgram;
using orv::test::eventually;
using Fields = std::vector<std::string>;

namespace
{
const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

const char CONTROL[] = "orv.test.hmiservices.media";

std::string mediaProgram()
{
    return ChildProgram::builtProgram("sim/mediasvc/karvex-mediasvc");
}

/// A device of the unit whose installed module "lib" brings the component "basecomp" 1.
class ComponentDevice : public device::test::FakeDefaultDownloadDevice, public device::IDependencyReader
{
public:
    ComponentDevice() : FakeDefaultDownloadDevice("base") { setInstalledVersion("lib", 2, 1); }
    void readDependencies(metainfo::ComponentRegister& components) override
    {
        components.registerComponent(metainfo::ComponentRegister::ComponentPtr(
            new metainfo::Component("basecomp", "base", "lib", metainfo::parseVersion("1"))));
    }
};

/// The download observers' calls, in order.
class RecordingDownloadObserver : public observers::IDownloadObserver
{
public:
    RecordingDownloadObserver() { observers::ObserverRegistry::getInstance()->addDownloadObserver(this); }
    ~RecordingDownloadObserver() override
    {
        observers::ObserverRegistry::getInstance()->removeDownloadObserver(this);
    }
    void onEnterUpdateSelection() override { add("enter"); }
    void onExitUpdateSelection() override { add("exit"); }
    void onStartDownload() override { add("startDownload"); }
    void onStartUpdate() override { add("startUpdate"); }
    void onFinishUpdate(bool) override { add("finishUpdate"); }
    std::vector<std::string> get() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Calls;
    }

private:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back(call);
    }
    mutable std::mutex m_Mutex; // guards m_Calls
    std::vector<std::string> m_Calls;
};

class ZuruSelectionTest : public test::DownloadManagerFixture
{
protected:
    ZuruSelectionTest() { m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi/app.bin", "payload"); }

    ~ZuruSelectionTest() override
    {
        m_pHmi.reset();
        if (m_pSelection)
        {
            m_pSelection->deregisterAtProxy();
        }
        // Queued tasks call into the service: the workers end first.
        m_Pool.stopAll();
        m_pSelection.reset();
        m_pState.reset();
        m_pMediaService.reset();
    }

    /// The stand-in media service with these media ("3=/media/usb0/release1"), the manager
    /// over the media it announces, the service registered and the stand-in HMI.
    void start(const std::vector<std::string>& media, const media::IMediaSource::MediumMap& expected)
    {
        std::vector<std::string> arguments = {ServiceBus::tcpUrl(), "--control", CONTROL};
        arguments.insert(arguments.end(), media.begin(), media.end());
        m_pMediaService = std::make_unique<ChildProgram>(mediaProgram(), arguments);
        std::string line;
        ASSERT_TRUE(m_pMediaService->readLine(line));
        ASSERT_EQ(std::string("karvex-mediasvc ready: ") + CONTROL, line);

        DownloadManagerServices managerServices = services();
        managerServices.m_pMedia = std::make_shared<media::MediaTracking>(m_Pool.getWorker(3));
        DownloadManager& manager = makeManager(managerServices);
        ASSERT_TRUE(eventually([&] { return manager.getMediumList() == expected; }));

        m_pState = std::make_unique<ZuruDsiState>(manager);
        m_pSelection = std::make_unique<ZuruSelection>(*m_pState, manager, m_Pool.getWorker(3));
        m_pSelection->registerAtProxy();
        m_pHmi = std::make_unique<StandInHmi>(ServiceBus::tcpUrl());
    }

    void startWithRelease()
    {
        m_Medium.write();
        start({"3=/media/usb0/release1"}, {{3, {"/media/usb0/release1"}}});
    }

    /// Sends the request and returns the fields of the answer of that name.
    Fields ask(const std::string& request, const std::vector<std::string>& arguments = {},
               const std::string& answer = "")
    {
        m_pHmi->send("selection", request, arguments);
        const std::optional<HmiMessage> message =
            m_pHmi->expect("selection", answer.empty() ? request : answer);
        return message ? message->fields : Fields{"no answer"};
    }

    /// Fields of every selection message that came since the last call, as lines.
    std::vector<std::string> drained()
    {
        EXPECT_TRUE(m_pHmi->sync());
        std::vector<std::string> lines;
        const std::vector<HmiMessage> messages = m_pHmi->getMessages();
        for (size_t i = m_Seen; i < messages.size(); ++i)
        {
            if (messages[i].name != "abortSetMedium")
            {
                lines.push_back(messages[i].line());
            }
        }
        m_Seen = messages.size();
        return lines;
    }

    /// Returns once every request sent before has run on worker 3: requests are queued in
    /// arrival order, so the answer of a later one comes after them.
    void settle()
    {
        m_pHmi->send("selection", "abortSetMedium");
        EXPECT_TRUE(m_pHmi->expect("selection", "abortSetMedium"));
    }

    std::unique_ptr<ChildProgram> m_pMediaService;
    std::unique_ptr<ZuruDsiState> m_pState;
    std::unique_ptr<ZuruSelection> m_pSelection;
    std::unique_ptr<StandInHmi> m_pHmi;
    size_t m_Seen = 0;
};

TEST_F(ZuruSelectionTest, MediaAndReleaseListing)
{
    m_Medium.common("MUVersion", "3.1");
    m_Medium.write();
    metainfo::test::TestFiles::write("/media/sd1/readme.txt", "no release");
    metainfo::test::TestFiles::write("/media/sd2/readme.txt", "no release");
    start({"3=/media/usb0/release1", "1=/media/sd1", "4=/media/net", "0x101=/media/sd2,/media/usb0/release1"},
          {{1, {"/media/sd1"}},
           {3, {"/media/usb0/release1"}},
           {4, {"/media/net"}},
           {0x101, {"/media/sd2", "/media/usb0/release1"}}});

    // Medium 4 (the network medium) has no HMI number; HMI number 4 is medium 1.
    EXPECT_EQ((Fields{"[4, 3, 5]"}), ask("getMedia"));

    struct Step
    {
        std::string m_Request;
        std::string m_Argument;
        Fields m_Answer;
    };
    const Fields released = {"1", "\"\"", "[\"TestRelease (3.1-1)\"]"};
    const Step steps[] = {
        {"setMedium", "3", released},
        // An unavailable medium leaves the path and the releases of the last one.
        {"setMedium", "7", {"8", "\"unsupported media\"", "[]"}},
        {"setMedium", "6", {"8", "\"unsupported media\"", "[]"}},
        {"setMedium", "1", {"8", "\"unsupported media\"", "[]"}},
        {"setRelease", "0", {"1", "\"\""}},
        // The first mount point that holds a description is the path.
        {"setMedium", "5", released},
        {"setMedium", "4", {"7", "\"Can't found update container.\"", "[]"}},
        {"setRelease", "0", {"8", "\"Invalid release\""}},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(step.m_Answer, ask(step.m_Request, {step.m_Argument}))
            << step.m_Request << " " << step.m_Argument;
    }
    EXPECT_EQ(Fields{}, ask("abortSetMedium"));
}

// A mount point the medium reader can never read (reached through a link) is left out when the
// medium is announced; the medium is offered at the one that remains.
TEST_F(ZuruSelectionTest, AMediumWithOneLinkedMountPointOfTwoIsOfferedAtTheReadableOne)
{
    m_Medium.common("MUVersion", "3.1");
    m_Medium.write();
    std::filesystem::create_directory_symlink("/media/usb0", "/media/usb1");
    ASSERT_NO_FATAL_FAILURE(
        start({"3=/media/usb1/release1,/media/usb0/release1"}, {{3, {"/media/usb0/release1"}}}));
    EXPECT_EQ((Fields{"[3]"}), ask("getMedia"));
    EXPECT_EQ((Fields{"1", "\"\"", "[\"TestRelease (3.1-1)\"]"}), ask("setMedium", {"3"}));
    EXPECT_EQ((Fields{"1", "\"\""}), ask("setRelease", {"0"}));
    std::filesystem::remove("/media/usb1");
}

// A mount folder that becomes a link after its medium was announced: the detection reads as
// the medium reader does, so the medium offers nothing, and every refusal says why in the log.
TEST_F(ZuruSelectionTest, AMountFolderMadeALinkAfterTheAnnouncementOffersNothingSayingWhy)
{
    ASSERT_NO_FATAL_FAILURE(startWithRelease());
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    const std::string held = "/media/usb0.held";
    std::filesystem::rename("/media/usb0", held);
    std::filesystem::create_directory_symlink(held, "/media/usb0");
    const std::string description = std::string(RELEASE) + "/metainfo2.txt";
    const std::string why = "cannot read " + description +
                            ": a symbolic link or a file stands where a folder or file is expected";
    {
        orv::common::logging::LogCapture capture;
        EXPECT_EQ((Fields{"4", "\"can't read " + description + "\""}), ask("setRelease", {"0"}));
        EXPECT_TRUE(capture->contains(why));
    }
    {
        orv::common::logging::LogCapture capture;
        EXPECT_EQ(
            (Fields{"4",
                    orv::velmora::hmi::dsi::testsupport::quoteText("Not a valid metainfo2.txt file - " + why),
                    "[]"}),
            ask("setMedium", {"3"}));
        EXPECT_TRUE(capture->contains(why));
        EXPECT_EQ((Fields{"8", "\"Invalid release\""}), ask("setRelease", {"0"}));
    }
    metainfo::test::TestFiles::run("rm", {"-rf", held});
}

TEST_F(ZuruSelectionTest, WithoutMediaTheListsAreEmpty)
{
    start({}, {});
    EXPECT_EQ((Fields{"[]"}), ask("getMedia"));
    m_pHmi->send("selection", "HMI_UPDATE_DATA", {"[6]"});
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "AvailableMedia", "0"));
}

TEST(ZuruSelectionAsyncTest, DetectionCodesBecomeReleaseResults)
{
    const int expected[] = {0, 1, 7, 7, 4, 6, 8, 3, 9, 10, 5, 3, 3};
    for (uint32_t code = 0; code < sizeof(expected) / sizeof(expected[0]); ++code)
    {
        EXPECT_EQ(expected[code], dsi::ZuruSelectionAsync::toReleaseResult(code)) << "code " << code;
    }
    // A negative code counts as a large unsigned one.
    EXPECT_EQ(3, dsi::ZuruSelectionAsync::toReleaseResult(static_cast<uint32_t>(-1)));
}

TEST_F(ZuruSelectionTest, DetectionErrorsAreAnsweredWithTheirTextAndNoPath)
{
    struct Case
    {
        std::string m_Name;
        std::function<void(metainfo::test::MediumBuilder&)> m_Prepare;
        std::string m_Result;
    };
    std::vector<Case> cases = {
        // The signed description broken: the detection reports an invalid description.
        {"broken",
         [](metainfo::test::MediumBuilder& medium)
         {
             medium.write();
             metainfo::test::TestFiles::write(medium.getMetaInfoPath(), "[common]\nbroken\n");
         },
         "4"},
        {"other variant",
         [](metainfo::test::MediumBuilder& medium)
         {
             medium.common("Variant", "99");
             medium.write();
         },
         "9"},
        {"a folder as the description",
         [](metainfo::test::MediumBuilder& medium)
         {
             medium.write();
             std::filesystem::remove(medium.getMetaInfoPath());
             std::filesystem::create_directory(medium.getMetaInfoPath());
         },
         "4"},
    };
    // A description that is no regular file reached without a link is refused saying so, with
    // the code of an invalid description; nothing waits on it and the HMI gets its answer.
    const std::string outside = m_Medium.getFolder() + ".outside";
    for (const orv::test::HostileEntry::Kind kind : orv::test::HostileEntry::all())
    {
        cases.push_back({orv::test::HostileEntry::name(kind),
                         [kind, outside](metainfo::test::MediumBuilder& medium)
                         {
                             medium.write();
                             std::filesystem::create_directories(outside);
                             std::filesystem::copy_file(medium.getMetaInfoPath(), outside + "/metainfo2.txt",
                                                        std::filesystem::copy_options::overwrite_existing);
                             orv::test::HostileEntry::make(kind, medium.getMetaInfoPath(),
                                                           outside + "/metainfo2.txt", outside);
                         },
                         "4"});
    }
    startWithRelease();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        metainfo::test::TestFiles::run("rm", {"-rf", m_Medium.getFolder()});
        metainfo::test::MediumBuilder medium(m_Medium.getFolder(), metainfoKey());
        medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi/app.bin", "payload");
        c.m_Prepare(medium);
        const Fields answer = ask("setMedium", {"3"});
        std::string status;
        m_pManager->getReleaseListError(status);
        EXPECT_EQ((Fields{c.m_Result, orv::velmora::hmi::dsi::testsupport::quoteText(status), "[]"}), answer);
        EXPECT_FALSE(status.empty());
        // Without a download path no release can be chosen.
        EXPECT_EQ((Fields{"8", "\"Invalid release\""}), ask("setRelease", {"0"}));
    }
}

TEST_F(ZuruSelectionTest, ReleaseActivationAndCheck)
{
    startWithRelease();
    EXPECT_EQ((Fields{"8", "\"Invalid release\""}), ask("setRelease", {"0"}));
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    EXPECT_EQ((Fields{"8", "\"Invalid release\""}), ask("setRelease", {"-1"}));
    EXPECT_EQ((Fields{"8", "\"Invalid release\""}), ask("setRelease", {"1"}));

    EXPECT_EQ((Fields{"1", "\"\""}), ask("setRelease", {"0"}));
    EXPECT_EQ(ZuruDsiState::ACCESS_PREPARE_RELEASE, m_pState->getAccessState());
    EXPECT_TRUE(m_pHmi->getAttribute("selection", "LameClients").has_value());
    EXPECT_EQ(1, m_pManager->getCurrentDownloadPlan().getDevicePlanCount());
    EXPECT_EQ(Fields{}, ask("abortSetRelease"));

    const Fields check = ask("checkConsistency");
    ASSERT_EQ(4u, check.size());
    EXPECT_EQ("1", check[0]);
    EXPECT_EQ("true", check[1]);
    EXPECT_EQ((Fields{"false"}), ask("getUserDefinedAllowed"));
}

TEST_F(ZuruSelectionTest, ACustomerUpdateIsRefusedOutsideUserMode)
{
    m_Medium.section("personalpoi")
        .section("personalpoi\\m\\1\\default\\File", {{"Version", "1"}, {"FileSize", "1"}});
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    EXPECT_EQ((Fields{"4", "\"Customer updates are not allowed in service mode!\""}),
              ask("setRelease", {"0"}));
}

TEST_F(ZuruSelectionTest, AReleaseWhosePlanCannotBeSavedIsRefusedWithTheReason)
{
    m_Medium.section("cpuplus\\m\\1\\default\\File",
                     {{"Version", "1"}, {"Source", "s"}, {"FileSize", "1"}, {"Destination", "/orv/m "}});
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    EXPECT_EQ((Fields{"4", "\"Release cannot be saved as download plan: Value of key Destination cannot be "
                           "written: /orv/m \""}),
              ask("setRelease", {"0"}));
}

TEST_F(ZuruSelectionTest, UnmetDependenciesAreAnsweredTwice)
{
    m_Registry.registerDevice(SmartPtr<device::IDefaultDownloadDevice>(new ComponentDevice()));
    const std::string section = m_Medium.fileModule("cpuplus", "needy", 1, "/orv/needy.bin", "x", 5);
    m_Medium.key(section, "RequiredComponent", "basecomp");
    m_Medium.key(section, "RequiredVersion", "9");
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    m_pHmi->send("selection", "setRelease", {"0"});
    const std::optional<HmiMessage> first = m_pHmi->expect("selection", "setRelease");
    const std::optional<HmiMessage> second = m_pHmi->expect("selection", "setRelease");
    ASSERT_TRUE(first && second);
    EXPECT_EQ((Fields{"18", "\"dependencies of update not met\""}), first->fields);
    EXPECT_EQ((Fields{"4", "\"dependencies of update not met\""}), second->fields);
    EXPECT_TRUE(m_Tracker.getPopups().empty());
}

TEST_F(ZuruSelectionTest, LateDevicesAskTheUser)
{
    orv::common::time::FakeClock clock;
    const SmartPtr<device::test::FakeDefaultDownloadDevice> late = addDevice("late");
    late->readiness().setDeviceState(1);
    m_Medium.fileModule("late", "fw", 1, "/orv/late.bin", "late payload");
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    // The selection waits for the late device on the worker of the HMI's requests: a second
    // each time it waits again.
    orv::test::FakeTimePump pump(clock, "zuru.dsiDiagnosisMedia", 1000);

    struct Case
    {
        int m_Answer;
        size_t m_Popups;
        Fields m_SetRelease;
        bool m_LateSelected;
    };
    const Case cases[] = {
        {32, 1, {"4", "\"device(s) not ready, download canceled\""}, true},
        // Without an answer the user is asked four times.
        {32768, 4, {"4", "\"device(s) not ready, download canceled\""}, true},
        // Skipping the device deselects its modules; it stays in the plan.
        {16, 1, {"1", "\"\""}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Answer);
        m_Tracker.queueAnswer(4, c.m_Answer);
        const size_t popups = m_Tracker.getPopups().size();
        EXPECT_EQ(c.m_SetRelease, ask("setRelease", {"0"}));
        // The late-client list follows the answer in every case.
        EXPECT_TRUE(m_pHmi->expectMatching([](const HmiMessage& m) { return m.name == "LameClients"; }));
        ASSERT_EQ(popups + c.m_Popups, m_Tracker.getPopups().size());
        EXPECT_EQ("Device(s) not ready", m_Tracker.getPopups().back().m_Description);
        const schedule::DownloadPlan plan = m_pManager->getCurrentDownloadPlan();
        const auto entry = plan.findDevicePlan(device::DeviceIdentifier("late"));
        ASSERT_NE(plan.devicePlansEnd(), entry);
        EXPECT_EQ(c.m_LateSelected, (*entry->second.modulesBegin())->isSelected());
    }
}

TEST_F(ZuruSelectionTest, DownloadStartAndUserFlag)
{
    startWithRelease();
    RecordingDownloadObserver observer;
    m_pHmi->send("selection", "setGotFocus", {"false"});
    m_pHmi->send("selection", "setGotFocus", {"true"});
    // Idle: the flag is taken over, nothing is sent.
    m_pHmi->send("selection", "HMI_UPDATE_DATA", {"[3, 2, 4, 5, 7]"});
    settle();
    EXPECT_EQ((std::vector<std::string>{"exit", "enter"}), observer.get());
    EXPECT_TRUE(drained().empty());

    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    ASSERT_EQ("1", ask("setRelease", {"0"})[0]);
    m_pHmi->send("selection", "startDownload");
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "UserZuru", "false"));
    EXPECT_EQ("startDownload", observer.get().at(2));
}

TEST_F(ZuruSelectionTest, SetUserZuruOutsideIdleSendsTheFlag)
{
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    ASSERT_EQ("1", ask("setRelease", {"0"})[0]);
    // Holds the download thread so that the manager stays started.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    m_Pool.getWorker(2).queueTask(utils::createFunctionTask([released] { released.wait(); }));
    m_pHmi->send("selection", "startDownload");
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "UserZuru", "false"));
    m_pHmi->send("selection", "setUserZuru", {"true"});
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "UserZuru", "true"));
    EXPECT_TRUE(m_pManager->isUserZuru());
    EXPECT_TRUE(m_pManager->getCurrentDownloadPlan().isCustomerUpdateMode());
    // A user-triggered update keeps its back documentation.
    m_pHmi->send("selection", "abortVersionUpload");
    settle();
    EXPECT_FALSE((utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART) != 0);
    release.set_value();
}

TEST_F(ZuruSelectionTest, VersionUpload)
{
    // The unit has a CAN display: its device table is stored only with the display in it.
    m_Registry.registerDevice(
        SmartPtr<device::IDownloadDevice>(new device::test::FakeExternalDownloadDevice("abt", 1)));
    startWithRelease();
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    ASSERT_EQ("1", ask("setRelease", {"0"})[0]);
    drained();
    orv::common::logging::LogCapture capture;
    // Outside a finished update nothing is shown and nothing answered.
    m_pHmi->send("selection", "startVersionUpload");
    settle();
    EXPECT_TRUE(capture->contains("try to show BackDocumentation in state: 0"));

    // After the summary the back documentation is shown; the HMI hears of it only once the
    // tester has confirmed it with the device table stored.
    m_pManager->showDownloadSummary();
    utils::ZuruAlive::resume();
    m_pHmi->send("selection", "startVersionUpload");
    settle();
    EXPECT_EQ(DownloadManager::STATE_BACK_DOCUMENTATION, m_pManager->getState());
    EXPECT_TRUE(drained().empty());
    m_pManager->confirmBackDocumentation();
    const std::optional<HmiMessage> answer = m_pHmi->expect("selection", "startVersionUpload");
    ASSERT_TRUE(answer);
    EXPECT_EQ((Fields{"true"}), answer->fields);
    drained();

    // Only that finish answers; the service's messages keep their order, so an answer to
    // these would come before the abort's.
    auto* pRegistry = observers::ObserverRegistry::getInstance();
    pRegistry->notifyFinishBackDocumentation(true, false);
    pRegistry->notifyFinishBackDocumentation(false, true);
    settle();
    EXPECT_TRUE(drained().empty());
}

TEST_F(ZuruSelectionTest, VersionUploadOfACustomerUpdateIsNeverAnswered)
{
    startWithRelease();
    m_pHmi->send("selection", "setUserZuru", {"true"});
    ASSERT_EQ("1", ask("setMedium", {"3"})[0]);
    ASSERT_EQ("1", ask("setRelease", {"0"})[0]);
    m_pManager->showDownloadSummary();
    utils::ZuruAlive::resume();
    drained();
    m_pHmi->send("selection", "startVersionUpload");
    settle();
    EXPECT_EQ(DownloadManager::STATE_IDLE, m_pManager->getState());
    // The abort of a user-triggered update does nothing either.
    m_pHmi->send("selection", "abortVersionUpload");
    settle();
    EXPECT_EQ(0, utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART);
    EXPECT_TRUE(drained().empty());
}

TEST_F(ZuruSelectionTest, EndAndAbortOfTheVersionUploadRestart)
{
    startWithRelease();
    struct Case
    {
        std::string m_Request;
        std::string m_Call;
    };
    // The end only restarts (the summary comes again after it); the abort closes the update.
    for (const Case& c : {Case{"endVersionUpload", "sleep 3000"}, Case{"abortVersionUpload", "sleep 3000"}})
    {
        SCOPED_TRACE(c.m_Request);
        utils::ThreadControl::clearFlags(0xff);
        m_Record.clear();
        m_pHmi->send("selection", c.m_Request);
        settle();
        EXPECT_NE(0, utils::ThreadControl::getFlags() & utils::ThreadControl::FLAG_RESTART);
        const std::vector<std::string> calls = m_Record.get();
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "power defaultOff"));
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c.m_Call));
    }
}

TEST_F(ZuruSelectionTest, RefusedRequestsAndSilentAttributes)
{
    startWithRelease();
    orv::common::logging::LogCapture capture;
    struct Case
    {
        std::string m_Request;
        std::vector<std::string> m_Arguments;
        int m_Method;
    };
    const Case cases[] = {
        {"storeCifsPassword", {"secret42"}, 1019}, {"storeNfsPath", {"/nfs"}, 1004},
        {"setTargetLanguage", {"3"}, 1009},        {"getIncompatibleDevices", {}, 1010},
        {"setFinalizeTarget", {"1"}, 1031},        {"enterComponentUpdateConfirmation", {"true"}, 1033},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ((Fields{"8305", "\"Not supported exception\"", std::to_string(c.m_Method)}),
                  ask(c.m_Request, c.m_Arguments, "exception"))
            << c.m_Request;
    }
    EXPECT_TRUE(capture->contains("ZuruSelection::storeNfsPath( string /nfs)"));
    EXPECT_FALSE(capture->contains("secret42"));

    drained();
    m_pHmi->send("selection", "HMI_UPDATE_DATA", {"[2, 4, 5, 7]"});
    settle();
    EXPECT_TRUE(drained().empty());
}

TEST_F(ZuruSelectionTest, AvailableMediaFollowTheMedia)
{
    startWithRelease();
    m_pHmi->send("selection", "HMI_UPDATE_DATA", {"[6]"});
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "AvailableMedia", "4"));
    // A second request sends again, from the one observer.
    m_pHmi->send("selection", "HMI_UPDATE_DATA", {"[6]"});
    EXPECT_TRUE(m_pHmi->expectMatching([](const HmiMessage& m) { return m.name == "AvailableMedia"; }));
    EXPECT_TRUE(m_pHmi->expectMatching([](const HmiMessage& m) { return m.name == "AvailableMedia"; }));

    struct Step
    {
        std::vector<std::string> m_Command;
        std::string m_Value;
    };
    const Step steps[] = {
        {{"add", "0x101", "/media/sd2"}, "20"},
        {{"add", "1", "/media/sd1"}, "28"},
        {{"add", "4", "/media/net"}, "28"},
        {{"remove", "3"}, "24"},
    };
    for (const Step& step : steps)
    {
        int status = -1;
        std::vector<std::string> arguments = {"control", "--control", CONTROL};
        arguments.insert(arguments.end(), step.m_Command.begin(), step.m_Command.end());
        ChildProgram call(mediaProgram(), arguments);
        std::string answer;
        call.readLine(answer);
        status = call.wait();
        ASSERT_EQ(0, status) << answer;
        EXPECT_TRUE(
            m_pHmi->expectMatching([&](const HmiMessage& m)
                                   { return m.name == "AvailableMedia" && m.fields.at(0) == step.m_Value; }))
            << step.m_Command[0] << " " << step.m_Command[1];
    }
    // Checks and failures of a medium send nothing: the medium added after them is the next
    // thing the HMI hears of (the events keep their order).
    drained();
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"check", "1"}, {"fail", "1"}, {"add", "2", "/media/cd"}})
    {
        std::vector<std::string> arguments = {"control", "--control", CONTROL};
        arguments.insert(arguments.end(), command.begin(), command.end());
        ChildProgram call(mediaProgram(), arguments);
        std::string answer;
        call.readLine(answer);
        EXPECT_EQ(0, call.wait()) << answer;
    }
    EXPECT_TRUE(m_pHmi->waitForAttribute("selection", "AvailableMedia", "26"));
    const std::vector<std::string> after = drained();
    ASSERT_EQ(1u, after.size());
    EXPECT_NE(std::string::npos, after[0].find("AvailableMedia")) << after[0];
}

} // namespace
