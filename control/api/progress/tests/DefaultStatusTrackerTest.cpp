/*
 * Checks that a scope object passes one module's start, progress and finish on to its tracker, by
 * comparing the call lines a ScriptedProgressTracker recorded. Inner blocks end each scope's life,
 * so what its destruction reports is on record before the comparison.
 */
#include "control/api/progress/DefaultStatusTracker.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using orv::velmora::system::swdownload::progress::DefaultStatusTracker;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;
using Calls = std::vector<std::string>;

TEST(DefaultStatusTrackerTest, startsAtOnceAndFinishesExactlyOnce)
{
    ScriptedProgressTracker tracker;
    tracker.startDownload(3, false);
    {
        DefaultStatusTracker scope(tracker, "cpuplus::ifs");
        scope.updateProgress(40.0);
        scope.finish(3);
        // After finish the name reads empty, and the two calls that follow must add no line.
        EXPECT_EQ("", scope.getModuleName());
        scope.updateProgress(50.0);
        scope.finish(2);
    }
    {
        // Not finished explicitly: leaving the block must report the finish with result 0.
        DefaultStatusTracker scope(tracker, "cpuplus::app");
        EXPECT_EQ("cpuplus::app", scope.getModuleName());
    }
    EXPECT_EQ((Calls{"startDownload 3 false", "startModuleUpdate cpuplus::ifs",
                     "updateModuleProgress cpuplus::ifs 40", "finishModuleUpdate cpuplus::ifs 3",
                     "startModuleUpdate cpuplus::app", "finishModuleUpdate cpuplus::app 0"}),
              tracker.getCalls());
    // Results 3 and 0 both count as failed.
    EXPECT_EQ(2, tracker.getFailedModuleCount());
}

TEST(DefaultStatusTrackerTest, withoutANameItReportsNothingButStillAnswersTheAbort)
{
    ScriptedProgressTracker tracker;
    {
        DefaultStatusTracker scope(tracker, "");
        scope.updateProgress(10.0);
        EXPECT_FALSE(scope.isAborted());
        // abort sets the flag without recording a call, so the list can still be empty at the end.
        tracker.abort();
        EXPECT_TRUE(scope.isAborted());
        scope.finish(2);
    }
    EXPECT_TRUE(tracker.getCalls().empty());
}

} // namespace
