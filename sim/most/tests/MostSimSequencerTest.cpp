// Whole updates: the download manager and its devices against sequenced simulated devices on
// the stand-in bus, on the fake clock.
#include "sim/most/MostSimSequencer.h"

#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/most/MostDevice.h"
#include "devices/most/MostDownloadManager.h"
#include "devices/most/MostEventPusher.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "metainfo/api/module/UpdateTask.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/most/MostSimDevice.h"
#include "sim/most/MostSimRing.h"
#include "sim/most/tests/MostBusFixture.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/DownloadJournalWriter.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>

using namespace orv::carcom::mostswdl;
using namespace orv::velmora::system::swdownload::device::most;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using orv::sim::most::MostSimDevice;
using orv::sim::most::MostSimDeviceDescription;
using orv::sim::most::MostSimFaults;
using orv::sim::most::MostSimRing;
using orv::sim::most::MostSimSequencer;
using orv::sim::most::test::waitForDelivery;
using orv::sim::most::test::waitForSubscriptions;
using orv::test::eventually;
using orv::velmora::system::swdownload::DownloadJournalWriter;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDownloadDevice;
using orv::velmora::system::swdownload::module::ModuleIdentifier;
using orv::velmora::system::swdownload::module::ModuleUpdate;
using orv::velmora::system::swdownload::module::UpdateTask;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;

namespace
{

constexpr int RESULT_SUCCESS = 2;
// The thread that makes the product's calls, whose sleeps on fake time the tests step.
const char* const DRIVER = "test.most.driver";
const char* const MOST_THREAD = "MostDownloadManagerEventPusher";

class CallOnce : public orv::common::system::Runnable
{
public:
    explicit CallOnce(std::function<void()> call) : m_Call(std::move(call)) {}
    void run() override { m_Call(); }

private:
    std::function<void()> m_Call;
};
constexpr uint32_t ANSWER_TIMEOUT_MS = 3600 * 1000;

class MostSimSequencerTest : public orv::sim::most::test::MostBusFixture
{
protected:
    MostSimSequencerTest() : m_Log("test.most"), m_Journal(m_Directory.file("journal.txt"))
    {
        m_pRing = std::make_unique<MostSimRing>(m_DeviceClient, m_DeviceSerializer);
        waitForSubscriptions(m_DeviceClient, m_DeviceSerializer);
        m_pRadio = &addDevice(0x101, "Radio", "APP");
        m_pAmplifier = &addDevice(0x102, "Amplifier", "DSP");
    }
    ~MostSimSequencerTest() override
    {
        if (m_Manager)
        {
            finish();
        }
        m_Sequencers.clear();
        m_pRing.reset();
    }

    MostSimDevice& addDevice(uint16_t id, const std::string& name, const std::string& module)
    {
        MostSimDeviceDescription description;
        description.deviceId = id;
        description.name = name;
        description.maxBlockSize = 64;
        description.modules = {MostSwInfo(CSwdMOSTString(module.c_str()), 1, 0, 1)};
        MostSimDevice& device = m_pRing->addDevice(description);
        // Answers come in real time; fake time must never end an exchange.
        device.setAnswerTimeout(ANSWER_TIMEOUT_MS);
        return device;
    }

    // The manager up, the devices sequenced and registered.
    void start(MostSimFaults radioFaults = MostSimFaults())
    {
        m_Sequencers.push_back(std::make_unique<MostSimSequencer>(*m_pRadio, radioFaults));
        m_Sequencers.push_back(std::make_unique<MostSimSequencer>(*m_pAmplifier));
        m_Manager = createMostDownloadManager(m_Devices, m_Log, &m_ManagerClient, &m_ManagerSerializer);
        ASSERT_TRUE(m_Manager);
        waitForSubscriptions(m_ManagerClient, m_ManagerSerializer);
        ASSERT_TRUE(m_pRadio->describe());
        ASSERT_TRUE(m_pAmplifier->describe());
        ASSERT_TRUE(eventually(
            [&]
            {
                const auto devices = m_Devices.getDownloadDevices();
                return std::distance(devices.begin(), devices.end()) == 2;
            }));
        // Registered, both report their mode, so the manager rests in normal operation.
        ASSERT_TRUE(m_pRadio->reportDownloadStatus(MostDownloadState::NORMAL_OPERATION));
        ASSERT_TRUE(m_pAmplifier->reportDownloadStatus(MostDownloadState::NORMAL_OPERATION));
    }

    // The module's file holds content, and its record is content's.
    ModuleUpdate::Ptr module(const std::string& device, const std::string& name, const std::string& content)
    {
        ModuleUpdate::MetaInfoSection section(orv::common::ini::CaseStringLess(false));
        std::vector<UpdateTask> tasks;
        tasks.emplace_back(1, m_Directory.write(device + name + ".bin", content), "",
                           orv::sim::standin::test::checkRecordOf(content), 0);
        ModuleUpdate::Ptr update(
            new ModuleUpdate(ModuleIdentifier(name, DeviceIdentifier(device, 0), 1, 1, 2), section, tasks));
        update->setTargetVersion(2);
        return update;
    }

