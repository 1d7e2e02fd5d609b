/*
 * Runs a MOST device against a fake manager that answers at once: a slot request with the start
 * notification, an offer with the reports 3 (downloading) and 6 (finished). The device's machine
 * events run on the thread of MostEventPusher, flashModules runs on a thread of its own, and the
 * test thread moves a fake clock. Because these threads depend on each other, the helpers call
 * settle, which queues barriers behind the machine's events, before they move time or replace the
 * device. Other tests start no update and call the device's file, metainfo and state methods
 * directly.
 */
#include "devices/most/MostDevice.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/most/IEventWrapper.h"
#include "devices/most/IMostDeviceManager.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/MostFileHandler.h"
#include "devices/most/api/MostDataBlock.h"
#include "devices/most/api/MostMessages.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/device/Data.h"
#include "devices/most/stm/device/MostDeviceStm.h"
#include "metainfo/api/module/UpdateTask.h"
#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"
#include "state/DownloadJournalWriter.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::most;
using orv::carcom::mostswdl::CSwdMOSTString;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using orv::velmora::system::swdownload::DownloadJournalWriter;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::device::IDownloadDevice;
using orv::velmora::system::swdownload::module::ModuleIdentifier;
using orv::velmora::system::swdownload::module::ModuleUpdate;
using orv::velmora::system::swdownload::module::UpdateTask;
using orv::velmora::system::swdownload::progress::IProgressTracker;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;
using Data = orv::velmora::system::swdownload::device::most::stm::device::Data;

namespace
{

// The thread the test runs the update on, for the fake time it waits on.
const char* const UPDATE_THREAD = "test.most.update";

// The manager as a device meets it; a scripted device answers the commands it is sent.
class FakeManager : public IMostDeviceManager
{
public:
    MostFileHandler& getFileHandler() override { return m_Files; }
    // Answers an offer from inside the call: it reports 3, runs the hook if one is set, then
    // reports 6. A command is recorded and counted as sent in either case. With m_DownloadsOnOffer
    // false the device stays silent, which the time-out test needs.
    bool sendDownloadControl(const CSwdMOSTString&, uint16_t, uint8_t command, bool, bool) override
    {
        record("control " + std::to_string(command));
        // m_pDevice is null while the fixture swaps devices or is torn down; an offer then gets no
        // reply.
        if (command == orv::carcom::mostswdl::DownloadCommand::DOWNLOAD_AVAILABLE && m_pDevice != nullptr &&
            m_DownloadsOnOffer)
        {
            m_pDevice->setDownloadState(3);
            if (m_WhileDownloading)
            {
                m_WhileDownloading();
            }
            m_pDevice->setDownloadState(6);
        }
        return true;
    }
    // Grants the slot within the same call, so a queued device goes on to its offer without
    // further help from the test. m_pDevice must be set when this is called.
    void notifyDownloadAvailable(const DeviceIdentifier& device) override
    {
        record("slot " + device.toString());
        m_pDevice->notifyStartDownload();
    }
    void requestDownloadMode(bool, IProgressTracker*) override { record("downloadMode"); }
    void notifyDownloadFinished() override { record("finished"); }
    bool criticalMostUnlock() override
    {
        record("unlock");
        return true;
    }

    // Returns a copy made under the lock, since calls are recorded on other threads than the one
    // that reads them.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

    MostFileHandler m_Files;
    // Not owned. The fixture owns the device and has to update this pointer whenever it replaces
    // or destroys it.
    MostDevice* m_pDevice = nullptr;
    bool m_DownloadsOnOffer = true;
    // What the device requests between reporting Downloading and Download finished (on the
    // MOST thread, as the requests would be handled).
    std::function<void()> m_WhileDownloading;

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }
    std::mutex m_Mutex; // guards m_Calls
    std::vector<std::string> m_Calls;
};

// Runs on the MOST thread after every machine event queued before it.
class Barrier : public orv::velmora::system::swdownload::utils::IEventWrapper
{
public:
    // The promise is held by reference and must outlive process. A promise can be set only once,
    // so each barrier needs one of its own.
    explicit Barrier(std::promise<void>& reached) : m_Reached(reached) {}
    void process() override { m_Reached.set_value(); }
    std::string getEventName() const override { return "barrier"; }

private:
    std::promise<void>& m_Reached;
};

