/*
 * Checks how pending modules of a download plan are sorted into step queues, ordered, handed out
 * in batches and marked as failed. A test fills a device list and a plan, lets
 * createUpdateSchedule build the queues, then reads them with getSchedule or drains them with
 * getDeviceSchedule and takeSchedule. Modules and devices are held by shared pointers, so a change
 * made through a test's pointer also shows in the plan, the device list and the queued entries.
 * Batches that are really run are bracketed by beginDeviceUpdate and endDeviceUpdate, which
 * affects what may be handed out meanwhile. Failures are checked in the module results, the queues
 * and the journal.
 */
#include "control/DefaultUpdateScheduler.h"
#include "control/ParallelUpdateScheduler.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/tests/ScheduleTestSupport.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace orv::velmora::system::swdownload::schedule
{
namespace
{

using device::DownloadType;
using module::ModuleUpdate;
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using test::TestDevice;

// Holds one device list and one plan per test. Both are filled before a scheduler is built from
// them; gtest makes a new fixture object for each test, so they start empty.
class UpdateSchedulerTest : public ::testing::Test
{
protected:
    // The journal outlives a single test, unlike the members. Without the reset, lines from an
    // earlier test would break the exact line counts and could make a device failure skip a
    // module.
    void SetUp() override { test::resetJournal(); }

    // The list gets a second pointer to the same object, so download types set on the returned
    // device reach the scheduler, provided they are set before createUpdateSchedule.
    SmartPtr<TestDevice> addDevice(const std::string& name, bool external = false)
    {
        SmartPtr<TestDevice> device(new TestDevice(name, external));
        m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
        return device;
    }

    // The defaults give a module with type 2 and a path as destination. On the main unit a path
    // leads to update type 2 and a number such as "4096" to update type 1, so tests pass a number
    // when they need a flash module.
    ModuleUpdate::Ptr addModule(const std::string& device, const std::string& name, uint32_t type = 2,
                                const std::string& destination = "/orv/apps/x")
    {
        ModuleUpdate::Ptr update = test::makeModule(device, name, type, destination);
        test::addToPlan(m_Plan, {update});
        return update;
    }

    // Renders a batch as "device: m1 m2". A batch without a device becomes "-", which is how the
    // tests recognise that nothing can be handed out right now.
    static std::string names(const DeviceSchedule& schedule)
    {
        std::string text = schedule.first ? schedule.first->getDeviceIdentifier().toString() + ":" : "-";
        for (const ModuleUpdate::Ptr& update : schedule.second)
        {
            text += " " + update->getModuleName();
        }
        return text;
    }

    // Joins the module names in queue order, so that one string comparison checks both content and
    // order. An empty queue gives an empty string.
    static std::string order(const ScheduleQueue::Entries& entries)
    {
        std::string text;
        for (const ScheduleEntry& entry : entries)
        {
            text += (text.empty() ? "" : " ") + entry.module->getModuleName();
        }
        return text;
    }

    device::DownloadDeviceList m_Devices;
    DownloadPlan m_Plan;
};

TEST_F(UpdateSchedulerTest, StepUpdateTypeAndCriticalFollowTheTables)
{
    // One row is one module on one device: the inputs up to customer, then the expected step,
    // update type and critical flag.
    struct Case
    {
        const char* device;
        bool external;
        int downloadType;
        // Set on the module, not the device. In the rows below it moves an application to
        // STEP_APPLICATION_EXCLUSIVE but leaves a bootloader in STEP_BOOTLOADER.
        bool exclusive;
        const char* destination;
        // Customer update mode of the plan. The first and third rows differ only here: the same
        // flash module is critical without it and not critical with it.
        bool customer;
        int32_t step;
        int32_t updateType;
        bool critical;
    };
    // Update types follow device and destination: cpuplus with "4096" gives 1, with "/orv/x" 2, an
    // external main 8, and dsp 16 whatever its download type. The raw download types 13 and -1 are
    // expected to fall back to STEP_APPLICATIONS.
    const Case cases[] = {
        {"cpuplus", false, DownloadType::system_flash, false, "4096", false, STEP_APPLICATIONS, 1, true},
        {"cpuplus", false, DownloadType::system_flash, false, "/orv/x", false, STEP_APPLICATIONS, 2, true},
        {"cpuplus", false, DownloadType::system_flash, false, "4096", true, STEP_APPLICATIONS, 1, false},
        {"main", false, DownloadType::bootloader, false, "", false, STEP_BOOTLOADER, 2, true},
        {"mainstd", false, DownloadType::clean_system_flash, false, "1", false, STEP_SYSTEM, 1, true},
        {"Main", false, DownloadType::system_app, false, "1", false, STEP_APPLICATIONS, 16, true},
        {"main", true, DownloadType::data, false, "1", false, STEP_APPLICATIONS, 8, false},
        {"dsp", false, DownloadType::application, true, "/x", false, STEP_APPLICATION_EXCLUSIVE, 16, false},
        {"dsp", false, DownloadType::bootloader, true, "/x", false, STEP_BOOTLOADER, 16, true},
        {"dsp", false, DownloadType::application_exclusiv, false, "/x", false, STEP_APPLICATION_EXCLUSIVE, 16,
         false},
        {"dsp", false, 13, false, "/x", false, STEP_APPLICATIONS, 16, false},
        {"dsp", false, -1, false, "/x", false, STEP_APPLICATIONS, 16, false},
        {"dsp", false, DownloadType::pre_script, false, "/x", false, STEP_PRE_SCRIPTS, 16, false},
        {"dsp", false, DownloadType::post_script, false, "/x", false, STEP_POST_SCRIPT, 16, false},
        {"dsp", false, DownloadType::emergency, false, "/x", false, STEP_EMERGENCY_IMAGES, 16, false},
        {"dsp", false, DownloadType::clean_emergency_flash, false, "/x", false, STEP_EMERGENCY_IMAGES, 16,
         false},
        {"dsp", false, DownloadType::delete_behind, false, "/x", false, STEP_APPLICATIONS, 16, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.device) + " type " + std::to_string(c.downloadType));
        // Devices, plan and scheduler are local to the row rather than taken from the fixture, so
        // no module of an earlier row can add to the counts.
        device::DownloadDeviceList devices;
        SmartPtr<TestDevice> device(new TestDevice(c.device, c.external));
        device->setDefaultDownloadType(c.downloadType);
        devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
        DownloadPlan plan;
        plan.setCustomerUpdateMode(c.customer);
        ModuleUpdate::Ptr update = test::makeModule(c.device, "m", 2, c.destination);
        update->setExclusive(c.exclusive);
        test::addToPlan(plan, {update});

        DefaultUpdateScheduler scheduler;
        scheduler.createUpdateSchedule(plan, devices);
        // The argument is a bit mask of steps. A total of one over the low seven bits shows that
        // the module sits in a single queue; the lookup by c.step then shows that it is the
        // expected one.
        ASSERT_EQ(1u, scheduler.getNumberOfUpdates(0x7F));
        const ScheduleQueue::Entries entries = scheduler.getSchedule(c.step);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.updateType, entries.front().updateType);
        EXPECT_EQ(c.critical, update->isCritical());
        // Building the schedule also passes the plan's customer mode on to the device as its flag.
        EXPECT_EQ(c.customer, device->getDeviceFlag());
    }
}

