// Continuing an interrupted update: the start-up restore, the restore of the plan's details from
// the medium, and the download thread's update tasks with their retries.

#include "control/IPlanSource.h"
#include "control/ObserverRegistry.h"
#include "control/api/DeviceCodes.h"
#include "control/api/ISystemObserver.h"
#include "control/api/ZuruPopupError.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "control/tests/DownloadRunTestSupport.h"
#include "files/staged/StagedFiles.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <unistd.h>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using orv::common::logging::LogCapture;
using progress::popup::ZuruPopupError;
using schedule::DownloadPlan;
using utils::ThreadControl;

namespace
{

// The thread the test starts the manager up on, for the fake time it waits on.
const char* const START_UP_THREAD = "test.startUp";

// Existence as access() sees it: links are followed, so a link whose target is gone counts as
// absent, and any other failure to reach the path reads as absent too.
bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

/// The media present, answered from a script: each call takes the next map, the last stays.
class ScriptedMediaSource : public media::IMediaSource
{
public:
    // Replaces the script and starts it from the beginning, so the next call of getMedia gets the
    // first map of the new script, however far the old one had run.
    void set(std::vector<MediumMap> answers)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Answers = std::move(answers);
        m_Next = 0;
    }
    // Const for its callers, yet each call uses up one step of the script. With the two maps A and
    // B, four calls return A, B, B, B. A test that scripts a change of media must therefore count
    // the lookups made before it.
    MediumMap getMedia() const override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // An empty script stands for no medium at all. The test must come first, as size() - 1 on
        // an empty vector would wrap round to a huge index.
        if (m_Answers.empty())
        {
            return MediumMap();
        }
        // The index is clamped to the last map while m_Next goes on counting. The map is copied
        // under the lock, so the caller keeps its answer when set() replaces the script meanwhile.
        const MediumMap answer = m_Answers[std::min(m_Next, m_Answers.size() - 1)];
        ++m_Next;
        return answer;
    }
    // Goes through getMedia and so uses up a step of the script as well.
    bool contains(uint32_t medium) const override { return getMedia().count(medium) != 0; }
    // Observers are not kept and are told nothing: a change in the script shows only when the
    // media are asked for again.
    void addObserver(media::IMediaObserver*) override {}
    void removeObserver(media::IMediaObserver*) override {}

private:
    mutable std::mutex m_Mutex; // guards m_Answers and m_Next
    std::vector<MediumMap> m_Answers;
    // Mutable because getMedia is const but has to move the script on.
    mutable std::size_t m_Next = 0;
};

/// Fails to make a run, as a broken step would: the exception leaves the update tasks.
class ThrowingRunFactory : public schedule::IUpdateRunFactory
{
public:
    // Throws before a run exists, so the failure comes out of the factory call itself.
    // FailureInTheTailReleasesTheSlotAbortsAndRestartsOnce looks for this message text in the log.
    schedule::UpdateRun create(bool, int, progress::IProgressTracker&, observers::ObserverRegistry*,
                               IDownloadSystem&) override
    {
        throw std::runtime_error("no launcher");
    }
};

/// The unit's plans, in which one module requires another of the same plan.
class RequiringPlanSource : public schedule::IPlanSource
{
public:
    // Wraps another plan source. Both names are plain module names on cpuplus, without the "%3"
    // that the journal adds.
    RequiringPlanSource(std::shared_ptr<schedule::IPlanSource> inner, std::string dependent,
                        std::string required)
        : m_pInner(std::move(inner)), m_Dependent(std::move(dependent)), m_Required(std::move(required))
    {
    }
    std::shared_ptr<const metainfo::MetaInfoConfiguration>
    examineMedium(uint32_t medium, const std::string& path, bool checkRegion) override
    {
        return m_pInner->examineMedium(medium, path, checkRegion);
    }
    // Lets the inner source make the plan and then links the two modules in it. The requirement
    // exists only in plans generated here, not in one read back from a selection file that was
    // written without this wrapper.
    DownloadPlan generateDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                      const metainfo::ComponentRegister& components, uint32_t medium,
                                      const std::string& releaseDirectory, const std::string& pelixString,
                                      const DownloadPlan& current) override
    {
        DownloadPlan plan = m_pInner->generateDownloadPlan(devices, components, medium, releaseDirectory,
                                                           pelixString, current);
        // Looks a module up by name on cpuplus. The identifier's last number is 0 here although
        // the journal knows the same module as "hmi%3"; the tests count on such a lookup finding
        // it.
        const auto find = [&](const std::string& name) {
            return plan.findModuleUpdate(
                module::ModuleIdentifier(name, device::DeviceIdentifier("cpuplus", 0), 0));
        };
        // The lookups are not checked, so both modules must be in the generated plan. The
        // dependency is the required module of this same plan, which is why a merge has to
        // exchange it for the current plan's own module.
        find(m_Dependent)->setDependency(find(m_Required));
        return plan;
    }
    // Passed on without linking, as an empty plan has no modules to link.
    DownloadPlan generateEmptyDownloadPlan(device::GuardedDownloadDeviceList& devices,
                                           const metainfo::ComponentRegister& components,
                                           const DownloadPlan& current) override
    {
        return m_pInner->generateEmptyDownloadPlan(devices, components, current);
    }

private:
    std::shared_ptr<schedule::IPlanSource> m_pInner;
    const std::string m_Dependent;
    const std::string m_Required;
};

/// Fails to prepare the restart, with a standard exception or with anything else.
class FailingRebootObserver : public observers::ISystemObserver
{
public:
    // Registers itself with the process-wide registry, and the destructor takes it out again. The
    // object's scope is thus the time in which preparing a restart fails, and nothing stays
    // registered for the next test.
    explicit FailingRebootObserver(bool standard) : m_Standard(standard)
    {
        observers::ObserverRegistry::getInstance()->addSystemObserver(this);
    }
    ~FailingRebootObserver() override
    {
        observers::ObserverRegistry::getInstance()->removeSystemObserver(this);
    }
    void onPrepareReboot() override
    {
        if (m_Standard)
        {
            throw std::runtime_error("display gone");
        }
        // An int is no std::exception, so a handler for std::exception alone lets it pass; it
        // takes a catch-all to stop it.
        throw 7;
    }

private:
    const bool m_Standard;
};

// A unit with the modules hmi and nav on medium 3, whose manager can be thrown away and made again
// while the files and the persisted download state stay. Most tests write a pending update, change
// the journal, the selection file or the media, and then start up a new manager to see what it
// makes of them.
class DownloadManagerRestoreTest : public DownloadManagerFixture
{
protected:
    // The module names as the journal writes them: the name, a percent sign and a number. Lookups
    // in a plan use the bare name instead.
    static constexpr const char* HMI = "hmi%3";
    static constexpr const char* NAV = "nav%3";

    // The modules are only described here; nothing reaches the medium before m_Medium.write(). The
    // media script holds a single map, medium 3 at RELEASE, which every lookup then gets until a
    // test sets another.
    DownloadManagerRestoreTest()
    {
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload");
        m_Medium.fileModule("cpuplus", "nav", 1, "/orv/nav.bin", "nav payload");
        m_pCpu->setDownloadType("hmi", 9);
        m_pCpu->setDownloadType("nav", 9);
        m_pMedia->set({{{3, {RELEASE}}}});
    }