// Keeps what the journal held whenever the HMI was told that a module finished.
class JournalWatchingTracker : public ScriptedProgressTracker
{
public:
    explicit JournalWatchingTracker(std::string journal) : m_Journal(std::move(journal)) {}

    // Reads the journal file at the moment the finish is reported, so an entry shows whether the
    // journal line was already written by then. Other results are passed on without an entry: in
    // the journaling test app leaves one, while gui, whose journal line ends in 1, leaves none.
    void finishModuleUpdate(const std::string& module, int result) override
    {
        if (result == static_cast<int>(Data::RESULT_FINISHED))
        {
            // The lock ends with this block, so the base class is called without it.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_JournalAtFinish.push_back(module + " after\n" + orv::test::TemporaryDirectory::read(m_Journal));
        }
        ScriptedProgressTracker::finishModuleUpdate(module, result);
    }

    std::vector<std::string> getJournalAtFinish()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_JournalAtFinish;
    }

private:
    const std::string m_Journal;
    std::mutex m_Mutex; // guards m_JournalAtFinish
    std::vector<std::string> m_JournalAtFinish;
};

// The description behind "Radio#1": two modules of hardware version 3 with two version numbers
// each, 10 and 20 for app, 0 and 7 for gui. The first number belongs to module type 1, the second
// to type 2. The 512 comes back as the block size when a file is read.
MostDeviceParams radioParams(const std::string& name = "Radio")
{
    return MostDeviceParams(
        0x101, CSwdMOSTString(name.c_str()), 1, 0, 1, 512, 2,
        {MostSwInfo(CSwdMOSTString("app"), 3, 10, 20), MostSwInfo(CSwdMOSTString("gui"), 3, 0, 7)});
}

class MostDeviceTest : public ::testing::Test
{
protected:
    // The writer and the tracker get the same path, which is how the tracker can look at what the
    // writer has written.
    MostDeviceTest() : m_Journal(m_Directory.file("journal.txt")), m_Tracker(m_Directory.file("journal.txt"))
    {
        m_Pusher.start();
        m_pDevice = std::make_unique<MostDevice>(m_Manager, m_Pusher, radioParams());
        m_Manager.m_pDevice = m_pDevice.get();
    }
    // The body runs before the members are destroyed, so the manager no longer points at the
    // device when the device goes.
    ~MostDeviceTest() override { m_Manager.m_pDevice = nullptr; }

    // Builds an update with one task whose source is a real file. The file name joins name and
    // type, so app of type 1 and app of type 2 become app1.bin and app2.bin and do not overwrite
    // each other. The target version is 100 plus the type, 101 and 102 for these two.
    ModuleUpdate::Ptr module(const std::string& name, uint32_t type, const std::string& content)
    {
        const DeviceIdentifier radio("Radio", 1);
        ModuleUpdate::MetaInfoSection section(orv::common::ini::CaseStringLess(false));
        // The metainfo test asks for this value as "version" and expects to find it, although the
        // key is stored with a capital letter.
        section["Version"] = "1.2.3";
        std::vector<UpdateTask> tasks;
        // The check record is computed from the same content that goes into the file, so the two
        // agree.
        tasks.emplace_back(1, m_Directory.write(name + std::to_string(type) + ".bin", content), "",
                           orv::sim::standin::test::checkRecordOf(content), 0);
        ModuleUpdate::Ptr update(new ModuleUpdate(ModuleIdentifier(name, radio, 3, 1, type), section, tasks));
        update->setTargetVersion(100 + type);
        return update;
    }

