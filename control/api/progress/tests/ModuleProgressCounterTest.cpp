/*
 * Drives a ModuleProgressCounter through scripted module lives and compares its counts, results
 * and log messages. The first test walks a table of starts and finishes in order, where each row's
 * expected counts build on the rows before it, and then continues with a second download. The
 * second test covers progress reports and the abort flag. Both set up a LogCapture before the
 * counter, so that refusals can be checked by their messages.
 */
#include "control/api/progress/ModuleProgressCounter.h"

#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <limits>

namespace
{

using orv::common::logging::LogCapture;
using orv::common::logging::Logger;
using orv::velmora::system::swdownload::progress::ModuleProgressCounter;

// A running module counts as started and as remaining too, so the two can add up to more than the
// total: with a and b running out of 10 they are 2 and 10.
struct Counts
{
    int started;
    int succeeded;
    int failed;
    int remaining;
};

Counts countsOf(const ModuleProgressCounter& counter)
{
    return Counts{counter.getStartedModuleCount(), counter.getSucceededModuleCount(),
                  counter.getFailedModuleCount(), counter.getRemainingModuleCount()};
}

// The expectations are non-fatal: a wrong count is reported with the name of its step and the
// table goes on.
void expectCounts(const Counts& expected, const ModuleProgressCounter& counter, const char* step)
{
    const Counts actual = countsOf(counter);
    EXPECT_EQ(expected.started, actual.started) << step;
    EXPECT_EQ(expected.succeeded, actual.succeeded) << step;
    EXPECT_EQ(expected.failed, actual.failed) << step;
    EXPECT_EQ(expected.remaining, actual.remaining) << step;
}

// The level of the first record with exactly this text; 0 when there is none.
uint32_t levelOf(const LogCapture& capture, const std::string& text)
{
    for (const auto& event : capture->getEvents())
    {
        if (event.m_Message == text)
        {
            return event.m_Level;
        }
    }
    return 0;
}

TEST(ModuleProgressCounterTest, countsModulesThroughTheirLivesAndRefusesReportsInTheWrongState)
{
    LogCapture capture;
    ModuleProgressCounter counter{Logger("orv.system.zuru.test")};
    counter.startDownload(10);

    const struct
    {
        const char* step;
        char op; // s start, f finish
        const char* module;
        // Read for finish rows only; start rows carry a 0 that is not used.
        int result;
        // What startModule or finishModule must return. A refused row repeats the counts of the
        // row before it.
        bool accepted;
        Counts after;
    } steps[] = {
        {"a starts", 's', "a", 0, true, {1, 0, 0, 10}},
        {"b starts", 's', "b", 0, true, {2, 0, 0, 10}},
        {"a succeeds", 'f', "a", 2, true, {2, 1, 0, 9}},
        {"a again while finished", 's', "a", 0, false, {2, 1, 0, 9}},
        {"b twice while running", 's', "b", 0, false, {2, 1, 0, 9}},
        {"c starts", 's', "c", 0, true, {3, 1, 0, 9}},
        {"b fails with 3", 'f', "b", 3, true, {3, 1, 1, 8}},
        {"b finished twice", 'f', "b", 2, false, {3, 1, 1, 8}},
        {"never started", 'f', "x", 2, false, {3, 1, 1, 8}},
        {"c succeeds with 5", 'f', "c", 5, true, {3, 2, 1, 7}},
        {"d starts", 's', "d", 0, true, {4, 2, 1, 7}},
        {"d with 4 counts as success", 'f', "d", 4, true, {4, 3, 1, 6}},
        {"e with 0 counts as failure", 's', "e", 0, true, {5, 3, 1, 6}},
        {"e fails with 0", 'f', "e", 0, true, {5, 3, 2, 5}},
    };
    for (const auto& step : steps)
    {
        const bool accepted = step.op == 's' ? counter.startModule(step.module)
                                             : counter.finishModule(step.module, step.result);
        EXPECT_EQ(step.accepted, accepted) << step.step;
        expectCounts(step.after, counter, step.step);
    }
    // The current module is the last one started, and it keeps its place after it has finished.
    EXPECT_EQ("e", counter.getCurrentModule());
    // A second start is "twice", whether the module still runs or has finished.
    EXPECT_TRUE(capture->contains("Try to start update of a twice!"));
    EXPECT_TRUE(capture->contains("Try to start update of b twice!"));
    EXPECT_FALSE(capture->contains("knows it already"));
    EXPECT_TRUE(capture->contains("Invalid request to finish update of module x"));

    // A continued download starts from the counts reached before.
    counter.startDownload(10, 3, 2);
    // With nothing running, started is 3 + 2 + 0 = 5 and remaining is 10 - 3 - 2 = 5.
    expectCounts({5, 3, 2, 5}, counter, "continued");
    EXPECT_EQ("", counter.getCurrentModule());
    EXPECT_TRUE(counter.startModule("a")) << "a new download knows no module";
}

TEST(ModuleProgressCounterTest, progressOfRunningModulesOnlyAndTheAbortOutlivesDownloads)
{
    LogCapture capture;
    ModuleProgressCounter counter{Logger("orv.system.zuru.test")};
    counter.startDownload(2);
    EXPECT_EQ(ModuleProgressCounter::PROGRESS_REFUSED, counter.updateModule("a", 10.0));
    // levelOf gives 0 for a missing message, so this checks the text and the level at once.
    EXPECT_EQ(5u, levelOf(capture, "Invalid request to show progress of module acount0"));
    counter.startModule("a");
    // 0.7 still has the whole part 0; 1.2 moves it on to 1.
    EXPECT_EQ(ModuleProgressCounter::PROGRESS_SAME_WHOLE_PERCENT, counter.updateModule("a", 0.7));
    EXPECT_EQ(ModuleProgressCounter::PROGRESS_NEW_WHOLE_PERCENT, counter.updateModule("a", 1.2));
    // A refused NaN must leave the stored progress alone: 1.2 is read back next.
    EXPECT_EQ(ModuleProgressCounter::PROGRESS_REFUSED,
              counter.updateModule("a", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(1.2, counter.getRunningModules().at("a"));
    EXPECT_EQ(ModuleProgressCounter::RESULT_RUNNING, counter.getResult("a"));

    EXPECT_FALSE(counter.isAborted());
    counter.setAborted();
    // The new download forgets module a, whose result becomes -1, but keeps the abort.
    counter.startDownload(3);
    EXPECT_TRUE(counter.isAborted());
    EXPECT_EQ(-1, counter.getResult("a"));
}

} // namespace
