/*
 * Checks the status protocol by which activities, each with a numbered slot, share one lock and
 * wind down together when the process is to stop. An activity asks for a status through the static
 * setStatus and must act on the one it gets back: the request can be granted, ignored, held until
 * another slot gives up its lock, or turned into STOP. Meanwhile the main thread sits in
 * waitForTermination until no slot is running or locked. The tests use log lines to learn that
 * another thread has reached its wait.
 */
#include "foundation/ThreadControl.h"

#include "foundation/IBootAnimFlasher.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::anim::IBootAnimFlasher;
using orv::velmora::system::swdownload::utils::ThreadControl;
using orv::velmora::system::swdownload::utils::ThreadStatusGuard;

namespace
{

const int32_t IDLE = ThreadControl::STATUS_IDLE;
const int32_t RUN = ThreadControl::STATUS_RUN;
const int32_t LOCK = ThreadControl::STATUS_LOCK;
const int32_t STOP = ThreadControl::STATUS_STOP;
const uint8_t ALL_FLAGS = 0xFF;

// Stands in for the animation and records what reaches it. The fields are atomic because the calls
// may come from a thread other than the one that reads them. The initial -1 lies outside the range
// of uint8_t, so it means that no number has arrived.
class RecordingFlasher : public IBootAnimFlasher
{
public:
    void wakeup() override { ++m_Wakeups; }
    void setWantedAnim(uint8_t number) override { m_Wanted = number; }

    std::atomic<int> m_Wakeups{0};
    std::atomic<int> m_Wanted{-1};
};

// The flags are process-wide and outlive every instance: each test starts from none.
class ThreadControlTest : public ::testing::Test
{
protected:
    void SetUp() override { ThreadControl::clearFlags(ALL_FLAGS); }
    void TearDown() override { ThreadControl::clearFlags(ALL_FLAGS); }

