// Whole updates of the display in its extended protocol: the stand-in display process over
// the stand-in bus manager, found by the discovery, updated by the extended device on the fake
// clock; and the display falling silent mid-transfer, refusing a block, restarting.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/can/AbtExtCanDevice.h"
#include "devices/can/AbtManager.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "files/checksum/CheckSumData.h"
#include "foundation/ZuruWorker.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/DownloadJournalWriter.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::common::logging::LogCapture;
using orv::test::ChildProgram;
using orv::test::eventually;
using orv::test::TemporaryDirectory;
using St = device::stm::extcan::ExtCanStm::StateEnum;

namespace
{
const char* const DISPLAY = "DUEXT";
// The thread the test runs the update on, for the fake time it waits on.
const char* const UPDATE_THREAD = "test.display.update";
// The update syncs the whole machine after each journal line, which can take the better part
// of the suite's real-time bound on a loaded machine: so may a wait for what it does then.
constexpr std::chrono::seconds AFTER_SYNC = orv::test::FakeTimeSteps::REAL_LIMIT;

// The scripted tracker, with a hook run on the first progress of a module the display reports
// (on the machine's worker, before it takes the display's next request).
class HookedProgressTracker : public progress::test::ScriptedProgressTracker
{
public:
    /// Set before the update starts.
    void setFirstProgressHook(std::function<void()> hook) { m_Hook = std::move(hook); }

    void updateModuleProgress(const std::string& module, double percent) override
    {
        if (m_Hook)
        {
            const std::function<void()> hook = std::move(m_Hook);
            m_Hook = nullptr;
            hook();
        }
        ScriptedProgressTracker::updateModuleProgress(module, percent);
    }

private:
    std::function<void()> m_Hook; // the worker's once the update runs
};

class ExtendedDisplayTest : public ::testing::Test
{
protected:
    ExtendedDisplayTest()
        : m_FrontEnd(m_Manager, 0), m_Unit(&m_Serializer), m_ImagePath(m_Directory.file("display.img")),
          m_Journal(m_Directory.file("journal.txt")), m_Worker("zuru.dsiDiagnosisMedia")
    {
        m_FrontEnd.start();
        m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
        m_Unit.connect("ZURU", m_Url.c_str(), false);
    }
    ~ExtendedDisplayTest() override { m_Worker.stop(); }

