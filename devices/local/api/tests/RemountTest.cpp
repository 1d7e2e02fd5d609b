/*
 * Checks the remount at three levels: against the machine's real device nodes, against a fake
 * whose devices and failures each case sets up, and against a simulated unit made of files. The
 * fake shows which mounts were requested, in which order and with which flags, while the simulated
 * unit shows what the mount table holds afterwards. Popups are read back from a scripted tracker,
 * so a failure is checked by its return value, its error code and the errno passed along.
 */
#include "devices/local/api/Remount.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/local/api/testsupport/FakePartitionAccess.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/qnx/BlockDevices.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using orv::common::logging::Logger;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;
namespace utils = orv::velmora::system::swdownload::utils;

// This machine has no unit partitions: nothing is mounted, whichever way is asked.
TEST(RemountTest, WithoutPartitionsNothingIsMounted)
{
    // If the node existed, the calls below would go on to mount it, so the test is skipped
    // instead.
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
        // This message is logged for each table entry, so its absence shows that the walk never
        // started.
        EXPECT_FALSE(capture->contains("try to (re)mount"));
        EXPECT_TRUE(tracker.getPopups().empty());
    }
}

// Every path of the remount over partitions set up by the test: the table it picks, the
// flags it mounts with, and the two failures with their popups.
TEST(RemountTest, PartitionsAndTheirFailures)
{
    const std::string KEYS = "/orv/etc/fenu_keys";
    const char* const FIRST = "/dev/hd0t177";
    const char* const SECOND = "/dev/hd0t177.1";
    using Mounts = std::vector<std::pair<std::string, std::string>>;
    // One setup and its expected outcome. An error pair whose number is 0 sets up no failure, and
    // its device name is then not used.
    struct Case
    {
        const char* m_What;
        bool m_ReadWrite;
        // Device and size in bytes. A device left out fails both the size query and the open
        // probe.
        std::vector<std::pair<const char*, uint64_t>> m_Devices;
        std::pair<const char*, int> m_OpenError;
        std::pair<const char*, int> m_MountError;
        int m_Result;
        // Requested mounts, including one that fails, because the fake records a mount before it
        // reports the error.
        Mounts m_Mounts; // device, mount point
        int m_PopupCode; // 0: no popup
        // The errno the popup has to carry as its detail.
        int m_PopupDetail;
    };
    // A first device of 1000000 bytes is below the limit of 10000000 and selects the new table,
    // 20000000 selects the old one. When the second device refuses to open, the early read-only
    // probe still passes, since the fake fails only read-write opens; the first device is
    // therefore mounted before the walk ends.
    const Case cases[] = {
        {"no partitions", true, {}, {"", 0}, {"", 0}, 0, {}, 0, 0},
        {"new table, read-write",
         true,
         {{FIRST, 1000000}, {SECOND, 4000000000}},
         {"", 0},
         {"", 0},
         0,
         {{FIRST, KEYS}, {SECOND, "/"}},
         0,
         0},
        {"old table, read-only",
         false,
         {{FIRST, 20000000}, {SECOND, 1000000}},
         {"", 0},
         {"", 0},
         0,
         {{FIRST, "/"}, {SECOND, KEYS}},
         0,
         0},
        {"first device missing: old table, which cannot open it",
         true,
         {{SECOND, 1000000}},
         {"", 0},
         {"", 0},
         2,
         {},
         2,
         ENOENT},
        {"second device cannot be opened",
         true,
         {{FIRST, 1000000}, {SECOND, 1}},
         {SECOND, EACCES},
         {"", 0},
         2,
         {{FIRST, KEYS}},
         2,
         EACCES},
        {"first mount fails",
         false,
         {{FIRST, 1000000}, {SECOND, 1}},
         {"", 0},
         {FIRST, EBUSY},
         2,
         {{FIRST, KEYS}},
         9,
         EBUSY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        utils::FakePartitionAccess partitions;
        for (const auto& device : c.m_Devices)
        {
            partitions.addDevice(device.first, device.second);
        }
        if (c.m_OpenError.second != 0)
        {
            partitions.failOpen(c.m_OpenError.first, c.m_OpenError.second);
        }
        if (c.m_MountError.second != 0)
        {
            partitions.failMount(c.m_MountError.first, c.m_MountError.second);
        }
        ScriptedProgressTracker tracker;
        EXPECT_EQ(c.m_Result, utils::remount(tracker, Logger("test.remount"), c.m_ReadWrite, partitions));
        Mounts mounts;
        for (const auto& mount : partitions.getMounts())
        {
            mounts.emplace_back(mount.m_Device, mount.m_MountPoint);
            EXPECT_EQ("qnx6", mount.m_FileSystemType);
            // Without mount flags to keep, only the write permission is given.
            EXPECT_EQ(c.m_ReadWrite ? 0u : 1u, mount.m_Flags);
        }
        EXPECT_EQ(c.m_Mounts, mounts);
        const auto popups = tracker.getPopups();
        // Has to stop the test on a mismatch, because popups[0] is read below.
        ASSERT_EQ(c.m_PopupCode == 0 ? 0u : 1u, popups.size());
        if (c.m_PopupCode != 0)
        {
            EXPECT_EQ(2, popups[0].m_PopupType);
            EXPECT_EQ(c.m_PopupCode, popups[0].m_ErrorCode);
            EXPECT_EQ(c.m_PopupDetail, popups[0].m_ErrorCodeDetailed);
            EXPECT_EQ(c.m_PopupCode == 2 ? "Opening device failed!" : "Mounting of filesystem failed!",
                      popups[0].m_Description);
        }
    }
}

// With 0x101 the remount bit gives 0x2101; read-write clears bit 0 to 0x2100, read-only leaves
// 0x2101. The second device starts from 0x100 and must arrive at the same two values, so bit 0
// follows the request and not the earlier state. The fake does not change its flags on a mount, so
// both passes start from the same values.
TEST(RemountTest, MountFlagsOfThePartitionAreKept)
{
    utils::FakePartitionAccess partitions;
    partitions.addDevice("/dev/hd0t177", 1000000);
    partitions.addDevice("/dev/hd0t177.1", 4000000000);
    partitions.setMountFlags("/dev/hd0t177", 0x101);
    partitions.setMountFlags("/dev/hd0t177.1", 0x100);
    for (const bool readWrite : {true, false})
    {
        ScriptedProgressTracker tracker;
        // The fake serves both passes and its list keeps growing, so the two new mounts are found
        // behind the earlier ones.
        const std::size_t before = partitions.getMounts().size();
        ASSERT_EQ(0, utils::remount(tracker, Logger("test.remount"), readWrite, partitions));
        ASSERT_EQ(before + 2, partitions.getMounts().size());
        for (std::size_t i = before; i < before + 2; ++i)
        {
            EXPECT_EQ(readWrite ? 0x2100u : 0x2101u, partitions.getMounts()[i].m_Flags);
        }
    }
}

// The simulated unit: partition devices are files of the unit root (sparse: their length is
// the size), the mounts a table beside them.
TEST(RemountTest, SimulatedUnitPartitionsGoReadWriteAndBack)
{
    namespace fs = std::filesystem;
    fs::create_directories(orv::qnx::DEVICE_DIRECTORY);
    // The key mount point has to exist for the mounts to succeed; removing it further down is what
    // provokes the mount failure.
    fs::create_directories("/orv/etc/fenu_keys");
    const std::string first = std::string(orv::qnx::DEVICE_DIRECTORY) + "/hd0t177";
    const std::string second = std::string(orv::qnx::DEVICE_DIRECTORY) + "/hd0t177.1";
    const Logger logger("test.remount");
    // Neighbouring multiples of 512 on either side of the limit: 9999872 puts the key partition
    // first, 10000384 the root.
    for (const auto& size : {std::make_pair(uint64_t(512 * 19531), "/orv/etc/fenu_keys"),
                             std::make_pair(uint64_t(512 * 19532), "/")})
    {
        // Creates the file or empties it; resize_file needs an existing one.
        std::ofstream(first).close();
        fs::resize_file(first, size.first);
        EXPECT_STREQ(size.second, utils::getPartitionTable(logger)[0].mountPoint) << size.first;
    }
    // The loop ended with a size of the old table; this one returns to the new table, which the
    // mounts below rely on.
    fs::resize_file(first, 1000000);
    std::ofstream(second).close();
    fs::resize_file(second, 4000000000);
    // Both file systems start read-only. Going read-write turns 101 into 100: bit 0 is cleared,
    // the other flag stays, and the remount request itself does not show up in the table.
    std::ofstream("/orv/sim/mounts") << "/dev/hd0t177 /orv/etc/fenu_keys qnx6 101\n"
                                     << "/dev/hd0t177.1 / qnx6 101\n";
    const auto table = [] { return orv::test::TemporaryDirectory::read("/orv/sim/mounts"); };

    ScriptedProgressTracker tracker;
    EXPECT_EQ(0, utils::remount(tracker, logger, true));
    EXPECT_EQ("/dev/hd0t177 /orv/etc/fenu_keys qnx6 100\n/dev/hd0t177.1 / qnx6 100\n", table());
    EXPECT_EQ(0, utils::remount(tracker, logger, false));
    EXPECT_EQ("/dev/hd0t177 /orv/etc/fenu_keys qnx6 101\n/dev/hd0t177.1 / qnx6 101\n", table());
    EXPECT_TRUE(tracker.getPopups().empty());

    // A mount that fails stops the walk: the root stays read-only.
    fs::remove("/orv/etc/fenu_keys");
    EXPECT_EQ(2, utils::remount(tracker, logger, true));
    EXPECT_EQ("/dev/hd0t177 /orv/etc/fenu_keys qnx6 101\n/dev/hd0t177.1 / qnx6 101\n", table());
    ASSERT_EQ(1u, tracker.getPopups().size());
    // Code 9 shows that the device was opened and only the mount failed, here for want of its
    // mount point.
    EXPECT_EQ(9, tracker.getPopups()[0].m_ErrorCode);
    EXPECT_EQ(ENOENT, tracker.getPopups()[0].m_ErrorCodeDetailed);

    // A device that is not there cannot be opened.
    fs::remove(first);
    // The second device still exists, so the unit counts as partitioned and the walk fails on
    // opening the first one. The tracker keeps the earlier popup, so the new one is at index 1.
    EXPECT_EQ(2, utils::remount(tracker, logger, true));
    ASSERT_EQ(2u, tracker.getPopups().size());
    EXPECT_EQ("Opening device failed!", tracker.getPopups()[1].m_Description);
    fs::remove_all("/orv/sim");
}