    // Takes the base fixture's services and exchanges the runs, the remounter and the media for
    // the recorded or scripted ones. A test that needs another service changes it in the returned
    // struct before it makes its manager.
    DownloadManagerServices services()
    {
        DownloadManagerServices services = DownloadManagerFixture::services();
        services.m_pUpdateRuns = m_pRuns;
        services.m_pRemounter = m_pRemounter;
        services.m_pMedia = m_pMedia;
        return services;
    }

    // Stands for a restart of the unit. The pool is stopped first so that no thread of it still
    // works on the manager being destroyed, and it is started again for the next one. Selection
    // file, journal and m_UnitState are left alone, as they are what a restart keeps.
    void restartManager()
    {
        m_Pool.stopAll();
        m_pManager.reset();
        m_Pool.startAll();
    }

    /// The selection file of a fresh update of the medium's release, as its first pass left it.
    void writePendingUpdate(bool customer = false)
    {
        // With no update marked as pending, the manager made below starts without a restore and
        // can take a fresh plan.
        m_UnitState.m_DownloadState = 0;
        m_Medium.write();
        DownloadManager& manager = makeManager(services());
        // Set before the plan is made and saved, so that the update is saved as one of the wanted
        // kind.
        manager.setUserZuru(customer);
        manager.getAvailableReleases(3, RELEASE, true);
        // The file is written directly and the download thread does not run, so neither a run nor
        // a restart request comes from this step.
        manager.saveSelectionFile(manager.createDownloadPlan("TestRelease"), true);
        // Drops the plan held in memory: what the next manager knows must come from the files.
        restartManager();
        // Tests compare the record from its first entry, so the entries of this preparation must
        // go.
        m_Record.clear();
        // Set by hand, as no first pass ran to do it. It comes last, so that only the next manager
        // finds an update pending.
        m_UnitState.m_DownloadState = 1;
    }

    // Makes the manager and, with a pending update, has it restored: the tests look at state, plan
    // and progress as soon as this returns.
    DownloadManager& startUp() { return makeManager(services()); }

    /// The start-up, with the fake clock moved on while it waits for devices to register;
    /// beforeAdvance runs before each second the clock is moved on, whileStarting (when given)
    /// first, with the start-up under way.
    DownloadManager&
    startUpOnFakeClock(const std::function<void()>& beforeAdvance = {},
                       const std::function<void(orv::common::time::FakeClock&)>& whileStarting = {})
    {
        // Made before the start-up's thread, so that the start-up is on fake time from its first
        // wait on.
        orv::common::time::FakeClock clock;
        std::future<DownloadManager*> done =
            orv::test::asyncNamed(START_UP_THREAD, [this] { return &startUp(); });
        // Runs once on the test's own thread, before the first step of the loop. It may move the
        // clock through the whole wait itself; the loop then only brings the start-up to its end.
        if (whileStarting)
        {
            whileStarting(clock);
        }
        orv::test::FakeTimeSteps steps(clock, "the start-up", orv::test::FakeTimeSteps::NO_FAKE_LIMIT);
        // Each turn needs the start-up to be waiting on the clock again, and the loop ends when
        // the future is ready. Moving the clock while the start-up is still working would let
        // seconds pass that it never waited for.
        while (steps.waitForWaiter(START_UP_THREAD, [&done] { return orv::test::isReady(done); }))
        {
            if (beforeAdvance)
            {
                beforeAdvance();
            }
            // One second a step, so a device that beforeAdvance registers is there before the next
            // second has passed.
            steps.advance(1000);
        }
        // get() also passes on an exception that left the start-up. The manager belongs to the
        // fixture; only its address comes through the future.
        return *done.get();
    }

    /// Adds a plan for "ext", a device never registered, with one selected module.
    void addUnregisteredDevicePlan() { addDevicePlan("ext"); }

    /// Adds a plan for the device of that text with one selected module "fw".
    void addDevicePlan(const std::string& deviceText)
    {
        // Changes the selection file on disk by reading, adding and writing it back. It must
        // therefore come after writePendingUpdate, which writes the file, and before the start-up,
        // which reads it.
        DownloadPlan plan = DownloadPlan::readFromFile(api::getSelectionFilePath());
        const device::DeviceIdentifier identifier(deviceText);
        schedule::DeviceDownloadPlan devicePlan{identifier};
        // The 3 makes the module "fw%3" in the journal, the name under which the tests write and
        // read its result.
        module::ModuleUpdate fw(module::ModuleIdentifier("fw", identifier, 3));
        // Only a selected module counts as part of the pending update; describe() prints this
        // status as s1.
        fw.setUpdateStatus(module::UPDATE_STATUS_SELECTED);
        devicePlan.addModule(fw);
        plan.addDevicePlan(devicePlan);
        plan.writeToFile(api::getSelectionFilePath(),
                         orv::velmora::common::HardwareVersionInfo(m_Facts.getHandle()));
    }

    /// A release of one module on cpuplus, "mod" + name, in folder.
    void writeRelease(const std::string& folder, const std::string& name)
    {
        // For the name "S1" this gives the module "modS1" with the target /orv/S1.bin, which the
        // journal knows as "modS1%3". The variant is the unit's own, so the release is one meant
        // for this unit.
        metainfo::test::MediumBuilder medium(folder, metainfoKey());
        medium.common("Variant", m_Facts.getHandle().getVariantId()).common("Release", name);
        medium.fileModule("cpuplus", "mod" + name, 1, "/orv/" + name + ".bin", "payload " + name);
        medium.write();
    }

    // Finds a module of the manager's current plan by its bare name. Tests also write through the
    // result, for example to empty its tasks or set its result, and count on the manager seeing
    // the change. The pointer is used unchecked, so the module must be in the plan.
    module::ModuleUpdate::Ptr module(DownloadManager& manager, const std::string& name)
    {
        return manager.getCurrentDownloadPlan().findModuleUpdate(
            module::ModuleIdentifier(name, device::DeviceIdentifier("cpuplus", 0), 0));
    }

    /// Runs the download thread once and waits for its end.
    void runThread(DownloadManager& manager)
    {
        // The thread's slot shows whether it still runs. The wait may begin at once, because the
        // slot already says so when startDownload returns.
        manager.startDownload();
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with its own checks and the failure is still reported.
        ASSERT_TRUE(orv::test::eventually([&] { return !downloadThreadRuns(manager); }));
    }
    // The status belongs to the slot and not to a manager, hence the unused parameter.
    static bool downloadThreadRuns(DownloadManager&)
    {
        // Run before start returns; stop only once run has ended.
        return ThreadControl::getStatus(ThreadControl::SLOT_DOWNLOAD) != ThreadControl::STATUS_STOP;
    }

    // Writes into the shared record, so entries such as "run 0 1" stand in order between the
    // power, remount and sleep entries. The first number is 1 for a customer update and 0 for a
    // service one.
    std::shared_ptr<ScriptedRunFactory> m_pRuns = std::make_shared<ScriptedRunFactory>(m_Record);
    // The state is asked for at the moment of the remount and becomes part of the entry, as in
    // "remount rw in state 3". It is -1 while there is no manager, for instance during its
    // construction.
    std::shared_ptr<RecordingRemounter> m_pRemounter = std::make_shared<RecordingRemounter>(
        m_Record, [this] { return m_pManager ? m_pManager->getState() : -1; });
    std::shared_ptr<ScriptedMediaSource> m_pMedia = std::make_shared<ScriptedMediaSource>();
};

