/*
 * Runs checkForIncompatibleSoftware on a fake manager and compares the reported modules and the
 * log with what the test installed and planned. The check first has a pool worker copy the plan,
 * then asks the planned devices for their state until they are ready or the waiting time is used
 * up, and then matches installed modules with planned ones. Both waits use the fake clock, which
 * GatedClockPump moves on. The check therefore runs on a named thread the pump can watch, and a
 * test has to open the gate, by a device or by ungate(), for time to pass at all.
 */
#include "control/CheckFunctions.h"
#include "control/api/IDownloadDevice.h"
#include "control/tests/CheckTestSupport.h"
#include "control/tests/ScheduleTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/FakeTimePump.h"

#include <atomic>
#include <gtest/gtest.h>

namespace orv::velmora::system::swdownload::utils
{
namespace
{
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;

/// A device of the unit's own processor that is not ready for its first notReady questions
/// and then reports its installed modules.
class QueryDevice : public device::IDownloadDevice
{
public:
    QueryDevice(const std::string& name, int notReady)
        : m_Identifier(name), m_NotReady(notReady), m_Queries(0)
    {
    }
    // Adds an entry even when the name is already installed, so one name can be present twice with
    // different types.
    void install(const std::string& module, uint32_t version, uint32_t type = 2)
    {
        m_Installed.emplace_back(module, m_Identifier, 0, version, type);
    }
    int flashModules(const ModuleList&, DownloadJournalWriter&, progress::IProgressTracker&) override
    {
        return 2;
    }
    DeviceIdentifier getDeviceIdentifier() override { return m_Identifier; }
    // fetch_add gives the count before this question: with notReady 71, questions 1 to 71 are
    // answered with 1 and the 72nd with 0. The count also opens the gate of GatedClockPump.
    int getDeviceState() override { return m_Queries.fetch_add(1) < m_NotReady ? 1 : 0; }
    int getDownloadType(const ModuleIdentifier&, const std::string&) override { return 0; }
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<ModuleIdentifier> getCurrentSwVersions() override { return m_Installed; }
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return false; }
    int getQueries() const { return m_Queries.load(); }

private:
    const DeviceIdentifier m_Identifier;
    const int m_NotReady;
    // Atomic because the pump reads the count while the check's thread raises it.
    std::atomic<int> m_Queries;
    std::vector<ModuleIdentifier> m_Installed; // set before the check runs
};

// The thread the check runs on, for the fake time it waits on.
const char* const CHECK_THREAD = "test.check";

/// Moves the fake clock on by a second whenever the check waits on it, but only once the
/// device given as the gate was asked for its state (so after the plan copy), or once ungated:
/// the wait for the copy itself must not run out.
class GatedClockPump
{
public:
    // Keeps a bare pointer to the device, which must stay alive as long as the pump may look at
    // it.
    void gate(const QueryDevice& device) { m_pGate.store(&device); }
    void ungate() { m_Ungated.store(true); }

private:
    bool isOpen() const
    {
        // Loaded once, so the null test and the use below see the same pointer.
        const QueryDevice* pGate = m_pGate.load();
        return m_Ungated.load() || (pGate != nullptr && pGate->getQueries() > 0);
    }

    orv::common::time::FakeClock m_Clock;
    std::atomic<bool> m_Ungated{false};
    std::atomic<const QueryDevice*> m_pGate{nullptr};
    // Declared last: the pump starts after the clock and both gate fields exist, and is destroyed
    // before them, as its condition reads them.
    orv::test::FakeTimePump m_Pump{m_Clock, CHECK_THREAD, 1000, [this] { return isOpen(); }};
};

class IncompatibleSoftwareTest : public ::testing::Test
{
protected:
    // The device pointer stays empty; this check works on the devices of the manager.
    IncompatibleSoftwareTest() : m_Checks(m_Manager, m_Pool, SmartPtr<device::IDefaultDownloadDevice>())
    {
        // Starts each test from idle, since another test may have left a different status in the
        // slot.
        ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_IDLE);
        m_Manager.m_State = 4;
    }
    // Stops the workers while the manager and the checks they may be working for still exist.
    ~IncompatibleSoftwareTest() override { m_Pool.stopAll(); }

