/*
 * Checks a DownloadManager through its visible effects: the service calls gathered in m_Record,
 * the text that describe() gives for a plan, the log, the journal and the saved selection file. A
 * typical test writes a release medium, builds the manager through the fixture, lists the releases
 * and creates a plan by release name. The listing has to come first, because a name is looked up
 * in what was last listed. A restart is played by resetting m_pManager, setting the persisted
 * state in m_UnitState and calling makeManager() again. Effects that arrive through other threads
 * are polled with eventually(), while WorkerLatch freezes a started download so that its running
 * state can be examined.
 */
#include "control/ObserverRegistry.h"
#include "control/api/IDownloadObserver.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "metainfo/MetaInfoConfiguration.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using metainfo::test::MediumBuilder;
using metainfo::test::TestFiles;
using orv::common::logging::LogCapture;
using schedule::DownloadPlan;

namespace
{

std::vector<std::string> calls(std::initializer_list<const char*> list)
{
    // The range constructor turns each literal into a std::string, so the result compares directly
    // with m_Record.get(). Comparing whole vectors means that an extra, missing or reordered call
    // fails a test.
    return std::vector<std::string>(list.begin(), list.end());
}

/// Holds worker 2 until released, so a queued download thread stays started.
class WorkerLatch
{
public:
    explicit WorkerLatch(utils::ZuruThreadPool& pool)
    {
        // The task captures its own copy of the shared future and holds no reference to the latch.
        // It may therefore reach wait() after the latch is gone and return at once, because the
        // value has been set by then.
        std::shared_future<void> released = m_Release.get_future().share();
        pool.getWorker(2).queueTask(utils::createFunctionTask([released] { released.wait(); }));
    }
    // Releasing here means that no way out of a test scope, a failed ASSERT included, leaves
    // worker 2 blocked.
    ~WorkerLatch() { release(); }
    void release()
    {
        // A second set_value() on the same promise throws std::future_error, which would end the
        // process when it comes from the destructor. The flag makes an explicit release() followed
        // by destruction harmless. It is a plain bool, so release() belongs to one thread.
        if (!m_Released)
        {
            m_Released = true;
            m_Release.set_value();
        }
    }

private:
    std::promise<void> m_Release;
    bool m_Released = false;
};

class DownloadManagerTest : public DownloadManagerFixture
{
protected:
    // This only adds the hmi module to the builder. Nothing is on disk until a test calls
    // m_Medium.write(), so tests can add further modules before that.
    DownloadManagerTest() { m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi/app.bin", "payload"); }

    /// Writes a single release into folder and returns its name.
    std::string writeRelease(const std::string& folder, const std::string& name)
    {
        // The module name is built from the release name, so release R1 carries modR1. A plan's
        // text thus shows which release it was made from.
        MediumBuilder medium(folder, metainfoKey());
        medium.common("Variant", m_Facts.getHandle().getVariantId()).common("Release", name);
        medium.fileModule("cpuplus", "mod" + name, 1, "/orv/" + name + ".bin", "payload " + name);
        medium.write();
        return name;
    }

    // The extra text follows directly after the keys of [common], so a plain key in it belongs to
    // that section, while a section header in it starts a new one.
    std::string commonOf(const std::string& extra) const
    {
        return "[common]\nVariant = " + m_Facts.getHandle().getVariantId() + "\nRegion = Europe\n" + extra;
    }
};

TEST_F(DownloadManagerTest, IdleStartUpMovesKeysThenSendsOffRequestsThenUpdatesThePartNumber)
{
    // Starting from a number other than 8R0035000AB makes the expected sparePart call a real
    // change.
    m_UnitState.m_SparePart = "old";
    LogCapture log;
    DownloadManager& manager = makeManager();

    EXPECT_EQ(calls({"moveKeys", "power defaultOff", "power customOff", "sparePart 8R0035000AB"}),
              m_Record.get());
    EXPECT_TRUE(log->contains("no Update pending - DownloadManager start in idle state"));
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    EXPECT_EQ("cpuplus:\n", describe(manager.getCurrentDownloadPlan()));
    // The order of the steps is part of the contract and is not numeric: type 16 comes before type
    // 8, so sorting the steps by type would break this check.
    const auto steps = manager.getUpdateSteps();
    std::string order;
    for (const auto& step : steps)
    {
        order += std::to_string(step.m_Type) + " ";
    }
    EXPECT_EQ("1 2 4 16 8 32 64 ", order);
}

TEST_F(DownloadManagerTest, PendingUpdateSkipsEveryIdleEffect)
{
    m_Medium.write();
    {
        // The pending starts below need a selection file on disk, so a first, idle manager creates
        // and saves one. The reference is dead after m_pManager.reset(), hence the inner scope.
        DownloadManager& manager = makeManager();
        manager.getAvailableReleases(3, RELEASE, true);
        manager.saveSelectionFile(manager.createDownloadPlan("TestRelease"), true);
        m_pManager.reset();
    }
    for (int persisted : {1, 2, 3})
    {
        // Drops what the previous manager recorded, above all the idle effects of the first one.
        // It has to happen before makeManager(), since the calls under test are made during
        // construction.
        m_Record.clear();
        m_UnitState.m_DownloadState = persisted;
        DownloadManager& manager = makeManager();
        EXPECT_EQ(DownloadManager::STATE_STARTED, manager.getState()) << persisted;
        EXPECT_EQ(calls({"power customOff", "power defaultOn"}), m_Record.get()) << persisted;
        m_pManager.reset();
    }
}

TEST_F(DownloadManagerTest, FailureOfTheIdleStartUpIsLoggedAndConstructionGoesOn)
{
    DownloadManagerServices broken = services();
    // The key move is the first idle effect, so throwing there hits the start-up at its earliest
    // recorded point. The other services stay as the fixture supplies them.
    broken.m_MoveKeys = [](progress::IProgressTracker&) { throw std::runtime_error("key partition gone"); };
    LogCapture log;
    DownloadManager& manager = makeManager(broken);
    EXPECT_TRUE(log->contains("key partition gone"));
    // Still an observer of the registry: a new device shows in the plan.
    addDevice("front");
    m_Registry.notifyObserversDeviceListChanged();
    EXPECT_TRUE(orv::test::eventually(
        [&] { return describe(manager.getCurrentDownloadPlan()).find("front") != std::string::npos; }));
}

TEST_F(DownloadManagerTest, StartDownloadNotifiesOnceAndIsRefusedWhileTheThreadRuns)
{
    DownloadObserverRecorder counter;
    DownloadManager& manager = makeManager();
    {
        WorkerLatch latch(m_Pool);
        // Declared after the latch and so destroyed before it: the capture has ended by the time
        // worker 2 is let go.
        LogCapture log;
        manager.startDownload();
        manager.startDownload();
        EXPECT_EQ(1, counter.starts());
        EXPECT_EQ(DownloadManager::STATE_STARTED, manager.getState());
        EXPECT_TRUE(log->contains("startDownload: the download thread runs already"));
    }
    // Once the thread is done, a start in state 1 still notifies nobody.
    EXPECT_TRUE(orv::test::eventually(
        [&]
        {
            const auto record = m_Record.get();
            return std::find(record.begin(), record.end(), "power defaultOn") != record.end();
        }));
    EXPECT_TRUE(orv::test::eventually(
        [&] { return utils::ThreadControl::getStatus(2) == utils::ThreadControl::STATUS_STOP; }));
    manager.startDownload();
    EXPECT_EQ(1, counter.starts());
}

TEST_F(DownloadManagerTest, ResetWritesZeroEvenWhenZero)
{
    DownloadManager& manager = makeManager();
    // Removes the start-up calls so that the single write stands alone. Skipping the write because
    // the stored state is already zero would fail here.
    m_Record.clear();
    manager.resetDownloadState();
    EXPECT_EQ(calls({"downloadState 0"}), m_Record.get());
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
}

TEST_F(DownloadManagerTest, AbortFailsOnlySelectedModulesWithoutFinishAndSavesThePlan)
{
    m_Medium.fileModule("cpuplus", "nav", 1, "/orv/nav.bin", "nav payload");
    m_Medium.write();
    DownloadManager& manager = makeManager();
    ASSERT_EQ(1u, manager.getAvailableReleases(3, RELEASE, true).size());
    const DownloadPlan plan = manager.createDownloadPlan("TestRelease");
    ASSERT_EQ("cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\n", describe(plan));
    const auto hmi =
        plan.findModuleUpdate(module::ModuleIdentifier("hmi", device::DeviceIdentifier("cpuplus", 0), 0));
    const auto nav =
        plan.findModuleUpdate(module::ModuleIdentifier("nav", device::DeviceIdentifier("cpuplus", 0), 0));
    // hmi stands for a module that finished before the abort: result 2 is set in the plan and a
    // start and finish are journalled. nav gets neither, so the abort must keep hmi at r2 and move
    // nav from r1 to r3.
    hmi->setUpdateResult(2);
    DownloadJournalWriter journal;
    journal.writeStart("cpuplus", hmi->toString());
    journal.writeFinish("cpuplus", hmi->toString(), 2);

    manager.abortRunningUpdate();

    EXPECT_EQ("cpuplus:hmi s1 r2\ncpuplus:nav s1 r3\n", describe(manager.getCurrentDownloadPlan()));
    // The journal and the plan are read back through new objects, so the checks cover what the
    // abort stored and not only what the manager holds in memory.
    const DownloadJournal written;
    EXPECT_EQ(2, written.getDownloadResult("cpuplus", hmi->toString()));
    EXPECT_EQ(3, written.getDownloadResult("cpuplus", nav->toString()));
    const DownloadPlan saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
    EXPECT_EQ("cpuplus:hmi s1 r2\ncpuplus:nav s1 r3\n", describe(saved));
    EXPECT_FALSE(saved.isSequenceUpdate());
}

TEST_F(DownloadManagerTest, PlansOfSingleMultiAndSequenceMedia)
{
    // One row per kind of medium. The releases field is the expected listing with a space after
    // each name, so A and B give "A B ". The module field is one that the plan for the chosen
    // release must contain.
    struct Case
    {
        const char* name;
        std::function<void()> write;
        const char* releases;
        const char* chosen;
        bool sequence;
        size_t sequenceLength;
        const char* module;
    };
    const std::string top = "/media/usb0/top";
    const Case cases[] = {
        {"single", [&] { writeRelease(top, "R1"); }, "R1 ", "R1", false, 0, "modR1"},
        {"multi",
         [&]
         {
             writeRelease(top + "/a", "A");
             writeRelease(top + "/b", "B");
             // The top-level description names each release in a numbered section, with a path
             // relative to the top folder. The releases are alternatives, so choosing B gives a
             // plan with modB and a sequence length of 0.
             TestFiles::write(top + "/metainfo2.txt",
                              commonOf("") + "[common_Release_1]\nname = A\npath = a\nVariant = " +
                                  m_Facts.getHandle().getVariantId() + "\nRegion = Europe\n" +
                                  "[common_Release_2]\nname = B\npath = b\nVariant = " +
                                  m_Facts.getHandle().getVariantId() + "\nRegion = Europe\n");
         },
         "A B ", "B", false, 0, "modB"},
        {"sequence",
         [&]
         {
             writeRelease(top + "/1", "S1");
             writeRelease(top + "/2", "S2");
             // With UseSubDirs the folders 1 and 2 form one sequence and not two choices, so only
             // S2 is listed and the plan reports a length of 2.
             TestFiles::write(top + "/metainfo2.txt", commonOf("UseSubDirs = true\n"));
         },
         // The sequence is offered by its last release; the run starts with the first.
         "S2 ", "S2", true, 2, "modS2"},
    };
    DownloadManager& manager = makeManager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case reuses the same folder, so the subfolders of the case before must go, or a and
        // b would lie beside 1 and 2. The manager is shared as well, so each listing has to
        // replace the last one.
        TestFiles::run("rm", {"-rf", top});
        c.write();
        const std::vector<std::string> releases = manager.getAvailableReleases(3, top, true);
        std::string listed;
        for (const std::string& release : releases)
        {
            listed += release + " ";
        }
        ASSERT_FALSE(releases.empty());
        EXPECT_EQ(c.releases, listed);
        const DownloadPlan plan = manager.createDownloadPlan(c.chosen);
        EXPECT_EQ(c.sequence, plan.isSequenceUpdate());
        EXPECT_EQ(c.sequenceLength, plan.getReleaseSequence().size());
        EXPECT_NE(std::string::npos, describe(plan).find(std::string("cpuplus:") + c.module + " s1"))
            << describe(plan);
        EXPECT_EQ(describe(plan), describe(manager.getCurrentDownloadPlan()));
        if (c.sequence)
        {
            // Given the plan for S2, this returns the one for S1 with the sequence flag and length
            // kept. It must not replace the manager's current plan, which the last check of this
            // block verifies.
            const DownloadPlan next = manager.getNextSequencePlan(plan);
            EXPECT_TRUE(next.isSequenceUpdate());
            EXPECT_EQ(2u, next.getReleaseSequence().size());
            EXPECT_NE(std::string::npos, describe(next).find("cpuplus:modS1 s1")) << describe(next);
            EXPECT_EQ(describe(plan), describe(manager.getCurrentDownloadPlan()));
        }
    }
    // A default plan belongs to no sequence, so asking for its next one is an error and not an
    // empty result.
    EXPECT_THROW(manager.getNextSequencePlan(DownloadPlan()), std::runtime_error);
}

TEST_F(DownloadManagerTest, ASequenceThePlanFileCannotHoldIsRefusedAtSelection)
{
    const std::string top = "/media/usb0/top";
    // The leading space is what makes the name unwritable. S2 is chosen below, yet the error
    // concerns S1, so the other releases of the sequence are checked too. The two spaces in the
    // expected message are the one before the value and the one in the name.
    writeRelease(top + "/1", " S1");
    writeRelease(top + "/2", "S2");
    TestFiles::write(top + "/metainfo2.txt", commonOf("UseSubDirs = true\n"));
    DownloadManager& manager = makeManager();
    ASSERT_FALSE(manager.getAvailableReleases(3, top, true).empty());
    try
    {
        manager.createDownloadPlan("S2");
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(DownloadPlan::TEXT_NOT_WRITABLE) +
                      "Value of key ReleaseName cannot be written:  S1",
                  e.what());
    }
}