// What a start-up makes of the journal. A module without a final result is pending again (s1 r1,
// journal 255), and a finished one takes its result from the journal. When nothing is pending any
// more the state is finished, otherwise started.
TEST_F(DownloadManagerRestoreTest, StartUpClassifiesEverySelectedModuleFromTheJournal)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> journal;
        // The plan as describe() prints it: after the module's name, s is its update status and r
        // its update result.
        const char* modules;
        // The progress call's numbers are the modules done, the modules failed and the total: with
        // nav finished as 2 and hmi still open, that is "1 0 2".
        const char* progress;
        int state;
        int hmiJournal; // the journal's result for hmi afterwards
    };
    // The cut-off cases turn on starts without a finish. Three for hmi in a row give it up with
    // result 3. Two starts, a finish with 255 and one more start leave a count of one, so hmi
    // stays pending.
    const Case cases[] = {
        {"started, not finished: pending",
         {"Start cpuplus::hmi%3", "Start cpuplus::nav%3", "Finish cpuplus::nav%3: 2"},
         "cpuplus:hmi s1 r1\ncpuplus:nav s2 r2\n",
         "startDownload 1 0 2 false",
         DownloadManager::STATE_STARTED,
         255},
        {"never started: pending",
         {},
         "cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\n",
         "startDownload 0 0 2 false",
         DownloadManager::STATE_STARTED,
         255},
        {"failed and further done results are taken over",
         {"Start cpuplus::hmi%3", "Finish cpuplus::hmi%3: 3", "Start cpuplus::nav%3",
          "Finish cpuplus::nav%3: 4"},
         "cpuplus:hmi s2 r3\ncpuplus:nav s2 r4\n",
         "startDownload 1 1 2 false",
         DownloadManager::STATE_FINISHED,
         3},
        {"cut off three times: failed for good",
         {"Start cpuplus::hmi%3", "Start cpuplus::hmi%3", "Start cpuplus::hmi%3", "Start cpuplus::nav%3"},
         "cpuplus:hmi s2 r3\ncpuplus:nav s1 r1\n",
         "startDownload 0 1 2 false",
         DownloadManager::STATE_STARTED,
         3},
        {"a finish resets the count of cut-off starts",
         {"Start cpuplus::hmi%3", "Start cpuplus::hmi%3", "Finish cpuplus::hmi%3: 255",
          "Start cpuplus::hmi%3"},
         "cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\n",
         "startDownload 0 0 2 false",
         DownloadManager::STATE_STARTED,
         255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePendingUpdate();
        {
            // Opened for appending, so that what the journal already holds stays. The inner block
            // closes the stream, which puts the lines on disk before the start-up reads them.
            std::ofstream journal(api::getJournalPath(), std::ios::app);
            for (const std::string& line : c.journal)
            {
                journal << line << "\n";
            }
        }
        DownloadManager& manager = startUp();
        EXPECT_EQ(c.modules, describe(manager.getCurrentDownloadPlan()));
        // The tracker keeps the calls of earlier cases and managers, so only the last one belongs
        // to this start-up.
        EXPECT_EQ(c.progress, m_Tracker.getCalls("startDownload").back());
        EXPECT_EQ(c.state, manager.getState());
        // Read through a new DownloadJournal, so that the check sees what is on disk and not what
        // the manager holds in memory.
        EXPECT_EQ(c.hmiJournal, DownloadJournal().getDownloadResult("cpuplus", HMI));
        // Even with every module finished the start-up leaves a service update marked as pending.
        // A finished customer update is closed instead, as FinishedCustomerUpdateClosesAtStartUp
        // shows.
        EXPECT_EQ(1, m_UnitState.m_DownloadState.load());
        restartManager();
    }
}

// A module given up after three cut starts is not copied again: what its cut copies left beside
// its targets goes when it is given up (beside a file, below a folder), and nothing else does:
// not the leftovers of a module still pending, nor what is not a staged copy. A file's target is
// found as the copy stages it: a destination with a last "/." or "/", and an image's destination
// that the unit copies as a file ("app.bin"); an image flashed at an offset has none.
TEST_F(DownloadManagerRestoreTest, AModuleGivenUpLeavesNothingOfItsCutCopies)
{
    using utils::StagedFiles;
    m_Medium.dirModule("cpuplus", "maps", 1, "/orv/maps", {{"eu/tiles.bin", "tiles"}, {"keep.cfg", "cfg"}});
    m_Medium.fileModule("cpuplus", "dot", 1, "/orv/dot.bin/.", "dot payload");
    m_Medium.fileModule("cpuplus", "slash", 1, "/orv/slash.bin/", "slash payload");
    m_Medium.imageModule("cpuplus", "app", 1, "Application", "app.bin", "app image");
    m_Medium.imageModule("cpuplus", "boot", 1, "Bootloader", "131072", "boot image");
    // An archive unpacks into its destination folder: a cut one leaves staged names below it.
    m_Medium.archiveModule("cpuplus", "pkg", 1, "Application", "/orv/pkg", {{"lib/x.so", "x"}});
    // The number after the percent sign goes with the kind of module: 3 for a file, 4 for a
    // folder, 2 for the application image and the archive, 1 for the bootloader image. A wrong one
    // would name a different module in the journal, and the starts would not count for it.
    const std::vector<std::string> givenUp = {HMI, "maps%4", "dot%3", "slash%3", "app%2", "boot%1", "pkg%2"};
    for (const char* name : {"maps", "dot", "slash", "app", "boot", "pkg"})
    {
        m_pCpu->setDownloadType(name, 9);
    }
    writePendingUpdate();
    const auto write = [](const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
    };
    // What has to go: two staged names for maps, one directly in its folder and one deeper, and
    // one each for hmi, dot, slash, app and pkg. There is none for boot, which has no target file.
    const std::vector<std::string> gone = {"/orv/" + StagedFiles::nameOf("hmi.bin", 0),
                                           "/orv/maps/eu/" + StagedFiles::nameOf("tiles.bin", 0),
                                           "/orv/maps/" + StagedFiles::nameOf("keep.cfg", 1),
                                           "/orv/" + StagedFiles::nameOf("dot.bin", 0),
                                           "/orv/" + StagedFiles::nameOf("slash.bin", 0),
                                           "/" + StagedFiles::nameOf("app.bin", 0),
                                           "/orv/pkg/lib/" + StagedFiles::nameOf("x.so", 0)};
    // What has to stay, in order: the staged copy of nav, which is still pending; one beside a
    // file that no module has; a finished target; a name that only resembles a staged one; and a
    // staged name built from boot's offset, which must not be taken for a file.
    const std::vector<std::string> kept = {
        "/orv/" + StagedFiles::nameOf("nav.bin", 0), "/orv/" + StagedFiles::nameOf("other.bin", 0),
        "/orv/maps/eu/tiles.bin", "/orv/maps/.tiles.bin.staged-0", "/" + StagedFiles::nameOf("131072", 0)};
    for (const std::string& path : gone)
    {
        write(path, "half a copy");
    }
    for (const std::string& path : kept)
    {
        write(path, "kept");
    }
    {
        std::ofstream journal(api::getJournalPath(), std::ios::app);
        // Three rounds over all modules, so the starts of one module are not neighbouring lines.
        // They must be counted per module, and a start of another module in between must not reset
        // the count.
        for (int start = 0; start < 3; ++start)
        {
            for (const std::string& module : givenUp)
            {
                journal << "Start cpuplus::" << module << "\n";
            }
        }
        // A single start without a finish leaves nav pending, so its staged copy has to survive
        // both the start-up and the run.
        journal << "Start cpuplus::" << NAV << "\n";
    }
    DownloadManager& manager = startUp();
    for (const std::string& module : givenUp)
    {
        EXPECT_EQ(3, DownloadJournal().getDownloadResult("cpuplus", module)) << module;
    }
    for (const std::string& path : gone)
    {
        EXPECT_FALSE(exists(path)) << path;
    }
    // Partitions that were read-only then: the run removes them once it made them writable.
    for (const std::string& path : gone)
    {
        write(path, "half a copy");
    }
    // The modules are no longer copied in this run, so the leftovers go only if the run clears up
    // after modules given up earlier as well.
    runThread(manager);
    for (const std::string& path : gone)
    {
        EXPECT_FALSE(exists(path)) << path;
    }
    for (const std::string& path : kept)
    {
        EXPECT_TRUE(exists(path)) << path;
        // These paths lie in the real folders /orv and /, so the test takes away itself what the
        // manager rightly left.
        std::remove(path.c_str());
    }
    std::filesystem::remove_all("/orv/maps");
    std::filesystem::remove_all("/orv/pkg");
}

