/*
 * Drives a ParallelUpdateLauncher against scripted devices and checks how many updates run at
 * once, on which thread, and how a launch ends after a failure, an abort or an exception. By
 * default a device's hook blocks in the shared Gate inside flashModules, so a test can hold
 * updates at a known point, look at the launcher from its own thread and then let them go. Devices
 * are added first, makeLauncher then builds the schedule from them, and the launch comes last:
 * directly if the gate is already open, through launchAsync if the test must open it meanwhile.
 */
#include "control/ParallelUpdateLauncher.h"

#include "control/ObserverRegistry.h"
#include "control/ParallelUpdateScheduler.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/tests/ScheduleTestSupport.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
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
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using orv::test::eventually;
using progress::test::ScriptedProgressTracker;
using test::TestDevice;

// Holds device updates inside flashModules until opened; counts how many are inside.
class Gate
{
public:
    // Counts the caller in, then blocks until the gate is open for everyone or for this device.
    // The wait releases the mutex, so other devices can enter and the getters can read while
    // updates are held. An entry in m_Threads stays after its device has left, so threads() tells
    // how many ever entered and inside() how many are there now.
    void pass(const std::string& device)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Inside;
        m_MaxInside = std::max(m_MaxInside, m_Inside);
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // Device "A" on the first worker gives "A@Worker 0".
        m_Threads.push_back(device + "@" + name);
        m_Changed.notify_all();
        // The condition is tested before blocking, so a device whose gate was opened beforehand
        // passes straight through.
        m_Changed.wait(lock, [this, &device] { return m_Open || m_Opened.count(device) != 0; });
        --m_Inside;
    }
    // Stays open for good: later updates, including those of a second launch, no longer stop here.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    void open(const std::string& device)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Opened.insert(device);
        // All held devices wait on the same condition variable, so each must wake and check its
        // own name; waking just one could pick a device that has to stay.
        m_Changed.notify_all();
    }
    int inside() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Inside;
    }
    int maxInside() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_MaxInside;
    }
    std::vector<std::string> threads() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Threads;
    }

private:
    mutable std::mutex m_Mutex; // guards every field below
    std::condition_variable m_Changed;
    bool m_Open = false;
    std::set<std::string> m_Opened;
    int m_Inside = 0;
    int m_MaxInside = 0;
    std::vector<std::string> m_Threads;
};

class ParallelUpdateLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::resetJournal();
        observers::ObserverRegistry::getInstance()->addModuleUpdateObserver(&m_Observer);
    }
    void TearDown() override
    {
        // The registry is a singleton that outlives the fixture and holds a plain pointer to
        // m_Observer, so it must let go of it before the fixture is destroyed.
        observers::ObserverRegistry::getInstance()->removeModuleUpdateObserver(&m_Observer);
    }

    // Adds a device with one module, "A" getting "A_m", whose update stops at the gate. Call it
    // before makeLauncher, which builds the schedule from the plan and devices as they are then.
    // The returned device can still be scripted afterwards.
    SmartPtr<TestDevice> addDevice(const std::string& name, int downloadType = DownloadType::application)
    {
        SmartPtr<TestDevice> device(new TestDevice(name));
        device->setDefaultDownloadType(downloadType);
        device->setHook([this, name](const device::IDownloadDevice::ModuleList&) { m_Gate.pass(name); });
        m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
        test::addToPlan(m_Plan, {test::makeModule(name, name + "_m")});
        return device;
    }

    // Replaces the scheduler before the launcher, so a launcher from an earlier call would for a
    // moment point to a destroyed scheduler. A test that calls this again resets m_pLauncher
    // first.
    void makeLauncher(uint32_t threads)
    {
        m_pScheduler.reset(new ParallelUpdateScheduler(threads));
        m_pScheduler->createUpdateSchedule(m_Plan, m_Devices);
        m_pLauncher.reset(new ParallelUpdateLauncher(
            m_pScheduler.get(), &m_Tracker, observers::ObserverRegistry::getInstance(), &m_System, threads));
    }

    // The future's destructor waits for the launch to end, so a test has to open the gate on every
    // path or it hangs. This is why the checks between launch and opening are EXPECT, which
    // carries on after a failure, and not ASSERT.
    std::future<int> launchAsync(int32_t step)
    {
        return std::async(std::launch::async, [this, step] { return m_pLauncher->launch(step); });
    }

    bool observed(const std::string& line) const
    {
        const std::vector<std::string> lines = m_Observer.getLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    Gate m_Gate;
    device::DownloadDeviceList m_Devices;
    DownloadPlan m_Plan;
    ScriptedProgressTracker m_Tracker;
    test::RecordingDownloadSystem m_System;
    test::RecordingModuleObserver m_Observer;
    std::unique_ptr<ParallelUpdateScheduler> m_pScheduler;
    // Declared last and so destroyed first, while the scheduler, tracker and system it points to
    // still exist.
    std::unique_ptr<ParallelUpdateLauncher> m_pLauncher;
};