    // Runs the update on its own thread and moves fake time on while it waits.
    int runUpdate(FakeClock& clock, const MostDevice::ModuleList& modules)
    {
        // The lambda captures by reference, so the modules and the fixture must stay alive until
        // the result is fetched below. The thread's name is how the clock tells this wait from
        // those of other threads.
        std::future<int> result = orv::test::asyncNamed(
            UPDATE_THREAD, [&] { return m_pDevice->flashModules(modules, m_Journal, m_Tracker); });
        orv::test::FakeTimeSteps steps(clock, "the MOST update");
        while (steps.waitForWaiter(UPDATE_THREAD, [&result] { return orv::test::isReady(result); }))
        {
            // Time moves only once the machine has handled what the device reported, and the
            // events those reports fired in turn, and the update still waits after that.
            settle();
            // The events handled in settle may have ended the wait. Time moved on then would count
            // against whatever the update waits for next, so the wait is checked again.
            if (clock.isWaiting(UPDATE_THREAD))
            {
                // One poll interval at a time, so the update gets to look at the device between
                // steps.
                steps.advance(MostDevice::POLL_MS);
            }
        }
        return result.get();
    }

    // Returns once the MOST thread has handled what was queued, and what that queued in turn.
    void settle()
    {
        // A barrier covers what was queued before it. Events which those queue in turn land behind
        // the first barrier and are covered by the second, and what these queue by the third. A
        // longer chain of events would need more passes.
        for (int depth = 0; depth < 3; ++depth)
        {
            std::promise<void> reached;
            m_Pusher.pushStmEvent(std::make_unique<Barrier>(reached));
            // The bound is real time, so a stuck MOST thread shows up as a failed expectation and
            // not as a test that hangs.
            EXPECT_EQ(std::future_status::ready, reached.get_future().wait_for(std::chrono::seconds(10)));
        }
    }

    // A fresh device in the fixture's place.
    void replaceDevice()
    {
        // Events queued for the old device have to run before it is destroyed. The manager's
        // pointer is cleared as well, so that it does not refer to the old device during the
        // change.
        settle();
        m_Manager.m_pDevice = nullptr;
        // The new device is built before the assignment deletes the old one, so both exist for a
        // moment on the same pusher.
        m_pDevice = std::make_unique<MostDevice>(m_Manager, m_Pusher, radioParams());
        m_Manager.m_pDevice = m_pDevice.get();
    }

    // Declared first and so destroyed last: the journal and the module files lie in this
    // directory.
    orv::test::TemporaryDirectory m_Directory;
    DownloadJournalWriter m_Journal;
    JournalWatchingTracker m_Tracker;
    FakeManager m_Manager;
    std::unique_ptr<MostDevice> m_pDevice;
    // Goes first, as the manager's goes before its devices: nothing runs for a device once
    // it is gone.
    MostEventPusher m_Pusher;
};

TEST_F(MostDeviceTest, ADeviceAnswersFromItsDescription)
{
    EXPECT_EQ("Radio#1", m_pDevice->getDeviceIdentifier().toString());
    EXPECT_EQ(3u, m_pDevice->getDeviceHwVersion());
    EXPECT_EQ(1, m_pDevice->getDeviceState());
    const auto versions = m_pDevice->getCurrentSwVersions();
    // Two described modules give four entries, one for each module type: app%1 with 10 comes
    // first, then the 20.
    ASSERT_EQ(4u, versions.size());
    EXPECT_EQ("app%1", versions[0].toString());
    EXPECT_EQ(10u, versions[0].getVersion());
    EXPECT_EQ(20u, versions[1].getVersion());
    EXPECT_EQ(3u, m_pDevice->getExternalDeviceInfo().getBusKind());
    EXPECT_EQ(4u, m_pDevice->getExternalDeviceInfo().getModules().size());
    // Ownership moves from the fixture to this pointer, which the static lookup needs. That leaves
    // the fixture without a device, so it gets a new one below, and the manager's pointer is set
    // to that.
    const SmartPtr<IDownloadDevice> registered(m_pDevice.release());
    EXPECT_EQ(0x101, MostDevice::getMostDeviceId(registered));
    std::ostringstream line;
    line << *dynamic_cast<MostDevice*>(registered.get());
    // 0x101 is printed in decimal as 257. The 20 and 10 are app's versions, the second before the
    // first, while the brackets keep the order of the description.
    EXPECT_EQ("257 Radio 1 20 10 (app,3,10,20) (gui,3,0,7)\n", line.str());
    m_pDevice.reset(new MostDevice(m_Manager, m_Pusher, radioParams())); // the fixture's again
    m_Manager.m_pDevice = m_pDevice.get();
}