// Only a customer update is closed by the start-up itself: state idle, nothing pending, selection
// file and journal gone, without the download thread having run.
TEST_F(DownloadManagerRestoreTest, FinishedCustomerUpdateClosesAtStartUp)
{
    writePendingUpdate(true);
    // A start and a finish with result 2 for both modules leave nothing pending, which is what
    // lets the start-up close the update.
    DownloadJournalWriter().writeStartFinish({{"cpuplus", HMI}, {"cpuplus", NAV}}, 2);

    DownloadManager& manager = startUp();

    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    EXPECT_EQ(0, m_UnitState.m_DownloadState.load());
    EXPECT_FALSE(exists(api::getSelectionFilePath()));
    EXPECT_FALSE(exists(api::getJournalPath()));
    const std::vector<std::string> record = m_Record.get();
    // An ASSERT, as the entries are read by index below. Only the first two and the last are
    // fixed; what lies between them is left open.
    ASSERT_GE(record.size(), 3u);
    EXPECT_EQ("power defaultOff", record[0]);
    EXPECT_EQ("power customOn", record[1]);
    EXPECT_EQ("power customOff", record.back());
}

TEST_F(DownloadManagerRestoreTest, UnreadableSelectionFileResetsTheUpdate)
{
    // Only the medium is written and no selection file, while the state below says that an update
    // is pending. That contradiction is what the start-up has to resolve.
    m_Medium.write();
    m_UnitState.m_DownloadState = 1;
    // Gives the reset a journal to delete; without it the last check would hold from the start.
    DownloadJournalWriter().writeStart("cpuplus", HMI);
    LogCapture log;

    DownloadManager& manager = startUp();

    EXPECT_TRUE(log->contains("Failed to continue update: failed to parse download plan. Reseting states and "
                              "deleting temporary files."));
    EXPECT_EQ(DownloadManager::STATE_IDLE, manager.getState());
    // The whole record is compared, so the reset may do nothing else: no run, no remount and no
    // restart.
    EXPECT_EQ(std::vector<std::string>({"downloadState 0", "power defaultOff"}), m_Record.get());
    EXPECT_FALSE(exists(api::getJournalPath()));
}

TEST_F(DownloadManagerRestoreTest, ErrorsOfTheMediumAndItsDescriptionArePopups)
{
    struct Case
    {
        const char* name;
        media::IMediaSource::MediumMap media;
        uint32_t planMedium;
        const char* crc; // nullptr: the one of the selection file
        int popupType;
        int code;
    };
    // A missing medium gives popup type 2, with code 21 for medium 4, the network one, and 22 for
    // another. A description that is not found or has changed gives type 10. In the last case the
    // first path holds no description and the second does, so the search has to go on past the
    // first.
    const Case cases[] = {
        {"network medium not mounted", {}, 4, nullptr, 2, 21},
        {"other medium missing", {{4, {RELEASE}}}, 3, nullptr, 2, 22},
        {"no path holds a description", {{3, {"/media/usb0"}}}, 3, nullptr, 10, 11},
        {"description changed", {{3, {RELEASE}}}, 3, "1234", 10, 4},
        {"no checksum in the selection file: merged", {{3, {"/media/usb0", RELEASE}}}, 3, "", 0, 0},
    };
    // One manager serves all cases, and each puts its own medium into the plan. A checksum set by
    // a case stays in the plan, so the cases that keep the selection file's own must come before
    // those that set one.
    writePendingUpdate();
    DownloadManager& manager = startUp();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pMedia->set({c.media});
        DownloadPlan plan = manager.getCurrentDownloadPlan();
        plan.setMedium(c.planMedium);
        if (c.crc)
        {
            plan.setCrc(c.crc);
        }
        manager.setCurrentDownloadPlan(plan);
        // Emptied beforehand, so that tasks found afterwards can only come from this restore and
        // their absence shows that a failed one changed nothing.
        module(manager, "hmi")->setTasks({});
        try
        {
            manager.restoreDetailedUpdateInformation(false);
            // Reached only when nothing was thrown, which is right just for the case whose code is
            // 0.
            EXPECT_EQ(0, c.code);
            EXPECT_FALSE(module(manager, "hmi")->getTasks().empty());
        }
        catch (const ZuruPopupError& e)
        {
            EXPECT_EQ(c.popupType, e.m_PopupType);
            EXPECT_EQ(c.code, e.m_Code);
            EXPECT_TRUE(module(manager, "hmi")->getTasks().empty());
        }
    }
}

// A resumed update reads the description through the same reader as a fresh one: one that is
// no regular file reached without a link fails the restore at once, and nothing waits on it.
TEST_F(DownloadManagerRestoreTest, AHostileDescriptionFailsTheRestoreWithoutWaiting)
{
    using orv::test::HostileEntry;
    writePendingUpdate();
    DownloadManager& manager = startUp();
    m_pMedia->set({{{3, {RELEASE}}}});
    const std::string description = m_Medium.getMetaInfoPath();
    std::filesystem::create_directories("/orv/tmp/folder");
    // The real description is moved aside and handed to make() as a possible target, so an entry
    // that leads to it has valid content behind it. It must be refused for what it is, not for
    // what can be read from it.
    std::filesystem::rename(description, "/orv/tmp/metainfo2.txt");
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        // A kind that could not be set up is passed over and does not fail the test.
        if (!HostileEntry::make(kind, description, "/orv/tmp/metainfo2.txt", "/orv/tmp/folder"))
        {
            continue;
        }
        module(manager, "hmi")->setTasks({});
        // Any standard exception will do, as what counts is that the call ends and changes
        // nothing. The exact reason is checked through the release list error below.
        EXPECT_THROW(manager.restoreDetailedUpdateInformation(false), std::exception);
        EXPECT_TRUE(module(manager, "hmi")->getTasks().empty());
        std::string status;
        EXPECT_EQ(4, manager.getReleaseListError(status));
        // Position 0 means that the status begins with this text; the reason after the colon
        // differs from kind to kind and is left open.
        EXPECT_EQ(0u, status.find("Not a valid metainfo2.txt file - cannot read " + description + ": "))
            << status;
    }
}

