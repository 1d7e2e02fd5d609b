/*
 * Runs DefaultUpdateLauncher over scripted devices and checks the step's result, the download
 * state writes, the journal and what observers hear. The fixture's launch rebuilds the schedule
 * from the plan, runs the launcher on a named thread and hands back its result or exception. When
 * a test passes a fake clock, the test thread moves time on while the launch waits, so a wait of
 * 30 s costs no real time. The table test goes without this helper and builds its own objects for
 * each case.
 */
#include "control/DefaultUpdateLauncher.h"
#include "control/DefaultUpdateScheduler.h"
#include "control/ObserverRegistry.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/tests/ScheduleTestSupport.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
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
using progress::test::ScriptedProgressTracker;
using test::TestDevice;

// The thread a launch runs on, for the fake time it waits on.
const char* const LAUNCH_THREAD = "test.launch";

// Devices, plan and observer lines last for a whole test, so a second launch adds to the counts
// and lines of the first unless the test resets them.
class UpdateLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::resetJournal();
        observers::ObserverRegistry::getInstance()->addModuleUpdateObserver(&m_Observer);
    }
    void TearDown() override
    {
        // The registry outlives the fixture and must not keep a pointer to its observer.
        observers::ObserverRegistry::getInstance()->removeModuleUpdateObserver(&m_Observer);
    }

    // Adds no module, so a test can give the device several with addModule, or change them between
    // launches.
    SmartPtr<TestDevice> addDevice(const std::string& name)
    {
        SmartPtr<TestDevice> device(new TestDevice(name));
        m_Devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
        return device;
    }

    // The returned pointer is the one the plan holds, so the module's result can be read from it
    // after the launch.
    ModuleUpdate::Ptr addModule(const std::string& device, const std::string& name)
    {
        ModuleUpdate::Ptr update = test::makeModule(device, name);
        test::addToPlan(m_Plan, {update});
        return update;
    }

    // The launch on a thread of its own; with a clock, fake time moved on a second at a time
    // while it waits, after whileLaunching (when given) has had its look at the launch.
    int launch(int32_t step, orv::common::time::FakeClock* pClock = nullptr,
               const std::function<void()>& whileLaunching = {})
    {
        // Built anew on each call, so changes a test made to the plan since the last launch count.
        m_Scheduler.createUpdateSchedule(m_Plan, m_Devices);
        DefaultUpdateLauncher launcher(&m_Scheduler, &m_Tracker, observers::ObserverRegistry::getInstance(),
                                       &m_System);
        // The thread uses the launcher by reference, which holds because get() below waits for it
        // before the launcher goes out of scope.
        std::future<int> launched =
            orv::test::asyncNamed(LAUNCH_THREAD, [&launcher, step] { return launcher.launch(step); });
        if (pClock != nullptr)
        {
            if (whileLaunching)
            {
                // Comes before the general driving of time, which would otherwise run past the
                // moments the callback wants to check.
                whileLaunching();
            }
            // A launch waiting on the fake clock needs another thread to move it; without this,
            // get() would wait for a time that never comes.
            orv::test::driveFakeTime(*pClock, LAUNCH_THREAD, 1000, launched);
        }
        // Also throws again here whatever the launcher threw on its own thread.
        return launched.get();
    }

    device::DownloadDeviceList m_Devices;
    DownloadPlan m_Plan;
    DefaultUpdateScheduler m_Scheduler;
    ScriptedProgressTracker m_Tracker;
    test::RecordingDownloadSystem m_System;
    test::RecordingModuleObserver m_Observer;
};