// No device is added and nothing is launched: the expected lines come from building the launcher
// alone. A request for 0 threads is raised to 1 and one for 100000 is cut to 32.
TEST_F(ParallelUpdateLauncherTest, ThreadCountIsAtLeastOneAndAtMostThirtyTwo)
{
    const struct
    {
        uint32_t requested;
        const char* line;
        bool capped;
    } cases[] = {{0, "Starting Parallel Update Launcher with 1 update threads.", false},
                 {1, "Starting Parallel Update Launcher with 1 update threads.", false},
                 {100000, "Starting Parallel Update Launcher with 32 update threads.", true}};
    for (const auto& c : cases)
    {
        LogCapture capture;
        makeLauncher(c.requested);
        EXPECT_TRUE(capture->contains(c.line));
        EXPECT_TRUE(capture->contains("Starting worker thread Worker 0"));
        // Workers count from 0, so "Worker 31" is the thirty-second thread and "Worker 32" must
        // not appear.
        EXPECT_EQ(c.capped, capture->contains("Starting worker thread Worker 31"));
        EXPECT_EQ(c.capped, capture->contains("32 update threads used"));
        EXPECT_FALSE(capture->contains("Worker 32"));
        m_pLauncher.reset();
    }
}

TEST_F(ParallelUpdateLauncherTest, DevicesRunTogetherUpToTheThreadCount)
{
    addDevice("A");
    addDevice("B");
    addDevice("C");
    makeLauncher(4);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    // With the gate shut no update can finish, so three inside at once means three threads are
    // working; a launcher running them in turn would stay at one.
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 3; }));
    m_Gate.open();
    EXPECT_EQ(LAUNCH_UPDATED, result.get());
    EXPECT_EQ(3u, m_Observer.getLines().size());
}

TEST_F(ParallelUpdateLauncherTest, ThirdDeviceWaitsForAnIdleThread)
{
    addDevice("A");
    addDevice("B");
    addDevice("C");
    LogCapture capture;
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 2; }));
    EXPECT_TRUE(eventually(
        [&capture]
        { return capture->contains("ParallelUpdateLauncher::No idle update thread available."); }));
    // Checked after the launcher has logged that no thread is idle, so it has already had its
    // chance to start the third device.
    EXPECT_EQ(2u, m_Gate.threads().size());
    m_Gate.open("A");
    // B is still held here, so the third entry can come only from the thread that A gave back.
    EXPECT_TRUE(eventually([this] { return m_Gate.threads().size() == 3; }));
    m_Gate.open();
    EXPECT_EQ(LAUNCH_UPDATED, result.get());
    EXPECT_EQ(2, m_Gate.maxInside());
    EXPECT_TRUE(capture->contains("Stop processing!"));
}