TEST_F(DownloadManagerRestoreTest, MergeFailsAModuleTheMediumNoLongerDescribesInTheJournal)
{
    writePendingUpdate();
    DownloadManager& manager = startUp();
    DownloadPlan plan = manager.getCurrentDownloadPlan();
    // Put into the current plan only; the medium has no module of this name, so the merge finds no
    // counterpart for it.
    module::ModuleUpdate gone(module::ModuleIdentifier("gone", device::DeviceIdentifier("cpuplus", 0), 3));
    gone.setUpdateStatus(module::UPDATE_STATUS_SELECTED);
    plan.findDevicePlan(device::DeviceIdentifier("cpuplus", 0))->second.addModule(gone);
    manager.setCurrentDownloadPlan(plan);

    manager.restoreDetailedUpdateInformation(false);

    // The module stays selected (s1) and only its result becomes 3, while hmi and nav remain
    // pending. The restore itself does not throw: one missing module does not stop the others.
    EXPECT_EQ("cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\ncpuplus:gone s1 r3\n",
              describe(manager.getCurrentDownloadPlan()));
    // The failure must reach the journal too, as a later start-up takes the results from there and
    // would otherwise find the module pending again.
    EXPECT_EQ(3, DownloadJournal().getDownloadResult("cpuplus", "gone%3"));
    EXPECT_FALSE(module(manager, "nav")->getTasks().empty());
}

