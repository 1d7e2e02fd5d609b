// Closing an update, the back documentation, the restart and the update steps.

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "bus/testsupport/FakeConnection.h"
#include "control/DefaultUpdateLauncher.h"
#include "control/DefaultUpdateScheduler.h"
#include "control/IUpdateRunFactory.h"
#include "control/ObserverRegistry.h"
#include "control/ParallelUpdateLauncher.h"
#include "control/api/IBackDocumentationObserver.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "control/tests/DownloadRunTestSupport.h"
#include "devices/local/api/IRemounter.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/ZuruAlive.h"
#include "state/api/ServicePaths.h"

#include <map>
#include <unistd.h>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using orv::common::logging::LogCapture;
using schedule::DownloadPlan;
using utils::ThreadControl;

namespace
{

bool exists(const std::string& path)
{
    // Only existence is tested, not access rights; a path that cannot be reached for another
    // reason also counts as absent.
    return ::access(path.c_str(), F_OK) == 0;
}

// Gives expected calls the type of the recorded ones, so that EXPECT_EQ compares texts and not
// pointers. An empty list, calls({}), stands for "nothing was recorded".
std::vector<std::string> calls(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

// Puts the observer callbacks into the same record as the unit's own calls, so a test can check
// their order against each other. It is registered exactly as long as it lives; the registry gets
// a plain pointer, so the destructor has to take it out again. The record is held by reference and
// must outlive the recorder.
class BackDocumentationRecorder : public observers::IBackDocumentationObserver
{
public:
    explicit BackDocumentationRecorder(CallRecord& record) : m_Record(record)
    {
        observers::ObserverRegistry::getInstance()->addBackDocumentationObserver(this);
    }
    ~BackDocumentationRecorder() override
    {
        observers::ObserverRegistry::getInstance()->removeBackDocumentationObserver(this);
    }
    void onStartBackDocumentation() override { m_Record.add("startBackDocumentation"); }
    void onAbortBackDocumentation() override { m_Record.add("abortBackDocumentation"); }
    void onFinishBackDocumentation(bool stored, bool shown) override
    {
        // The flags appear as digits: stored = false and shown = false give
        // "finishBackDocumentation 0 0".
        m_Record.add("finishBackDocumentation " + std::to_string(stored) + " " + std::to_string(shown));
    }

private:
    CallRecord& m_Record;
};

// Runs a manager against scripted update runs and a scripted remounter. All of these write into
// the one m_Record, so a single list shows the order across them. Tests usually adjust the medium,
// call managerWithPlan(), then set the unit's state, act and compare the record.
class DownloadManagerCompletionTest : public DownloadManagerFixture
{
protected:
    // Every test starts with three modules on two devices: hmi and ei on cpuplus, fw on ext. The
    // external device lets a test tell an update of the unit itself from one that touched only
    // other devices.
    DownloadManagerCompletionTest()
    {
        m_pExt = addDevice("ext");
        m_pExt->setClaimsExternal(true);
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload");
        m_Medium.fileModule("cpuplus", "ei", 1, "/orv/ei.bin", "ei payload");
        m_Medium.fileModule("ext", "fw", 1, "/orv/fw.bin", "fw payload");
        m_pCpu->setDownloadType("hmi", 9);
        m_pCpu->setDownloadType("ei", 8);
        m_pExt->setDownloadType("fw", 9);
    }

    // Extends the base fixture's services with hooks that note which files exist. files() is
    // evaluated when the manager calls the hook, not when the hook is installed, so each entry is
    // a snapshot of that moment in the close.
    DownloadManagerServices services()
    {
        DownloadManagerServices services = DownloadManagerFixture::services();
        services.m_MoveKeys = [this](progress::IProgressTracker&) { m_Record.add("moveKeys " + files()); };
        services.m_EnableWriteProtect = [this](const device::DownloadDeviceList&)
        { m_Record.add("writeProtect " + files()); };
        // Shared with the fixture, so a test can change the scripted answers while the manager
        // already holds the objects.
        services.m_pUpdateRuns = m_pRuns;
        services.m_pRemounter = m_pRemounter;
        return services;
    }

    /// A manager whose current plan is the medium's release, saved in the selection file.
    DownloadManager& managerWithPlan(bool customer = false)
    {
        // No update is pending at the start. A test that needs a pending one must set the state
        // after this method returns, or it is overwritten here.
        m_UnitState.m_DownloadState = 0;
        // Entries a test adds to the medium have to be made before this call; the releases are
        // looked up only afterwards.
        m_Medium.write();
        DownloadManager& manager = makeManager(services());
        manager.setUserZuru(customer);
        manager.getAvailableReleases(3, RELEASE, true);
        DownloadPlan plan = manager.createDownloadPlan("TestRelease");
        manager.saveSelectionFile(plan, true);
        // Gives the journal a first entry, so that files() starts with journal=1 and a test can
        // see the close remove it.
        DownloadJournalWriter().writeStart("cpuplus", "hmi%3");
        // The history may already hold plans of earlier cases, so files() counts from here. This
        // and the clearing of the record come last, to keep the setup out of what the tests
        // compare.
        m_HistoryBase = manager.getHistory().getNumberOfDownloadPlans();
        m_Record.clear();
        return manager;
    }

    // Looks the module up in the manager's current plan. Tests set a result through the returned
    // pointer and rely on the manager seeing it in its own plan.
    module::ModuleUpdate::Ptr module(DownloadManager& manager, const std::string& device,
                                     const std::string& name)
    {
        return manager.getCurrentDownloadPlan().findModuleUpdate(
            module::ModuleIdentifier(name, device::DeviceIdentifier(device, 0), 0));
    }

    /// Which of the files that say an update is open or closed are there now.
    std::string files() const
    {
        return std::string("selection=") + (exists(api::getSelectionFilePath()) ? "1" : "0") +
               " journal=" + (exists(api::getJournalPath()) ? "1" : "0") + " history=" +
               std::to_string(m_pManager ? m_pManager->getHistory().getNumberOfDownloadPlans() - m_HistoryBase
                                         : 0);
    }

    // The initializers run before the constructor body and before any manager exists. That is why
    // the remounter gets a function that asks for the state at each remount, with -1 as the answer
    // while there is no manager.
    std::shared_ptr<ScriptedRunFactory> m_pRuns = std::make_shared<ScriptedRunFactory>(m_Record);
    std::shared_ptr<RecordingRemounter> m_pRemounter = std::make_shared<RecordingRemounter>(
        m_Record, [this] { return m_pManager ? m_pManager->getState() : -1; });
    orv::common::types::SmartPtr<device::test::FakeDefaultDownloadDevice> m_pExt;
    uint32_t m_HistoryBase = 0; // plans the history held before the test's own
};

TEST_F(DownloadManagerCompletionTest, FinalizeClosesTheFilesLastAndAddsThePlanOnce)
{
    DownloadManager& manager = managerWithPlan();
    // Result 2 counts as updated; without it the software version and train name would not be
    // among the calls below.
    module(manager, "cpuplus", "hmi")->setUpdateResult(2);
    // Differs from the reference number, so the close has something to write. An equal number
    // would leave no sparePart entry.
    m_UnitState.m_SparePart = "old";

    manager.finalizeDownload(true);

    // The snapshots carry the order: keys are moved with both files present and no history entry,
    // write protection comes with both files still present and the entry made. Only after that do
    // the files go, so a close interrupted earlier still finds them and can be repeated.
    EXPECT_EQ(calls({"moveKeys selection=1 journal=1 history=0", "softwareVersion 0100",
                     "trainName TestRelease 0100", "sparePart 8R0035000AB", "watchdog 1",
                     "writeProtect selection=1 journal=1 history=1"}),
              m_Record.get());
    EXPECT_EQ("selection=0 journal=0 history=1", files());

    // Cut short before the files went, the close runs again: the history keeps one entry.
    manager.saveSelectionFile(manager.getCurrentDownloadPlan(), false);
    // With false the close leaves the selection file in place, with true it removes it. The
    // journal goes in both cases.
    manager.finalizeDownload(false);
    EXPECT_EQ("selection=1 journal=0 history=1", files());
}

// Two updates of one release in one minute are two entries; a close cut short by a reset and
// run again from the selection file is still one.
TEST_F(DownloadManagerCompletionTest, EveryUpdateEntersTheHistoryOnceHoweverOftenItsCloseRuns)
{
    DownloadManager& manager = managerWithPlan();
    for (uint32_t update = 1; update <= 2; ++update)
    {
        SCOPED_TRACE(update);
        // A fresh run stamps its start, as the download thread does.
        DownloadPlan plan = manager.createDownloadPlan("TestRelease");
        plan.setStartTime();
        manager.setCurrentDownloadPlan(plan);
        manager.saveSelectionFile(plan, true);
        manager.finalizeDownload(false);
        EXPECT_EQ("selection=1 journal=0 history=" + std::to_string(update), files());
        // Replaces the plan in memory with the one read back, as after a reset. What makes an
        // update recognisable as already entered must therefore survive being written to and read
        // from the selection file.
        manager.setCurrentDownloadPlan(DownloadPlan::readFromFile(api::getSelectionFilePath()));
        manager.finalizeDownload(true);
        EXPECT_EQ("selection=0 journal=0 history=" + std::to_string(update), files());
    }
}

// Results 2 and 4 count as an update, 3 does not, and a result on ext alone is not enough.
// Software version and train name are stored together or not at all. The skip comes from the
// release; the customer flag shows up here in the log message, while both values are still
// written.
TEST_F(DownloadManagerCompletionTest, TrainNameIsStoredOnlyWhenTheUnitItselfWasUpdated)
{
    struct Case
    {
        const char* name;
        const char* device;
        const char* module;
        int result;
        bool skip;
        bool customer;
        bool stored;
    };
    const Case cases[] = {
        {"unit module updated", "cpuplus", "hmi", 2, false, false, true},
        {"unit module with result 4", "cpuplus", "hmi", 4, false, false, true},
        {"unit module failed", "cpuplus", "hmi", 3, false, false, false},
        {"only an external device updated", "ext", "fw", 2, false, false, false},
        {"release skips the train name", "cpuplus", "hmi", 2, true, false, false},
        {"customer update without skip", "cpuplus", "hmi", 2, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.skip)
        {
            // Must be set before managerWithPlan() writes the medium, and is taken out again after
            // the case so that the next one starts without it.
            m_Medium.common("SkipSaveTrainName", "true");
        }
        DownloadManager& manager = managerWithPlan(c.customer);
        module(manager, c.device, c.module)->setUpdateResult(c.result);
        // Capturing starts after the setup, so only messages of storeTrainName() are searched.
        LogCapture log;
        manager.storeTrainName();
        EXPECT_EQ(c.stored ? calls({"softwareVersion 0100", "trainName TestRelease 0100"}) : calls({}),
                  m_Record.get());
        EXPECT_EQ(c.customer,
                  log->contains("MU-Version and Trainname should not be set for Customer Updates!"));
        m_Medium.withoutCommon("SkipSaveTrainName");
        // The pool is stopped before the manager is destroyed, so that none of its threads works
        // on a manager that is going away, and started again for the next case.
        m_Pool.stopAll();
        m_pManager.reset();
        m_Pool.startAll();
    }
}

// The unit's reference number is looked up in the first column and the second column is written:
// 8R0035000AB becomes 8R0035999XY. Quotes and a carriage return do not count as part of a number.
// Without a file the reference number itself is used; with a file but no matching record the
// middle digits become zeros, 8R0000000AB. Nothing is written when the unit already holds the
// result.
TEST_F(DownloadManagerCompletionTest, SparePartNumberFromTheReferenceFile)
{
    struct Case
    {
        const char* name;
        const char* file; // nullptr: no reference file
        const char* before;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"no file, number already the reference", nullptr, "8R0035000AB", {}},
        {"no file", nullptr, "old", {"sparePart 8R0035000AB"}},
        {"quoted record with carriage return",
         "1K0000000AA;1K0000000ZZ\r\n\"8R0035000AB\";\"8R0035999XY\"\r\n",
         "old",
         {"sparePart 8R0035999XY"}},
        {"matching record already stored", "8R0035000AB;8R0035999XY\n", "8R0035999XY", {}},
        {"no matching record", "1K0000000AA;1K0000000ZZ\n", "old", {"sparePart 8R0000000AB"}},
    };
    // One manager serves all cases while the file changes beneath it, so each call has to read the
    // file anew.
    DownloadManager& manager = makeManager(services());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::unlink(api::getTnrRefPath().c_str());
        if (c.file)
        {
            metainfo::test::TestFiles::write(api::getTnrRefPath(), c.file);
        }
        // The number the unit holds before the call; a write is expected only if it differs from
        // the outcome.
        m_UnitState.m_SparePart = c.before;
        m_Record.clear();
        manager.updateSparePartNumber();
        EXPECT_EQ(c.writes, m_Record.get());
    }
}