    // The display started with the switches, found by the discovery in its extended protocol.
    void discover(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {m_Url,        "--image",          m_ImagePath,   "--extended",
                                              DISPLAY,      "--ext-module",     "DUV,11,9,12", "--ext-module",
                                              "TCH,3,0,40", "--ext-block-size", "200"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pDisplay = std::make_unique<ChildProgram>(ChildProgram::builtProgram("sim/display/karvex-display"),
                                                    arguments);
        expectLine("karvex-display ready");
        m_AbtManager = device::abt::AbtManager::create(m_Devices, &m_Worker, &m_Unit, &m_Serializer);
        m_Worker.start();
        ASSERT_TRUE(eventually([&] { return logged("AbtManager::waitForDevices(): Waiting ends.") == 1; }));
        const auto list = m_Devices.getDownloadDevices();
        ASSERT_EQ(1, std::distance(list.begin(), list.end()));
        m_pDevice = list.getDevice(std::string(DISPLAY));
        ASSERT_TRUE(m_pDevice);
        m_pExtDevice = dynamic_cast<device::AbtExtCanDevice*>(m_pDevice.get());
        ASSERT_NE(nullptr, m_pExtDevice);
        expectLine("karvex-display normal operation");
        ASSERT_TRUE(eventually([&] { return m_pExtDevice->getStmState() == St::NormalOperation; }));
    }

    // Reads the display's lines up to the one that starts with text.
    void expectLine(const std::string& text)
    {
        std::string line;
        while (m_pDisplay->readLine(line, static_cast<int>(std::chrono::milliseconds(AFTER_SYNC).count())))
        {
            if (line.compare(0, text.size(), text) == 0)
            {
                return;
            }
        }
        ADD_FAILURE() << "no line " << text;
    }

    size_t logged(const std::string& message) const
    {
        size_t count = 0;
        for (const auto& event : m_Capture->getEvents())
        {
            count += event.m_Message == message ? 1 : 0;
        }
        return count;
    }

    module::ModuleUpdate::Ptr module(const std::string& name, uint32_t type, uint8_t hwIndex,
                                     uint32_t installed, uint32_t target, const std::string& content)
    {
        const std::string source = m_Directory.write(name + std::to_string(type) + ".bin", content);
        module::ModuleUpdate::Ptr update(new module::ModuleUpdate(
            module::ModuleIdentifier(name, device::DeviceIdentifier(DISPLAY), hwIndex, installed, type)));
        update->addTask(module::UpdateTask(module::TASK_TYPE_FLASH, source, "",
                                           orv::sim::standin::test::checkRecordOf(content), 0));
        update->setTargetVersion(target);
        update->setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        return update;
    }

    std::future<int> flash(const device::IDownloadDevice::ModuleList& modules)
    {
        return orv::test::asyncNamed(UPDATE_THREAD, [this, modules]
                                     { return m_pDevice->flashModules(modules, m_Journal, m_Tracker); });
    }

    // Lets attempt n begin once the display has settled in its normal operation again.
    void startAttempt(int n)
    {
        const std::string line = "AbtExtCanDevice - attempt " + std::to_string(n) + " in 3000 ms";
        ASSERT_TRUE(eventually([&] { return logged(line) == 1; }, AFTER_SYNC));
        expectLine("karvex-display normal operation");
        ASSERT_TRUE(
            eventually([&] { return m_pExtDevice->getStmState() == St::NormalOperation; }, AFTER_SYNC));
        ASSERT_TRUE(m_Clock.waitForWaiter(UPDATE_THREAD));
        m_Clock.advance(device::AbtExtCanDevice::ATTEMPT_PAUSE_MS);
    }

    // Moves fake time on for the update until it has returned; the update polls for its end,
    // which the display's process brings in real time.
    int finish(std::future<int>& result)
    {
        orv::test::driveFakeTime(m_Clock, UPDATE_THREAD, 1000, result,
                                 orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
        return result.get();
    }

    std::vector<std::string> calls(const std::string& prefix) const { return m_Tracker.getCalls(prefix); }

    orv::common::time::FakeClock m_Clock;
    LogCapture m_Capture;
    TemporaryDirectory m_Directory;
    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    std::string m_Url;
    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Unit;
    const std::string m_ImagePath;
    std::unique_ptr<ChildProgram> m_pDisplay;
    HookedProgressTracker m_Tracker;
    DownloadJournalWriter m_Journal;
    utils::ZuruWorker m_Worker;
    orv::common::types::SmartPtr<device::abt::AbtManager> m_AbtManager;
    // After the manager: the device goes first, and with it the last frame handed to the manager.
    device::GuardedDownloadDeviceList m_Devices;
    orv::common::types::SmartPtr<device::IDownloadDevice> m_pDevice;
    device::AbtExtCanDevice* m_pExtDevice = nullptr;
};

std::string bytes(size_t count, int seed)
{
    std::string content;
    for (size_t i = 0; i < count; ++i)
    {
        content += static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    }
    return content;
}
} // namespace

TEST_F(ExtendedDisplayTest, AWholeUpdateLoadsEveryModuleDueAndTheDisplayRestartsWithTheNewVersions)
{
    discover({"--ext-reboot", "1"});
    EXPECT_EQ(1u, logged("ABT device uses extended CAN protocol"));
    EXPECT_EQ(11u, m_pDevice->getDeviceHwVersion());
    ASSERT_EQ(3u, m_pDevice->getCurrentSwVersions().size()); // DUV app and boot loader, TCH app

    const std::string app = bytes(1000, 1);
    const std::string bootLoader = bytes(450, 2);
    const auto duvApp = module("DUV", 2, 11, 12, 13, app);
    const auto duvBootLoader = module("DUV", 1, 11, 9, 10, bootLoader);
    // Already done in an earlier run: not announced, not loaded.
    const auto touch = module("TCH", 2, 3, 40, 41, "x");
    touch->setUpdateResult(module::UPDATE_RESULT_UPDATED);
    auto result = flash({duvApp, duvBootLoader, touch});
    startAttempt(1);
    // Download available: the display first reboots into its boot loader, then downloads.
    expectLine("karvex-display rebooting into the boot loader");
    expectLine("karvex-display downloading");
    expectLine("karvex-display update of 2 modules announced");
    expectLine("karvex-display loaded DUV app 13: 1000 bytes");
    expectLine("karvex-display loaded DUV bl 10: 450 bytes");
    expectLine("karvex-display download finished");
    EXPECT_EQ(2, finish(result));
    expectLine("karvex-display application started");

    EXPECT_EQ(app, TemporaryDirectory::read(m_ImagePath + ".DUV.app"));
    EXPECT_EQ(bootLoader, TemporaryDirectory::read(m_ImagePath + ".DUV.bl"));
    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, duvApp->getUpdateResult());
    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, duvBootLoader->getUpdateResult());
    EXPECT_EQ((std::vector<std::string>{"startModuleUpdate DUEXT::DUV",
                                        "startModuleUpdate DUEXT::DUV (Bootloader)"}),
              calls("startModuleUpdate"));
    EXPECT_EQ((std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 2",
                                        "finishModuleUpdate DUEXT::DUV (Bootloader) 2"}),
              calls("finishModuleUpdate"));
    // Progress as the display reported it, block by block (200 bytes each).
    std::vector<std::string> progress = calls("updateModuleProgress DUEXT::DUV ");
    progress.erase(std::remove_if(progress.begin(), progress.end(),
                                  [](const std::string& call)
                                  { return call.find("Bootloader") != std::string::npos; }),
                   progress.end());
    EXPECT_EQ(
        (std::vector<std::string>{"updateModuleProgress DUEXT::DUV 20", "updateModuleProgress DUEXT::DUV 40",
                                  "updateModuleProgress DUEXT::DUV 60", "updateModuleProgress DUEXT::DUV 80",
                                  "updateModuleProgress DUEXT::DUV 100"}),
        progress);
    EXPECT_TRUE(m_Tracker.getPopups().empty());
    EXPECT_EQ("Start DUEXT::DUV%2\nFinish DUEXT::DUV%2: 2\nStart DUEXT::DUV%1\nFinish DUEXT::DUV%1: 2\n",
              TemporaryDirectory::read(m_Directory.file("journal.txt")));
    EXPECT_EQ(0, m_pDevice->getDeviceState());

    // Back in its application, the display describes itself with the new versions.
    ASSERT_TRUE(eventually([&] { return logged("device is ready after restarting its applications.") == 1; },
                           AFTER_SYNC));
    const auto versions = m_pDevice->getCurrentSwVersions();
    ASSERT_EQ(3u, versions.size());
    EXPECT_EQ(13u, versions[0].getVersion());
    EXPECT_EQ(10u, versions[1].getVersion());
    // The line comes from the transition's action; the machine rests in its state after it.
    EXPECT_TRUE(eventually([&] { return m_pExtDevice->getStmState() == St::NormalOperation; }, AFTER_SYNC))
        << m_pExtDevice->getStmState();
}

