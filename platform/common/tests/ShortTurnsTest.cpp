#include "platform/common/system/ShortTurns.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using orv::common::system::ShortTurns;

namespace
{

struct Row
{
    const char* name;
    int policy;
    int niceOrPriority; // the nice value, or a real-time policy's priority
    bool granted;
};

struct Outcome
{
    std::string setUp; // why the row's thread could not be set up; empty when it was
    bool granted = false;
    std::string why;
    int policy = -1;
    int nice = 0;
    uint64_t turnBefore = 0;
    uint64_t turn = 0;
    uint64_t turnOfLaterThread = 0;
};

// The row on a thread of its own, which alone it changes.
Outcome run(const Row& row)
{
    Outcome outcome;
    std::thread(
        [&]
        {
            sched_param param{};
            param.sched_priority = row.policy == SCHED_FIFO ? row.niceOrPriority : 0;
            if (::sched_setscheduler(0, row.policy, &param) != 0 ||
                (row.policy != SCHED_FIFO && ::setpriority(PRIO_PROCESS, ::gettid(), row.niceOrPriority) != 0))
            {
                outcome.setUp = std::strerror(errno);
                return;
            }
            outcome.turnBefore = ShortTurns::turnOfCallingThread();
            outcome.granted = ShortTurns::ask(outcome.why);
            outcome.policy = ::sched_getscheduler(0);
            errno = 0;
            outcome.nice = ::getpriority(PRIO_PROCESS, ::gettid());
            outcome.turn = ShortTurns::turnOfCallingThread();
            std::thread([&] { outcome.turnOfLaterThread = ShortTurns::turnOfCallingThread(); }).join();
        })
        .join();
    return outcome;
}

class ShortTurnsTest : public ::testing::TestWithParam<Row>
{
};

} // namespace

// A thread of the normal or batch policy gets the short turn and passes it on to the threads it
// starts, its policy and nice value unchanged; a real-time thread is left as it is.
TEST_P(ShortTurnsTest, TheTurnIsShortAndThePolicyAndNiceValueStay)
{
    const Row& row = GetParam();
    const Outcome outcome = run(row);
    if (!outcome.setUp.empty())
    {
        GTEST_SKIP() << "the policy cannot be set here: " << outcome.setUp;
    }
    ASSERT_EQ(row.granted, outcome.granted) << outcome.why;
    EXPECT_EQ(row.policy, outcome.policy);
    if (row.policy != SCHED_FIFO)
    {
        EXPECT_EQ(row.niceOrPriority, outcome.nice);
    }
    if (!row.granted)
    {
        EXPECT_NE(std::string::npos, outcome.why.find("policy")) << outcome.why;
        EXPECT_EQ(outcome.turnBefore, outcome.turn);
        return;
    }
    if (outcome.turnBefore == 0)
    {
        GTEST_SKIP() << "this kernel tells no turn of a thread's own";
    }
    EXPECT_NE(ShortTurns::TURN_NS, outcome.turnBefore) << "the row proves nothing";
    EXPECT_EQ(ShortTurns::TURN_NS, outcome.turn);
    EXPECT_EQ(ShortTurns::TURN_NS, outcome.turnOfLaterThread);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortTurnsTest,
                         ::testing::Values(Row{"Normal", SCHED_OTHER, 0, true}, Row{"NormalNice", SCHED_OTHER, 5, true},
                                           Row{"Batch", SCHED_BATCH, 3, true},
                                           Row{"RealTime", SCHED_FIFO, 1, false}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