// Each case launches one step with a single update, "app", and looks at "post" of the same device,
// which belongs to a later step. Only critical updates touch the download state: 2 before the
// update, and 1 again only after a success without an abort.
TEST_F(UpdateLauncherTest, AnswersDecideTheStepAndTheDownloadState)
{
    struct Case
    {
        bool critical;
        int answer;
        bool aborted;
        int result;
        std::vector<int> stateWrites;
        // True only when a non-critical update answers skip_device: the device's remaining module
        // is then failed and taken out of its later step.
        bool restOfDeviceFailed;
    };
    // The answers retry and skip_module end the step just as success does. An abort outweighs a
    // successful answer: the critical case gives 5 instead of 1, and the state stays at 2.
    const Case cases[] = {
        {false, DownloadRetryCode::success, false, 1, {}, false},
        {false, DownloadRetryCode::skip_device, false, 1, {}, true},
        {false, DownloadRetryCode::skip_all, false, 5, {}, false},
        {false, DownloadRetryCode::abort_all, false, 5, {}, false},
        {false, DownloadRetryCode::retry, false, 1, {}, false},
        {false, DownloadRetryCode::skip_module, false, 1, {}, false},
        {false, DownloadRetryCode::success, true, 5, {}, false},
        {true, DownloadRetryCode::success, false, 1, {2, 1}, false},
        {true, DownloadRetryCode::skip_device, false, 4, {2}, false},
        {true, DownloadRetryCode::skip_all, false, 4, {2}, false},
        {true, DownloadRetryCode::success, true, 5, {2}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.critical) + " answer " + std::to_string(c.answer));
        test::resetJournal();
        device::DownloadDeviceList devices;
        SmartPtr<TestDevice> device(new TestDevice("dsp#2"));
        devices.addDevice(SmartPtr<device::IDownloadDevice>(device));
        // The type decides whether the update counts as critical; "post" is the same in every
        // case.
        device->setDownloadType("app", c.critical ? DownloadType::system_app : DownloadType::application);
        device->setDownloadType("post", DownloadType::post_script);
        device->setAnswer(c.answer);
        DownloadPlan plan;
        ModuleUpdate::Ptr app = test::makeModule("dsp#2", "app");
        ModuleUpdate::Ptr post = test::makeModule("dsp#2", "post");
        test::addToPlan(plan, {app, post});
        ScriptedProgressTracker tracker;
        if (c.aborted)
        {
            tracker.abort();
        }
        test::RecordingDownloadSystem system;
        DefaultUpdateScheduler scheduler;
        scheduler.createUpdateSchedule(plan, devices);
        DefaultUpdateLauncher launcher(&scheduler, &tracker, observers::ObserverRegistry::getInstance(),
                                       &system);

        // Launched on the test's own thread, since the device is ready and no fake time has to be
        // moved.
        EXPECT_EQ(c.result, launcher.launch(STEP_APPLICATIONS));
        EXPECT_EQ(c.stateWrites, system.getStateWrites());
        EXPECT_EQ(c.restOfDeviceFailed ? module::UPDATE_RESULT_FAILED : module::UPDATE_RESULT_NOT_UPDATED,
                  post->getUpdateResult());
        // One update left means "post" can still run in its own step; none means the device was
        // given up.
        EXPECT_EQ(c.restOfDeviceFailed ? 0u : 1u, scheduler.getNumberOfUpdates(STEP_POST_SCRIPT));
    }
}

TEST_F(UpdateLauncherTest, DevicesRunInTurnAndObserversHearEveryModule)
{
    addDevice("A");
    addDevice("B");
    ModuleUpdate::Ptr a1 = addModule("A", "a1");
    addModule("A", "a2");
    addModule("B", "b1");
    LogCapture capture;
    EXPECT_EQ(LAUNCH_UPDATED, launch(STEP_APPLICATIONS));
    // Both modules of A are offered to the device as one update.
    EXPECT_TRUE(capture->contains("Found 2 Updates for device: A."));
    EXPECT_EQ((std::vector<std::string>{"A::a1 2", "A::a2 2", "B::b1 2"}), m_Observer.getLines());
    EXPECT_EQ((std::vector<std::string>{"Start A::a1%2", "Finish A::a1%2: 2", "Start A::a2%2",
                                        "Finish A::a2%2: 2", "Start B::b1%2", "Finish B::b1%2: 2"}),
              test::readJournalLines());

    // Drops the lines of the first launch, so that any "Found" seen below belongs to the second.
    capture->clear();
    // All modules here have the default application type, so this step has nothing to do.
    EXPECT_EQ(LAUNCH_NOTHING_UPDATED, launch(STEP_BOOTLOADER));
    EXPECT_FALSE(capture->contains("Found"));
}