// The description read again yields a new plan with modules of its own. When its details go into
// the current plan, a required module must be replaced by the current plan's module of that name,
// or else the dependent module would follow a copy whose selection and result never change.
TEST_F(DownloadManagerRestoreTest, MergeTakesRequiredModulesFromTheRestoredPlan)
{
    enum Dependency
    {
        // Inside this test the name hides the fixture's journal name NAV.
        NAV, // the current plan's own nav module
        UNCHANGED,
        NOT_PRESENT
    };
    struct Case
    {
        const char* name;
        std::function<void(DownloadManager&)> change; // of nav in the current plan
        Dependency dependency;
        int hmiResult;
        const char* log;
    };
    const Case cases[] = {
        {"required module selected", [](DownloadManager&) {}, NAV, 1, nullptr},
        {"deselected by the user", [&](DownloadManager& m) { module(m, "nav")->setSelected(false); },
         UNCHANGED, 1, "Module hmi Dependency nav not selected -> Install (User Override)"},
        {"not in the current plan",
         [](DownloadManager& m)
         {
             DownloadPlan plan = m.getCurrentDownloadPlan();
             plan.findDevicePlan(device::DeviceIdentifier("cpuplus", 0))
                 ->second.removeModule(
                     module::ModuleIdentifier("nav", device::DeviceIdentifier("cpuplus", 0), 0));
             m.setCurrentDownloadPlan(plan);
         },
         NOT_PRESENT, 1, "Module hmi Dependency nav not in Current DownloadPlan -> NotPresent"},
        {"required module failed: the dependent fails as well",
         [&](DownloadManager& m) { module(m, "nav")->setUpdateResult(3); }, NAV, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePendingUpdate();
        // writePendingUpdate used the plain plan source. The wrapped one comes in only with the
        // manager that restores, so the requirement reaches the plan through the merge and not
        // through the selection file.
        DownloadManagerServices requiring = services();
        requiring.m_pPlanSource =
            std::make_shared<RequiringPlanSource>(requiring.m_pPlanSource, "hmi", "nav");
        DownloadManager& manager = makeManager(requiring);
        c.change(manager);
        // Taken after the case's change and before the merge, so it is the value the UNCHANGED
        // case must still find.
        const module::ModuleUpdate::Ptr before = module(manager, "hmi")->getDependency();
        LogCapture log;

        manager.restoreDetailedUpdateInformation(false);

        const module::ModuleUpdate::Ptr after = module(manager, "hmi")->getDependency();
        if (c.dependency == NAV)
        {
            // Compares addresses, not contents: an equal module of the freshly read plan would not
            // do.
            EXPECT_EQ(module(manager, "nav").get(), after.get());
        }
        else
        {
            EXPECT_EQ(c.dependency == UNCHANGED ? before.get() : module::ModuleUpdate::NotPresent.get(),
                      after.get());
        }
        EXPECT_EQ(c.hmiResult, module(manager, "hmi")->getUpdateResult());
        // The journal holds 255 as long as the module has no final result. When nav has failed
        // with 3, hmi must be failed with 3 in the journal as well as in the plan.
        EXPECT_EQ(c.hmiResult == 3 ? 3 : 255, DownloadJournal().getDownloadResult("cpuplus", HMI));
        if (c.log)
        {
            EXPECT_TRUE(log->contains(c.log));
        }
        restartManager();
    }
}

TEST_F(DownloadManagerRestoreTest, DownloadThreadPaths)
{
    struct Case
    {
        const char* name;
        bool customer;
        bool pending; // a first pass has run; else a fresh plan
        bool nothingSelected;
        std::vector<std::string> expectedStart; // the record's first entries
        bool restart;
        int persistedAfter;
    };
    // A customer update runs in the pass in which it was chosen and ends with state 0, without a
    // restart. A service update takes two passes: the first marks it as pending, waits 3000 ms and
    // asks for a restart, the second restores it and runs. With nothing selected the first pass
    // marks nothing but still restarts.
    const Case cases[] = {
        {"fresh customer update runs at once",
         true,
         false,
         false,
         {"power customOn", "downloadState 1", "run 1 1"},
         false,
         0},
        {"fresh service update only marks it pending",
         false,
         false,
         false,
         {"power defaultOn", "downloadState 1", "sleep 3000"},
         true,
         1},
        {"fresh service update without modules still restarts",
         false,
         false,
         true,
         {"power defaultOn", "sleep 3000"},
         true,
         0},
        {"pending service update is restored and runs",
         false,
         true,
         false,
         {"power defaultOn", "run 0 1", "remount rw in state 3"},
         true,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The flags are shared by the whole process, so a restart asked for by an earlier case
        // would still be set here.
        ThreadControl::clearFlags(0xff);
        DownloadManager* pManager = nullptr;
        if (c.pending)
        {
            writePendingUpdate(c.customer);
            pManager = &startUp();
        }
        else
        {
            m_UnitState.m_DownloadState = 0;
            m_Medium.write();
            pManager = &startUp();
            pManager->setUserZuru(c.customer);
            pManager->getAvailableReleases(3, RELEASE, true);
            const DownloadPlan plan = pManager->createDownloadPlan("TestRelease");
            if (c.nothingSelected)
            {
                // The plan is const, so a copy is deselected instead. The test counts on the copy
                // sharing its modules with the manager's plan, which is how the thread comes to
                // find nothing selected.
                DownloadPlan copy = plan;
                copy.setSelected(false);
            }
        }
        // Drops the entries of the start-up, so that the record begins with what the thread does.
        m_Record.clear();
        runThread(*pManager);
        const std::vector<std::string> record = m_Record.get();
        // Has to stop the test here, since the range built below would otherwise run past the end
        // of the record.
        ASSERT_GE(record.size(), c.expectedStart.size());
        EXPECT_EQ(c.expectedStart,
                  std::vector<std::string>(record.begin(), record.begin() + c.expectedStart.size()));
        EXPECT_EQ(c.restart, (ThreadControl::getFlags() & ThreadControl::FLAG_RESTART) != 0);
        EXPECT_EQ(c.persistedAfter, m_UnitState.m_DownloadState.load());
        // The file must be there exactly when something was selected. For the customer case both
        // sides are true whatever the file does, so it is not judged there.
        EXPECT_EQ(!c.nothingSelected, exists(api::getSelectionFilePath()) || c.customer);
        if (c.customer)
        {
            EXPECT_EQ("power customOff", record.back());
        }
        restartManager();
        // Takes away what the case left on disk, so that the next one starts without its files.
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var"});
    }
}

TEST_F(DownloadManagerRestoreTest, AutomaticRetriesOfTheRestoreAreBounded)
{
    struct Case
    {
        const char* name;
        std::vector<media::IMediaSource::MediumMap> media;
        int waits;  // 20 s waits for the network medium
        int popups; // questions to the user, none answered
    };
    const media::IMediaSource::MediumMap none;
    const media::IMediaSource::MediumMap noContainer = {{4, {"/media/usb0"}}};
    // A missing network medium is waited for, a medium without a description is put to the user.
    // The first alone ends after 3 waits. When the two alternate, each gets 5 turns, ten in all,
    // so a change of code may start a new count but cannot keep the retries going for ever.
    const Case cases[] = {
        {"network medium never comes", {none}, 3, 0},
        {"alternating codes", {none, noContainer}, 5, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePendingUpdate();
        // The plan's medium is the network one.
        DownloadPlan plan = DownloadPlan::readFromFile(api::getSelectionFilePath());
        // Changed in the file and not in a manager, so the start-up already reads the plan with
        // medium 4.
        plan.setMedium(4);
        plan.writeToFile(api::getSelectionFilePath(),
                         orv::velmora::common::HardwareVersionInfo(m_Facts.getHandle()));
        std::vector<media::IMediaSource::MediumMap> script;
        // Twenty answers are more than the tries expected, so the alternation does not run out.
        // With two maps, i % 2 gives none, noContainer, none and so on; after the last entry the
        // source would only repeat noContainer.
        for (int i = 0; i < 20; ++i)
        {
            script.push_back(c.media[i % c.media.size()]);
        }
        m_pMedia->set(script);
        DownloadManager& manager = startUp();
        m_Record.clear();
        // The tracker also keeps popups of earlier cases, so only the difference counts.
        const std::size_t popupsBefore = m_Tracker.getPopups().size();
        LogCapture log;

        runThread(manager);

        int waits = 0;
        for (const std::string& call : m_Record.get())
        {
            // The comparison adds 1 for each 20 s wait and 0 for other entries; the sleeps are
            // only recorded, which is how the test counts them.
            waits += call == "sleep 20000";
        }
        EXPECT_EQ(c.waits, waits);
        EXPECT_EQ(static_cast<std::size_t>(c.popups), m_Tracker.getPopups().size() - popupsBefore);
        EXPECT_TRUE(log->contains("Restoring download plan not possible. Abort pending updates!"));
        // Giving up fails every pending module with 3 but leaves it selected, and a restart is
        // still asked for.
        EXPECT_EQ("cpuplus:hmi s1 r3\ncpuplus:nav s1 r3\n", describe(manager.getCurrentDownloadPlan()));
        EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
        restartManager();
        ThreadControl::clearFlags(0xff);
    }
}

// Both ways to fail here lead to a popup of type 10, and the queued answer decides. A retry reads
// the media again and runs; either skip gives up. A service update given up keeps its selection
// file and state and restarts, a customer update given up is closed at once.
TEST_F(DownloadManagerRestoreTest, UserAnswersDecideAFailedRestore)
{
    struct Case
    {
        const char* name;
        bool customer;
        bool manipulated; // the selection file's checksum differs from the medium's
        int answer;
        bool ran;
        int persistedAfter;
    };
    const Case cases[] = {
        {"retry after the container came", false, false, device::DownloadRetryCode::retry, true, 1},
        {"skip a changed description", false, true, device::DownloadRetryCode::skip_all, false, 1},
        {"customer update given up is closed", true, true, device::DownloadRetryCode::skip_module, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ThreadControl::clearFlags(0xff);
        writePendingUpdate(c.customer);
        if (c.manipulated)
        {
            DownloadPlan plan = DownloadPlan::readFromFile(api::getSelectionFilePath());
            // Does not match the checksum of the medium's description, so the restore takes the
            // description for a changed one.
            plan.setCrc("1234");
            plan.writeToFile(api::getSelectionFilePath(),
                             orv::velmora::common::HardwareVersionInfo(m_Facts.getHandle()));
            m_Tracker.queueAnswer(10, c.answer);
        }
        else
        {
            // The first lookup finds a path without a description and the next one the release, so
            // the attempt after the answer succeeds.
            m_pMedia->set({{{3, {"/media/usb0"}}}, {{3, {RELEASE}}}});
            m_Tracker.queueAnswer(10, c.answer);
        }
        DownloadManager& manager = startUp();
        m_Record.clear();

        runThread(manager);

        const std::vector<std::string> record = m_Record.get();
        // The flag prints as 0 or 1, so a service update is searched for as "run 0 1".
        EXPECT_EQ(c.ran, std::find(record.begin(), record.end(),
                                   "run " + std::to_string(c.customer) + " 1") != record.end());
        if (!c.ran)
        {
            // Given up: the pending modules are recorded as failed, none is updated.
            EXPECT_EQ("cpuplus:hmi s1 r3\ncpuplus:nav s1 r3\n", describe(manager.getCurrentDownloadPlan()));
        }
        EXPECT_EQ(c.persistedAfter, m_UnitState.m_DownloadState.load());
        EXPECT_EQ(!c.customer, exists(api::getSelectionFilePath()));
        EXPECT_EQ(!c.customer, (ThreadControl::getFlags() & ThreadControl::FLAG_RESTART) != 0);
        if (c.customer)
        {
            EXPECT_EQ("power customOff", record.back());
        }
        restartManager();
        // The script has moved on or been replaced, so the next case gets the plain medium back.
        m_pMedia->set({{{3, {RELEASE}}}});
    }
}

// The exception comes up inside the download thread. It must end there and be logged, the pending
// modules be failed, the slot be released and one restart be asked for.
TEST_F(DownloadManagerRestoreTest, FailureInTheTailReleasesTheSlotAbortsAndRestartsOnce)
{
    writePendingUpdate();
    DownloadManagerServices broken = services();
    broken.m_pUpdateRuns = std::make_shared<ThrowingRunFactory>();
    DownloadManager& manager = makeManager(broken);
    LogCapture log;

    runThread(manager);

    EXPECT_TRUE(log->contains("update failed: no launcher"));
    EXPECT_EQ(DownloadManager::STATE_FAILED, manager.getState());
    // Exactly one: the failure path and the normal end of the thread must not both ask.
    EXPECT_EQ(1u, m_Tracker.getCalls("requestRestart").size());
    EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_DOWNLOAD));
    EXPECT_EQ("cpuplus:hmi s1 r3\ncpuplus:nav s1 r3\n", describe(manager.getCurrentDownloadPlan()));
}

TEST_F(DownloadManagerRestoreTest, UnregisteredDeviceIsGivenUpOnlyWhenNothingElseIsPending)
{
    struct Case
    {
        const char* name;
        bool othersFinished;
        int extJournal; // the journal's result for the missing device's module before the start, 0: none
        const char* progress;
        int state;
        int extJournalAfter;
        const char* extModule;
        std::vector<bool> finishes; // what the download observers are told
    };
    // A missing device is left out of the total while others are pending: "0 0 2". With hmi and
    // nav done it is given up and counted: "2 1 3", two done, one failed, three in all. A result
    // already in the journal counts even without the device: "1 0 3" with the others still open.
    const Case cases[] = {
        {"others pending: the device is waited for",
         false,
         0,
         "startDownload 0 0 2 false",
         DownloadManager::STATE_STARTED,
         255,
         "ext:fw s1 r1",
         {}},
        {"nothing else pending: given up, counted and told as failed",
         true,
         0,
         "startDownload 2 1 3 false",
         DownloadManager::STATE_FINISHED,
         3,
         "ext:fw s1 r3",
         {false}},
        {"finished before its device went: the result stands",
         true,
         2,
         "startDownload 3 0 3 false",
         DownloadManager::STATE_FINISHED,
         2,
         "ext:fw s2 r2",
         {true}},
        {"finished, others pending: the result stands",
         false,
         2,
         "startDownload 1 0 3 false",
         DownloadManager::STATE_STARTED,
         2,
         "ext:fw s2 r2",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writePendingUpdate();
        // The order matters: writePendingUpdate writes the selection file anew, so the extra
        // device can only be added after it, and the start-up must follow both.
        addUnregisteredDevicePlan();
        if (c.othersFinished)
        {
            DownloadJournalWriter().writeStartFinish({{"cpuplus", HMI}, {"cpuplus", NAV}}, 2);
        }
        if (c.extJournal != 0)
        {
            DownloadJournalWriter().writeStartFinish({{"ext", "fw%3"}}, c.extJournal);
        }
        // Made after the preparation and anew for each case, so it holds only what this start-up
        // tells the observers.
        DownloadObserverRecorder observed;
        LogCapture log;

        // Needs the fake clock, as "ext" never registers and the start-up would wait its full time
        // for it.
        DownloadManager& manager = startUpOnFakeClock();

        EXPECT_TRUE(log->contains("Could not find device ext!"));
        EXPECT_EQ(c.extJournalAfter, DownloadJournal().getDownloadResult("ext", "fw%3"));
        EXPECT_EQ(c.progress, m_Tracker.getCalls("startDownload").back());
        EXPECT_EQ(c.state, manager.getState());
        // Only the missing device's line is looked for; the other modules depend on the case and
        // are covered by the progress numbers.
        EXPECT_NE(std::string::npos, describe(manager.getCurrentDownloadPlan()).find(c.extModule))
            << describe(manager.getCurrentDownloadPlan());
        EXPECT_EQ(c.finishes, observed.finishes());
        restartManager();
    }
}

TEST_F(DownloadManagerRestoreTest, StartUpGivesADeviceThatNeverRegistersItsWholeWait)
{
    writePendingUpdate();
    addUnregisteredDevicePlan();
    LogCapture log;
    // The start-up waits 20 s for its devices to register: a poll at each second of the wait, each
    // followed by a second. The value is the unit's own, written here so that a change of it fails;
    // steps of a tenth of a second tell a wait or its polls a tenth off.
    constexpr uint64_t LATE_DEVICE_WAIT_SECONDS = 20;
    // The extra second is the one after the last poll: polls at the seconds 0 to 20 are 21, each
    // followed by a second, which makes 21000 ms.
    const auto waitMs = static_cast<uint64_t>(
        std::chrono::milliseconds(std::chrono::seconds(LATE_DEVICE_WAIT_SECONDS + 1)).count());

    startUpOnFakeClock({},
                       [&](orv::common::time::FakeClock& clock)
                       {
                           // An empty string means that the message came when it should; otherwise
                           // the text says what was off. The 100 is the step in milliseconds.
                           EXPECT_EQ("",
                                     orv::test::timeOutAt(
                                         clock, START_UP_THREAD, clock.nowMillis(), waitMs,
                                         [&] { return log->contains("Could not find device ext!"); }, 100))
                               << "the start-up's wait for the devices to register";
                       });

    EXPECT_TRUE(log->contains("Could not find device ext!"));
}

TEST_F(DownloadManagerRestoreTest, StartUpWaitsForALateDeviceByItsIndex)
{
    // "most" is there from the start; "most#3", a second device of that name, registers during
    // the wait and must not be taken for the first.
    writePendingUpdate();
    addDevicePlan("most");
    addDevicePlan("most#3");
    addDevice("most");
    const char* const waiting = "Waiting for lame clients to register";
    LogCapture log;

    DownloadManager& manager = startUpOnFakeClock(
        [&]
        {
            // The second device comes only once the start-up has said that it waits, or there
            // would be no late device to test. The lookup keeps it from being added again on each
            // later second.
            if (log->contains(waiting) &&
                !m_Registry.getDownloadDevices().getDevice(device::DeviceIdentifier("most#3")))
            {
                addDevice("most#3");
            }
        });

    const std::vector<std::string> messages = log->getMessages();
    // Written once for the whole wait and not at each poll.
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), waiting));
    EXPECT_FALSE(log->contains("Could not find device most#3!"));
    // All four modules count and are pending, so both devices were found and neither "fw" was
    // taken for the other.
    EXPECT_EQ("startDownload 0 0 4 false", m_Tracker.getCalls("startDownload").back());
    EXPECT_EQ("cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\nmost:fw s1 r1\nmost#3:fw s1 r1\n",
              describe(manager.getCurrentDownloadPlan()));
}

