// The extended-CAN device with the test playing the display on a fake bus and driving the
// fake clock: the probe's waits, the frames of an update, the module files served, the abort
// that is never confirmed.
#include "devices/can/AbtExtCanDevice.h"

#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/AbtCanFrames.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/DownloadJournalWriter.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::device::abt;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::test::eventually;
using orv::test::TemporaryDirectory;
using Ext = AbtExtCanFrames;
using Bytes = std::vector<uint8_t>;
using St = device::stm::extcan::ExtCanStm::StateEnum;

namespace
{
// The thread the test runs the update on, for the fake time it waits on.
const char* const UPDATE_THREAD = "test.can.update";

AbtDeviceDescription displayDescription(uint16_t maxBlock)
{
    AbtDeviceDescription d;
    d.name = "DUEXT#2";
    d.maxBlockSize = maxBlock;
    d.modules = {AbtSwInfo{"DUV", 11, 9, 12}, AbtSwInfo{"TCH", 3, 5, 0}};
    d.moduleCount = 2;
    return d;
}

class AbtExtCanDeviceTest : public ::testing::Test
{
protected:
    AbtExtCanDeviceTest()
        : m_pReceiver(new AbtCanEventReceiver(nullptr, &m_Bus.m_Client, &m_Bus.m_Serializer)),
          m_Journal(m_Directory.file("journal.txt"))
    {
        m_Bus.m_Client.subscribe(&m_Probe, std::vector<uint32_t>{AbtCanFrames::ORVEVENT_ABT_FROM_DISPLAY});
        m_pDevice = std::make_unique<device::AbtExtCanDevice>(m_pReceiver);
    }
    ~AbtExtCanDeviceTest() override
    {
        m_pDevice.reset();
        m_Bus.m_Client.unsubscribe(&m_Probe);
    }

    void deliver(const Bytes& frame)
    {
        m_Bus.deliver(AbtCanEvent(AbtCanFrames::ORVEVENT_ABT_FROM_DISPLAY,
                                  AbtCanFrame(new std::vector<unsigned char>(frame)),
                                  static_cast<int>(frame.size())));
        ASSERT_TRUE(m_Probe.waitFor(++m_Delivered));
    }

    // The frames sent to the display so far, once there are at least count.
    std::vector<std::string> sent(size_t count = 0)
    {
        std::vector<std::string> frames;
        for (const auto& frame : m_Bus.sentWithId(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY, count))
        {
            orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frame);
            AbtCanEvent event(AbtCanFrames::ORVEVENT_ABT_TO_DISPLAY);
            payload >> event;
            frames.push_back(AbtCanFrames::dump(*event.getData1()));
        }
        return frames;
    }

    // Waits until the frame is the last one sent.
    void expectSent(const std::string& frame)
    {
        EXPECT_TRUE(eventually(
            [&]
            {
                const auto frames = sent();
                return !frames.empty() && frames.back() == frame;
            }))
            << frame << " after " << (sent().empty() ? std::string("nothing") : sent().back());
    }