TEST_F(MostDeviceTest, FourNamesRunInTheCompatibilityMode)
{
    orv::common::logging::Logger logger("orv.system.zuru.device.most.dev");
    for (const char* name : {"Kestrin_NA", "Kestrin_ND"})
    {
        EXPECT_FALSE(MostDevice::isNewUpdateMode(logger, radioParams(name))) << name;
    }
    // Near misses of the names above: one letter more, and the same name in lower case. They do
    // not count as matches, so the whole name is compared and case matters.
    for (const char* name : {"Kestrin_NDX", "Radio", "kestrin_na"})
    {
        EXPECT_TRUE(MostDevice::isNewUpdateMode(logger, radioParams(name))) << name;
    }
}

TEST_F(MostDeviceTest, DownloadStatesSetTheDeviceState)
{
    // Each row pairs a download state with the device state it must give. One device goes through
    // all the rows, so a value left over from the row before would show: 9 follows 255, which gave
    // 1, and must give 0.
    const int rows[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 0},   {4, 0}, {5, 1},
                           {6, 0}, {7, 0}, {8, 1}, {255, 1}, {9, 0}};
    for (const auto& row : rows)
    {
        m_pDevice->setDownloadState(static_cast<uint8_t>(row[0]));
        EXPECT_EQ(row[1], m_pDevice->getDeviceState()) << row[0];
    }
}

TEST_F(MostDeviceTest, FileRequestsAreServedFromTheRunningUpdateOnly)
{
    const MostDevice::ModuleList modules = {module("app", 1, "bootloader bytes"),
                                            module("app", 2, "application")};
    // The modules are set directly and no update is started, so the requests below are made on the
    // test's own thread.
    m_pDevice->getData().setModuleUpdates(modules);
    for (const auto& update : modules)
    {
        // The file handler has to know a source and its check record before a device can open the
        // file.
        m_Manager.m_Files.addServedFile(update->getTasks().front().getSource(),
                                        update->getTasks().front().getCheckSumData());
    }
    uint16_t handle = 0;
    uint32_t size = 0;
    // Each refused request differs in one value from the one that succeeds: first another device
    // name, then hardware version 4 where the modules have 3.
    EXPECT_FALSE(
        m_pDevice->openSystemFile(CSwdMOSTString("Tuner"), CSwdMOSTString("app"), 3, 1, handle, size));
    EXPECT_FALSE(
        m_pDevice->openSystemFile(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 4, 1, handle, size));
    ASSERT_TRUE(
        m_pDevice->openSystemFile(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 3, 1, handle, size));
    // "bootloader bytes" has 16 characters, so type 1 picked the bootloader's file and not the one
    // of the application. Opening it also makes that module the current one.
    EXPECT_EQ(16u, size);
    EXPECT_EQ("app (Bootloader)", m_pDevice->getData().getCurrentModuleShortName());

    uint8_t channel = 9;
    uint16_t blockSize = 0;
    MostDataBlock block;
    // Reading from offset 11 skips "bootloader " and leaves 5 of the 16 bytes. The valid length is
    // therefore 5, though the block size is 512. The channel starts at 9 to show that the call
    // sets it.
    ASSERT_TRUE(m_pDevice->readFileBlock(handle, 11, channel, blockSize, block));
    EXPECT_EQ(1, channel);
    EXPECT_EQ(512, blockSize);
    EXPECT_EQ("bytes", std::string(reinterpret_cast<const char*>(block.getData()), block.getValidLength()));
    // Closing the file is what marks the current module as finished.
    EXPECT_TRUE(m_pDevice->closeFile(handle));
    EXPECT_EQ(Data::RESULT_FINISHED, m_pDevice->getData().getCurrentModuleResult());

    // A file the device names itself opens only when the update announced it.
    const std::string secret = m_Directory.write("secret.txt", "not for devices");
    // The file does exist, so a missing file is not the reason for the refusal.
    EXPECT_FALSE(m_pDevice->openFile(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 3,
                                     CSwdMOSTString(secret.c_str(), 0), handle, size));

    CSwdMOSTString value;
    EXPECT_TRUE(m_pDevice->getMetaInfoValue(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 3,
                                            CSwdMOSTString(), CSwdMOSTString("version"), value));
    EXPECT_EQ("1.2.3", value.toString());
    EXPECT_FALSE(m_pDevice->getMetaInfoValue(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 3,
                                             CSwdMOSTString(), CSwdMOSTString("Missing"), value));

    MostSwInfoList toLoad;
    ASSERT_TRUE(m_pDevice->getSwInfosForDownload(toLoad));
    // The target versions 100 + 1 and 100 + 2 stand where the description had 10 and 20. No update
    // names gui, so it gives zeros and not its own 0 and 7.
    EXPECT_EQ("(app,3,101,102) (gui,3,0,0)", swInfosToString(toLoad));
}