TEST_F(UpdateSchedulerTest, OnlyPendingModulesOfRegisteredDevicesAreQueued)
{
    addDevice("cpuplus");
    addDevice("idle");
    addModule("cpuplus", "pending");
    // Result and status are changed before the schedule is built, because that is when modules are
    // filtered. A result set later does not take a module out of its queue.
    addModule("cpuplus", "done")->setUpdateResult(module::UPDATE_RESULT_UPDATED);
    addModule("cpuplus", "failed")->setUpdateResult(module::UPDATE_RESULT_FAILED);
    addModule("cpuplus", "deselected")->setUpdateStatus(module::UPDATE_STATUS_NOT_SELECTED);
    addModule("absent", "x");
    LogCapture capture;
    DefaultUpdateScheduler scheduler;
    scheduler.createUpdateSchedule(m_Plan, m_Devices);

    EXPECT_EQ("pending", order(scheduler.getSchedule(STEP_APPLICATIONS)));
    EXPECT_TRUE(capture->contains("No Updates for device: idle"));
    // A module whose device is not registered is dropped without its device being named in the
    // log, whereas a registered device with nothing to do is reported.
    EXPECT_FALSE(capture->contains("absent"));
    // The mask 0x09 has bits 1 and 8 set, yet the log speaks of steps 1 and 4: it numbers steps by
    // bit position, counted from one. A zero mask selects no step and counts nothing.
    EXPECT_EQ(1u, scheduler.getNumberOfUpdates(0x09));
    EXPECT_TRUE(capture->contains("getNumberOfUpdates:: Step: 1 Count: 0"));
    EXPECT_TRUE(capture->contains("getNumberOfUpdates:: Step: 4 Count: 1"));
    EXPECT_EQ(0u, scheduler.getNumberOfUpdates(0));
}