// B comes between two ready devices, so A shows that the launch got going and C that it carries on
// after giving B up.
TEST_F(UpdateLauncherTest, DeviceThatStaysNotReadyIsFailedAndPassedOver)
{
    orv::common::time::FakeClock clock;
    SmartPtr<TestDevice> a = addDevice("A");
    SmartPtr<TestDevice> b = addDevice("B");
    SmartPtr<TestDevice> c = addDevice("C");
    addModule("A", "a");
    ModuleUpdate::Ptr bModule = addModule("B", "b");
    addModule("C", "c");
    b->readiness().setDeviceState(DeviceState::not_ready);
    LogCapture capture;
    // "A" takes no time: "B" is given up a poll at each second of its 30 s wait, each followed by
    // a second, after the launch began. The value is the unit's own, written here so that a change
    // of it fails; steps of a tenth of a second tell polls a tenth off.
    constexpr uint64_t READY_WAIT_SECONDS = 30;
    // (30 + 1) * 1000 = 31000 ms: the 30 s wait plus the second that follows the last poll.
    const auto waitMs = static_cast<uint64_t>(
        std::chrono::milliseconds(std::chrono::seconds(READY_WAIT_SECONDS + 1)).count());
    EXPECT_EQ(LAUNCH_UPDATED,
              launch(STEP_APPLICATIONS, &clock,
                     [&]
                     {
                         // An empty text means that the log line appeared at the expected time;
                         // time moves in steps of 100 ms.
                         EXPECT_EQ(
                             "", orv::test::timeOutAt(
                                     clock, LAUNCH_THREAD, clock.nowMillis(), waitMs,
                                     [&] { return capture->contains("Device B is not ready to be updated"); },
                                     100));
                     }));
    EXPECT_TRUE(capture->contains("Device B is not ready to be updated"));
    EXPECT_EQ(module::UPDATE_RESULT_FAILED, bModule->getUpdateResult());
    EXPECT_TRUE(b->getFlashCalls().empty());
    EXPECT_EQ(1u, c->getFlashCalls().size());
    // One poll at second 0 and one at each of the seconds 1 to 30 make 31.
    EXPECT_EQ(31u, b->readiness().getQueries());

    // The first device of a step not ready: nothing else is offered in this launch.
    a->readiness().setDeviceState(DeviceState::not_ready);
    test::resetJournal();
    // B is no longer in the plan, which leaves A as the first device of the step.
    m_Plan = DownloadPlan();
    addModule("A", "a");
    addModule("C", "c2");
    EXPECT_EQ(LAUNCH_NOTHING_UPDATED, launch(STEP_APPLICATIONS, &clock));
    // Still the one call from the first launch, so C was not flashed again; its update is the one
    // left in the schedule.
    EXPECT_EQ(1u, c->getFlashCalls().size());
    EXPECT_EQ(1u, m_Scheduler.getNumberOfUpdates(STEP_APPLICATIONS));
    // Result 3 is written for A although its flashModules, which would have written 2, did not
    // run.
    EXPECT_EQ((std::vector<std::string>{"Start A::a%2", "Finish A::a%2: 3"}), test::readJournalLines());
}

// The hook throws inside a critical update, so the state has been set to 2 and must not return to
// 1. The exception passes from the launch thread through the future to the test.
TEST_F(UpdateLauncherTest, ExceptionsReachTheCallerWithTheStateStillCritical)
{
    SmartPtr<TestDevice> device = addDevice("cpuplus");
    device->setDefaultDownloadType(DownloadType::bootloader);
    addModule("cpuplus", "boot");
    device->setHook([](const device::IDownloadDevice::ModuleList&)
                    { throw std::runtime_error("device gone"); });
    EXPECT_THROW(launch(STEP_BOOTLOADER), std::runtime_error);
    EXPECT_EQ(std::vector<int>{2}, m_System.getStateWrites());
}

} // namespace
} // namespace orv::velmora::system::swdownload::schedule