TEST_F(MostDeviceTest, AnUpdateRunsFromDownloadModeToTheFinishedDevice)
{
    FakeClock clock;
    // Reported before the run starts, so the update finds the device in download mode and does not
    // have to wait for it.
    m_pDevice->setDownloadState(1);
    const MostDevice::ModuleList modules = {module("app", 2, "application")};
    EXPECT_EQ(2, runUpdate(clock, modules));
    const std::vector<std::string> calls = m_Manager.calls();
    EXPECT_EQ((std::vector<std::string>{"downloadMode", "slot Radio#1", "control 2", "finished"}), calls);
    // The device opens and closes no file in this run, so the module's line ends in 1. In the
    // journaling test the module whose file was closed ends in 2.
    EXPECT_EQ("Start Radio::app%2\nFinish Radio::app%2: 1\n",
              orv::test::TemporaryDirectory::read(m_Directory.file("journal.txt")));
}

TEST_F(MostDeviceTest, ADeviceThatNeverEntersDownloadModeIsSkippedWhenTheUserSaysSo)
{
    FakeClock clock;
    // Queues the answer 1 for a popup of type 4, the unlock question; it appears as "-> 1" at the
    // end of the popup line. No download state is reported here, so the update's wait for download
    // mode runs out.
    m_Tracker.queueAnswer(4, 1);
    const MostDevice::ModuleList modules = {module("app", 2, "application")};
    // 16 tells a skipped device from a successful run, which gives 2, and from one that used up
    // its retries, which gives 4.
    EXPECT_EQ(16, runUpdate(clock, modules));
    EXPECT_EQ(std::vector<std::string>{"Device did not enter download mode! Execute critical "
                                       "unlock?|Radio|(unspecified MOST update module)|4|0|0|15 "
                                       "-> 1"},
              m_Tracker.getPopupLines());
}

TEST_F(MostDeviceTest, UnansweredErrorsAreRetriedWithAnUnlockUntilTheLimit)
{
    FakeClock clock;
    // With no answer queued and no state reported, each attempt ends in the same error. The run
    // shows four popups, unlocks four times and then gives up with 4.
    const MostDevice::ModuleList modules = {module("app", 2, "application")};
    EXPECT_EQ(4, runUpdate(clock, modules));
    EXPECT_EQ(4u, m_Tracker.getPopupLines().size());
    size_t unlocks = 0;
    for (const std::string& call : m_Manager.calls())
    {
        unlocks += call == "unlock" ? 1 : 0;
    }
    EXPECT_EQ(4u, unlocks);
}

} // namespace