    // Runs the call on a thread of its own and moves fake time on until it returns: one step
    // each time that thread sleeps on fake time again (it has seen the step before) while no
    // device is amid an exchange, no message is on its way between them and the MOST thread
    // has handled all that reached it (or itself waits on fake time), as those run in real
    // time, which fake time must never outrun, however slowly the machine carries it.
    template <class F> auto drive(F call)
    {
        decltype(call()) result{};
        std::atomic<bool> done(false);
        CallOnce once(
            [&]
            {
                result = call();
                done = true;
            });
        orv::common::system::Thread caller(DRIVER, &once);
        caller.start();
        const auto atRest = [&]
        {
            bool quiet = true;
            for (const auto& sequencer : m_Sequencers)
            {
                quiet = quiet && sequencer->isIdle();
            }
            // A device goes quiet once its last message was answered; what the manager does
            // after the answer, and what that queued in turn, follows on the MOST thread.
            return quiet && (MostEventPusher::isEveryPusherIdle() || m_Clock.isWaiting(MOST_THREAD)) &&
                   m_Clock.isWaiting(DRIVER);
        };
        orv::test::FakeTimeSteps steps(m_Clock, "the manager's call");
        for (;;)
        {
            const bool stepped = eventually([&] { return done.load() || atRest(); });
            if (done)
            {
                break;
            }
            if (!stepped)
            {
                orv::test::failAndEnd("the call neither ended nor waited for fake time");
            }
            // A command on its way to a device leaves the device idle, and a report on its way
            // back leaves the manager waiting: both arrive before time moves on.
            waitForDelivery(m_ManagerClient, m_DeviceClient, m_DeviceSerializer);
            waitForDelivery(m_DeviceClient, m_ManagerClient, m_ManagerSerializer);
            if (!atRest())
            {
                continue;
            }
            steps.advance(MostDevice::POLL_MS);
        }
        caller.join();
        return result;
    }

    int flash(const std::string& device, const std::string& name, std::size_t size = 300)
    {
        SmartPtr<IDownloadDevice> registered = m_Devices.getDownloadDevices().getDevice(device);
        EXPECT_TRUE(registered);
        const std::vector<ModuleUpdate::Ptr> modules = {module(device, name, std::string(size, 'x'))};
        return drive([&] { return registered->flashModules(modules, m_Journal, m_Tracker); });
    }

    // Releases the manager as the start-up does, with the restart of the applications.
    void finish()
    {
        drive(
            [&]
            {
                m_Manager.reset();
                return 0;
            });
    }