TEST_F(DownloadManagerCompletionTest, SummaryLeavesTheServiceWaitingForTheUser)
{
    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient bus(&serializer);
    auto connection = std::make_unique<orv::communication::testsupport::FakeConnection>(&bus);
    bus.connect("ZURU", std::move(connection));
    // The pause is kept in static state that outlives a test. It is lifted here so that an earlier
    // test cannot supply the reason, and again at the end so that this one does not affect later
    // tests.
    utils::ZuruAlive::resume();
    utils::ZuruAlive alive(&bus, &serializer);
    // The reason given with the answer to one question, "" when it stays unanswered.
    const auto reason = [&]
    {
        LogCapture log;
        orv::communication::event::OrvEventPtr question =
            std::make_unique<orv::communication::event::OrvTemplateEvent1<int>>(
                utils::ZuruAlive::EVENT_IS_ALIVE, 1);
        alive.receiveEvent(question);
        for (const std::string& message : log->getMessages())
        {
            const std::string::size_type because = message.find(", because ");
            if (because != std::string::npos)
            {
                // Ten is the length of ", because ", so "..., because waiting for user input"
                // gives "waiting for user input".
                return message.substr(because + 10);
            }
        }
        return std::string();
    };
    DownloadManager& manager = makeManager(services());
    // The answer to this first question is discarded; the check on the next line uses a second
    // one.
    reason();
    EXPECT_NE("waiting for user input", reason());

    manager.showDownloadSummary();
    EXPECT_EQ(DownloadManager::STATE_FINISHED, manager.getState());
    EXPECT_EQ(calls({"finishDownload"}), m_Tracker.getCalls("finishDownload"));
    EXPECT_EQ("waiting for user input", reason());
    // Asked twice, because the reason has to hold for every question while the user is awaited,
    // not just for the first.
    EXPECT_EQ("waiting for user input", reason());
    utils::ZuruAlive::resume();
}