    void waitForState(uint16_t state)
    {
        ASSERT_TRUE(eventually([&] { return m_pDevice->getStmState() == state; }))
            << device::stm::extcan::ExtCanStm::getStateName(m_pDevice->getStmState());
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

    // A module whose file is at source and whose record is that of signedContent.
    module::ModuleUpdate::Ptr module(const std::string& name, uint32_t type, uint8_t hwIndex, uint32_t target,
                                     const std::string& source, const std::string& signedContent)
    {
        module::ModuleUpdate::Ptr update(new module::ModuleUpdate(
            module::ModuleIdentifier(name, device::DeviceIdentifier("DUEXT", 2), hwIndex, 1, type)));
        update->addTask(module::UpdateTask(module::TASK_TYPE_FLASH, source, "",
                                           orv::sim::standin::test::checkRecordOf(signedContent), 0));
        update->setTargetVersion(target);
        update->setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        return update;
    }

    // The update started and played up to the display downloading, with its description's
    // maximum block size.
    std::future<int> startDownload(const device::IDownloadDevice::ModuleList& modules, uint16_t maxBlock)
    {
        deliver(Ext::notificationSet());
        deliver(Ext::deviceDescriptionSet(displayDescription(maxBlock)));
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
        waitForState(St::NormalOperation);
        const size_t before = sent().size();
        auto result =
            orv::test::asyncNamed(UPDATE_THREAD, [this, modules]
                                  { return m_pDevice->flashModules(modules, m_Journal, m_Tracker); });
        // The machine restarted: bus unstable, then stable again.
        sent(before + 2);
        waitForState(St::WaitingForNotification);
        deliver(Ext::notificationSet());
        expectSent("23 00 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
        waitForState(St::NormalOperation);
        EXPECT_TRUE(eventually([&] { return logged("AbtExtCanDevice - attempt 1 in 3000 ms") == 1; }));
        EXPECT_TRUE(m_Clock.waitForWaiter(UPDATE_THREAD));
        m_Clock.advance(device::AbtExtCanDevice::ATTEMPT_PAUSE_MS);
        expectSent("23 01 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_MODE));
        expectSent("23 02 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOADING));
        expectSent("28 03 ");
        return result;
    }

    // Moves fake time on for the update until it has returned; the update polls for its end.
    int finish(std::future<int>& result)
    {
        orv::test::driveFakeTime(m_Clock, UPDATE_THREAD, 1000, result,
                                 orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
        return result.get();
    }

    orv::common::time::FakeClock m_Clock;
    LogCapture m_Capture;
    TemporaryDirectory m_Directory;
    FakeBus m_Bus;
    Probe m_Probe;
    int m_Delivered = 0;
    device::AbtExtCanDevice::ReceiverPtr m_pReceiver;
    progress::test::ScriptedProgressTracker m_Tracker;
    DownloadJournalWriter m_Journal;
    std::unique_ptr<device::AbtExtCanDevice> m_pDevice;
};
} // namespace

TEST_F(AbtExtCanDeviceTest, TheProbeWaitsForTheDescriptionPromptsOnceAndGivesUpAfterThreeSeconds)
{
    // Started: bus unstable, then stable; the machine waits for the display.
    EXPECT_EQ((std::vector<std::string>{"38 00 ", "38 01 "}), sent(2));
    auto probe = std::async(std::launch::async, [&] { return m_pDevice->getExternalDeviceInfo(); });
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(device::AbtExtCanDevice::INFO_WAIT_MS);
    expectSent("23 00 ");
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(device::AbtExtCanDevice::INFO_TRIGGER_WAIT_MS);
    const device::ExternalDeviceInfo none = probe.get();
    EXPECT_EQ(device::BUS_KIND_NONE, none.getBusKind());
    EXPECT_EQ("unknown", none.getIdentifier().toString());
    EXPECT_EQ(1u, logged("AbtExtCanDevice did not send Device Description. Try to trigger it again."));

    // Answered after the prompt: found within the further second.
    probe = std::async(std::launch::async, [&] { return m_pDevice->getExternalDeviceInfo(); });
    ASSERT_TRUE(m_Clock.waitForWaiters(1));
    m_Clock.advance(device::AbtExtCanDevice::INFO_WAIT_MS);
    EXPECT_EQ(4u, sent(4).size());
    deliver(Ext::notificationSet());
    deliver(Ext::deviceDescriptionSet(displayDescription(200)));
    const device::ExternalDeviceInfo info = probe.get();
    EXPECT_EQ(device::BUS_KIND_CAN_DISPLAY, info.getBusKind());
    EXPECT_EQ("DUEXT#2", info.getIdentifier().toString());
    // A module with application version 0 counts only with its boot loader.
    ASSERT_EQ(3u, info.getModules().size());
    EXPECT_EQ("DUV%2", info.getModules()[0].toString());
    EXPECT_EQ(12u, info.getModules()[0].getVersion());
    EXPECT_EQ("DUV%1", info.getModules()[1].toString());
    EXPECT_EQ("TCH%1", info.getModules()[2].toString());
    EXPECT_EQ(5u, info.getModules()[2].getVersion());
    EXPECT_EQ(11u, m_pDevice->getDeviceHwVersion());
    // Described once, the probe answers at once.
    EXPECT_EQ(info, m_pDevice->getExternalDeviceInfo());
}

TEST_F(AbtExtCanDeviceTest, ModuleFilesAreServedBlockByBlockOnlyForTheModulesDue)
{
    std::string image(700, 'a');
    for (size_t i = 0; i < image.size(); ++i)
    {
        image[i] = static_cast<char>(i & 0xFF);
    }
    const auto app = module("DUV", 2, 11, 13, m_Directory.write("duv.bin", image), image);
    const auto bootLoader = module("DUV", 1, 11, 10, m_Directory.write("bl.bin", "BOOT"), "BOOT");
    // A module file that is a link is not served.
    const std::string link = m_Directory.file("link.bin");
    ASSERT_EQ(0, ::symlink(m_Directory.file("duv.bin").c_str(), link.c_str()));
    const auto linked = module("TCH", 1, 3, 6, link, image);
    auto result = startDownload({app, bootLoader, linked}, 300);

    // The update description: a version only for what is due.
    deliver(Ext::deviceDescriptionGet("X"));
    expectSent("25 02 44 55 56 00 0b 00 00 00 0a 00 00 00 0d 54 43 48 00 03 00 00 00 06 00 00 00 00 ");
    SOpenSysFileStart open;
    open.moduleName = "DUV";
    open.hwIndex = 11;
    open.moduleKind = Ext::MODULE_KIND_APPLICATION;
    deliver(Ext::openSysFileStartRes(open));
    expectSent("2b 01 00 00 02 bc ");
    // Blocks of at most 256 bytes; the last one as far as the file goes.
    deliver(Ext::getBlockExStartRes(1, 0));
    ASSERT_TRUE(eventually([&] { return sent().back().size() == 3 * (7 + 256); }));
    deliver(Ext::getBlockExStartRes(1, 600));
    ASSERT_TRUE(eventually([&] { return sent().back().size() == 3 * (7 + 100); }));
    EXPECT_EQ("2f 64 01 00 00 02 58 58 59 5a ", sent().back().substr(0, 30));
    // Logged right after the block goes out.
    EXPECT_TRUE(eventually([&] { return logged("reached end of file") == 1; }));
    deliver(Ext::getBlockExStartRes(1, 700));
    expectSent("3a 00 00 20 01 23 00 00 00 00 00 00 00 00 ");
    deliver(Ext::getBlockExStartRes(2, 0));
    expectSent("3a 00 00 20 01 26 00 00 00 00 00 00 00 00 ");
    deliver(Ext::progressBarSet(50));
    deliver(Ext::closeFile(1));
    expectSent("2d 01 ");

    // The boot loader: another module, the first one finished.
    open.moduleKind = Ext::MODULE_KIND_BOOTLOADER;
    deliver(Ext::openSysFileStartRes(open));
    expectSent("2b 02 00 00 00 04 ");
    deliver(Ext::getBlockExStartRes(2, 0));
    expectSent("2f 04 02 00 00 00 00 42 4f 4f 54 ");
    deliver(Ext::closeFile(2));
    expectSent("2d 01 ");
    // The link: refused as if missing, and failed at once; closing it serves nothing.
    open.moduleName = "TCH";
    open.hwIndex = 3;
    deliver(Ext::openSysFileStartRes(open));
    expectSent("3a 00 00 20 01 21 00 00 00 00 00 00 00 00 ");
    const size_t before = sent().size();
    deliver(Ext::closeFile(2));
    waitForState(St::WaitingForFile);
    EXPECT_EQ(before, sent().size());
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_FINISHED));
    EXPECT_EQ(2, finish(result));
    expectSent("23 07 ");

    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, app->getUpdateResult());
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, linked->getUpdateResult());
    EXPECT_EQ((std::vector<std::string>{"updateModuleProgress DUEXT::DUV 50"}),
              m_Tracker.getCalls("updateModuleProgress"));
    EXPECT_EQ((std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 2",
                                        "finishModuleUpdate DUEXT::DUV (Bootloader) 2",
                                        "finishModuleUpdate DUEXT::TCH (Bootloader) 3"}),
              m_Tracker.getCalls("finishModuleUpdate"));
    EXPECT_EQ(0, m_pDevice->getDeviceState());
}