TEST_F(ExtendedDisplayTest, ADisplaySilentMidTransferIsAbortedByTheUserAndTheModuleFails)
{
    discover({"--ext-silent-after", "2"});
    const auto duvApp = module("DUV", 2, 11, 12, 13, bytes(1000, 3));
    auto result = flash({duvApp});
    startAttempt(1);
    expectLine("karvex-display silent after block 2");
    ASSERT_TRUE(eventually([&] { return m_pExtDevice->getStmState() == St::FileOpen; }, AFTER_SYNC));
    // Nothing ends the wait but the user; the abort then waits ABORT_WAIT_MS for a display that
    // stays silent, and fails the update at its end, not before. Thirty seconds: the unit's own
    // value, written here so that a change of it fails.
    constexpr uint64_t ABORT_WAIT_MS = 30000;
    m_Tracker.abort();
    orv::test::driveFakeTime(
        m_Clock, UPDATE_THREAD, 1000, [&] { return logged("AbtExtCanDevice - Aborting Download...") == 1; },
        orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
    const std::string refused = "Device failed to reply to abort command|DUEXT||6|0|0|15 -> 32768";
    EXPECT_EQ("", orv::test::timeOutAt(m_Clock, UPDATE_THREAD, m_Clock.nowMillis(), ABORT_WAIT_MS,
                                       [&]
                                       {
                                           const auto popups = m_Tracker.getPopupLines();
                                           return std::find(popups.begin(), popups.end(), refused) !=
                                                  popups.end();
                                       }));
    EXPECT_EQ(2, finish(result));

    EXPECT_EQ(module::UPDATE_RESULT_FAILED, duvApp->getUpdateResult());
    EXPECT_EQ(std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 3"}, calls("finishModuleUpdate"));
    const auto popups = m_Tracker.getPopupLines();
    EXPECT_EQ(1, std::count(popups.begin(), popups.end(), refused));
    EXPECT_EQ(1u, logged("AbtExtCanDevice - Aborting Download..."));
    EXPECT_EQ(0, m_pDevice->getDeviceState());
}

TEST_F(ExtendedDisplayTest, ABlockRefusedByTheDisplayIsRetriedAfterItsAbortAndTheUpdateCompletes)
{
    discover({"--ext-refuse-block", "2", "--ext-refuse-code", "0x85"});
    const std::string app = bytes(700, 4);
    const auto duvApp = module("DUV", 2, 11, 12, 13, app);
    auto result = flash({duvApp});
    startAttempt(1);
    expectLine("karvex-display refused block 2");
    // The error popup times out: retries are left, so the device retries.
    expectLine("karvex-display download aborted");
    expectLine("karvex-display application started");
    startAttempt(2);
    expectLine("karvex-display loaded DUV app 13: 700 bytes");
    EXPECT_EQ(2, finish(result));

    EXPECT_EQ(app, TemporaryDirectory::read(m_ImagePath + ".DUV.app"));
    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, duvApp->getUpdateResult());
    EXPECT_EQ(std::vector<std::string>{"Error 0x85|DUEXT|DUV|3|0|133|15 -> 32768"},
              m_Tracker.getPopupLines());
    // One module entry on the tracker although it was loaded twice.
    EXPECT_EQ(std::vector<std::string>{"startModuleUpdate DUEXT::DUV"}, calls("startModuleUpdate"));
    EXPECT_EQ(std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 2"}, calls("finishModuleUpdate"));
}

TEST_F(ExtendedDisplayTest, ADisplayRestartingMidTransferIsDownloadedAgainWithoutAPopup)
{
    discover({"--ext-restart-at", "3"});
    const std::string app = bytes(900, 5);
    const auto duvApp = module("DUV", 2, 11, 12, 13, app);
    auto result = flash({duvApp});
    startAttempt(1);
    expectLine("karvex-display restarted at block 3");
    startAttempt(2);
    expectLine("karvex-display loaded DUV app 13: 900 bytes");
    EXPECT_EQ(2, finish(result));

    EXPECT_EQ(app, TemporaryDirectory::read(m_ImagePath + ".DUV.app"));
    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, duvApp->getUpdateResult());
    EXPECT_TRUE(m_Tracker.getPopups().empty());
    EXPECT_EQ(1u, logged("action_DownloadingAbort_MostStable: download interrupted"));
}

namespace
{
struct ExtTamperingCase
{
    orv::test::Tampering how;
    bool beforeTheUpdate;
    bool loads;
};

class ExtendedDisplayTamperingTest : public ExtendedDisplayTest,
                                     public ::testing::WithParamInterface<ExtTamperingCase>
{
};
} // namespace

// The display loads the module file that passed its check, read once when the display opens
// it: a tail after the signed bytes is neither announced in the size nor sent, and the file
// rewritten in place or replaced by a rename while the display reads it changes no block. A
// file that no longer matches its record when the display opens it fails the module (the
// display is told the module has no file), and the display keeps what it had.
TEST_P(ExtendedDisplayTamperingTest, TheDisplayLoadsOnlyTheSignedBytes)
{
    const ExtTamperingCase c = GetParam();
    discover({});
    const std::string app = bytes(10000, 6);
    const auto duvApp = module("DUV", 2, 11, 12, 13, app);
    const std::string path = duvApp->getFlashSource();
    const std::string changed = c.how == orv::test::Tampering::Tail ? "appended after the signed bytes"
                                                                    : std::string(app.size(), 'Z');
    if (c.beforeTheUpdate)
    {
        orv::test::tamper(path, c.how, changed);
    }
    else
    {
        // After the display's first block: the file was opened and checked.
        m_Tracker.setFirstProgressHook([path, how = c.how, changed]
                                       { orv::test::tamper(path, how, changed); });
    }
    auto result = flash({duvApp});
    startAttempt(1);
    if (c.loads)
    {
        expectLine("karvex-display loaded DUV app 13: 10000 bytes");
        EXPECT_EQ(2, finish(result));
        EXPECT_TRUE(app == TemporaryDirectory::read(m_ImagePath + ".DUV.app"));
        EXPECT_EQ(module::UPDATE_RESULT_UPDATED, duvApp->getUpdateResult());
        return;
    }
    expectLine("karvex-display error status " + std::to_string(0x21));
    expectLine("karvex-display download finished");
    EXPECT_EQ(2, finish(result));
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, duvApp->getUpdateResult());
    EXPECT_EQ(std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 3"}, calls("finishModuleUpdate"));
    EXPECT_NE(0, ::access((m_ImagePath + ".DUV.app").c_str(), F_OK));
}

INSTANTIATE_TEST_SUITE_P(Tamperings, ExtendedDisplayTamperingTest,
                         ::testing::Values(ExtTamperingCase{orv::test::Tampering::Tail, true, true},
                                           ExtTamperingCase{orv::test::Tampering::InPlace, false, true},
                                           ExtTamperingCase{orv::test::Tampering::Renamed, false, true},
                                           ExtTamperingCase{orv::test::Tampering::InPlace, true, false},
                                           ExtTamperingCase{orv::test::Tampering::Renamed, true, false}),
                         [](const ::testing::TestParamInfo<ExtTamperingCase>& info)
                         {
                             return std::string(orv::test::nameOf(info.param.how)) +
                                    (info.param.beforeTheUpdate ? "BeforeTheUpdate" : "WhileTheDisplayReads");
                         });