// Back documentation can start only from the finished state. In state 0 the request is logged and
// otherwise ignored, and a second request while it is already shown notifies neither the observers
// nor the tracker again.
TEST_F(DownloadManagerCompletionTest, BackDocumentationStates)
{
    BackDocumentationRecorder observer(m_Record);
    DownloadManager& manager = managerWithPlan();
    LogCapture log;
    manager.showBackDocumentation();
    EXPECT_TRUE(log->contains("try to show BackDocumentation in state: 0"));
    EXPECT_TRUE(m_Record.get().empty());

    manager.showDownloadSummary();
    manager.showBackDocumentation();
    manager.showBackDocumentation();
    EXPECT_EQ(DownloadManager::STATE_BACK_DOCUMENTATION, manager.getState());
    EXPECT_EQ(calls({"startBackDocumentation"}), m_Record.get());
    EXPECT_EQ(1u, m_Tracker.getCalls("requestBackDocumentation").size());

    // Customer update: no back documentation, back to idle.
    manager.setUserZuru(true);
    // A new summary is accepted from the back documentation state too; it brings the manager back
    // to finished for the customer case.
    manager.showDownloadSummary();
    m_Record.clear();
    manager.showBackDocumentation();
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    EXPECT_TRUE(m_Record.get().empty());
}