TEST_F(ParallelUpdateLauncherTest, ExclusiveStepRunsOneDeviceAtATimeOnTheFirstThread)
{
    for (const char* name : {"A", "B", "C"})
    {
        addDevice(name, DownloadType::application_exclusiv);
    }
    // Opened before the launch because launch runs on the test's own thread, which could not open
    // the gate while blocked in it.
    m_Gate.open();
    makeLauncher(4);
    EXPECT_EQ(LAUNCH_UPDATED, m_pLauncher->launch(STEP_APPLICATION_EXCLUSIVE));
    EXPECT_EQ(1, m_Gate.maxInside());
    // Four threads are available, yet all three devices must run in turn on the first.
    EXPECT_EQ((std::vector<std::string>{"A@Worker 0", "B@Worker 0", "C@Worker 0"}), m_Gate.threads());
    EXPECT_EQ(LAUNCH_NOTHING_UPDATED, m_pLauncher->launch(STEP_APPLICATION_EXCLUSIVE));
}

// A is critical and answers skip_device while B is running and C is waiting for a thread. B may
// finish, but C must stay in the schedule, and the download state is left at 2.
TEST_F(ParallelUpdateLauncherTest, FailedCriticalUpdateStartsNothingMore)
{
    SmartPtr<TestDevice> a = addDevice("A", DownloadType::system_app);
    addDevice("B");
    addDevice("C");
    a->setAnswer(DownloadRetryCode::skip_device);
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 2; }));
    m_Gate.open("A");
    EXPECT_TRUE(eventually([this] { return m_pLauncher->getState() == LAUNCH_CRITICAL_FAILED; }));
    // B is released only once the failure shows in the state; earlier, its thread could become
    // free and take C.
    m_Gate.open("B");
    EXPECT_EQ(LAUNCH_CRITICAL_FAILED, result.get());
    EXPECT_EQ(std::vector<int>{2}, m_System.getStateWrites());
    EXPECT_TRUE(observed("B::B_m 2"));
    EXPECT_EQ(1u, m_pScheduler->getNumberOfUpdates(STEP_APPLICATIONS));
}

// Two critical updates overlap: the state is set to 2 once for both and goes back to 1 only when
// the second has ended.
TEST_F(ParallelUpdateLauncherTest, DownloadStateReturnsToOneAfterTheLastCriticalUpdate)
{
    addDevice("A", DownloadType::system_app);
    addDevice("B", DownloadType::system_app);
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 2; }));
    m_Gate.open("A");
    // Waits until A is fully finished while B is still held, the moment at which a launcher that
    // did not count its critical updates would write 1 too early.
    EXPECT_TRUE(eventually([this] { return observed("A::A_m 2") && m_Gate.inside() == 1; }));
    EXPECT_EQ(std::vector<int>{2}, m_System.getStateWrites());
    m_Gate.open("B");
    EXPECT_EQ(LAUNCH_UPDATED, result.get());
    EXPECT_EQ((std::vector<int>{2, 1}), m_System.getStateWrites());
}

TEST_F(ParallelUpdateLauncherTest, AbortLetsRunningUpdatesEnd)
{
    addDevice("A");
    addDevice("B");
    addDevice("C");
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 2; }));
    // The abort comes before the gate opens, so that no thread becomes free for C while the launch
    // is still going on.
    m_Tracker.abort();
    m_Gate.open();
    EXPECT_EQ(LAUNCH_ABORTED, result.get());
    EXPECT_TRUE(observed("A::A_m 2"));
    EXPECT_TRUE(observed("B::B_m 2"));
    EXPECT_EQ(2u, m_Observer.getLines().size());
}