    FakeClock m_Clock;
    orv::common::logging::Logger m_Log;
    orv::test::TemporaryDirectory m_Directory;
    DownloadJournalWriter m_Journal;
    ScriptedProgressTracker m_Tracker;
    GuardedDownloadDeviceList m_Devices;
    std::unique_ptr<MostSimRing> m_pRing;
    MostSimDevice* m_pRadio = nullptr;
    MostSimDevice* m_pAmplifier = nullptr;
    std::vector<std::unique_ptr<MostSimSequencer>> m_Sequencers;
    SmartPtr<MostDownloadManager> m_Manager;
};

TEST_F(MostSimSequencerTest, TwoDevicesAreUpdatedOneAfterTheOther)
{
    start();
    EXPECT_EQ(RESULT_SUCCESS, flash("Radio", "APP", 300));
    EXPECT_EQ(RESULT_SUCCESS, flash("Amplifier", "DSP", 130));
    EXPECT_EQ(5u, m_Sequencers[0]->getBlocksRead());
    EXPECT_EQ(3u, m_Sequencers[1]->getBlocksRead());
    EXPECT_EQ(1u, m_Sequencers[0]->getModulesLoaded());
    EXPECT_EQ(1u, m_Sequencers[1]->getModulesLoaded());
    EXPECT_TRUE(m_Tracker.getPopupLines().empty());
    const std::string journal = orv::test::TemporaryDirectory::read(m_Directory.file("journal.txt"));
    EXPECT_NE(std::string::npos, journal.find("Finish Radio::APP%2: 2\n")) << journal;
    EXPECT_NE(std::string::npos, journal.find("Finish Amplifier::DSP%2: 2\n")) << journal;

    // Released, the manager sends the devices back to their applications and takes their
    // reports: the first command is answered.
    orv::common::logging::LogCapture capture(4);
    finish();
    EXPECT_EQ(DownloadCommand::START_APPLICATION, m_pRadio->getCommands().back());
    EXPECT_EQ(DownloadCommand::START_APPLICATION, m_pAmplifier->getCommands().back());
    EXPECT_FALSE(capture->contains("Failed to restart all MOST device applications!"));
    EXPECT_FALSE(capture->contains("Re-issuing download control command"));
}

TEST_F(MostSimSequencerTest, ARefusedBlockFailsTheModule)
{
    MostSimFaults faults;
    faults.badBlockRequest = 1;
    start(faults);
    flash("Radio", "APP");
    // The refusal reaches the user; whether a retry then succeeds is the user's and the
    // device's matter.
    bool shown = false;
    for (const std::string& line : m_Tracker.getPopupLines())
    {
        shown = shown || line.rfind("file handle ", 0) == 0;
    }
    EXPECT_TRUE(shown);
}

TEST_F(MostSimSequencerTest, ADeviceThatFallsSilentRunsOutOfKeepAlive)
{
    MostSimFaults faults;
    faults.vanishAfterBlocks = 2;
    start(faults);
    EXPECT_NE(RESULT_SUCCESS, flash("Radio", "APP"));
    EXPECT_TRUE(m_Sequencers[0]->hasVanished());
    EXPECT_EQ(2u, m_Sequencers[0]->getBlocksRead());
    EXPECT_FALSE(m_Tracker.getPopupLines().empty());
    // The other device is still updated.
    EXPECT_EQ(RESULT_SUCCESS, flash("Amplifier", "DSP"));
}

TEST_F(MostSimSequencerTest, ADeviceLostFromTheRingMidUpdate)
{
    MostSimFaults faults;
    faults.vanishAfterBlocks = 1;
    faults.ringOfflineOnVanish = true;
    start(faults);
    EXPECT_NE(RESULT_SUCCESS, flash("Radio", "APP"));
    EXPECT_TRUE(m_Sequencers[0]->hasVanished());
    EXPECT_FALSE(m_Tracker.getPopupLines().empty());
}

// What a device loads of a module file is what passed the file's check: a tail after the
// signed bytes is never offered, and a file changed in place or replaced on the medium once
// the device has opened it still gives the signed bytes. A file that no longer matches its
// record when the device opens it fails the module with the file error, and the device loads
// nothing of it.
struct TamperingCase
{
    orv::test::Tampering how;
    bool beforeTheOpen;
    bool loads;
};

class MostSimTamperingTest : public MostSimSequencerTest, public ::testing::WithParamInterface<TamperingCase>
{
};

TEST_P(MostSimTamperingTest, ADeviceLoadsOnlyTheSignedBytesOfAModuleFile)
{
    const TamperingCase c = GetParam();
    start();
    std::string content;
    for (int i = 0; i < 300; ++i)
    {
        content += static_cast<char>(i * 37 + 11);
    }
    const ModuleUpdate::Ptr update = module("Radio", "APP", content);
    const std::string path = update->getTasks().front().getSource();
    const std::string bytes = c.how == orv::test::Tampering::Tail ? "appended after the signed bytes"
                                                                  : std::string(content.size(), 'Z');
    if (c.beforeTheOpen)
    {
        orv::test::tamper(path, c.how, bytes);
    }
    else
    {
        // Between the device's first and second block: the file was opened and checked.
        m_Sequencers[0]->setBlockHook(
            [path, how = c.how, bytes](uint32_t blocks)
            {
                if (blocks == 1)
                {
                    orv::test::tamper(path, how, bytes);
                }
            });
    }
    SmartPtr<IDownloadDevice> radio = m_Devices.getDownloadDevices().getDevice("Radio");
    ASSERT_TRUE(radio);
    const std::vector<ModuleUpdate::Ptr> modules = {update};
    const int result = drive([&] { return radio->flashModules(modules, m_Journal, m_Tracker); });
    if (c.loads)
    {
        EXPECT_EQ(RESULT_SUCCESS, result);
        EXPECT_TRUE(content == m_Sequencers[0]->getLoadedFile("APP", 2));
        EXPECT_TRUE(m_Tracker.getPopupLines().empty());
        return;
    }
    EXPECT_NE(RESULT_SUCCESS, result);
    EXPECT_EQ("", m_Sequencers[0]->getLoadedFile("APP", 2));
    EXPECT_EQ(0u, m_Sequencers[0]->getBlocksRead());
    bool shown = false;
    for (const std::string& line : m_Tracker.getPopupLines())
    {
        shown = shown || line.rfind("application file|", 0) == 0;
    }
    EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Tamperings, MostSimTamperingTest,
                         ::testing::Values(TamperingCase{orv::test::Tampering::Tail, true, true},
                                           TamperingCase{orv::test::Tampering::InPlace, false, true},
                                           TamperingCase{orv::test::Tampering::Renamed, false, true},
                                           TamperingCase{orv::test::Tampering::InPlace, true, false},
                                           TamperingCase{orv::test::Tampering::Renamed, true, false}),
                         [](const ::testing::TestParamInfo<TamperingCase>& info)
                         {
                             return std::string(orv::test::nameOf(info.param.how)) +
                                    (info.param.beforeTheOpen ? "BeforeTheOpen" : "AfterTheCheck");
                         });

} // namespace