// A module file that is no regular file of the medium reached without a link is refused as if
// missing and its module failed: nothing of it is served, and nothing waits on it.
class AbtExtCanHostileFileTest : public AbtExtCanDeviceTest,
                                 public ::testing::WithParamInterface<orv::test::HostileEntry::Kind>
{
};

TEST_P(AbtExtCanHostileFileTest, IsNeverServed)
{
    const std::string path = m_Directory.file("medium/tch.bin");
    if (!orv::test::HostileEntry::make(GetParam(), path, m_Directory.write("unit/secret", "BOOT"),
                                       m_Directory.file("unit")))
    {
        GTEST_SKIP() << "this machine cannot make " << orv::test::HostileEntry::name(GetParam());
    }
    const auto hostile = module("TCH", 1, 3, 6, path, "BOOT");
    auto result = startDownload({hostile}, 300);
    deliver(Ext::deviceDescriptionGet("X"));
    expectSent("25 02 44 55 56 00 0b 00 00 00 00 00 00 00 00 54 43 48 00 03 00 00 00 06 00 00 00 00 ");
    SOpenSysFileStart open;
    open.moduleName = "TCH";
    open.hwIndex = 3;
    open.moduleKind = Ext::MODULE_KIND_BOOTLOADER;
    deliver(Ext::openSysFileStartRes(open));
    expectSent("3a 00 00 20 01 21 00 00 00 00 00 00 00 00 ");
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_FINISHED));
    finish(result);
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, hostile->getUpdateResult());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AbtExtCanHostileFileTest,
                         ::testing::ValuesIn(orv::test::HostileEntry::all()));