TEST_F(DownloadManagerRestoreTest, SequenceUpdateGoesReleaseByReleaseOverRestarts)
{
    const std::string top = "/media/usb0/top";
    writeRelease(top + "/1", "S1");
    writeRelease(top + "/2", "S2");
    // UseSubDirs makes this a description of the folders below it and not of modules, so the
    // releases 1 and 2 form a sequence.
    metainfo::test::TestFiles::write(top + "/metainfo2.txt",
                                     "[common]\nVariant = " + m_Facts.getHandle().getVariantId() +
                                         "\nRegion = Europe\nUseSubDirs = true\n");
    m_pMedia->set({{{3, {top}}}});
    DownloadManager* pManager = &startUp();
    pManager->getAvailableReleases(3, top, true);
    // The last release is asked for, but the plan starts with the first: S1 has to be installed
    // before S2.
    pManager->createDownloadPlan("S2");

    // First pass: the first release is saved and the update marked pending.
    runThread(*pManager);
    EXPECT_EQ(1, m_UnitState.m_DownloadState.load());
    DownloadPlan saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
    EXPECT_EQ("cpuplus:modS1 s1 r1\n", describe(saved));
    // The saved file holds the modules of S1 only, yet the whole sequence, from which the run
    // after a restart knows what comes next.
    EXPECT_EQ(2u, saved.getReleaseSequence().size());

    // The first release finished before a restart: it is closed, the selection file stays.
    restartManager();
    ThreadControl::clearFlags(0xff);
    // Stands in for the run of S1: its only module is recorded as finished with result 2.
    DownloadJournalWriter().writeStartFinish({{"cpuplus", "modS1%3"}}, 2);
    LogCapture log;
    pManager = &startUp();
    EXPECT_TRUE(log->contains("Sequence update pending."));
    EXPECT_EQ(DownloadManager::STATE_STARTED, pManager->getState());
    // With the journal gone the result of S1 must live on in the selection file, which is why the
    // file now says s2 r2 for it.
    EXPECT_FALSE(exists(api::getJournalPath()));
    saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
    EXPECT_EQ("cpuplus:modS1 s2 r2\n", describe(saved));

    // The next run moves on to the second release and runs it.
    m_Record.clear();
    runThread(*pManager);
    EXPECT_TRUE(log->contains("Proceed with next release of sequence update!"));
    const std::vector<std::string> record = m_Record.get();
    // S2 is run in this same pass, without another restart between moving on to it and its run.
    EXPECT_NE(record.end(), std::find(record.begin(), record.end(), "run 0 1"));
    saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
    EXPECT_EQ("cpuplus:modS2 s1 r1\n", describe(saved));
    EXPECT_EQ("S2", saved.getReleaseName());
    EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
}