TEST_F(UpdateSchedulerTest, SortsAreStable)
{
    SmartPtr<TestDevice> main = addDevice("cpuplus");
    addDevice("ext", true);
    addDevice("dsp");
    // Download types are set per module name and must be in place before the schedule is built.
    // They make a and f critical, while c keeps the device's default.
    main->setDownloadType("a", DownloadType::system_flash);
    main->setDownloadType("f", DownloadType::system_app);
    addModule("cpuplus", "a", 2, "4096"); // flash, critical
    addModule("cpuplus", "c");            // file
    addModule("cpuplus", "f");            // file, critical
    addModule("dsp", "b");                // other internal
    addModule("dsp", "d", 5);             // other internal, deletion
    addModule("ext", "e");                // external

    DefaultUpdateScheduler defaultScheduler;
    defaultScheduler.createUpdateSchedule(m_Plan, m_Devices);
    // Flash comes first, then main unit files with the critical f ahead of c, then other internal
    // modules, then external ones. b stays ahead of d because the default order gives deletions no
    // preference.
    EXPECT_EQ("a f c b d e", order(defaultScheduler.getSchedule(STEP_APPLICATIONS)));
    // With an argument of 1 the parallel scheduler is expected to give the same order as the
    // default one.
    ParallelUpdateScheduler single(1);
    single.createUpdateSchedule(m_Plan, m_Devices);
    EXPECT_EQ("a f c b d e", order(single.getSchedule(STEP_APPLICATIONS)));
    ParallelUpdateScheduler parallel(2);
    parallel.createUpdateSchedule(m_Plan, m_Devices);
    // With 2 the deletion d leads, followed by the files f and c, the flash module a, the external
    // e and the other internal b.
    EXPECT_EQ("d f c a e b", order(parallel.getSchedule(STEP_APPLICATIONS)));
}

TEST_F(UpdateSchedulerTest, ParallelOrderPutsStatusEightAndDeletionsFirst)
{
    // Status 8 modules are lifted first; the queue is built from the plan's pending modules,
    // so the status is set after the queue is built and the queue sorted again.
    SmartPtr<TestDevice> main = addDevice("cpuplus");
    SmartPtr<TestDevice> external = addDevice("ext", true);
    SmartPtr<TestDevice> internal = addDevice("dsp");
    main->setDownloadType("A", DownloadType::system_flash);
    addModule("cpuplus", "A", 2, "4096");
    addModule("dsp", "B");
    addModule("cpuplus", "C");
    addModule("dsp", "D", 5);
    ModuleUpdate::Ptr e = addModule("ext", "E");
    // Types 5 and 6 both count as deletions. D2 is marked critical before the queue is built, yet
    // the expected order still keeps it behind D, where the plan has it.
    addModule("dsp", "D2", 6)->setCritical(true);
    ParallelUpdateScheduler parallel(2);
    parallel.createUpdateSchedule(m_Plan, m_Devices);
    e->setUpdateStatus(8);
    parallel.sortScheduleByPriority();
    EXPECT_EQ("E D D2 C A B", order(parallel.getSchedule(STEP_APPLICATIONS)));
}