TEST_F(DownloadManagerTest, UnknownReleaseLeavesThePlanAndAPathWithoutDescriptionListsNothing)
{
    m_Medium.write();
    DownloadManager& manager = makeManager();
    manager.getAvailableReleases(3, RELEASE, true);
    manager.createDownloadPlan("TestRelease");
    const std::string before = describe(manager.getCurrentDownloadPlan());

    // The first path has a description without the release Other, the second has none at all. Both
    // must give the same refusal and leave the earlier plan in place.
    for (const char* path : {RELEASE, "/media/usb0/nothing"})
    {
        manager.getAvailableReleases(3, path, true);
        try
        {
            manager.createDownloadPlan("Other");
            ADD_FAILURE() << "no refusal";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ("Could not find information for release Other", e.what());
        }
        EXPECT_EQ(before, describe(manager.getCurrentDownloadPlan()));
    }
    EXPECT_TRUE(manager.getAvailableReleases(3, "/media/usb0/nothing", true).empty());
    EXPECT_EQ("", manager.getReleaseMainUnitNumber("TestRelease"));
}

TEST_F(DownloadManagerTest, NewPlanTakesTheCustomerFlagAtCallTime)
{
    m_Medium.write();
    DownloadManager& manager = makeManager();
    manager.getAvailableReleases(3, RELEASE, true);
    // Going from true to false and back shows that the flag is read for each new plan and that no
    // earlier value sticks.
    for (bool customer : {true, false, true})
    {
        manager.setUserZuru(customer);
        EXPECT_EQ(customer, manager.createDownloadPlan("TestRelease").isCustomerUpdateMode());
        EXPECT_EQ(customer, manager.getCurrentDownloadPlan().isCustomerUpdateMode());
    }
}