TEST_F(AbtExtCanDeviceTest, AnAbortBeforeTheDisplayDownloadsWaitsThirtySecondsAndShowsThePopup)
{
    const auto app = module("DUV", 2, 11, 13, m_Directory.write("duv.bin", "x"), "x");
    deliver(Ext::notificationSet());
    deliver(Ext::deviceDescriptionSet(displayDescription(200)));
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
    waitForState(St::NormalOperation);
    m_Tracker.abort();
    auto result = orv::test::asyncNamed(UPDATE_THREAD,
                                        [&] { return m_pDevice->flashModules({app}, m_Journal, m_Tracker); });
    sent(6);
    waitForState(St::WaitingForNotification);
    deliver(Ext::notificationSet());
    expectSent("23 00 ");
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
    waitForState(St::NormalOperation);
    // The display never answers download mode: the device offers the download after 30 s,
    // sees the abort, and waits 30 s for a confirmation that cannot come.
    EXPECT_EQ(2, finish(result));

    const std::vector<std::string> frames = sent();
    EXPECT_EQ((std::vector<std::string>{"38 00 ", "38 01 ", "23 00 ", "28 00 ", "38 00 ", "38 01 ", "23 00 ",
                                        "28 00 ", "23 01 ", "23 02 "}),
              frames);
    EXPECT_EQ(frames.end(), std::find(frames.begin(), frames.end(), "23 03 "));
    const auto popups = m_Tracker.getPopupLines();
    EXPECT_NE(popups.end(), std::find(popups.begin(), popups.end(),
                                      "Device failed to reply to abort command|DUEXT#2||6|0|0|15 -> 32768"));
    // Never taken by the display: failed on the tracker and in the journal.
    EXPECT_EQ(std::vector<std::string>{"finishModuleUpdate DUEXT::DUV 3"},
              m_Tracker.getCalls("finishModuleUpdate"));
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, app->getUpdateResult());
    EXPECT_EQ("Start DUEXT#2::DUV%2\nFinish DUEXT#2::DUV%2: 3\n",
              TemporaryDirectory::read(m_Directory.file("journal.txt")));
}

