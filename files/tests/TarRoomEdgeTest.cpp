// An extraction tried across the edge where it fits in one pass, on real ext4s that keep no
// blocks for root: with room to stage everything, putting the entries in place adds names to their
// folders, and where those find the disk full the archive takes its two passes, so more room never
// fails where less fit.
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

using orv::test::extractWhole;
using orv::test::freeRoom;
using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::Outcome;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
} // namespace

namespace
{
// The old tree and the archive of an extraction tried across the edge where it fits in one pass.
struct EdgeRow
{
    const char* what;
    unsigned blockSize;
    const char* hashSeed;
    std::map<std::string, std::string> old;
    std::string archive;
    std::map<std::string, std::string> expected; // what the archive puts in place, by name
    uint64_t lowest;                             // free bytes where it fits in two passes
};

// A try at free bytes free, times over, each on a fresh file system of the row's, so the same room
// is the same disk: every try ends alike; what fails, fails in its first pass with every target as it
// was; what fits holds what the archive brings. std::nullopt where no partition can be made.
std::optional<Outcome> tryAt(TemporaryDirectory& tmp, const EdgeRow& row, uint64_t free, std::string& whyNot,
                             int times)
{
    static int made = 0;
    Outcome first;
    for (int attempt = 0; attempt < times; ++attempt)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free, try " + std::to_string(attempt + 1));
        LoopFormat format;
        format.blockSize = row.blockSize;
        format.reserved = false;
        format.hashSeed = row.hashSeed;
        char name[16];
        std::snprintf(name, sizeof name, "try%05d", ++made % 100000);
        const std::string folder = tmp.file(name);
        fs::create_directories(folder);
        const auto partition = LoopPartition::make(folder, whyNot, 32 * 1048576, format);
        if (!partition)
        {
            return std::nullopt;
        }
        const std::string dest = partition->file("dest");
        fs::create_directory(dest);
        for (const auto& file : row.old)
        {
            file.first.back() == '/' ? (void)fs::create_directories(dest + "/" + file.first)
                                     : TemporaryDirectory::writeAt(dest + "/" + file.first, file.second);
        }
        const auto before = orv::test::snapshotTree(dest);
        leaveFree(partition->root(), partition->file("filler"), free);
        SCOPED_TRACE(std::to_string(freeRoom(partition->root())) + " bytes free as the file system tells");
        const Outcome outcome = extractWhole(row.archive, false, dest);
        auto tree = orv::test::snapshotTree(dest);
        if (outcome.error.empty())
        {
            for (const auto& file : row.expected)
            {
                EXPECT_TRUE(tree[file.first] == "f:" + file.second) << file.first;
            }
        }
        else
        {
            EXPECT_EQ(1, outcome.passes) << outcome.error;
            EXPECT_TRUE(before == tree) << outcome.error;
        }
        for (const auto& entry : tree)
        {
            EXPECT_FALSE(StagedFiles::isStagedName(fs::path(entry.first).filename().string())) << entry.first;
        }
        // Whether it took one pass or two may turn on where the file system put a block; whether
        // it fits may not.
        if (attempt == 0)
        {
            first = outcome;
        }
        else
        {
            EXPECT_EQ(first.error.empty(), outcome.error.empty()) << first.error << " / " << outcome.error;
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return first;
}
} // namespace

// The rows: each folder path the list of what is staged names is as long as dest says, and the
// names are as long as it takes for the list's records to fill their last piece of room, so the
// seal gives next to nothing back of the room the list took ahead.
class TarRoomOnePassEdgeTest : public ::testing::TestWithParam<std::size_t>
{
public:
    static constexpr std::size_t ROWS = 3;
    static constexpr std::size_t PIECE = 65536;

    // The bytes of the record of a file staged as leaf in folder: its head, kind, fields and ends.
    static std::size_t recordOf(const std::string& folder, std::size_t leaf)
    {
        return 16 + folder.size() + leaf + (leaf + 11);
    }