TEST_F(DownloadManagerCompletionTest, ConfirmationWithoutShowingClosesTheUpdateAndRestarts)
{
    BackDocumentationRecorder observer(m_Record);
    DownloadManager& manager = managerWithPlan();
    // Marks the update as pending, so that the close has a state to set back to 0.
    m_UnitState.m_DownloadState = 1;
    manager.showDownloadSummary();
    m_Record.clear();

    manager.confirmBackDocumentation();

    const std::vector<std::string> record = m_Record.get();
    // An assertion that ends the test, since front() on an empty record is undefined.
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("finishBackDocumentation 0 0", record.front());
    // Only the end of the list is compared: what matters here is that protection and the cleared
    // state come before the restart. The start of the close has its own test.
    const std::vector<std::string> tail(record.end() - 4, record.end());
    EXPECT_EQ(calls({"writeProtect selection=1 journal=1 history=1", "downloadState 0", "sleep 5000",
                     "power defaultOff"}),
              tail);
    EXPECT_EQ("selection=0 journal=0 history=1", files());
    // This unit's coding asks for the display on CAN, which is not registered: the table is
    // not stored, the observers are told so and the update closes all the same.
    EXPECT_FALSE(exists(api::getDeviceTablePath()));
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
}

TEST_F(DownloadManagerCompletionTest, AbortedBackDocumentationClosesTheUpdateAndRestarts)
{
    BackDocumentationRecorder observer(m_Record);
    DownloadManager& manager = managerWithPlan();
    m_UnitState.m_DownloadState = 1;
    manager.abortBackDocumentation();
    const std::vector<std::string> record = m_Record.get();
    const std::vector<std::string> tail(record.end() - 5, record.end());
    // Unlike a confirmation, which tells the observers first, an abort tells them only after the
    // update is closed and its state cleared. The wait before the restart is also shorter, 3000
    // instead of 5000.
    EXPECT_EQ(calls({"writeProtect selection=1 journal=1 history=1", "downloadState 0",
                     "abortBackDocumentation", "sleep 3000", "power defaultOff"}),
              tail);
    EXPECT_EQ("selection=0 journal=0 history=1", files());
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
}

