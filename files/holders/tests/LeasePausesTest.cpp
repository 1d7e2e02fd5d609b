// The pauses of one copy's lease questions: each question's double up to its bound, the questions
// that end held share one bound for the whole copy, a granted one gives its pauses back. A pause only
// adds up its milliseconds here; no time passes.
#include "files/holders/LeasePauses.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using orv::velmora::system::swdownload::utils::LeasePauses;

namespace
{

constexpr uint32_t FIRST = LeasePauses::FIRST_PAUSE_MS;
constexpr uint32_t BOUND = LeasePauses::PAUSES_MS;

std::mutex s_Lock;
std::vector<uint32_t> s_Slept; // guarded by s_Lock

void addUp(uint32_t ms)
{
    const std::lock_guard<std::mutex> lock(s_Lock);
    s_Slept.push_back(ms);
}

// The pauses made since the last call, in order.
std::vector<uint32_t> slept()
{
    const std::lock_guard<std::mutex> lock(s_Lock);
    std::vector<uint32_t> made;
    made.swap(s_Slept);
    return made;
}

uint32_t sum(const std::vector<uint32_t>& pauses)
{
    return std::accumulate(pauses.begin(), pauses.end(), 0u);
}

// Pauses as a question does while its lease is refused, at most times (no round makes more pauses
// than its bound has milliseconds), then granted where it was; how many pauses it made.
int pauseUpTo(LeasePauses::Round& round, int times, bool granted)
{
    int made = 0;
    while (made < times && round.pause())
    {
        ++made;
    }
    if (granted)
    {
        round.granted();
    }
    return made;
}

constexpr int HELD = -1; // a question whose lease stays refused: it pauses until refused

class LeasePausesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LeasePauses::setSleep(&addUp);
        slept();
    }
    void TearDown() override { LeasePauses::setSleep(nullptr); }
};

} // namespace

TEST_F(LeasePausesTest, AQuestionAlonePausesDoublingUpToItsBoundThenRefuses)
{
    std::vector<uint32_t> doubling;
    for (uint32_t next = FIRST; sum(doubling) < BOUND; next *= 2)
    {
        doubling.push_back(std::min(next, BOUND - sum(doubling)));
    }
    LeasePauses copy;
    LeasePauses::Round round(copy);
    const uint64_t before = LeasePauses::takenMs();
    EXPECT_EQ(static_cast<int>(doubling.size()), pauseUpTo(round, BOUND + 1, false));
    EXPECT_EQ(doubling, slept());
    EXPECT_FALSE(round.pause());
    EXPECT_TRUE(slept().empty()) << "a refused pause slept";
    EXPECT_EQ(BOUND, LeasePauses::takenMs() - before);
}

TEST_F(LeasePausesTest, HeldQuestionsOfOneCopyShareOneBoundAndGrantedOnesGiveTheirsBack)
{
    struct Question
    {
        int copy;
        int granted;       // after this many pauses; HELD: never
        uint32_t expected; // ms it pauses
    };
    struct Row
    {
        const char* what;
        std::vector<Question> questions;
    };
    const Row rows[] = {
        {"held ones, however many",
         {{0, HELD, BOUND}, {0, HELD, 0}, {0, HELD, 0}, {0, HELD, 0}, {0, HELD, 0}}},
        {"a granted one, then a held one", {{0, 3, 7 * FIRST}, {0, HELD, BOUND}, {0, HELD, 0}}},
        {"a held one after granted ones",
         {{0, 1, FIRST}, {0, 4, 15 * FIRST}, {0, 2, 3 * FIRST}, {0, HELD, BOUND}, {0, 2, 0}}},
        {"two copies", {{0, HELD, BOUND}, {1, HELD, BOUND}, {0, HELD, 0}, {1, 2, 0}, {1, HELD, 0}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LeasePauses copies[2];
        const uint64_t before = LeasePauses::takenMs();
        uint32_t all = 0;
        for (std::size_t q = 0; q < row.questions.size(); ++q)
        {
            const Question& question = row.questions[q];
            LeasePauses::Round round(copies[question.copy]);
            pauseUpTo(round, question.granted == HELD ? BOUND + 1 : question.granted,
                      question.granted != HELD);
            const uint32_t paused = sum(slept());
            EXPECT_EQ(question.expected, paused) << "question " << q;
            all += paused;
        }
        // Given back or not, every pause counts as one the update waited for.
        EXPECT_EQ(all, LeasePauses::takenMs() - before);
    }
}

// Questions of one copy in flight together, as several threads ask on its behalf: one thread taking
// them in turns, then threads of their own.
TEST_F(LeasePausesTest, QuestionsInFlightTogetherShareTheBound)
{
    {
        LeasePauses copy;
        LeasePauses::Round rounds[] = {LeasePauses::Round(copy), LeasePauses::Round(copy),
                                       LeasePauses::Round(copy)};
        for (bool any = true; any;)
        {
            any = false;
            for (LeasePauses::Round& round : rounds)
            {
                any = round.pause() || any;
            }
        }
        EXPECT_EQ(BOUND, sum(slept()));
    }
    LeasePauses copy;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&copy]
            {
                LeasePauses::Round round(copy);
                pauseUpTo(round, BOUND + 1, false);
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(BOUND, sum(slept()));
}