    // The manager's device list takes over the new object. The reference returned lets the test
    // install modules and is good for as long as the list keeps the device.
    QueryDevice& device(const std::string& name, int notReady = 0)
    {
        auto* pDevice = new QueryDevice(name, notReady);
        m_Manager.m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(pDevice));
        return *pDevice;
    }

    // version is what the plan found before the update, target what should be installed after it.
    // The installed version comes from QueryDevice::install and is independent of both.
    ModuleUpdate::Ptr plan(const std::string& device, const std::string& name, uint32_t type,
                           uint32_t version, uint32_t target)
    {
        const DeviceIdentifier id(device);
        // Only the first module planned for a device creates the device plan; later ones are added
        // to the one already there.
        if (m_Manager.m_Plan.findDevicePlan(id) == m_Manager.m_Plan.devicePlansEnd())
        {
            m_Manager.m_Plan.addDevicePlan(schedule::DeviceDownloadPlan(id));
        }
        auto devicePlan = m_Manager.m_Plan.findDevicePlan(id);
        ModuleUpdate::Ptr update(new ModuleUpdate(ModuleIdentifier(name, id, 0, version, type)));
        update->setTargetVersion(target);
        // After adding the module, its entry in the plan is replaced by the caller's own pointer.
        // Plan and caller then share one object, so a later change such as setNew(true) reaches
        // the plan.
        devicePlan->second.addModule(*update);
        *devicePlan->second.findModule(*update) = update;
        return update;
    }

    /// The check, run on a thread of its own.
    void check()
    {
        // get() waits for the thread to end and passes on an exception thrown there, which the
        // time-out test relies on.
        orv::test::asyncNamed(CHECK_THREAD, [this] { m_Checks.checkForIncompatibleSoftware(); }).get();
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> texts;
        for (const IncompatibleModuleEntry& e : m_Observer.m_Modules)
        {
            // Written as device, module, installed version, kind and expected version: "cpuplus
            // app 16 0 18" is version 16 installed, kind 0, where 18 was expected.
            texts.push_back(e.device.toString() + " " + e.module.getModuleName() + " " +
                            std::to_string(e.module.getVersion()) + " " + std::to_string(e.kind) + " " +
                            std::to_string(e.expectedVersion));
        }
        return texts;
    }

    ThreadControl m_Control;
    FakeManager m_Manager;
    // Declared after m_Manager and so destroyed before it: the pump is gone before the device it
    // uses as its gate.
    GatedClockPump m_Clock;
    ZuruThreadPool m_Pool;
    RecordingCheckObserver m_Observer;
    CheckFunctions m_Checks;
};