TEST_F(DownloadManagerCompletionTest, RestartWithdrawsTheDefaultRequestOnlyWhenAsked)
{
    for (bool sendDefaultOff : {false, true})
    {
        SCOPED_TRACE(sendDefaultOff);
        // The flags are shared by the whole process. Without clearing them, the restart flag of
        // the first pass would let the check of the second succeed by itself.
        ThreadControl::clearFlags(0xff);
        DownloadManager& manager = makeManager(services());
        m_Record.clear();
        manager.triggerRestart(sendDefaultOff);
        EXPECT_EQ(sendDefaultOff ? calls({"sleep 3000", "power defaultOff"}) : calls({"sleep 3000"}),
                  m_Record.get());
        EXPECT_FALSE(m_Tracker.getCalls("requestRestart").empty());
        EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
    }
}

// A service update found in state 0 is only set to 1: no run is created and nothing is remounted.
// The work begins with the next call that finds state 1, which is why the other service tests set
// it first. A customer update does not stop here but goes on in the same call.
TEST_F(DownloadManagerCompletionTest, FirstPassOfAServiceUpdateOnlyMarksItPending)
{
    DownloadManager& manager = managerWithPlan();
    manager.executeCurrentDownloadPlan();
    EXPECT_EQ(calls({"downloadState 1"}), m_Record.get());
}

