#include "devices/local/api/Remount.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using orv::common::logging::Logger;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;
namespace utils = orv::velmora::system::swdownload::utils;

// This machine has no unit partitions: nothing is mounted, whichever way is asked.
TEST(RemountTest, WithoutPartitionsNothingIsMounted)
{
    struct stat status = {};
    if (::stat("/dev/hd0t177.1", &status) == 0)
    {
        GTEST_SKIP() << "a unit partition device exists here";
    }
    for (const bool readWrite : {true, false})
    {
        orv::common::logging::LogCapture capture;
        ScriptedProgressTracker tracker;
        EXPECT_EQ(0, utils::remount(tracker, Logger("test.remount"), readWrite));
        EXPECT_TRUE(capture->contains("device uses partitions: false"));
        EXPECT_FALSE(capture->contains("try to (re)mount"));
        EXPECT_TRUE(tracker.getPopups().empty());
    }
}

TEST(RemountTest, AMissingFirstDeviceSelectsTheOldTable)
{
    struct stat status = {};
    if (::stat("/dev/hd0t177", &status) == 0)
    {
        GTEST_SKIP() << "a unit partition device exists here";
    }
    const std::vector<utils::PartitionEntry> table = utils::getPartitionTable(Logger("test.remount"));
    ASSERT_EQ(2u, table.size());
    EXPECT_STREQ("/", table[0].mountPoint);
    EXPECT_STREQ("/dev/hd0t177.1", table[1].device);
    EXPECT_STREQ("/orv/etc/fenu_keys", table[1].mountPoint);
}
