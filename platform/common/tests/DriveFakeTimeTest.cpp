// The test support that moves fake time on for one thread of the product: it steps only while
// that thread waits on the clock, whatever else waits there, and sleeps meanwhile.
#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/FakeClock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using orv::common::system::Thread;
using orv::common::time::FakeClock;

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

} // namespace