TEST_F(AbtExtCanDeviceTest, AnErrorOfTheDisplayIsRetriedThreeTimesAtMost)
{
    // Nobody answers the popups: a retry while retries are left, then the device is skipped.
    const auto app = module("DUV", 2, 11, 13, m_Directory.write("duv.bin", "x"), "x");
    auto result = startDownload({app}, 200);
    for (int attempt = 2; attempt <= 4; ++attempt)
    {
        deliver(Ext::errorInfoSet(0x12));
        expectSent("23 03 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_ABORTED));
        expectSent("23 07 ");
        deliver(Ext::mostBusStableRequest());
        expectSent("38 01 ");
        deliver(Ext::notificationSet());
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
        waitForState(St::NormalOperation);
        const std::string line = "AbtExtCanDevice - attempt " + std::to_string(attempt) + " in 3000 ms";
        ASSERT_TRUE(eventually([&] { return logged(line) == 1; }));
        ASSERT_TRUE(m_Clock.waitForWaiters(1));
        m_Clock.advance(device::AbtExtCanDevice::ATTEMPT_PAUSE_MS);
        expectSent("23 01 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_MODE));
        expectSent("23 02 ");
        deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOADING));
        expectSent("28 03 ");
    }
    // The fourth failure is final.
    deliver(Ext::errorInfoSet(0x12));
    expectSent("23 03 ");
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_DOWNLOAD_ABORTED));
    EXPECT_EQ(2, finish(result));
    const auto popups = m_Tracker.getPopupLines();
    EXPECT_EQ(4, std::count(popups.begin(), popups.end(),
                            "Error 0x01 - Command is not allowed!|DUEXT#2||3|0|18|15 -> 32768"));
    EXPECT_EQ(device::DownloadRetryCode::skip_device, m_pDevice->getStmData().getUserAnswer());
    EXPECT_EQ(0u, logged("AbtExtCanDevice - attempt 5 in 3000 ms"));
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, app->getUpdateResult());
}

TEST_F(AbtExtCanDeviceTest, BeforeTheUnitRestartsTheDisplayIsToldTheBusIsUnstableAndTheMachineStops)
{
    sent(2);
    m_pDevice->onPrepareReboot();
    EXPECT_EQ("38 00 ", sent(3).back());
    deliver(Ext::notificationSet());
    EXPECT_EQ(St::WaitingForNotification, m_pDevice->getStmState());
    EXPECT_EQ(3u, sent().size());
    // Destroyed afterwards: once more bus unstable, and the transport no longer feeds it.
    m_pDevice.reset();
    EXPECT_EQ("38 00 ", sent(4).back());
    deliver(Ext::notificationSet());
    EXPECT_EQ(4u, sent().size());
}

TEST_F(AbtExtCanDeviceTest, AnEventNoStateTakesIsLoggedWithAnEmptyTextAndErrorZero)
{
    deliver(Ext::notificationSet());
    deliver(Ext::downloadStatusSetGet("", Ext::STATUS_NORMAL_OPERATION));
    waitForState(St::NormalOperation);
    // A bus-stable request outside the start-up and the download: no state takes it.
    deliver(Ext::mostBusStableRequest());
    EXPECT_TRUE(eventually([&] { return logged("AbtExtCanDevice::setError called: 0") == 1; }));
    EXPECT_TRUE(eventually([&] { return logged("Error in ABT Extended CAN Update: ") == 1; }));
    EXPECT_EQ(St::NormalOperation, m_pDevice->getStmState());
    // A malformed frame: the display is told, with code 0x01.
    deliver(Bytes{Ext::PROGRESS_BAR_SET});
    expectSent("3a 00 00 20 01 01 00 00 00 00 00 00 00 00 ");
    EXPECT_TRUE(eventually(
        [&]
        {
            return logged("Error in ABT Extended CAN Update: Error  - Received Message from ABT with wrong "
                          "Parameter!") == 1;
        }));
}