TEST_F(IncompatibleSoftwareTest, KindsMatchingAndTheWaitBudgetOverAllDevices)
{
    QueryDevice& unit = device("cpuplus");
    // cpuplus is ready at its first question, and that question opens the gate, so time can pass
    // once "slow" is awaited.
    m_Clock.gate(unit);
    unit.install("app", 16);
    unit.install("same", 20);
    unit.install("up", 20);
    unit.install("foo", 4);
    unit.install("orphan", 9);
    unit.install("script", 1);
    // Two installed modules of one name: the plan's application is matched with the second.
    unit.install("twin", 7, 1);
    unit.install("twin", 8);
    // Installed is 16, which is neither the old 15 nor the target 18. The installed version is
    // below the target, and the entry gets kind 0.
    plan("cpuplus", "app", 2, 15, 18);
    plan("cpuplus", "same", 2, 20, 20);
    // Installed is 20, above the target 18, so the entry gets kind 1. Its log line names no old
    // version.
    plan("cpuplus", "up", 2, 18, 18);
    plan("cpuplus", "foo", 3, 4, 5);
    plan("cpuplus", "bar", 4, 1, 1);
    // Planned as new and not installed: reported with version 0 and kind 2.
    plan("cpuplus", "fresh", 2, 0, 3)->setNew(true);
    // Type 7 is skipped when the plan is matched, so the installed "script" finds no partner and
    // is reported with kind 3, just like "orphan".
    plan("cpuplus", "script", 7, 1, 1);
    // Skipped by its name. It is not installed either, so it leaves a log line and no entry.
    plan("cpuplus", "usbsurfstick_2", 2, 1, 2);
    plan("cpuplus", "twin", 2, 8, 8);
    // Not ready for 70 questions: the budget of 60 pauses runs out on it.
    device("slow", 71).install("late", 1);
    plan("slow", "late", 2, 1, 1);
    // The waiting time is shared by the devices. "slow" has used it up, so "slow2" is given up
    // too; it has nothing installed, and "gone" is reported with version 0 and kind 2.
    device("slow2", 1000);
    plan("slow2", "gone", 2, 1, 1);
    plan("unknown", "x", 2, 1, 1);
    // The plan copy is made by a worker; without this the check would end in its time-out.
    m_Pool.startAll();

    orv::common::logging::LogCapture capture;
    check();

    // "slow" has no entry although it never became ready in time: its modules are still compared,
    // and "late" has the expected version 1. Within cpuplus the planned modules come first,
    // followed by the installed ones that no planned module was matched with, whose expected
    // version is 0.
    EXPECT_EQ((std::vector<std::string>{"cpuplus app 16 0 18", "cpuplus up 20 1 18", "cpuplus foo 4 0 5",
                                        "cpuplus fresh 0 2 3", "cpuplus orphan 9 3 0", "cpuplus script 1 3 0",
                                        "cpuplus twin 7 3 0", "slow2 gone 0 2 1"}),
              entries());
    EXPECT_TRUE(
        capture->contains("checkForIncompatibleSoftware: cpuplus-0-app has version 16 = 0x10!!! (expected "
                          "version: 18 = 0x12, old version: 15)"));
    EXPECT_TRUE(capture->contains("cpuplus-0-up has version 20 = 0x14!!! (expected version: 18 = 0x12, )"));
    EXPECT_TRUE(capture->contains("cpuplus-0-same has expected version 20 = 0x14"));
    EXPECT_TRUE(capture->contains("skip dir module cpuplus-0-bar type: 4 due to missing bar.info file"));
    EXPECT_TRUE(
        capture->contains(": new module cpuplus-0-fresh of type 2 unknown version or still not present"));
    EXPECT_TRUE(capture->contains("skip removal or script cpuplus-0-script type: 7"));
    EXPECT_TRUE(capture->contains("skip customer update module usbsurfstick_2"));
    EXPECT_TRUE(capture->contains("skip unknown device unknown"));
    EXPECT_TRUE(capture->contains("device \"slow\" still not ready (total waiting time of 60 secs reached)"));
    EXPECT_TRUE(
        capture->contains("device \"slow2\" still not ready (total waiting time of 60 secs reached)"));
    EXPECT_TRUE(capture->contains("cpuplus-0-twin has expected version 8 = 0x8"));
    EXPECT_TRUE(capture->contains("calling observers with list of 8 entries"));
}

TEST_F(IncompatibleSoftwareTest, ADownloadStartWhileADeviceIsAwaitedEndsWithoutReport)
{
    QueryDevice& slow = device("slow", 1000);
    m_Clock.gate(slow);
    plan("slow", "late", 2, 1, 1);
    m_Pool.startAll();
    // Set before the check starts, but noticed only in the wait for "slow", as the log line below
    // shows: the plan copy is still made.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK);
    orv::common::logging::LogCapture capture;
    check();
    EXPECT_EQ(0, m_Observer.m_Calls);
    EXPECT_TRUE(
        capture->contains("exit due to download start while waiting for device \"slow\" to become ready"));
    // Takes the request for the lock out of the slot again, so it does not stay there after the
    // test.
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

// No device is asked for its state here, so a gate on a device would never open and the fake time
// would stand still. Ungated, the clock moves on during the wait for the copy, and the check ends
// with an exception instead of a report.
TEST_F(IncompatibleSoftwareTest, APlanCopyThatNeverRunsEndsTheCheckAfterItsTimeOut)
{
    // Worker 3 is not started: the copy never runs.
    m_Clock.ungate();
    EXPECT_THROW(check(), std::runtime_error);
    EXPECT_EQ(0, m_Observer.m_Calls);
}

} // namespace
} // namespace orv::velmora::system::swdownload::utils
