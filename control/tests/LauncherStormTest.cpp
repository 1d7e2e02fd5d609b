// Many random update runs through the parallel scheduler and launcher, each checked for the
// rules that must hold whatever the devices answer and whenever the user aborts. A failing
// run prints its seed; KARVEX_STORM_SEED (first seed, default 1) and KARVEX_STORM_SEEDS
// (number of runs, default 200) repeat it.
#include "control/ObserverRegistry.h"
#include "control/ParallelUpdateLauncher.h"
#include "control/ParallelUpdateScheduler.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/IExternalDevice.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/tests/ScheduleTestSupport.h"
#include "platform/common/time/Clock.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace orv::velmora::system::swdownload::schedule
{
namespace
{

using device::DeviceState;
using device::DownloadRetryCode;
using device::DownloadType;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;
using progress::test::ScriptedProgressTracker;

// The order in which a run launches its steps. Steps without updates are skipped, so a random plan
// need not fill them all.
const int32_t RUN_ORDER[] = {
    STEP_PRE_SCRIPTS,  STEP_BOOTLOADER,       STEP_SYSTEM,     STEP_APPLICATION_EXCLUSIVE,
    STEP_APPLICATIONS, STEP_EMERGENCY_IMAGES, STEP_POST_SCRIPT};

// What one run has seen, shared by its devices, scheduler and observer.
struct Record
{
    std::mutex mutex; // guards every field below
    std::vector<std::string> violations;
    // Modules are told apart by address, which works because the module list in runSeed keeps them
    // alive until the checks are done.
    std::set<const ModuleUpdate*> flashed;
    std::set<const ModuleUpdate*> returned; // their device update has returned
    std::map<std::string, int> notifications;
    // Device updates now inside flashModules, over all devices. It is changed and read without the
    // mutex, and must be back at 0 whenever launch returns.
    std::atomic<int> activeUpdates{0};
    // Numbers the flash calls of a run from 0, so that one particular call can trigger the abort.
    std::atomic<int> flashCalls{0};

    // Takes the mutex, which is not recursive. Code that already holds it must add to violations
    // directly, as flashModules and the final checks do.
    void violation(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        violations.push_back(text);
    }
};

// The text under which a module is looked up in the notifications and in the journal.
// CountingObserver builds its key in the same form, so a change here has to be made there too.
std::string keyOf(const ModuleUpdate& update)
{
    return update.getDeviceIdentifier().toString() + "::" + update.toString();
}

// A device that checks the scheduler's promises from the inside: what it is handed, when, and in
// which download state. Its behaviour is fixed by the public fields before the run, after which
// update threads use it.
class StormDevice : public device::IDownloadDevice, public device::IExternalDevice
{
public:
    StormDevice(const std::string& name, Record& record, test::RecordingDownloadSystem& system,
                ScriptedProgressTracker& tracker)
        : m_Identifier(name), m_Record(record), m_System(system), m_Tracker(tracker)
    {
    }

    std::map<std::string, int> m_DownloadTypes; // set up before the run
    int m_Answer = DownloadRetryCode::success;
    // Independent of m_Answer, so a device can answer success although its modules failed, or the
    // other way round.
    int m_ModuleResult = module::UPDATE_RESULT_UPDATED;
    bool m_Throws = false;
    int m_AbortAtFlash = -1; // the run's flash call that aborts, -1 none
    device::test::FakeReadiness m_Readiness;

    // Checks and records the batch on entry, then perhaps aborts the run, and either throws or
    // sets the module results. Both ways out pass through finish, so the counters come back down
    // even when the device throws.
    int flashModules(const ModuleList& modules, DownloadJournalWriter&, progress::IProgressTracker&) override
    {
        const std::string name = m_Identifier.toString();
        // fetch_add gives the value before the addition, so anything but 0 means that another
        // thread is still inside this device.
        if (m_Active.fetch_add(1) != 0)
        {
            m_Record.violation("device " + name + " updated by two threads at once");
        }
        ++m_Record.activeUpdates;
        const int call = m_Record.flashCalls.fetch_add(1);
        bool critical = false;
        {
            std::lock_guard<std::mutex> lock(m_Record.mutex);
            for (const ModuleUpdate::Ptr& update : modules)
            {
                critical = critical || update->isCritical();
                // insert reports false when the module is already in the set, whether from an
                // earlier call or from earlier in this same batch.
                if (!m_Record.flashed.insert(update.get()).second)
                {
                    m_Record.violations.push_back("module " + keyOf(*update) + " handed out twice");
                }
                const ModuleUpdate::Ptr dependency = update->getDependency();
                // Only a selected dependency that is present has to come first. Modules enter the
                // returned set when their whole call finishes, so a module in the same batch as
                // its dependency breaks the rule too.
                if (dependency && dependency.get() != ModuleUpdate::NotPresent.get() &&
                    dependency->isSelected() && m_Record.returned.count(dependency.get()) == 0)
                {
                    m_Record.violations.push_back("module " + keyOf(*update) +
                                                  " before its dependency returned");
                }
            }
        }
        // Called after the lock is released, because checkCritical may report a violation and that
        // takes the mutex again.
        checkCritical(critical, name);
        // The abort comes in the middle of an update, which then still runs to its end. The
        // launcher has to wait for it and for the updates on other threads.
        if (call == m_AbortAtFlash)
        {
            m_Tracker.abort();
        }
        if (m_Throws)
        {
            // Done before the throw, as nothing after it would run. The module results stay unset,
            // but the modules count as flashed and returned.
            finish(modules, name, critical);
            throw std::runtime_error("device " + name + " lost");
        }
        // Results show as each module ends, before the device update returns.
        for (const ModuleUpdate::Ptr& update : modules)
        {
            update->setUpdateResult(m_ModuleResult);
        }
        finish(modules, name, critical);
        return m_Answer;
    }

    device::DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    int getDeviceState() override { return m_Readiness.query(); }
    // at() throws for a module name that is not in the map, so runSeed must enter a type for every
    // module it creates.
    int getDownloadType(const module::ModuleIdentifier& module, const std::string&) override
    {
        return m_DownloadTypes.at(module.getModuleName());
    }
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return {}; }
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return false; }
    device::ExternalDeviceInfo getExternalDeviceInfo() override { return device::ExternalDeviceInfo(); }
    int getBusKind() override { return 0; }

private:
    // Runs at the start and at the end of an update, so a download state that changes while a
    // critical module is being flashed is noticed as well.
    void checkCritical(bool critical, const std::string& name)
    {
        if (critical && m_System.getDownloadState() != IDownloadSystem::STATE_EMERGENCY)
        {
            m_Record.violation("critical update of " + name + " while the download state is not 2");
        }
    }

    // The modules are marked as returned while the thread is still inside flashModules. A
    // dependent module handed out as soon as the call has ended therefore finds its dependency in
    // the set.
    void finish(const ModuleList& modules, const std::string& name, bool critical)
    {
        checkCritical(critical, name);
        {
            std::lock_guard<std::mutex> lock(m_Record.mutex);
            for (const ModuleUpdate::Ptr& update : modules)
            {
                m_Record.returned.insert(update.get());
            }
        }
        --m_Record.activeUpdates;
        m_Active.fetch_sub(1);
    }

    const device::DeviceIdentifier m_Identifier;
    Record& m_Record;
    test::RecordingDownloadSystem& m_System;
    ScriptedProgressTracker& m_Tracker;
    std::atomic<int> m_Active{0};
};