TEST_F(DownloadManagerTest, DeviceListChangesReachThePlanOnlyWhenIdle)
{
    DownloadManager& manager = makeManager();
    addDevice("front");
    m_Registry.notifyObserversDeviceListChanged();
    EXPECT_TRUE(orv::test::eventually(
        [&] { return describe(manager.getCurrentDownloadPlan()) == "cpuplus:\nfront:\n"; }));
    m_Medium.write();
    manager.getAvailableReleases(3, RELEASE, true);
    // Saved while still idle: with state 1 set, createDownloadPlan() refuses, and the pending
    // manager built below starts from this selection.
    manager.saveSelectionFile(manager.createDownloadPlan("TestRelease"), true);

    m_pManager.reset();
    m_UnitState.m_DownloadState = 1;
    DownloadManager& pending = makeManager();
    const std::string before = describe(pending.getCurrentDownloadPlan());
    addDevice("touch");
    // Calling the observer method directly avoids the registry's delivery, for which there would
    // be no moment to wait when the expected outcome is that nothing changes.
    pending.deviceListChanged(m_Registry);
    EXPECT_EQ(before, describe(pending.getCurrentDownloadPlan()));
}

TEST_F(DownloadManagerTest, LateDeviceRebuildsTheChosenPlanWithTheUsersSelections)
{
    m_Medium.fileModule("cpuplus", "nav", 1, "/orv/nav/app.bin", "nav payload");
    m_Medium.fileModule("front", "fw", 1, "/orv/front.bin", "front payload");
    m_Medium.write();
    DownloadManager& manager = makeManager();
    manager.getAvailableReleases(3, RELEASE, true);
    manager.createDownloadPlan("TestRelease");
    const module::ModuleIdentifier nav("nav", device::DeviceIdentifier("cpuplus", 0), 0);
    // The user leaves nav out; then the front panel registers, late as it may.
    manager.getCurrentDownloadPlan().findModuleUpdate(nav)->setSelected(false);
    addDevice("front");
    m_Registry.notifyObserversDeviceListChanged();

    const module::ModuleIdentifier fw("fw", device::DeviceIdentifier("front", 0), 0);
    // The pointer serves only as a truth value. ASSERT is needed because fw is dereferenced below
    // and would be null if the rebuild never came.
    ASSERT_TRUE(
        orv::test::eventually([&] { return manager.getCurrentDownloadPlan().findModuleUpdate(fw).get(); }));
    const DownloadPlan plan = manager.getCurrentDownloadPlan();
    EXPECT_EQ("TestRelease", plan.getReleaseName());
    EXPECT_TRUE(plan.findModuleUpdate(fw)->isSelected());
    EXPECT_FALSE(plan.findModuleUpdate(nav)->isSelected());
    EXPECT_TRUE(
        plan.findModuleUpdate(module::ModuleIdentifier("hmi", device::DeviceIdentifier("cpuplus", 0), 0))
            ->isSelected());

    // Once started, the plan is the update's own: a device coming then changes nothing.
    {
        WorkerLatch latch(m_Pool);
        manager.startDownload();
        addDevice("touch");
        manager.deviceListChanged(m_Registry);
        EXPECT_EQ(describe(plan), describe(manager.getCurrentDownloadPlan()));
    }
}