namespace
{

TEST_F(MostDeviceTest, AnErrorOfBeforeTheRunIsNotShownForASuccessfulAttempt)
{
    FakeClock clock;
    // Three ways for an error to reach the device before a run: reported by the device, raised as
    // critical, and caused by a file request.
    const std::function<void(MostDevice&)> earlierErrors[] = {
        [](MostDevice& device) { device.reportDeviceError("Client device reported an error", 7); },
        [](MostDevice& device) { device.handleCriticalError("Device is not downloading!"); },
        [](MostDevice& device) { device.reportFileError("file handle 3", 3); },
    };
    for (const auto& earlierError : earlierErrors)
    {
        // Each error gets a device that has seen no other. The tracker is shared by all three
        // rounds, so a popup from one of them would also fail those after it.
        replaceDevice();
        earlierError(*m_pDevice);
        m_pDevice->setDownloadState(1);
        // The device finishes without naming a module.
        EXPECT_EQ(2, runUpdate(clock, {module("app", 2, "application")}));
        // The text behind << is evaluated only when the expectation fails, so front is not called
        // on an empty list.
        EXPECT_TRUE(m_Tracker.getPopupLines().empty()) << m_Tracker.getPopupLines().front();
    }
}

TEST_F(MostDeviceTest, ADeviceThatDoesNotAnswerDownloadAvailableFailsWhenItsTimeIsUp)
{
    using Event = stm::device::MostDeviceStm::EventEnum;
    FakeClock clock;
    orv::common::logging::LogCapture log;
    m_Manager.m_DownloadsOnOffer = false;
    m_pDevice->setDownloadState(1);
    // Fired directly, without flashModules, so no update thread takes part. The manager grants the
    // slot within its call and the machine goes on to the offer, which gives the two calls checked
    // below.
    m_pDevice->fireEvent(
        Event::EVT_EXTERN_DOWNLOAD_AVAILABLE,
        std::make_unique<stm::ParameterContainer1<DeviceIdentifier>>(m_pDevice->getDeviceIdentifier()));
    settle();
    ASSERT_EQ((std::vector<std::string>{"slot Radio#1", "control 2"}), m_Manager.calls());

    // The timer thread waits for the time-out; the MOST thread handles its expiry, settled before
    // each look at the log. A device has 10 s to answer: the unit's own value, written here so that
    // a change of it fails.
    constexpr uint64_t RESPONSE_MS = 10000;
    // An empty text means that the time-out came when expected. The condition settles first, as
    // the log line is written on the MOST thread and would otherwise be looked for too early.
    EXPECT_EQ("", orv::test::timeOutAt(
                      clock, orv::common::dispatch::TimerEvent::THREAD_NAME, clock.nowMillis(), RESPONSE_MS,
                      [this, &log]
                      {
                          settle();
                          return log->contains("MOST device Radio#1 failed to answer to DownloadAvailable");
                      },
                      RESPONSE_MS / 20));
    // The time-out must also release the semaphore that an update waits on. tryDown does not
    // block, so a missing signal fails here at once.
    EXPECT_TRUE(m_pDevice->getData().getUpdateProcessedSemaphore().tryDown())
        << "an update waiting on the device is not told";
}

TEST_F(MostDeviceTest, AFinishedModuleIsJournaledBeforeTheHmiIsTold)
{
    FakeClock clock;
    m_pDevice->setDownloadState(1);
    // Runs between the two reports of an offer. It names app whichever module is on offer, so a
    // further offer opens app's file again, and the journal must still hold app only once.
    m_Manager.m_WhileDownloading = [this]
    {
        uint16_t handle = 0;
        uint32_t size = 0;
        ASSERT_TRUE(
            m_pDevice->openSystemFile(CSwdMOSTString("Radio"), CSwdMOSTString("app"), 3, 2, handle, size));
        EXPECT_TRUE(m_pDevice->closeFile(handle));
    };
    EXPECT_EQ(2, runUpdate(clock, {module("app", 2, "application"), module("gui", 2, "pictures")}));
    EXPECT_EQ(std::vector<std::string>{"Radio#1::app after\nStart Radio::app%2\nFinish Radio::app%2: 2\n"},
              m_Tracker.getJournalAtFinish());
    // Written once: a start line again would count the module unfinished until its next finish.
    EXPECT_EQ("Start Radio::app%2\nFinish Radio::app%2: 2\nStart Radio::gui%2\nFinish Radio::gui%2: 1\n",
              orv::test::TemporaryDirectory::read(m_Directory.file("journal.txt")));
}

} // namespace