// Asks the launcher, under its launch mutex, whether a batch is wanted after the end.
class StormScheduler : public ParallelUpdateScheduler
{
public:
    StormScheduler(uint32_t threads, Record& record) : ParallelUpdateScheduler(threads), m_Record(record) {}

    // Has to be set before the first launch, because getDeviceSchedule uses it without a check.
    ParallelUpdateLauncher* m_pLauncher = nullptr;

    DeviceSchedule getDeviceSchedule(int32_t step) override
    {
        const int state = m_pLauncher->getState();
        // After a critical failure or an abort no further batch may be requested. The violation is
        // only recorded; the request still goes on to the real scheduler, so the run continues
        // unchanged.
        if (state == LAUNCH_CRITICAL_FAILED || state == LAUNCH_ABORTED)
        {
            m_Record.violation("batch asked for after the step ended with " + std::to_string(state));
        }
        return ParallelUpdateScheduler::getDeviceSchedule(step);
    }

private:
    Record& m_Record;
};

// Counts the finish messages per module. It locks the record because the devices write to it from
// the update threads.
class CountingObserver : public observers::IModuleUpdateObserver
{
public:
    explicit CountingObserver(Record& record) : m_Record(record) {}
    void onModuleUpdateFinished(const module::ModuleIdentifier& module, int) override
    {
        std::lock_guard<std::mutex> lock(m_Record.mutex);
        ++m_Record.notifications[module.getDeviceIdentifier().toString() + "::" + module.toString()];
    }

private:
    Record& m_Record;
};

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0
// instead, since strtoul reports no digits that way.
unsigned long environmentNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// One run; returns the violations found.
std::vector<std::string> runSeed(unsigned long seed)
{
    // The random choices depend on the seed alone, and also on the order of the draws: adding or
    // moving one changes the later choices of every seed. The timing of the threads is not covered
    // by the seed.
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    // True for percent values out of 100: chance(3) holds for the remainders 0, 1 and 2.
    const auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
    // Both ends are included: pick(1, 4) takes a remainder from 0 to 3 and adds 1.
    const auto pick = [&random](int low, int high)
    { return low + static_cast<int>(random() % (high - low + 1)); };

    // The failed modules are read back from the journal at the end, so lines of an earlier run
    // must not remain.
    test::resetJournal();
    // The record, tracker and system are declared before the devices that hold references to them,
    // and so are destroyed after them.
    Record record;
    ScriptedProgressTracker tracker;
    test::RecordingDownloadSystem system;
    device::DownloadDeviceList devices;
    DownloadPlan plan;
    std::vector<ModuleUpdate::Ptr> modules;

    const int deviceCount = pick(1, 40);
    const uint32_t threads = static_cast<uint32_t>(pick(1, 8));
    // About three runs in ten get an abort. A number beyond the last flash call, such as 40 in a
    // run with 10 calls, never comes up and leaves the run without one.
    const int abortAt = chance(30) ? pick(0, 40) : -1;
    for (int d = 0; d < deviceCount; ++d)
    {
        // One main-unit device: its flash and file modules are two batches of one step.
        const std::string name = d == 0 ? "cpuplus" : "dev#" + std::to_string(d);
        SmartPtr<StormDevice> device(new StormDevice(name, record, system, tracker));
        // The devices share one number, and the call counter is shared too, so at most one call in
        // the run matches it.
        device->m_AbortAtFlash = abortAt;
        // One draw from 0 to 99 picks the answer: 70 in 100 succeed, 8 skip the device, 4 skip
        // all, 3 abort all and the remaining 15 skip the module.
        const int kind = pick(0, 99);
        device->m_Answer = kind < 70   ? DownloadRetryCode::success
                           : kind < 78 ? DownloadRetryCode::skip_device
                           : kind < 82 ? DownloadRetryCode::skip_all
                           : kind < 85 ? DownloadRetryCode::abort_all
                                       : DownloadRetryCode::skip_module;
        device->m_ModuleResult = chance(85) ? module::UPDATE_RESULT_UPDATED : module::UPDATE_RESULT_FAILED;
        device->m_Throws = chance(3);
        // Of 100 devices about 5 never become ready, 10 become ready after one to four seconds,
        // and 85 are ready from the start.
        const int readiness = pick(0, 99);
        if (readiness >= 95)
        {
            device->m_Readiness.setDeviceState(DeviceState::not_ready);
        }
        else if (readiness >= 85)
        {
            device->m_Readiness.setNotReadyUntil(orv::common::time::Clock::getMonotonicMillis() +
                                                 1000u * pick(1, 4));
        }
        const int moduleCount = pick(1, 4);
        for (int m = 0; m < moduleCount; ++m)
        {
            const std::string moduleName = "m" + std::to_string(m);
            const int type = pick(0, 99);
            device->m_DownloadTypes[moduleName] = type < 55   ? DownloadType::application
                                                  : type < 70 ? DownloadType::system_app
                                                  : type < 78 ? DownloadType::bootloader
                                                  : type < 88 ? DownloadType::post_script
                                                              : DownloadType::application_exclusiv;
            ModuleUpdate::Ptr update = test::makeModule(name, moduleName, 2, chance(50) ? "4096" : "/orv/x");
            if (chance(5))
            {
                update->setUpdateStatus(module::UPDATE_STATUS_NOT_SELECTED);
            }
            // A dependency is chosen among the modules created so far, and this one is added only
            // afterwards. It can thus belong to any earlier device or to the same one, but never
            // form a cycle.
            if (!modules.empty() && chance(25))
            {
                update->setDependency(
                    chance(10)
                        ? ModuleUpdate::NotPresent
                        : modules[static_cast<std::size_t>(pick(0, static_cast<int>(modules.size()) - 1))]);
            }
            modules.push_back(update);
            test::addToPlan(plan, {update});
        }
        devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
    }

    CountingObserver observer(record);
    observers::ObserverRegistry* const pRegistry = observers::ObserverRegistry::getInstance();
    pRegistry->addModuleUpdateObserver(&observer);
    StormScheduler scheduler(threads, record);
    scheduler.createUpdateSchedule(plan, devices);
    std::set<const ModuleUpdate*> returnedToCaller;
    {
        // The inner block ends the launcher before the observer is removed and before the record
        // is read without its mutex.
        ParallelUpdateLauncher launcher(&scheduler, &tracker, pRegistry, &system, threads);
        scheduler.m_pLauncher = &launcher;
        for (const int32_t step : RUN_ORDER)
        {
            if (scheduler.getNumberOfUpdates(static_cast<uint8_t>(step)) == 0)
            {
                continue;
            }
            int result = 0;
            try
            {
                result = launcher.launch(step);
            }
            catch (const std::runtime_error&)
            {
                // A runtime_error, the type a failing device throws, counts as an aborted step, so
                // the loop ends below.
                result = LAUNCH_ABORTED;
            }
            if (record.activeUpdates.load() != 0)
            {
                record.violation("launch returned while device updates still ran");
            }
            // Any result above LAUNCH_UPDATED ends the run. The modules of the later steps then
            // stay in the schedule and are collected by the loop after this one.
            if (result > LAUNCH_UPDATED)
            {
                break;
            }
            // What a completed step left unflashed is marked as failed here. Such modules must
            // then show the failed result and a journal line to pass the check for lost ones.
            scheduler.failUpdates(scheduler.takeSchedule(step));
        }
        for (const int32_t step : RUN_ORDER)
        {
            // Modules still in the schedule after an early end were given back to the caller, so
            // they are not lost.
            for (const ScheduleEntry& entry : scheduler.takeSchedule(step))
            {
                returnedToCaller.insert(entry.module.get());
            }
        }
    }
    // The registry is a shared instance that outlives this run, while the observer is a local
    // variable.
    pRegistry->removeModuleUpdateObserver(&observer);

    std::set<std::string> failedInJournal;
    for (const std::string& line : test::readJournalLines())
    {
        const std::string prefix = "Finish ";
        const std::string suffix = ": 3";
        // Keeps the text between the prefix and the suffix: for "Finish K: 3" with 11 characters,
        // substr(7, 11 - 7 - 3) gives "K". The size check demands at least one character in
        // between.
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size() + suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        {
            failedInJournal.insert(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
        }
    }
    for (const ModuleUpdate::Ptr& update : modules)
    {
        const std::string key = keyOf(*update);
        const bool flashed = record.flashed.count(update.get()) != 0;
        // Both signs are needed: a failed result without its journal line does not count.
        const bool failed =
            update->getUpdateResult() == module::UPDATE_RESULT_FAILED && failedInJournal.count(key) != 0;
        // Each selected module must have ended in one of three ways: flashed, failed with a
        // journal entry, or given back to the caller.
        if (update->isSelected() && !flashed && !failed && returnedToCaller.count(update.get()) == 0)
        {
            record.violations.push_back("module " + key + " lost");
        }
        const int notifications = record.notifications.count(key) != 0 ? record.notifications[key] : 0;
        // One message at most, and none for a module that no device was handed. A flashed module
        // without a message is accepted.
        if (notifications > 1 || (notifications == 1 && !flashed))
        {
            record.violations.push_back("module " + key + " reported " + std::to_string(notifications) +
                                        " times");
        }
        update->setDependency(ModuleUpdate::None);
    }
    return record.violations;
}

TEST(LauncherStormTest, RandomRunsKeepEveryRule)
{
    // The parallel launcher's update threads are "Worker 0", "Worker 1", ...
    test::ClockPump pump("Worker ");
    const unsigned long first = environmentNumber("KARVEX_STORM_SEED", 1);
    const unsigned long count = environmentNumber("KARVEX_STORM_SEEDS", 200);
    // Runs the seeds from first up to first + count - 1: a first seed of 7 and a count of 3 give
    // 7, 8 and 9.
    for (unsigned long seed = first; seed < first + count; ++seed)
    {
        // Printed with a failure, this line holds the two settings that repeat just the failing
        // run.
        SCOPED_TRACE("KARVEX_STORM_SEED=" + std::to_string(seed) + " KARVEX_STORM_SEEDS=1");
        const std::vector<std::string> violations = runSeed(seed);
        // Ends the test at the first seed that breaks a rule. The message is built only on
        // failure, so front() is not called on an empty list.
        ASSERT_TRUE(violations.empty())
            << violations.size() << " violations, the first: " << violations.front();
    }
}

} // namespace
} // namespace orv::velmora::system::swdownload::schedule
