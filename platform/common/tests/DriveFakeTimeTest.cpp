// The test support that moves fake time on for one thread of the product: it steps only while
// that thread waits on the clock, whatever else waits there, and sleeps meanwhile.
#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/FakeTimePump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using orv::common::system::Thread;
using orv::common::time::Clock;
using orv::common::time::FakeClock;
using orv::test::ChildProgram;
using orv::test::FakeTimeSteps;

namespace
{
const char* const DRIVEN = "test.driven";
constexpr uint64_t STEP_MS = 1000;
constexpr uint32_t SLEEP_MS = 5000;
// Far below the hold's wall time, far above what a pump that sleeps takes on a loaded machine
// under a sanitizer.
constexpr double CPU_BOUND_S = 0.5;

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time of the calling thread.
double threadCpuSeconds()
{
    timespec t{};
    EXPECT_EQ(0, ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t));
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of the whole process, every thread: an upper bound of a pump thread's.
double processCpuSeconds()
{
    rusage usage{};
    EXPECT_EQ(0, ::getrusage(RUSAGE_SELF, &usage));
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The thread driven: held in a real call (a read of a pipe, as a slow system-wide sync()) until
// the test releases it, then asleep on fake time.
class HeldThenAsleep : public Thread
{
public:
    HeldThenAsleep() : Thread(DRIVEN) { EXPECT_EQ(0, ::pipe(m_Pipe)); }
    ~HeldThenAsleep() override
    {
        join();
        ::close(m_Pipe[0]);
        ::close(m_Pipe[1]);
    }
    void run() override
    {
        char byte = 0;
        EXPECT_EQ(1, ::read(m_Pipe[0], &byte, 1));
        m_SleepBegan = orv::common::time::Clock::getMonotonicMillis();
        Thread::sleep(SLEEP_MS);
        m_SleepEnded = orv::common::time::Clock::getMonotonicMillis();
        m_Ended = true;
    }
    void release() { ASSERT_EQ(1, ::write(m_Pipe[1], "x", 1)); }

    std::atomic<uint64_t> m_SleepBegan{0};
    std::atomic<uint64_t> m_SleepEnded{0};
    std::atomic<bool> m_Ended{false};

private:
    int m_Pipe[2] = {-1, -1};
};

enum class Driver
{
    CALLER, ///< driveFakeTime on the caller's thread
    PUMP    ///< a FakeTimePump
};

struct Case
{
    const char* name;
    Driver driver;
    std::chrono::seconds hold;
};

void PrintTo(const Case& c, std::ostream* pOut)
{
    *pOut << c.name;
}

class DriveFakeTimeTest : public ::testing::TestWithParam<Case>
{
};

// While the thread driven sits in a real call and another thread waits on fake time all along,
// no fake time passes and the driver takes next to no CPU; then the driven thread's wait on fake
// time ends where it ends without the hold.
TEST_P(DriveFakeTimeTest, NoFakeTimePassesWhileTheThreadDrivenIsHeldInARealCall)
{
    const Case& c = GetParam();
    FakeClock clock;
    const uint64_t start = clock.nowMillis();
    std::thread other([] { Thread::sleep(1000000); });
    ASSERT_TRUE(clock.waitForWaiters(1));
    HeldThenAsleep driven;
    driven.start();

    const double processCpuBefore = processCpuSeconds();
    std::atomic<double> callerCpu{0};
    std::unique_ptr<orv::test::FakeTimePump> pPump;
    std::thread caller;
    if (c.driver == Driver::CALLER)
    {
        caller = std::thread(
            [&]
            {
                const double before = threadCpuSeconds();
                orv::test::driveFakeTime(clock, DRIVEN, STEP_MS, [&] { return driven.m_Ended.load(); });
                callerCpu = threadCpuSeconds() - before;
            });
    }
    else
    {
        pPump = std::make_unique<orv::test::FakeTimePump>(clock, DRIVEN, STEP_MS);
    }
    std::this_thread::sleep_for(c.hold);
    driven.release();
    driven.join();
    if (caller.joinable())
    {
        caller.join();
    }
    pPump.reset();
    const double processCpu = processCpuSeconds() - processCpuBefore;

    EXPECT_EQ(start, driven.m_SleepBegan.load()) << "fake time passed while the thread was held";
    EXPECT_EQ(start + SLEEP_MS, driven.m_SleepEnded.load());
    if (c.driver == Driver::CALLER)
    {
        EXPECT_LT(callerCpu.load(), CPU_BOUND_S) << "the caller did not sleep while the thread was held";
    }
    EXPECT_LT(processCpu, CPU_BOUND_S) << "something did not sleep while the thread was held";
    clock.advance(1000000);
    other.join();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriveFakeTimeTest,
    ::testing::Values(Case{"TheCallerWithoutAHold", Driver::CALLER, std::chrono::seconds(0)},
                      Case{"TheCallerOverAHold", Driver::CALLER, std::chrono::seconds(3)},
                      Case{"APumpOverAHold", Driver::PUMP, std::chrono::seconds(3)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The real-time bound at a small scale: two real calls, each longer than half of it and both
// together longer than all of it, each followed by a wait on fake time.
constexpr std::chrono::milliseconds SMALL_REAL_LIMIT{2000};
constexpr std::chrono::milliseconds LONG_CALL{1400};

class RealBoundTest : public ::testing::TestWithParam<Case>
{
};

// However long the driven thread's real calls take together, each shorter than the bound, the
// steps drive it to its end: the bound counts from its last wait on the clock.
TEST_P(RealBoundTest, AThreadWhoseRealCallsTogetherOutlastTheBoundIsDrivenToItsEnd)
{
    const Case& c = GetParam();
    FakeClock clock;
    const uint64_t start = clock.nowMillis();
    std::unique_ptr<orv::test::FakeTimePump> pPump;
    if (c.driver == Driver::PUMP)
    {
        pPump = std::make_unique<orv::test::FakeTimePump>(clock, DRIVEN, STEP_MS, nullptr, SMALL_REAL_LIMIT);
    }
    std::future<void> driven = orv::test::asyncNamed(DRIVEN,
                                                     []
                                                     {
                                                         for (int call = 0; call < 2; ++call)
                                                         {
                                                             std::this_thread::sleep_for(LONG_CALL);
                                                             Thread::sleep(STEP_MS);
                                                         }
                                                     });
    if (c.driver == Driver::CALLER)
    {
        FakeTimeSteps steps(clock, "the two calls", FakeTimeSteps::DEFAULT_LIMIT_MS, SMALL_REAL_LIMIT);
        while (steps.waitForWaiter(DRIVEN, [&driven] { return orv::test::isReady(driven); }))
        {
            steps.step(STEP_MS);
        }
    }
    driven.get();
    pPump.reset();
    EXPECT_EQ(start + 2 * STEP_MS, clock.nowMillis());
}

INSTANTIATE_TEST_SUITE_P(Drivers, RealBoundTest,
                         ::testing::Values(Case{"TheCallersSteps", Driver::CALLER, std::chrono::seconds(0)},
                                           Case{"APump", Driver::PUMP, std::chrono::seconds(0)}),
                         [](const ::testing::TestParamInfo<Case>& info)
                         { return std::string(info.param.name); });

// The bound every test gets: REAL_LIMIT after the steps were made, and once the thread waited on
// the clock, REAL_LIMIT after its last wait, however long ago the steps were made.
TEST(FakeTimeStepsTest, TheDefaultRealBoundCountsFromTheLastWaitOnTheClock)
{
    FakeClock clock;
    // Declared before the steps, which so go first: a failure while the thread sleeps ends the
    // test there instead of in the join of the thread.
    std::future<void> driven;
    const auto beforeMaking = std::chrono::steady_clock::now();
    FakeTimeSteps steps(clock, "the sleep");
    const auto afterMaking = std::chrono::steady_clock::now();
    EXPECT_GE(steps.realDeadline(DRIVEN), beforeMaking + FakeTimeSteps::REAL_LIMIT);
    EXPECT_LE(steps.realDeadline(DRIVEN), afterMaking + FakeTimeSteps::REAL_LIMIT);

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Every wait of the thread, and so every slice of one, comes after this instant.
    const auto beforeWaiting = std::chrono::steady_clock::now();
    driven = orv::test::asyncNamed(DRIVEN, [] { Thread::sleep(STEP_MS); });
    auto stepped = beforeWaiting;
    do
    {
        ASSERT_TRUE(steps.waitForWaiter(DRIVEN, [&driven] { return orv::test::isReady(driven); }));
        EXPECT_GE(steps.realDeadline(DRIVEN), beforeWaiting + FakeTimeSteps::REAL_LIMIT)
            << "counted from the making";
        stepped = std::chrono::steady_clock::now();
    } while (!steps.step(STEP_MS));
    driven.get();
    const auto ended = std::chrono::steady_clock::now();
    const auto deadline = steps.realDeadline(DRIVEN);
    EXPECT_GE(deadline, stepped + FakeTimeSteps::REAL_LIMIT) << "counted from a wait before the last";
    EXPECT_LE(deadline, ended + FakeTimeSteps::REAL_LIMIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(deadline, steps.realDeadline(DRIVEN)) << "counted from now, not from the last wait";
}

// Two parties that both looked at the thread's wait step once between them: the one that finds
// the wait already stepped, or gone to a later slice, does not step. They look again until one
// step went.
TEST(FakeTimeStepsTest, TwoPartiesThatSawOneWaitStepOnceBetweenThem)
{
    FakeClock clock;
    const uint64_t start = clock.nowMillis();
    std::atomic<uint64_t> sleepEnded{0};
    std::future<void> driven = orv::test::asyncNamed(DRIVEN,
                                                     [&sleepEnded]
                                                     {
                                                         Thread::sleep(STEP_MS);
                                                         sleepEnded = Clock::getMonotonicMillis();
                                                     });
    const auto ended = [&driven] { return orv::test::isReady(driven); };
    FakeTimeSteps first(clock, "the sleep");
    FakeTimeSteps second(clock, "the sleep");
    bool firstStepped = false;
    bool secondStepped = false;
    while (!firstStepped && !secondStepped)
    {
        ASSERT_TRUE(first.waitForWaiter(DRIVEN, ended));
        ASSERT_TRUE(second.waitForWaiter(DRIVEN, ended));
        firstStepped = first.step(STEP_MS);
        secondStepped = second.step(STEP_MS);
    }
    EXPECT_FALSE(firstStepped && secondStepped);
    driven.get();
    EXPECT_EQ(start + STEP_MS, clock.nowMillis());
    EXPECT_EQ(start + STEP_MS, sleepEnded.load());
}

// Run as a program of their own by the row below: a test that fails while the thread it drives
// sleeps on fake time, the step it asserts made to fail by another party's advance; one that
// throws there; one that fails once the thread has ended.
struct FailingRow
{
    const char* name;
    bool ends; // the program ends at the failure, as the thread would hang its join
    const char* told;
};

const FailingRow FAILING_ROWS[] = {
    {"AssertsAStepThatFails", true,
     "the test failed in the wait for the sleep while the thread test.driven sleeps on fake time that "
     "nothing moves on any more; the test program ends here"},
    {"ThrowsWhileTheThreadSleeps", true,
     "the test threw in the wait for the sleep while the thread test.driven sleeps on fake time that "
     "nothing moves on any more; the test program ends here"},
    {"FailsOnceTheThreadEnded", false, "[  FAILED  ] 1 test, listed below:"},
};

void failWhileDriving(const std::string& row)
{
    FakeClock clock;
    std::future<void> driven = orv::test::asyncNamed(DRIVEN, [] { Thread::sleep(2 * STEP_MS); });
    FakeTimeSteps steps(clock, "the sleep");
    const auto ended = [&driven] { return orv::test::isReady(driven); };
    ASSERT_TRUE(steps.waitForWaiter(DRIVEN, ended));
    if (row == "AssertsAStepThatFails")
    {
        clock.advance(STEP_MS);
        ASSERT_TRUE(steps.step(STEP_MS)) << "made to fail";
    }
    else if (row == "ThrowsWhileTheThreadSleeps")
    {
        throw std::runtime_error("made to fail");
    }
    while (steps.waitForWaiter(DRIVEN, ended))
    {
        steps.step(STEP_MS);
    }
    driven.get();
    FAIL() << "made to fail";
}

TEST(FakeTimeStepsTest, DISABLED_AssertsAStepThatFails)
{
    failWhileDriving("AssertsAStepThatFails");
}

TEST(FakeTimeStepsTest, DISABLED_ThrowsWhileTheThreadSleeps)
{
    failWhileDriving("ThrowsWhileTheThreadSleeps");
}

TEST(FakeTimeStepsTest, DISABLED_FailsOnceTheThreadEnded)
{
    failWhileDriving("FailsOnceTheThreadEnded");
}

// A test that fails while the thread it drives sleeps on fake time ends with its failure, never
// at ctest's limit; one whose thread has ended fails as any other and its program goes on.
TEST(FakeTimeStepsTest, ATestThatFailsWhileTheThreadSleepsEndsWithItsFailure)
{
    // Bounds only a broken run, whose child would wait for ever.
    constexpr int CHILD_LIMIT_MS = 60000;
    for (const FailingRow& row : FAILING_ROWS)
    {
        SCOPED_TRACE(row.name);
        ChildProgram test("/proc/self/exe",
                          {std::string("--gtest_filter=FakeTimeStepsTest.DISABLED_") + row.name,
                           "--gtest_also_run_disabled_tests"});
        std::string output;
        std::string line;
        while (test.readLine(line, CHILD_LIMIT_MS))
        {
            output += line + "\n";
        }
        EXPECT_EQ(1, test.wait(CHILD_LIMIT_MS)) << "-1: the test did not end\n" << output;
        EXPECT_NE(std::string::npos, output.find(row.told)) << output;
        EXPECT_EQ(row.ends, output.find("the test program ends here") != std::string::npos) << output;
    }
}

// timeOutAt over a thread whose own time-out is a tenth shorter or longer than the one asserted,
// or just it: only the right one passes, the others are told where they show, and a late one is
// driven on to its end.
TEST(TimeOutAtTest, OnlyTheTimeOutAtTheValueAssertedPasses)
{
    constexpr uint64_t ASSERTED_MS = 10000;
    struct Row
    {
        uint64_t productMs;
        const char* failure; // timeOutAt's text
    };
    const Row rows[] = {
        {ASSERTED_MS, ""},
        {ASSERTED_MS * 9 / 10, "it ended by 9000 ms, before the time-out at 10000 ms"},
        {ASSERTED_MS * 11 / 10,
         "at 9999 ms the thread test.driven waits until 11000 ms, not until the time-out at "
         "10000 ms; it ended by 11000 ms"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.productMs);
        FakeClock clock;
        const uint64_t start = clock.nowMillis();
        std::mutex mutex;
        std::condition_variable never;
        std::atomic<bool> timedOut{false};
        std::future<void> driven =
            orv::test::asyncNamed(DRIVEN,
                                  [&]
                                  {
                                      std::unique_lock<std::mutex> lock(mutex);
                                      const Clock::Deadline deadline = Clock::deadlineAfter(row.productMs);
                                      Clock::waitUntil(never, lock, deadline, [] { return false; });
                                      timedOut = true;
                                  });
        const std::string failure =
            orv::test::timeOutAt(clock, DRIVEN, start, ASSERTED_MS, [&timedOut] { return timedOut.load(); });
        EXPECT_EQ(row.failure, failure);
        ASSERT_TRUE(timedOut.load()) << "the test would go on with the time-out still to come";
        driven.get();
    }
}

} // namespace