TEST_F(DownloadManagerCompletionTest, PairFollowsTheCustomerFlagAndTheReleasesThreadCount)
{
    // Set before the plan is made, because managerWithPlan() writes the medium. It arrives as the
    // second number of "run 0 3"; the first is the customer flag.
    m_Medium.common("MaxParallelDevices", "3");
    DownloadManager& manager = managerWithPlan();
    m_UnitState.m_DownloadState = 1;
    manager.executeCurrentDownloadPlan();
    EXPECT_EQ("run 0 3", m_Record.get().front());

    // From here on the real factory is tested, not the scripted one. The customer flag decides the
    // pair, not the count: a customer run gets no parallel launcher even with 3 threads, and a
    // service run gets one even with 0.
    schedule::UpdateRunFactory factory;
    IDownloadSystem& system = m_UnitState;
    const schedule::UpdateRun customer = factory.create(true, 3, m_Tracker, nullptr, system);
    EXPECT_NE(nullptr, dynamic_cast<schedule::DefaultUpdateScheduler*>(customer.m_pScheduler.get()));
    EXPECT_EQ(nullptr, dynamic_cast<schedule::ParallelUpdateLauncher*>(customer.m_pLauncher.get()));
    const schedule::UpdateRun service = factory.create(false, 0, m_Tracker, nullptr, system);
    EXPECT_NE(nullptr, dynamic_cast<schedule::ParallelUpdateLauncher*>(service.m_pLauncher.get()));
}