TEST_F(DownloadManagerTest, NewPlanIsRefusedWhileAnUpdateIsPendingOrRuns)
{
    m_Medium.write();
    DownloadManager& manager = makeManager();
    manager.getAvailableReleases(3, RELEASE, true);
    // The manager was built idle, so this refusal shows that the persisted state is read at the
    // time of the call and not remembered from construction.
    m_UnitState.m_DownloadState = 1;
    EXPECT_THROW(manager.createDownloadPlan("TestRelease"), std::runtime_error);
    // Back to zero, so that the second refusal comes from the started download and not from the
    // value set by hand. The latch keeps that download from finishing before the check.
    m_UnitState.m_DownloadState = 0;
    {
        WorkerLatch latch(m_Pool);
        manager.startDownload();
        EXPECT_THROW(manager.createDownloadPlan("TestRelease"), std::runtime_error);
    }
}

TEST_F(DownloadManagerTest, PartNumbersAreNormalisedToElevenCharacters)
{
    // Quotes, the carriage return and outer blanks are stripped, then the length is fixed at 11.
    // ABCDEF has 6 characters and gets 5 spaces, 13 digits lose their last 2, and an empty number
    // becomes 11 spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"\"8R0035000AB\"\r", "8R0035000AB"},
        {"  ABCDEF  ", "ABCDEF     "},
        {"1234567890123", "12345678901"},
        {"", "           "},
    };
    for (const auto& c : cases)
    {
        std::string number = c.first;
        DownloadManager::normalizePartNumber(number);
        EXPECT_EQ(c.second, number) << c.first;
    }
}