    static EdgeRow row(std::size_t index, const std::string& dest)
    {
        // count files of size bytes in folder ("" or ending in "/") with leaves of leaf bytes, old
        // ones of the same names beside them where old says so.
        const auto files = [](EdgeRow& row, const std::string& folder, int first, int count, std::size_t leaf,
                              std::size_t size, bool old)
        {
            for (int index = first; index < first + count; ++index)
            {
                const std::string number = std::to_string(index);
                const std::string name = folder + std::string(leaf - number.size(), 'n') + number;
                const std::string content = orv::test::makeContent(size, static_cast<uint32_t>(index));
                if (old)
                {
                    row.old[name] = orv::test::makeContent(size, static_cast<uint32_t>(index + 100000));
                }
                TarEntryFields entry(name.substr(folder.size()), content);
                entry.prefix = folder.empty() ? "" : folder.substr(0, folder.size() - 1);
                row.archive += tarEntry(entry);
                row.expected[name] = content;
            }
        };
        if (index < 2)
        {
            // One folder of 40-byte names, as many as fill a piece.
            const unsigned block = index == 0 ? 1024 : 4096;
            const int count = static_cast<int>(PIECE / recordOf(dest + "/d/", 40));
            // Nine tenths of what the files take: room where they fit only in two passes.
            EdgeRow one{"files replacing old files in one folder",
                        block,
                        "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21",
                        {{"d/", ""}},
                        "",
                        {},
                        uint64_t(count) * block * 9 / 10};
            files(one, "d/", 0, count, 40, block == 1024 ? 1000 : 3000, true);
            one.archive += tarEnd();
            return one;
        }
        // a, then in each of 20 folders 15 files replaced and 10 new ones, their names as long as
        // fills two pieces.
        EdgeRow twenty{"a, then in each of 20 old folders 15 files replaced and 10 new ones",
                       1024,
                       "b3c9e8a0-51f4-4e6a-8b72-d4a1f09c6e55",
                       {{"a", orv::test::makeContent(1024 * KIB, 1)}},
                       tarEntry(TarEntryFields("a", orv::test::makeContent(600 * KIB, 2))),
                       {},
                       (600 + 20 * 25 * 3) * KIB * 9 / 10};
        twenty.expected["a"] = orv::test::makeContent(600 * KIB, 2);
        std::size_t fixed = recordOf(dest + "/", 1);
        for (int folder = 0; folder < 20; ++folder)
        {
            fixed += 25 * recordOf(dest + "/f" + std::to_string(folder) + "/", 0);
        }
        const std::size_t leaf = std::min<std::size_t>(100, (2 * PIECE - fixed) / (20 * 25 * 2));
        for (int folder = 0; folder < 20; ++folder)
        {
            const std::string name = "f" + std::to_string(folder) + "/";
            twenty.old[name] = "";
            files(twenty, name, 0, 15, leaf, 3000, true);
            files(twenty, name, 15, 10, leaf, 3000, false);
        }
        twenty.archive += tarEnd();
        return twenty;
    }
};

// From room where it fits in two passes up to the least room it fits in one pass with, found to
// the block, every try fits; across that edge block by block, each try twice alike. With room to
// stage everything, putting the entries in place adds names to their folders (each old file's kept
// name): where those find the disk full, the archive takes the two passes as with less room.
TEST_P(TarRoomOnePassEdgeTest, MoreRoomNeverFailsWhereLessFitAcrossTheOnePassEdge)
{
    TemporaryDirectory tmp;
    // Every try's destination has a path of the same length (tryAt).
    const EdgeRow row = TarRoomOnePassEdgeTest::row(GetParam(), tmp.file("try00000/mnt/dest"));
    SCOPED_TRACE(std::string(row.what) + ", blocks of " + std::to_string(row.blockSize));
    std::string whyNot;
    const auto tried = [&](uint64_t free, int times = 1)
    {
        std::optional<Outcome> outcome = tryAt(tmp, row, free, whyNot, times);
        if (!outcome)
        {
            outcome.emplace();
            outcome->error = "no partition: " + whyNot; // no pass
        }
        return *outcome;
    };
    const uint64_t block = row.blockSize;
    Outcome outcome = tried(row.lowest);
    if (outcome.passes == 0)
    {
        GTEST_SKIP() << whyNot;
    }
    ASSERT_TRUE(outcome.error.empty()) << row.lowest << " bytes free: " << outcome.error;
    ASSERT_EQ(2, outcome.passes) << "the first try must fit in two passes";
    // Up in growing steps until it fits in one pass, then halves to the block.
    uint64_t twoPasses = row.lowest;
    uint64_t onePass = row.lowest;
    for (uint64_t step = 32 * KIB; outcome.passes != 1 && onePass < row.lowest + 16384 * KIB; step *= 2)
    {
        twoPasses = onePass;
        onePass += step;
        outcome = tried(onePass);
        ASSERT_TRUE(outcome.error.empty()) << onePass << " bytes free: " << outcome.error;
    }
    ASSERT_EQ(1, outcome.passes) << "it never fit in one pass";
    while (onePass - twoPasses > block)
    {
        const uint64_t middle = (twoPasses + onePass) / 2 / block * block;
        outcome = tried(middle);
        ASSERT_TRUE(outcome.error.empty()) << middle << " bytes free: " << outcome.error;
        (outcome.passes == 1 ? onePass : twoPasses) = middle;
    }
    for (uint64_t at = onePass - 6 * block; at <= onePass + 2 * block; at += block)
    {
        outcome = tried(at, 2);
        EXPECT_TRUE(outcome.error.empty()) << at << " bytes free: " << outcome.error;
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TarRoomOnePassEdgeTest,
                         ::testing::Range<std::size_t>(0, TarRoomOnePassEdgeTest::ROWS));