TEST_F(DownloadManagerRestoreTest, FreshSequenceWithoutItsFirstReleaseEndsAtOnce)
{
    const std::string top = "/media/usb0/top";
    writeRelease(top + "/1", "S1");
    writeRelease(top + "/2", "S2");
    metainfo::test::TestFiles::write(top + "/metainfo2.txt",
                                     "[common]\nVariant = " + m_Facts.getHandle().getVariantId() +
                                         "\nRegion = Europe\nUseSubDirs = true\n");
    DownloadManager& manager = startUp();
    manager.getAvailableReleases(3, top, true);
    manager.createDownloadPlan("S2");
    // Removed after the plan was made, so the manager still counts on the first release when the
    // thread looks for it.
    metainfo::test::TestFiles::run("rm", {"-rf", top + "/1"});

    runThread(manager);

    EXPECT_EQ(std::vector<std::string>(
                  {"Next sequence release is not available! Download will be terminated!|||6|0|0|0 -> 0"}),
              m_Tracker.getPopupLines());
    EXPECT_EQ(DownloadManager::STATE_FAILED, manager.getState());
    // The update was never marked as pending and has no selection file, so the restart that
    // follows finds nothing to continue.
    EXPECT_EQ(0, m_UnitState.m_DownloadState.load());
    EXPECT_FALSE(exists(api::getSelectionFilePath()));
    EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
}

TEST_F(DownloadManagerRestoreTest, FreshSequenceRunsTheFirstReleaseWithAnOpenModule)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> installed; // releases whose module the unit has already
        const char* runs;                   // the release saved for the run, none: nothing to do
    };
    const Case cases[] = {
        {"first two installed: the third runs", {"S1", "S2"}, "S3"},
        {"first installed: the second runs", {"S1"}, "S2"},
        {"all installed: nothing to do", {"S1", "S2", "S3"}, nullptr},
    };
    const std::string top = "/media/usb0/top";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ThreadControl::clearFlags(0xff);
        m_UnitState.m_DownloadState = 0;
        for (const char* release : {"S1", "S2", "S3"})
        {
            // The folder is the digit of the name: "S2" goes to top + "/2".
            writeRelease(top + "/" + std::string(1, release[1]), release);
            const bool installed =
                std::find(c.installed.begin(), c.installed.end(), release) != c.installed.end();
            // The releases carry version 1 of their modules. Installed version 1 therefore leaves
            // nothing to do, while 0 keeps the module open.
            m_pCpu->setInstalledVersion(std::string("mod") + release, 3, installed ? 1 : 0);
        }
        metainfo::test::TestFiles::write(top + "/metainfo2.txt",
                                         "[common]\nVariant = " + m_Facts.getHandle().getVariantId() +
                                             "\nRegion = Europe\nUseSubDirs = true\n");
        DownloadManager& manager = startUp();
        manager.getAvailableReleases(3, top, true);
        // The sequence has all three releases whatever is installed; passing over the finished
        // ones is left to the download thread.
        ASSERT_EQ(3u, manager.createDownloadPlan("S3").getReleaseSequence().size());
        LogCapture log;

        runThread(manager);

        EXPECT_EQ(c.runs == nullptr, log->contains("No updates to do! Stopping software download!"));
        EXPECT_EQ(c.runs ? 1 : 0, m_UnitState.m_DownloadState.load());
        if (c.runs)
        {
            const DownloadPlan saved = DownloadPlan::readFromFile(api::getSelectionFilePath());
            EXPECT_EQ(c.runs, saved.getReleaseName());
            // The modules of the other releases are there as installed, not selectable.
            std::string expected;
            for (const std::string release : {"S1", "S2", "S3"})
            {
                // For the run of "S2" this expects modS1 s4, modS2 s1 and modS3 s4: only the
                // module of the release about to run is selected. The comparison is by text, as
                // one side is a std::string.
                expected += "cpuplus:mod" + release + (release == c.runs ? " s1" : " s4") + " r1\n";
            }
            EXPECT_EQ(expected, describe(saved));
        }
        restartManager();
        // The media folder goes as well, so the next case finds only what it writes itself.
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var", top});
    }
}

// An observer that throws while the restart is prepared must neither stop the restart nor fail the
// update. It runs once with a standard exception and once with an int, as the two need different
// handlers.
TEST_F(DownloadManagerRestoreTest, FailedRestartPreparationLeavesTheUpdatePendingAndStillRestarts)
{
    for (const bool standard : {true, false})
    {
        SCOPED_TRACE(standard);
        ThreadControl::clearFlags(0xff);
        m_UnitState.m_DownloadState = 0;
        m_Medium.write();
        DownloadManager& manager = startUp();
        manager.getAvailableReleases(3, RELEASE, true);
        manager.createDownloadPlan("TestRelease");
        // Made after the manager and inside the loop, so each pass has exactly one failing
        // observer and it is gone before the next begins.
        FailingRebootObserver failing(standard);

        runThread(manager);

        EXPECT_TRUE(ThreadControl::getFlags() & ThreadControl::FLAG_RESTART);
        EXPECT_NE(DownloadManager::STATE_FAILED, manager.getState());
        EXPECT_EQ(1, m_UnitState.m_DownloadState.load());
        // Nothing was tried: the run after the restart takes every module.
        EXPECT_EQ("cpuplus:hmi s1 r1\ncpuplus:nav s1 r1\n",
                  describe(DownloadPlan::readFromFile(api::getSelectionFilePath())));
        // No result was written for hmi, so the start-up after the restart classifies it as
        // pending.
        EXPECT_EQ(255, DownloadJournal().getDownloadResult("cpuplus", HMI));
        restartManager();
        metainfo::test::TestFiles::run("rm", {"-rf", "/orv/var"});
    }
}

} // namespace