TEST_F(ParallelUpdateLauncherTest, NotReadyDeviceIsFailedAndItsThreadTakesTheNext)
{
    // The launcher's update threads are "Worker 0", "Worker 1", ...
    test::ClockPump pump("Worker ");
    SmartPtr<TestDevice> a = addDevice("A");
    addDevice("B");
    a->readiness().setDeviceState(DeviceState::not_ready);
    m_Gate.open();
    LogCapture capture;
    makeLauncher(1);
    EXPECT_EQ(LAUNCH_UPDATED, m_pLauncher->launch(STEP_APPLICATIONS));
    EXPECT_TRUE(capture->contains("Device A is not ready and can not be updated!"));
    // Observers hear nothing of A. The journal still gets a start and finish pair for it with
    // result 3, which cannot come from the device, since its flashModules would have written 2.
    EXPECT_EQ((std::vector<std::string>{"B::B_m 2"}), m_Observer.getLines());
    EXPECT_EQ((std::vector<std::string>{"Start A::A_m%2", "Finish A::A_m%2: 3", "Start B::B_m%2",
                                        "Finish B::B_m%2: 2"}),
              test::readJournalLines());
}

// B depends on A's module, and that module already reads as updated while A is still inside
// flashModules. The dependent must wait for A's update to return, not merely for the result.
TEST_F(ParallelUpdateLauncherTest, DependentWaitsUntilItsDependencysDeviceHasReturned)
{
    SmartPtr<TestDevice> a = addDevice("A");
    addDevice("B");
    const ModuleUpdate::Ptr base =
        m_Plan.findDevicePlan(device::DeviceIdentifier("A"))->second.getModulesByName("A_m")[0];
    m_Plan.findDevicePlan(device::DeviceIdentifier("B"))
        ->second.getModulesByName("B_m")[0]
        ->setDependency(base);
    // The device reports success for its module before its update has returned.
    a->setHook(
        [this, base](const device::IDownloadDevice::ModuleList&)
        {
            base->setUpdateResult(module::UPDATE_RESULT_UPDATED);
            m_Gate.pass("A");
        });
    LogCapture capture;
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 1; }));
    EXPECT_TRUE(eventually(
        [&capture]
        {
            return capture->contains(
                "ParallelUpdateLauncher::No updates available. Wait for remaining update threads!");
        }));
    // A second thread is idle and the launcher has just said that it waits, so a count of one
    // shows that B was held back by its dependency and not by lack of a thread.
    EXPECT_EQ(1, m_Gate.inside());
    m_Gate.open();
    EXPECT_EQ(LAUNCH_UPDATED, result.get());
    EXPECT_EQ((std::vector<std::string>{"A::A_m 2", "B::B_m 2"}), m_Observer.getLines());
}

// A throws after it is let through, while B is still held. The launch must first let B finish and
// only then throw; C is not started and the critical state stays at 2.
TEST_F(ParallelUpdateLauncherTest, ExceptionOnAnUpdateThreadIsThrownByLaunchAfterTheOthersEnded)
{
    SmartPtr<TestDevice> a = addDevice("A", DownloadType::system_app);
    addDevice("B");
    addDevice("C");
    a->setHook(
        [this](const device::IDownloadDevice::ModuleList&)
        {
            m_Gate.pass("A");
            throw std::runtime_error("link lost");
        });
    makeLauncher(2);
    std::future<int> result = launchAsync(STEP_APPLICATIONS);
    EXPECT_TRUE(eventually([this] { return m_Gate.inside() == 2; }));
    m_Gate.open("A");
    // Both conditions are needed before B is released: A has left the gate, and the launcher has
    // taken note of the exception. Otherwise B's thread could go on to C.
    EXPECT_TRUE(
        eventually([this] { return m_pLauncher->getState() == LAUNCH_ABORTED && m_Gate.inside() == 1; }));
    m_Gate.open();
    EXPECT_THROW(result.get(), std::runtime_error);
    EXPECT_TRUE(observed("B::B_m 2"));
    EXPECT_EQ(std::vector<int>{2}, m_System.getStateWrites());
    // The one update left is C. The launch below runs it through the gate, which is still open,
    // and must not throw the old exception again.
    EXPECT_EQ(1u, m_pScheduler->getNumberOfUpdates(STEP_APPLICATIONS));

    // The next step starts clean.
    EXPECT_EQ(LAUNCH_UPDATED, m_pLauncher->launch(STEP_APPLICATIONS));
}

} // namespace
} // namespace orv::velmora::system::swdownload::schedule
