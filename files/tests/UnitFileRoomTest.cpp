// The room of a unit file written in its place, on a real ext4 of 1 KiB blocks that keeps no blocks
// for root: whatever the free room, the target ends all old or all new, never with no file, and
// more room never fails where less fit.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using orv::test::BLOCK;
using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::TemporaryDirectory;
using orv::test::treeOf;
using orv::test::WHOLE;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;

// The size of the folder at path.
uint64_t sizeOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.st_size);
}

// Names folder (empty) with leaf and count other names, in the order a try makes them.
void crowd(const std::string& folder, const std::string& leaf, int count)
{
    TemporaryDirectory::writeAt(folder + "/" + leaf, "");
    for (int index = 0; index < count; ++index)
    {
        TemporaryDirectory::writeAt(folder + "/f" + std::to_string(100 + index), "");
    }
}

// How many other names beside leaf leave a folder of one block a free slot for one name of the
// staged name's length and none for a second: the staged name then takes the last slot, and the
// whole name a new block. Found on probe folders of the partition (a folder of one block is a
// list of its names, filled in the order they are made).
int namesLeavingOneSlot(const std::string& probe, const std::string& leaf, std::size_t nameLength)
{
    for (int count = 0; count < 200; ++count)
    {
        fs::remove_all(probe);
        fs::create_directory(probe);
        const uint64_t block = sizeOf(probe);
        crowd(probe, leaf, count);
        TemporaryDirectory::writeAt(probe + "/" + std::string(nameLength, 'p'), "");
        if (sizeOf(probe) != block)
        {
            break;
        }
        TemporaryDirectory::writeAt(probe + "/" + std::string(nameLength, 'q'), "");
        if (sizeOf(probe) != block)
        {
            fs::remove_all(probe);
            return count;
        }
    }
    ADD_FAILURE() << "no count of names leaves exactly one slot of " << nameLength << " bytes";
    return -1;
}

struct Row
{
    const char* what;
    std::string leaf;
    uint64_t oldSize;
    uint64_t newSize;
    bool lastSlot;   // the folder holds other names until its staged name takes its last slot
    uint64_t lowest; // free bytes of the first try
    uint64_t highest;
};

// Copies row's new file over its old one at every amount of free room from lowest to highest, a
// block at a time, each try in a folder made anew: each ends all old or all new, nothing staged
// beside it, and once one fit every try with more room fits too. Some try must keep the old file
// and some install the new one, so the edge lies inside.
void sweep(const Row& row)
{
    SCOPED_TRACE(row.what);
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 16 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string content = makeContent(row.newSize, 31);
    const std::string old = makeContent(row.oldSize, 32);
    const std::string src = tmp.write("medium/file.bin", content);
    const auto record = makeRecord(content, BLOCK, "CheckReadData");
    const std::string folder = partition->file("d");
    const std::string filler = partition->file("filler");
    const std::string dst = folder + "/" + row.leaf;
    const int others = row.lastSlot
                           ? namesLeavingOneSlot(partition->file("probe"), row.leaf,
                                                 StagedFiles::nameOf(row.leaf, 5000000000000000000ull).size())
                           : 0;
    ASSERT_GE(others, 0);
    uint64_t fit = 0;
    uint64_t kept = 0;
    for (uint64_t free = row.lowest; free <= row.highest; free += KIB)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove(filler, ignored);
        fs::create_directory(folder);
        crowd(folder, row.leaf, others);
        TemporaryDirectory::writeAt(dst, old);
        std::map<std::string, std::string> expected = treeOf(folder);
        leaveFree(partition->root(), filler, free);
        orv::common::logging::LogCapture capture(5);
        FakeDownloadStatusTracker tracker;
        const bool copied = FileSystem::copyFile(src, dst, record, tracker, false, WHOLE);
        expected[row.leaf] = copied ? content : old;
        const std::map<std::string, std::string> tree = treeOf(folder);
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        EXPECT_TRUE(expected == tree) << (tree.count(row.leaf) == 0 ? "the target has no file" : "") << log;
        if (::testing::Test::HasFailure())
        {
            return;
        }
        EXPECT_TRUE(fit == 0 || copied) << "it fit with " << fit << " bytes free";
        fit = copied && fit == 0 ? free : fit;
        kept = copied ? kept : free;
    }
    EXPECT_NE(0u, kept) << "every try fit: the edge lies below " << row.lowest;
    EXPECT_NE(0u, fit) << "no try fit: the edge lies above " << row.highest;
}

class UnitFileRoomTest : public ::testing::TestWithParam<Row>
{
};

} // namespace

TEST_P(UnitFileRoomTest, EveryAmountOfRoomEndsAllOldOrAllNew)
{
    sweep(GetParam());
}

// A target of 8 KiB in a folder of one block whose last free slot takes the staged name: the whole
// name needs new folder blocks, which must be had before the old file goes. A target whose name is
// too long for its staged name to tell it: the attribute that tells it takes a block of its own.
INSTANTIATE_TEST_SUITE_P(Rows, UnitFileRoomTest,
                         ::testing::Values(Row{"a whole name that finds no slot in its folder", "t", 8 * KIB,
                                               16 * KIB, true, 4 * KIB, 28 * KIB},
                                           Row{"a name of 250 bytes", std::string(246, 'n') + ".bin",
                                               200 * KIB, 300 * KIB, false, 96 * KIB, 112 * KIB}));