// Readers on other workers take copies of the plan while plans are replaced.
TEST_F(DownloadManagerTest, PlanReadsRaceWithPlanCreation)
{
    m_Medium.write();
    DownloadManager& manager = makeManager();
    manager.getAvailableReleases(3, RELEASE, true);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    const DownloadPlan plan = manager.getCurrentDownloadPlan();
                    describe(plan);
                    // Writing the flag from the readers adds contention with createDownloadPlan(),
                    // which takes the flag into each new plan.
                    manager.setUserZuru(false);
                    ++reads;
                }
            });
    }
    for (int i = 0; i < 20; ++i)
    {
        manager.createDownloadPlan("TestRelease");
        m_Registry.notifyObserversDeviceListChanged();
    }
    // The 20 rounds may be over before any reader has been scheduled, so at least one read is
    // awaited before stopping. This is an EXPECT because leaving the test here would destroy
    // joinable threads, which terminates the process.
    EXPECT_TRUE(orv::test::eventually([&] { return reads.load() > 0; }));
    stop = true;
    for (std::thread& reader : readers)
    {
        // The readers use stop, reads and manager by reference, so they must end before these
        // locals go out of scope.
        reader.join();
    }
    EXPECT_NE(std::string::npos, describe(manager.getCurrentDownloadPlan()).find("cpuplus"));
}

} // namespace