// A batch starts at the first entry that can be taken and collects later entries with the same
// device and update type, passing over the others, which keep their place.
TEST_F(UpdateSchedulerTest, BatchesHoldOneDeviceAndUpdateType)
{
    // A queue of A m1, B m2, A m3 (update type 1) and A m4 (update type 2).
    SmartPtr<TestDevice> a(new TestDevice("A"));
    SmartPtr<TestDevice> b(new TestDevice("B"));
    ScheduleQueue queue;
    queue.append(ScheduleEntry{a, test::makeModule("A", "m1"), 1});
    queue.append(ScheduleEntry{b, test::makeModule("B", "m2"), 1});
    queue.append(ScheduleEntry{a, test::makeModule("A", "m3"), 1});
    queue.append(ScheduleEntry{a, test::makeModule("A", "m4"), 2});
    const auto ready = [](const ScheduleEntry&) { return true; };
    // This predicate tells whether a device must be left out for now; returning false lets any
    // device be taken.
    const auto idle = [](const device::IDownloadDevice*) { return false; };
    // m3 joins m1 across B's m2, but m4 has update type 2 and has to wait for a batch of its own.
    EXPECT_EQ("A: m1 m3", names(queue.takeBatch(ready, idle)));
    EXPECT_EQ("B: m2", names(queue.takeBatch(ready, idle)));
    EXPECT_EQ("A: m4", names(queue.takeBatch(ready, idle)));
    EXPECT_EQ("-", names(queue.takeBatch(ready, idle)));

    // Two update types on one device: file modules and flash modules of the main unit.
    device::DownloadDeviceList devices;
    SmartPtr<TestDevice> main(new TestDevice("cpuplus"));
    SmartPtr<TestDevice> other(new TestDevice("dsp"));
    devices.addDevice(SmartPtr<device::IDownloadDevice>(main));
    devices.addDevice(SmartPtr<device::IDownloadDevice>(other));
    DownloadPlan plan;
    test::addToPlan(plan,
                    {test::makeModule("cpuplus", "f1", 2, "/x"), test::makeModule("dsp", "d1"),
                     test::makeModule("cpuplus", "f2", 2, "/y"), test::makeModule("cpuplus", "i1", 2, "77")});
    DefaultUpdateScheduler typed;
    typed.createUpdateSchedule(plan, devices);
    // i1 was added last but has a numeric destination, so sorting puts it first as a flash module.
    // The files f1 and f2 then form a second batch for the same device.
    EXPECT_EQ("cpuplus: i1", names(typed.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_EQ("cpuplus: f1 f2", names(typed.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_EQ("dsp: d1", names(typed.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_EQ("-", names(typed.getDeviceSchedule(STEP_APPLICATIONS)));
}

// Covers each way a dependency can stand: pending, deselected, not present, pointing at itself,
// and two modules waiting for each other.
TEST_F(UpdateSchedulerTest, DependenciesHoldModulesBack)
{
    addDevice("A");
    addDevice("B");
    ModuleUpdate::Ptr base = addModule("B", "base");
    ModuleUpdate::Ptr user = addModule("A", "user");
    ModuleUpdate::Ptr overridden = addModule("A", "overridden");
    ModuleUpdate::Ptr orphan = addModule("A", "orphan");
    ModuleUpdate::Ptr self = addModule("A", "self");
    ModuleUpdate::Ptr cycleA = addModule("B", "cycleA");
    ModuleUpdate::Ptr cycleB = addModule("B", "cycleB");
    ModuleUpdate::Ptr deselected = addModule("B", "deselected");
    deselected->setUpdateStatus(module::UPDATE_STATUS_NOT_SELECTED);
    user->setDependency(base);
    overridden->setDependency(deselected);
    orphan->setDependency(ModuleUpdate::NotPresent);
    self->setDependency(self);
    cycleA->setDependency(cycleB);
    cycleB->setDependency(cycleA);

    LogCapture capture;
    DefaultUpdateScheduler scheduler;
    scheduler.createUpdateSchedule(m_Plan, m_Devices);
    // user is passed over because base is still pending. overridden may go, since a deselected
    // dependency will not be installed and so cannot be waited for.
    EXPECT_EQ("A: overridden", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_TRUE(capture->contains("Module user Dependency base not ready -> skip for now"));
    EXPECT_TRUE(
        capture->contains("Module overridden Dependency deselected not selected -> Install (User Override)"));
    EXPECT_TRUE(capture->contains("Tried to schedule module orphan but its dependency is not present!"));

    // While base's batch runs its result does not count, even once it reads success.
    const DeviceSchedule baseBatch = scheduler.getDeviceSchedule(STEP_APPLICATIONS);
    EXPECT_EQ("B: base", names(baseBatch));
    // This batch is marked as running, unlike the one before, so device A stays free. What holds
    // user back below is therefore the running batch of its dependency, not its own device.
    scheduler.beginDeviceUpdate(baseBatch);
    base->setUpdateResult(module::UPDATE_RESULT_UPDATED);
    EXPECT_EQ("-", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    scheduler.endDeviceUpdate(baseBatch);
    // Drops the earlier messages, so the check below can only be met by the next call.
    capture->clear();
    EXPECT_EQ("A: user", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_TRUE(capture->contains("Module user Dependency base UpdateResultSuccess -> Install"));
    EXPECT_EQ("-", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    // These four stay queued for good: the dependency of orphan never appears, and self, cycleA
    // and cycleB can never see theirs succeed.
    EXPECT_EQ("orphan self cycleA cycleB", order(scheduler.getSchedule(STEP_APPLICATIONS)));
    // The shared pointers of a cycle would keep each other alive.
    self->setDependency(ModuleUpdate::None);
    cycleA->setDependency(ModuleUpdate::None);
}

TEST_F(UpdateSchedulerTest, DeviceInFlightKeepsItsNextBatchQueued)
{
    addDevice("A");
    addDevice("B");
    ModuleUpdate::Ptr first = addModule("A", "first");
    addModule("B", "other");
    ModuleUpdate::Ptr second = addModule("A", "second");
    second->setDependency(first);
    DefaultUpdateScheduler scheduler;
    scheduler.createUpdateSchedule(m_Plan, m_Devices);
    const DeviceSchedule batch = scheduler.getDeviceSchedule(STEP_APPLICATIONS);
    EXPECT_EQ("A: first", names(batch));
    scheduler.beginDeviceUpdate(batch);
    first->setUpdateResult(module::UPDATE_RESULT_UPDATED);
    // A is busy, so the search goes on to B instead of stopping. second stays queued although
    // first already reads as updated, and is handed out only after endDeviceUpdate.
    EXPECT_EQ("B: other", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    EXPECT_EQ("-", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
    scheduler.endDeviceUpdate(batch);
    EXPECT_EQ("A: second", names(scheduler.getDeviceSchedule(STEP_APPLICATIONS)));
}

// Failing a module sets its result, writes a start and a finish line with result 3, and removes it
// from its queue. Modules that already have a result are left alone.
TEST_F(UpdateSchedulerTest, FailuresWriteTheJournalAndLeaveEveryQueue)
{
    SmartPtr<TestDevice> device = addDevice("dsp#2");
    device->setDownloadType("boot", DownloadType::bootloader);
    ModuleUpdate::Ptr boot = addModule("dsp#2", "boot", 1);
    ModuleUpdate::Ptr app = addModule("dsp#2", "app");
    ModuleUpdate::Ptr done = addModule("dsp#2", "done");
    addDevice("B");
    ModuleUpdate::Ptr other = addModule("B", "other");
    DefaultUpdateScheduler scheduler;
    scheduler.createUpdateSchedule(m_Plan, m_Devices);
    // Set after the schedule is built, so done is queued and updated at once. That is the case in
    // which failing the device must not overwrite a success.
    done->setUpdateResult(module::UPDATE_RESULT_UPDATED);

    scheduler.failUpdates(ScheduleEntryList());
    EXPECT_TRUE(test::readJournalLines().empty());

    scheduler.failUpdates(m_Plan.findDevicePlan(device::DeviceIdentifier("dsp#2"))->second);
    // Journal entries are named by module name and type, so boot with type 1 becomes "boot%1". The
    // lines come in pairs per module, and done has none.
    EXPECT_EQ((std::vector<std::string>{"Start dsp#2::boot%1", "Finish dsp#2::boot%1: 3",
                                        "Start dsp#2::app%2", "Finish dsp#2::app%2: 3"}),
              test::readJournalLines());
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, boot->getUpdateResult());
    EXPECT_EQ(module::UPDATE_RESULT_UPDATED, done->getUpdateResult());
    // boot and app were in different step queues, so failing one device plan has to clear both.
    EXPECT_EQ(0u, scheduler.getNumberOfUpdates(STEP_BOOTLOADER));
    EXPECT_EQ("other done", order(scheduler.getSchedule(STEP_APPLICATIONS)));

    // takeSchedule empties the step's queue, as the second call shows, while getSchedule above
    // only read it.
    const ScheduleEntryList left = scheduler.takeSchedule(STEP_APPLICATIONS);
    ASSERT_EQ(2u, left.size());
    EXPECT_TRUE(scheduler.takeSchedule(STEP_APPLICATIONS).empty());
    scheduler.failUpdates(left);
    const std::vector<std::string> lines = test::readJournalLines();
    // Four lines from the first failure plus two for other. done is in the list as well but adds
    // nothing, because it is already updated.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("Start B::other%2", lines[4]);
    EXPECT_EQ("Finish B::other%2: 3", lines[5]);

    LogCapture capture;
    scheduler.failUpdates(device::DeviceIdentifier("nowhere"));
    EXPECT_TRUE(capture->contains("failUpdatesCould not find DeviceDownloadPlan for nowhere"));
}

// Failing by device identifier consults the journal: a module with an entry there is neither
// failed nor taken out of its queue, even if its result in memory still reads not updated.
TEST_F(UpdateSchedulerTest, DeviceFailureSkipsModulesTheJournalHas)
{
    addDevice("A");
    ModuleUpdate::Ptr started = addModule("A", "started");
    ModuleUpdate::Ptr fresh = addModule("A", "fresh");
    DefaultUpdateScheduler scheduler;
    scheduler.createUpdateSchedule(m_Plan, m_Devices);
    // The entry has to use the same "name%type" form the scheduler writes, here "started%2" for
    // the default type 2, or the module would not be recognised.
    DownloadJournalWriter().writeStart("A", "started%2");
    DownloadJournalWriter().writeFinish("A", "started%2", 2);
    scheduler.failUpdates(device::DeviceIdentifier("A"));
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, fresh->getUpdateResult());
    EXPECT_EQ(module::UPDATE_RESULT_NOT_UPDATED, started->getUpdateResult());
    EXPECT_EQ("Finish A::fresh%2: 3", test::readJournalLines().back());
    EXPECT_EQ("started", order(scheduler.getSchedule(STEP_APPLICATIONS)));
}

} // namespace
} // namespace orv::velmora::system::swdownload::schedule
