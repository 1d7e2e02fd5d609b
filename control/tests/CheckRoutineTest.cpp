#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/tests/CheckTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace orv::velmora::system::swdownload::utils
{
namespace
{
using orv::common::time::Clock;
// The thread the routine runs on, for the fake time it waits on.
const char* const CHECK_THREAD = "test.check";
using orv::common::types::SmartPtr;

class CheckRoutineTest : public ::testing::Test
{
protected:
    CheckRoutineTest() : m_Checks(m_Manager, m_Pool, SmartPtr<device::IDefaultDownloadDevice>())
    {
        ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_IDLE);
        m_Pool.startAll();
    }
    ~CheckRoutineTest() override { m_Pool.stopAll(); }

    /// Position of the first message containing the text, or -1.
    long indexOf(const std::string& text) const
    {
        const std::vector<std::string> messages = m_Capture->getMessages();
        const auto found =
            std::find_if(messages.begin(), messages.end(),
                         [&text](const std::string& m) { return m.find(text) != std::string::npos; });
        return found == messages.end() ? -1 : static_cast<long>(found - messages.begin());
    }

    /// The routine, started on a thread of its own.
    std::future<void> startCheck()
    {
        return orv::test::asyncNamed(CHECK_THREAD, [this] { m_Checks.check(); });
    }

    /// Moves fake time on in steps of 100 ms while the routine waits on it, until done holds:
    /// no step once it holds, also when the routine waits again right after.
    void pumpUntil(const std::function<bool()>& done)
    {
        orv::test::driveFakeTime(m_Clock, CHECK_THREAD, 100, done, orv::test::FakeTimeSteps::NO_FAKE_LIMIT,
                                 [&done] { return !done(); });
    }

    ThreadControl m_Control;
    orv::common::time::FakeClock m_Clock;
    FakeManager m_Manager;
    ZuruThreadPool m_Pool;
    RecordingCheckObserver m_Observer;
    CheckFunctions m_Checks;
    orv::common::logging::LogCapture m_Capture;
};

TEST_F(CheckRoutineTest, ThePhasesRunInOrderWithTheirPausesAndAFailedPhaseDoesNotStopTheNext)
{
    // The manager has no history: the plan copy of the software check fails in state 0 (or, with
    // fake time running fast, is not waited for long enough).
    const uint64_t start = Clock::getMonotonicMillis();
    std::future<void> check = startCheck();
    pumpUntil([this] { return indexOf("check: checking for incompatible devices done") >= 0; });
    // The device check gives its lock back (100 ms), then the routine pauses 180 s before the
    // integrity check: the unit's own values, written here so that a change of them fails. Steps of a
    // tenth of a second: the pause's seconds a tenth off add up to a pause that ends before its time
    // or after it.
    constexpr uint64_t UNLOCK_PAUSE_MS = 100;
    constexpr uint64_t INTEGRITY_CHECK_PAUSE_SECONDS = 180;
    const uint64_t pauseMs =
        UNLOCK_PAUSE_MS +
        static_cast<uint64_t>(
            std::chrono::milliseconds(std::chrono::seconds(INTEGRITY_CHECK_PAUSE_SECONDS)).count());
    EXPECT_EQ("", orv::test::timeOutAt(
                      m_Clock, CHECK_THREAD, m_Clock.nowMillis(), pauseMs,
                      [this] { return indexOf("check: performing integrity check...") >= 0; }, 100))
        << "the pause before the integrity check";
    pumpUntil([&check] { return orv::test::isReady(check); });
    check.get();
    const uint64_t elapsed = Clock::getMonotonicMillis() - start;

    const long software =
        indexOf("exception when checking for incompatible software: copyLastDownloadPlanSync: ");
    const long devices = indexOf("check: checking for incompatible devices done");
    const long integrity = indexOf("integrityCheck: no local device handle - exiting");
    EXPECT_LT(-1, software);
    EXPECT_LT(software, devices);
    EXPECT_LT(devices, integrity);
    EXPECT_LE(190000u, elapsed);
    EXPECT_EQ(1, m_Observer.m_Calls); // the device check's empty list
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
}

TEST_F(CheckRoutineTest, ADownloadDuringTheWaitBeforeTheIntegrityCheckEndsTheRoutine)
{
    m_Manager.m_State = 4;
    std::future<void> check = startCheck();
    pumpUntil([this] { return indexOf("checking for incompatible devices done") >= 0; });
    // The download takes the lock as its run starts; the check holds none while it waits.
    EXPECT_EQ(ThreadControl::STATUS_LOCK,
              ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK));
    pumpUntil([&check] { return orv::test::isReady(check); });
    check.get();
    EXPECT_EQ(-1, indexOf("performing integrity check"));
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

TEST_F(CheckRoutineTest, CheckAndDownloadNeverHoldTheLockTogether)
{
    m_Manager.m_State = 4;
    std::atomic<bool> overlap(false);
    std::future<void> check = startCheck();
    std::thread downloadThread(
        [&overlap]
        {
            for (int i = 0; i < 50; ++i)
            {
                if (ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_LOCK) ==
                        ThreadControl::STATUS_LOCK &&
                    ThreadControl::getStatus(ThreadControl::SLOT_CHECK) == ThreadControl::STATUS_LOCK)
                {
                    overlap.store(true);
                }
                ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_RUN);
            }
            // The lock is not kept: a check still waiting for it would wait for good.
        });
    pumpUntil([&check] { return orv::test::isReady(check); });
    check.get();
    downloadThread.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(ThreadControl::STATUS_STOP, ThreadControl::getStatus(ThreadControl::SLOT_CHECK));
    ThreadControl::setStatus(ThreadControl::SLOT_DOWNLOAD, ThreadControl::STATUS_STOP);
}

} // namespace
} // namespace orv::velmora::system::swdownload::utils