    // Until a line appears: the one sign that a thread has reached its wait.
    static void waitForLog(const LogCapture& capture, const std::string& fragment)
    {
        // A fatal assertion leaves only this helper; the calling test goes on after a timeout.
        ASSERT_TRUE(orv::test::eventually([&] { return capture->contains(fragment); })) << fragment;
    }
};

TEST_F(ThreadControlTest, StatusRequestsFollowTheTransitionTable)
{
    struct Case
    {
        const char* name;
        std::vector<int32_t> before; // requests that bring the slot to its old status
        uint8_t flags;
        // The status asked for. It can differ from the expected one, because unknown values and
        // IDLE leave the slot as it was and a set stop flag turns RUN and LOCK into STOP.
        int32_t request;
        int32_t expected;
        const char* logged; // after "setStatus of thread 1", or "" for no line
    };
    const Case cases[] = {
        {"idle to run", {}, 0, RUN, RUN, " from 0 to \"run\" (2) succeeded"},
        {"run to lock", {RUN}, 0, LOCK, LOCK, ""},
        {"lock to lock", {RUN, LOCK}, 0, LOCK, LOCK, ""},
        {"lock to run", {RUN, LOCK}, 0, RUN, RUN, ""},
        {"run to stop", {RUN}, 0, STOP, STOP, " from 2 to \"stop\" (4)"},
        {"lock to stop",
         {RUN, LOCK},
         0,
         STOP,
         STOP,
         " from \"lock\" (3) to \"stop\" (4): will unlock and stop"},
        {"stop to run again", {RUN, STOP}, 0, RUN, RUN, " from 4 to \"run\" (2) succeeded"},
        {"idle request", {RUN}, 0, IDLE, RUN, ""},
        {"value 1", {RUN}, 0, 1, RUN, " from 2 to 1 has no effect"},
        {"value 5", {}, 0, 5, IDLE, " from 0 to 5 has no effect"},
        {"run while stopping",
         {},
         ThreadControl::FLAG_TO_STOP,
         RUN,
         STOP,
         " from 0 to 2: will stop, because process to stop"},
        {"lock while stopping",
         {RUN},
         ThreadControl::FLAG_TO_STOP,
         LOCK,
         STOP,
         " from 2 to 3: will stop, because process to stop"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so the flags of the previous row have to be cleared
        // here. The new instance below brings the slots back to idle, which the rows without
        // earlier requests rely on.
        ThreadControl::clearFlags(ALL_FLAGS);
        ThreadControl control;
        for (int32_t status : c.before)
        {
            ThreadControl::setStatus(1, status);
        }
        // Set after the preparing requests; a stop flag set earlier would turn those into STOP as
        // well.
        ThreadControl::setFlags(c.flags);
        // Capturing starts only now, so the lines of the preparing requests do not count against
        // the single line expected below.
        LogCapture capture;
        EXPECT_EQ(ThreadControl::setStatus(1, c.request), c.expected);
        EXPECT_EQ(ThreadControl::getStatus(1), c.expected);
        // The slot remembers the last request even if it was not granted: asking for 5 while idle
        // leaves status 0 but a requested status of 5.
        EXPECT_EQ(ThreadControl::getRequestedStatus(1), c.request);
        const std::vector<std::string> lines = capture->getMessages();
        if (*c.logged == '\0')
        {
            // The first line is only evaluated when the check fails, and then there is one.
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        else
        {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], std::string("setStatus of thread 1") + c.logged);
        }
    }
}

TEST_F(ThreadControlTest, RestartFlagAlsoSetsStopAndWakesMain)
{
    ThreadControl control;
    LogCapture capture;
    ThreadControl::setFlags(ThreadControl::FLAG_RESTART_MODE);
    EXPECT_EQ(ThreadControl::getFlags(), 0x04);
    // The mode flag by itself is merely recorded; it must not start the shutdown.
    EXPECT_FALSE(capture->contains("toStop"));

    // Main may enter its wait before or after the flag is set below; it has to come out in both
    // cases, or get() would block.
    auto main = std::async(std::launch::async, [&] { control.waitForTermination(); });
    ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
    main.get();
    // Flags accumulate: 0x04 from the first call is kept and the restart request adds 0x0A, which
    // makes 0x0E.
    EXPECT_EQ(ThreadControl::getFlags(), 0x0E);
    EXPECT_TRUE(capture->contains("setFlags: toStop -> waking main thread"));
    EXPECT_TRUE(capture->contains("waitForTermination: all other threads stopped"));
}

TEST_F(ThreadControlTest, WithoutInstanceRequestsAreRefusedAndFlagsStillRecorded)
{
    // STOP is the refusal here, so an activity that starts without an instance winds down as it
    // would during a shutdown.
    EXPECT_EQ(ThreadControl::setStatus(2, RUN), STOP);
    ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
    EXPECT_EQ(ThreadControl::getFlags(), ThreadControl::FLAG_RESTART);
    ThreadControl::setWantedAnim(3); // no instance, no flasher: nothing happens
}

TEST_F(ThreadControlTest, InvalidSlotIsRefused)
{
    ThreadControl control;
    // The other tests use slots 0 to 2, so 3 is the first number past them.
    EXPECT_ANY_THROW(ThreadControl::setStatus(3, RUN));
    EXPECT_ANY_THROW(ThreadControl::getStatus(3));
}

TEST_F(ThreadControlTest, LockPassesFromOneSlotToAnother)
{
    ThreadControl control;
    LogCapture capture;
    ASSERT_EQ(ThreadControl::setStatus(2, RUN), RUN);
    ASSERT_EQ(ThreadControl::setStatus(2, LOCK), LOCK);
    // Runs on another thread because the request blocks inside setStatus for as long as slot 2
    // holds the lock.
    auto animation = std::async(std::launch::async, [] { return ThreadControl::setStatus(0, LOCK); });
    waitForLog(capture, "setStatus of thread 0 from 0 to \"lock\" (3): waiting for other thread to unlock");
    // Once the log line is there, the request must still be pending. The current status stays idle
    // while the requested one already says LOCK.
    EXPECT_EQ(animation.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(ThreadControl::getStatus(0), IDLE);
    EXPECT_EQ(ThreadControl::getRequestedStatus(0), LOCK);

    // Going back to RUN is what gives up the lock; the waiting request of slot 0 is then granted
    // and returns LOCK.
    EXPECT_EQ(ThreadControl::setStatus(2, RUN), RUN);
    EXPECT_EQ(animation.get(), LOCK);
    EXPECT_EQ(ThreadControl::getStatus(0), LOCK);
}

TEST_F(ThreadControlTest, StopReleasesAThreadWaitingForTheLock)
{
    ThreadControl control;
    RecordingFlasher flasher;
    control.setBootAnimFlasher(&flasher);
    LogCapture capture;
    ASSERT_EQ(ThreadControl::setStatus(2, RUN), RUN);
    ASSERT_EQ(ThreadControl::setStatus(2, LOCK), LOCK);
    // Slot 0 runs first, so the failure message further down starts from status 2 and not from 0.
    ASSERT_EQ(ThreadControl::setStatus(0, RUN), RUN);
    auto animation = std::async(std::launch::async, [] { return ThreadControl::setStatus(0, LOCK); });
    waitForLog(capture, "to \"lock\" (3): waiting for other thread to unlock");

    auto main = std::async(std::launch::async, [&] { control.waitForTermination(); });
    ThreadControl::setFlags(ThreadControl::FLAG_TO_STOP);
    // The stop flag ends the wait for the lock although slot 2 has not released it; the waiting
    // request comes back with STOP.
    EXPECT_EQ(animation.get(), STOP);
    EXPECT_TRUE(capture->contains("setStatus of thread 0 from 2 to \"lock\" (3) failed: process to stop"));

    // The download still holds its lock: the end of the process waits for it.
    waitForLog(capture, "waitForTermination: thread 2 is still running in status 3");
    EXPECT_EQ(main.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Asking for RUN under the stop flag gives STOP and releases the lock in one step. That was
    // the last active slot, so main can return.
    EXPECT_EQ(ThreadControl::setStatus(2, RUN), STOP);
    main.get();
    EXPECT_GE(flasher.m_Wakeups.load(), 2);
}

TEST_F(ThreadControlTest, GuardTakesItsSlotAndLeavesItAsAsked)
{
    ThreadControl control;
    {
        // The guard requests its second argument on construction and its third on destruction. The
        // inner scope makes the second request happen before the check that follows.
        ThreadStatusGuard guard(1, RUN, STOP);
        EXPECT_TRUE(guard.isOk());
        EXPECT_EQ(ThreadControl::getStatus(1), RUN);
    }
    EXPECT_EQ(ThreadControl::getStatus(1), STOP);

    ThreadControl::setFlags(ThreadControl::FLAG_TO_STOP);
    {
        // Under the stop flag the slot cannot run, so isOk() is false. The request for RUN on
        // leaving is turned into STOP too, which is why requested and actual status differ below.
        ThreadStatusGuard guard(0, RUN, RUN);
        EXPECT_FALSE(guard.isOk());
    }
    EXPECT_EQ(ThreadControl::getRequestedStatus(0), RUN);
    EXPECT_EQ(ThreadControl::getStatus(0), STOP);

    LogCapture capture;
    // Returns without help from another thread: slots 0 and 1 are stopped and slot 2 was not used.
    control.waitForTermination();
    EXPECT_EQ(capture->getMessages().back(), "waitForTermination: all other threads stopped");
}

TEST_F(ThreadControlTest, WantedAnimationReachesTheRegisteredFlasher)
{
    ThreadControl control;
    ThreadControl::setWantedAnim(4); // none registered yet
    RecordingFlasher flasher;
    control.setBootAnimFlasher(&flasher);
    // The number 4 sent before registration was dropped, not kept for later delivery.
    EXPECT_EQ(flasher.m_Wanted.load(), -1);
    ThreadControl::setWantedAnim(7);
    EXPECT_EQ(flasher.m_Wanted.load(), 7);
    // This call and wakeupAnimation end in the same setter of the flasher as setWantedAnim does.
    ThreadControl::setWantedBootAnim(2);
    EXPECT_EQ(flasher.m_Wanted.load(), 2);
    ThreadControl::wakeupAnimation(9);
    EXPECT_EQ(flasher.m_Wanted.load(), 9);
}

// Three activities change status at random while another thread sets the stop flag at a
// random moment: main must always come out of its wait, and every slot ends stopped.
TEST_F(ThreadControlTest, StopRacingStatusChangesNeverLeavesMainWaiting)
{
    // The fixed seed repeats the same steps and delays in each run; the interleaving of the
    // threads still varies.
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round)
    {
        // The previous round ended with the stop flag set. Left in place, it would refuse each
        // guard at once and nothing would race.
        ThreadControl::clearFlags(ALL_FLAGS);
        ThreadControl control;
        std::vector<std::thread> activities;
        for (uint32_t slot = 0; slot < ThreadControl::SLOT_COUNT; ++slot)
        {
            // Drawn on the main thread, so that the generator is not shared; each activity then
            // steps through its own.
            const unsigned seed = random();
            activities.emplace_back(
                [slot, seed]
                {
                    std::mt19937 steps(seed);
                    // Whichever way the activity returns, the guard leaves the slot in STOP. If
                    // the stop flag came first, the slot is refused and the activity ends at once.
                    ThreadStatusGuard guard(slot, RUN, STOP);
                    if (!guard.isOk())
                    {
                        return;
                    }
                    for (;;)
                    {
                        // 0 stops and restarts the slot, 1 asks for the lock and 2 for plain
                        // running. The loop has no exit other than a refused request, so it relies
                        // on the stop flag.
                        const unsigned step = steps() % 3;
                        if (step == 0)
                        {
                            // Ends, then runs again (as the checks do), unless the process stops.
                            ThreadControl::setStatus(slot, STOP);
                            if (!ThreadControl::setStatusOk(slot, RUN))
                            {
                                return;
                            }
                        }
                        else if (!ThreadControl::setStatusOk(slot, step == 1 ? LOCK : RUN))
                        {
                            return;
                        }
                    }
                });
        }
        // Between 0 and 1999 turns, so the stop meets the activities at different points. The
        // volatile counter keeps the empty loop from being optimized away.
        const unsigned spin = random() % 2000;
        std::thread stopper(
            [spin]
            {
                for (volatile unsigned i = 0; i < spin; ++i)
                {
                }
                ThreadControl::setFlags(ThreadControl::FLAG_RESTART);
            });
        control.waitForTermination();
        for (uint32_t slot = 0; slot < ThreadControl::SLOT_COUNT; ++slot)
        {
            const int32_t status = ThreadControl::getStatus(slot);
            // IDLE is allowed here because main may return before a slow thread has built its
            // guard. Such a thread finds the stop flag set.
            EXPECT_TRUE(status == IDLE || status == STOP) << "slot " << slot << " status " << status;
        }
        stopper.join();
        for (std::thread& activity : activities)
        {
            activity.join();
        }
        for (uint32_t slot = 0; slot < ThreadControl::SLOT_COUNT; ++slot)
        {
            // With all threads joined, IDLE is no longer acceptable: each one has passed through
            // its guard.
            EXPECT_EQ(ThreadControl::getStatus(slot), STOP);
        }
    }
}

} // namespace