// In "launch 8 in 1" the first number is the step and the second the persisted download state at
// that moment. The lists are compared whole, so an extra or missing call fails the case just as a
// wrong order does.
TEST_F(DownloadManagerCompletionTest, StepsOfServiceAndCustomerUpdates)
{
    const std::string APPS = std::to_string(schedule::STEP_APPLICATIONS);
    const std::string EI = std::to_string(schedule::STEP_EMERGENCY_IMAGES);
    struct Case
    {
        const char* name;
        bool customer;
        int persisted;
        // The launcher's scripted answer for each step: 0 means nothing was updated, 5 means
        // aborted. A step not listed gets the factory's default answer.
        std::map<int32_t, int> results;
        std::vector<std::string> expected;
        int persistedAfter;
        int stateAfter;
    };
    // A service run normally ends after step 8 and waits for a restart, leaving state 1 for the
    // next start. With answer 0 no restart is needed and step 32 follows at once. State 3 is
    // persisted only around step 32 and goes back to 1 after it. The customer run does all this in
    // one call and then closes; no train name is stored, because the scripted launcher updates no
    // module and they all count as failed.
    const Case cases[] = {
        {"service: a restart before the emergency images",
         false,
         1,
         {},
         {"run 0 1", "remount rw in state 3", "launch 8 in 1", "downloadState 1"},
         1,
         DownloadManager::STATE_RUNNING},
        {"customer: the emergency images run under state 3, then the update closes",
         true,
         0,
         {},
         {"downloadState 1", "run 1 1", "remount rw in state 3", "launch 8 in 1", "downloadState 1",
          "downloadState 3", "launch 32 in 3", "downloadState 1", "moveKeys selection=1 journal=1 history=0",
          "watchdog 1", "writeProtect selection=1 journal=1 history=1", "downloadState 0",
          "remount ro in state 0"},
         0,
         DownloadManager::STATE_IDLE},
        {"service: an aborted step ends the run",
         false,
         1,
         {{schedule::STEP_APPLICATIONS, 5}},
         {"run 0 1", "remount rw in state 3", "launch 8 in 1"},
         1,
         DownloadManager::STATE_RUNNING},
        {"service: nothing updated, the emergency images follow",
         false,
         1,
         {{schedule::STEP_APPLICATIONS, 0}},
         {"run 0 1", "remount rw in state 3", "launch 8 in 1", "downloadState 1", "downloadState 3",
          "launch 32 in 3", "downloadState 1", "remount ro in state 3"},
         1,
         DownloadManager::STATE_RUNNING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pRuns->m_Results = c.results;
        DownloadManager& manager = managerWithPlan(c.customer);
        // Has to follow managerWithPlan(), which sets the state to 0.
        m_UnitState.m_DownloadState = c.persisted;
        manager.executeCurrentDownloadPlan();
        EXPECT_EQ(c.expected, m_Record.get());
        EXPECT_EQ(c.persistedAfter, m_UnitState.m_DownloadState.load());
        EXPECT_EQ(c.stateAfter, manager.getState());
        m_Pool.stopAll();
        m_pManager.reset();
        m_Pool.startAll();
        m_Record.clear();
        // Removes what the run left on disk once its manager is gone, so that the next case does
        // not continue this one's update.
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var"});
    }
}

// Result 3 means failed. A module must not stay without a result once its step is over, whether
// the launcher skipped it or the run was aborted.
TEST_F(DownloadManagerCompletionTest, UpdatesLeftInAStepAreFailedAndAnAbortFailsTheRest)
{
    m_pRuns->m_Results = {{schedule::STEP_EMERGENCY_IMAGES, 5}};
    DownloadManager& manager = managerWithPlan(true);
    manager.executeCurrentDownloadPlan();
    // The launcher updated nothing: every module is failed after its step.
    for (const auto& m :
         {std::make_pair("cpuplus", "hmi"), std::make_pair("cpuplus", "ei"), std::make_pair("ext", "fw")})
    {
        EXPECT_EQ(3, module(manager, m.first, m.second)->getUpdateResult()) << m.second;
    }

    // A service update's abort fails what is pending in the selection file.
    m_Pool.stopAll();
    // The reference named manager is invalid from here on; the second half uses only service.
    m_pManager.reset();
    m_Pool.startAll();
    metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var"});
    m_pRuns->m_Results = {{schedule::STEP_APPLICATIONS, 5}};
    DownloadManager& service = managerWithPlan(false);
    m_UnitState.m_DownloadState = 1;
    service.executeCurrentDownloadPlan();
    // Reads the file instead of asking the manager, because the file is what remains for the next
    // start.
    const DownloadPlan saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
    EXPECT_EQ(
        3, saved.findModuleUpdate(module::ModuleIdentifier("ei", device::DeviceIdentifier("cpuplus", 0), 0))
               ->getUpdateResult());
}

// A service update bears two failed read-write remounts in a row, and the third fails it. The
// count is kept in the journal because each attempt belongs to a different start. A customer
// update has no restart to try again after, so its first failure is final and is not counted.
TEST_F(DownloadManagerCompletionTest, FailedRemountIsRetriedAfterTheRestartThreeTimesInARow)
{
    struct Case
    {
        const char* name;
        bool customer;
        std::vector<int> remounts; // the read-write remount's answer in each run, 0 succeeds
        int lastState;             // the manager state after the last run
        int eiJournal;             // the journal's result of a module of the update
        int failedRemounts;        // the count the journal keeps for the next start
    };
    // The answers 1, 1, 0, 1, 1 take the count through 1, 2, 0, 1, 2: four failures in total, yet
    // never three in a row, so the update stays open. The journal keeps 255 for ei while the
    // update is open and 3 once it has failed.
    const Case cases[] = {
        {"service: first failure waits for the restart", false, {1}, DownloadManager::STATE_RUNNING, 255, 1},
        {"service: third failure in a row fails the update",
         false,
         {1, 1, 1},
         DownloadManager::STATE_FAILED,
         3,
         3},
        {"service: a success starts the count again",
         false,
         {1, 1, 0, 1, 1},
         DownloadManager::STATE_RUNNING,
         255,
         2},
        {"customer: no restart to wait for", true, {1}, DownloadManager::STATE_FAILED, 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DownloadManager& manager = managerWithPlan(c.customer);
        for (const int remount : c.remounts)
        {
            m_pRemounter->m_WritableResult = remount;
            // Each run is the one after a restart: the update is pending.
            m_UnitState.m_DownloadState = 1;
            // The same manager is used for all runs of a case, so the state has to be set to
            // pending before each; otherwise a service run would only mark the update and not try
            // the remount.
            manager.executeCurrentDownloadPlan();
        }
        EXPECT_EQ(c.lastState, manager.getState());
        // Created after the last run, so that it shows what the runs left in the journal.
        const DownloadJournal journal;
        EXPECT_EQ(c.eiJournal, journal.getDownloadResult("cpuplus", "ei%3"));
        EXPECT_EQ(c.failedRemounts, journal.getFailedRemountCount());
        m_Pool.stopAll();
        m_pManager.reset();
        m_Pool.startAll();
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var"});
    }
}

} // namespace
