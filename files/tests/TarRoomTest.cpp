// The room of an extraction without room to stage, on a real ext4 that keeps no blocks for root:
// whatever the free room, an archive ends all new or fails in its first pass with every target as
// it was, never with a target left with no file.
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/RoomSweep.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
using orv::velmora::system::swdownload::utils::TarGzProcessor;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;

struct Outcome
{
    std::string error; // empty: in place
    int passes = 0;
};

// Unpacks archive into dest as the unit's caller does: fed again from its start where commit asks.
Outcome extract(const std::string& archive, const std::string& dest,
                const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace)
{
    Outcome outcome;
    try
    {
        TarGzProcessor processor(dest, 65536, orv::common::logging::Logger("tar.gz.processor"), freeSpace);
        for (bool placed = false; !placed && outcome.passes < 2;)
        {
            ++outcome.passes;
            processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                                     static_cast<uint32_t>(archive.size()));
            placed = processor.commit();
        }
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    return outcome;
}

// Unpacks archive over old (a name ending in "/" an empty folder) in the partition's "dest", with
// about free bytes free on it; whether it fits. What does not fails in its first pass, every
// target as it was.
bool fitsWith(const LoopPartition& partition, const std::map<std::string, std::string>& old,
              const std::string& archive, uint64_t free)
{
    const std::string dest = partition.file("dest");
    const std::string filler = partition.file("filler");
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    fs::remove(filler, ignored);
    fs::create_directory(dest);
    for (const auto& file : old)
    {
        file.first.back() == '/' ? (void)fs::create_directories(dest + "/" + file.first)
                                 : TemporaryDirectory::writeAt(dest + "/" + file.first, file.second);
    }
    const auto before = orv::test::snapshotTree(dest);
    leaveFree(partition.root(), filler, free);
    const Outcome outcome = extract(archive, dest);
    if (outcome.error.empty())
    {
        return true;
    }
    EXPECT_EQ(1, outcome.passes) << outcome.error;
    EXPECT_TRUE(before == orv::test::snapshotTree(dest)) << outcome.error;
    return false;
}

// count files of content in folder ("" or ending in "/"), each named by its number padded with "n"
// to nameLength bytes.
std::string files(int count, std::size_t nameLength, const std::string& folder, const std::string& content)
{
    std::string archive;
    for (int index = 0; index < count; ++index)
    {
        const std::string number = std::to_string(index);
        // The folder goes in the header's prefix: a leaf of 100 bytes fills the name field whole.
        TarEntryFields entry(std::string(nameLength - number.size(), 'n') + number, content);
        entry.prefix = folder.empty() ? "" : folder.substr(0, folder.size() - 1);
        archive += tarEntry(entry);
    }
    return archive;
}

std::string links(int count, std::size_t targetLength)
{
    std::string archive;
    for (int index = 0; index < count; ++index)
    {
        TarEntryFields link("l" + std::to_string(index));
        link.typeflag = '2';
        link.linkname = std::string(targetLength - 4, 't') + std::to_string(1000 + index);
        archive += tarEntry(link);
    }
    return archive;
}
// count empty folders, prefix and their number each.
std::string folders(int count, const std::string& prefix)
{
    std::string archive;
    for (int index = 0; index < count; ++index)
    {
        TarEntryFields folder(prefix + std::to_string(index) + "/");
        folder.typeflag = '5';
        archive += tarEntry(folder);
    }
    return archive;
}
} // namespace

struct Row
{
    const char* what;
    unsigned blockSize;
    std::map<std::string, std::string> old; // old files; a name ending in "/" an empty folder
    std::string archive;
    uint64_t lowest;      // free bytes of the first try, where it cannot fit
    std::string last;     // what last.bin, the archive's last entry, holds once it is in place
    uint64_t above = 0;   // how far past the first try that fits every try must fit too
    uint64_t coarse = 16; // KiB a step, up to the first fit and past it
    std::string hashSeed; // of the partition's folders; empty: mkfs.ext4 draws one
};

// Tries row from too little room to enough: up in coarse steps until it fits, then block by block
// over the last step; past that fit, in coarse steps, every try must fit too. Each try ends all new,
// or fails in its first pass with every target as it was.
void sweep(const Row& c)
{
    SCOPED_TRACE(c.what);
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.blockSize = c.blockSize;
    format.reserved = false;
    format.hashSeed = c.hashSeed;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 64 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    const uint64_t coarse = c.coarse * KIB;
    const uint64_t step = std::max<uint64_t>(c.blockSize, 4 * KIB);
    uint64_t refused = 0;
    uint64_t fit = 0;
    bool fine = false;
    for (uint64_t free = c.lowest; fit == 0 && free < c.lowest + 8192 * KIB;)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        const bool placed = fitsWith(*partition, c.old, c.archive, free);
        if (::testing::Test::HasFailure())
        {
            return;
        }
        ASSERT_TRUE(refused != 0 || !placed) << "the first try must not fit";
        if (placed && fine)
        {
            fit = free;
            continue;
        }
        refused = placed ? refused : free;
        fine = fine || placed;
        free = placed ? refused + step : free + (fine ? step : coarse);
    }
    ASSERT_NE(0u, fit) << "it never fit";
    EXPECT_EQ("f:" + c.last, orv::test::snapshotTree(dest)["last.bin"]);
    for (uint64_t free = fit + coarse; free <= fit + c.above; free += coarse)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free, more than " + std::to_string(fit) + " that fit");
        EXPECT_TRUE(fitsWith(*partition, c.old, c.archive, free));
        if (::testing::Test::HasFailure())
        {
            return;
        }
        EXPECT_EQ("f:" + c.last, orv::test::snapshotTree(dest)["last.bin"]);
    }
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = []
    {
        const std::string lastContent = orv::test::makeContent(192 * KIB, 5);
        const std::string last = tarEntry(TarEntryFields("last.bin", lastContent));
        const std::string oldLast = orv::test::makeContent(64 * KIB, 6);
        // No room to stage it beside its old file, so the rest is counted, not staged.
        const std::string first =
            tarEntry(TarEntryFields("first.bin", orv::test::makeContent(8192 * KIB, 7)));
        const std::string oldFirst = orv::test::makeContent(8192 * KIB, 8);
        // Staged beside its old file where there is room for it: what follows is staged until the
        // room runs out.
        const std::string small = tarEntry(TarEntryFields("first.bin", orv::test::makeContent(256 * KIB, 7)));
        const std::string oldSmall = orv::test::makeContent(256 * KIB, 8);
        const std::string smallLastContent = orv::test::makeContent(16 * KIB, 5);
        const std::string smallLast = tarEntry(TarEntryFields("last.bin", smallLastContent));
        return std::vector<Row>{
            {"600 empty files with long names in a new folder",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(600, 100, "new/", "") + last + tarEnd(),
             112 * KIB,
             lastContent,
             0,
             16,
             ""},
            {"600 empty files with long names in an old folder",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}, {"old/", ""}},
             first + files(600, 100, "old/", "") + last + tarEnd(),
             112 * KIB,
             lastContent,
             0,
             16,
             ""},
            {"976 one-byte files, then a file over a smaller old one",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(976, 12, "", "x") + last + tarEnd(),
             3968 * KIB,
             lastContent,
             0,
             16,
             ""},
            {"the same on 1 KiB blocks",
             1024,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(976, 12, "", "x") + last + tarEnd(),
             1088 * KIB,
             lastContent,
             0,
             16,
             ""},
            {"64 links with long targets",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + links(64, 96) + last + tarEnd(),
             368 * KIB,
             lastContent,
             0,
             16,
             ""},
            // Staging goes on where there is more room, until the disk is full: the rest must still
            // fit as it does where staging stopped at the first entry.
            {"new folders staged until the disk is full",
             4096,
             {{"first.bin", oldSmall}, {"last.bin", oldSmall}},
             small + folders(40, "d") + smallLast + tarEnd(),
             64 * KIB,
             smallLastContent,
             448 * KIB,
             16,
             ""},
            {"200 links of long targets, staged until the disk is full",
             4096,
             {{"first.bin", oldSmall}, {"last.bin", oldSmall}},
             small + links(200, 96) + smallLast + tarEnd(),
             512 * KIB,
             smallLastContent,
             448 * KIB,
             32,
             ""},
        };
    }();
    return table;
}

class TarRoomSweepTest : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(TarRoomSweepTest, EveryAmountOfRoomEndsAllNewOrAllOld)
{
    sweep(rows()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Rows, TarRoomSweepTest, ::testing::Range<std::size_t>(0, rows().size()));

// A new folder of thousands of names, made in the second pass under longer staged names and then
// renamed, on any hash seed of its folders: its growth is bounded, so an archive the first pass
// accepts never runs out in the second.
struct ManyRow
{
    unsigned blockSize;
    int names;
    const char* hashSeed;
};

class TarRoomManyNamesTest : public ::testing::TestWithParam<ManyRow>
{
};

TEST_P(TarRoomManyNamesTest, ANewFolderOfThousandsOfNamesNeverOutgrowsItsCount)
{
    const ManyRow& m = GetParam();
    const std::string lastContent = orv::test::makeContent(588 * KIB, 5);
    Row row{
        "a new folder of empty files with 100-byte names",
        m.blockSize,
        {{"a", orv::test::makeContent(1024 * KIB, 1)}, {"last.bin", orv::test::makeContent(100 * KIB, 2)}},
        tarEntry(TarEntryFields("a", orv::test::makeContent(600 * KIB, 3))) +
            files(m.names, 100, "many/", "") + tarEntry(TarEntryFields("last.bin", lastContent)) + tarEnd(),
        256 * KIB,
        lastContent,
        32 * KIB,
        32,
        m.hashSeed};
    SCOPED_TRACE(std::string("hash seed ") + m.hashSeed);
    sweep(row);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TarRoomManyNamesTest,
                         ::testing::Values(ManyRow{4096, 2000, "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21"},
                                           ManyRow{4096, 2000, "b3c9e8a0-51f4-4e6a-8b72-d4a1f09c6e55"},
                                           ManyRow{4096, 2000, "0e7a2c5d-9b13-48f0-a6c4-7f28e1d3b940"},
                                           ManyRow{1024, 3000, "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21"},
                                           ManyRow{1024, 3000, "b3c9e8a0-51f4-4e6a-8b72-d4a1f09c6e55"}));

// Bytes freed on one file system are no room on another: with a partition mounted inside the
// destination, what the archive frees outside it never lets a file in it outgrow its room.
TEST(TarRoomTest, RoomFreedOnOneFileSystemIsNoRoomOnAnother)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    fs::create_directories(tmp.file("outer"));
    fs::create_directories(tmp.file("inner"));
    const auto outer = LoopPartition::make(tmp.file("outer"), whyNot, 64 * 1048576, format);
    if (!outer)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = outer->file("dest");
    fs::create_directories(dest);
    TemporaryDirectory::writeAt(dest + "/big.bin", orv::test::makeContent(1024 * KIB, 1));
    format.mountPoint = dest + "/mnt";
    const auto inner = LoopPartition::make(tmp.file("inner"), whyNot, 8 * 1048576, format);
    ASSERT_TRUE(inner) << whyNot;
    TemporaryDirectory::writeAt(dest + "/mnt/old.bin", orv::test::makeContent(200 * KIB, 2));
    leaveFree(inner->root(), inner->file("filler"), 100 * KIB);
    const auto before = orv::test::snapshotTree(dest);
    const std::string archive =
        tarEntry(TarEntryFields("big.bin", "small")) +
        tarEntry(TarEntryFields("mnt/old.bin", orv::test::makeContent(500 * KIB, 3))) + tarEnd();
    const Outcome outcome = extract(archive, dest);
    EXPECT_EQ("no room for tar entry: mnt/old.bin", outcome.error);
    EXPECT_EQ(1, outcome.passes);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

// A file system found full while staging (the room was told before something else took it) turns
// the extraction to counting from that entry, as too little room does: the two passes take it.
TEST(TarRoomTest, AFullFileSystemWhileStagingCountsInstead)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    fs::create_directories(dest);
    TemporaryDirectory::writeAt(dest + "/a.bin", orv::test::makeContent(512 * KIB, 1));
    TemporaryDirectory::writeAt(dest + "/b.bin", "old b");
    leaveFree(partition->root(), partition->file("filler"), 200 * KIB);
    const std::string newA = orv::test::makeContent(400 * KIB, 2);
    const std::string archive =
        tarEntry(TarEntryFields("b.bin", "new b")) + tarEntry(TarEntryFields("a.bin", newA)) + tarEnd();
    // The room it is told is gone by the time it writes.
    const Outcome outcome = extract(archive, dest, [](const std::string&) { return uint64_t(64) * 1048576; });
    EXPECT_EQ("", outcome.error);
    EXPECT_EQ(2, outcome.passes);
    auto tree = orv::test::snapshotTree(dest);
    EXPECT_EQ("f:" + newA, tree["a.bin"]);
    EXPECT_EQ("f:new b", tree["b.bin"]);
}

// An archive of one file over a smaller old one, on 4 KiB blocks, at every room from where nothing fits
// to where it is staged beside the old file: where staging it runs out once the list of what was
// staged took its room ahead, that room is given back before the count, so the count sees the room
// the staging had, and more room never refuses it where less fit.
TEST(TarRoomTest, AStagingThatRunsOutLeavesTheCountTheRoomItHadBefore)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string content = orv::test::makeContent(40 * KIB, 1);
    const std::string archive = tarEntry(TarEntryFields("t", content)) + tarEnd();
    const std::map<std::string, std::string> old = {{"t", orv::test::makeContent(8 * KIB, 2)}};
    orv::test::RoomSweep sweep(
        4 * KIB,
        [&](uint64_t free) -> std::optional<bool>
        {
            SCOPED_TRACE(std::to_string(free) + " bytes free");
            const bool placed = fitsWith(*partition, old, archive, free);
            if (placed)
            {
                EXPECT_EQ("f:" + content, orv::test::snapshotTree(partition->file("dest"))["t"]);
            }
            return ::testing::Test::HasFailure() ? std::nullopt : std::optional<bool>(placed);
        });
    if (sweep.through(40 * KIB, 108 * KIB))
    {
        EXPECT_FALSE(sweep.endings().at(40 * KIB)) << "nothing fits with 40 KiB free";
        EXPECT_TRUE(sweep.endings().at(108 * KIB)) << "it fits with 108 KiB free";
        sweep.expectMoreRoomNeverFails();
    }
}

// The list of what the first pass staged and counted takes room before the second pass frees any:
// 10,000 empty files after the first entry without room, on a small tmpfs, are refused as room
// that does not fit, every target as it was.
TEST(TarRoomTest, TheListOfThousandsOfEntriesIsRoomThatMustFitWhileTheFirstPassCounts)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.kind = LoopFormat::Kind::TMPFS;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 2 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    TemporaryDirectory::writeAt(dest + "/first.bin", orv::test::makeContent(768 * KIB, 1));
    leaveFree(partition->root(), partition->file("filler"), 256 * KIB);
    const auto before = orv::test::snapshotTree(dest);
    const std::string archive = tarEntry(TarEntryFields("first.bin", orv::test::makeContent(512 * KIB, 2))) +
                                files(10000, 12, "", "") + tarEnd();
    const Outcome outcome = extract(archive, dest);
    EXPECT_EQ(0u, outcome.error.rfind("no room for tar entry: ", 0)) << outcome.error;
    EXPECT_EQ(1, outcome.passes);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

namespace
{
// The partition of a test that feeds the processor itself, or why there is none.
struct FedPartition
{
    TemporaryDirectory tmp;
    std::unique_ptr<LoopPartition> partition;
    std::string whyNot;
    std::string dest;

    FedPartition()
    {
        LoopFormat format;
        format.reserved = false;
        partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
        dest = partition ? partition->file("dest") : "";
    }
};

void feed(TarGzProcessor& processor, const std::string& archive)
{
    processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                             static_cast<uint32_t>(archive.size()));
}
} // namespace

// The free room is measured again once the first pass made its placeholders: room another
// program took meanwhile fails the first pass, every target as it was.
TEST(TarRoomTest, RoomTakenWhileTheFirstPassCountsFailsTheFirstPass)
{
    FedPartition p;
    if (!p.partition)
    {
        GTEST_SKIP() << p.whyNot;
    }
    TemporaryDirectory::writeAt(p.dest + "/a.bin", orv::test::makeContent(1024 * KIB, 1));
    TemporaryDirectory::writeAt(p.dest + "/b.bin", orv::test::makeContent(100 * KIB, 2));
    leaveFree(p.partition->root(), p.partition->file("filler"), 460 * KIB);
    const auto before = orv::test::snapshotTree(p.dest);
    // b.bin takes 400 KiB more than its old file before a.bin frees any.
    const std::string archive = tarEntry(TarEntryFields("b.bin", orv::test::makeContent(500 * KIB, 3))) +
                                tarEntry(TarEntryFields("a.bin", orv::test::makeContent(600 * KIB, 4))) +
                                tarEnd();
    {
        TarGzProcessor processor(p.dest, 65536, orv::common::logging::Logger("tar.gz.processor"));
        feed(processor, archive);
        ASSERT_TRUE(processor.isCounting());
        leaveFree(p.partition->root(), p.partition->file("taken"), 8 * KIB);
        try
        {
            processor.commit();
            ADD_FAILURE() << "the first pass fit";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(std::string("no room for tar entry: b.bin"), e.what());
        }
    }
    EXPECT_TRUE(before == orv::test::snapshotTree(p.dest));
}

// Another program takes the room between the two passes: the second pass never removes an old
// file whose new one cannot fit then; it stops there, that target keeps its old file, and the log
// names what was put in place before it.
TEST(TarRoomTest, RoomTakenBetweenThePassesKeepsTheOldFileOfTheEntryThatNoLongerFits)
{
    FedPartition p;
    if (!p.partition)
    {
        GTEST_SKIP() << p.whyNot;
    }
    const std::string oldB = orv::test::makeContent(100 * KIB, 2);
    TemporaryDirectory::writeAt(p.dest + "/a.bin", orv::test::makeContent(1024 * KIB, 1));
    TemporaryDirectory::writeAt(p.dest + "/b.bin", oldB);
    leaveFree(p.partition->root(), p.partition->file("filler"), 200 * KIB);
    const std::string newA = orv::test::makeContent(600 * KIB, 3);
    const std::string archive = tarEntry(TarEntryFields("a.bin", newA)) +
                                tarEntry(TarEntryFields("b.bin", orv::test::makeContent(600 * KIB, 4))) +
                                tarEnd();
    orv::common::logging::LogCapture log(3);
    std::string error;
    try
    {
        TarGzProcessor processor(p.dest, 65536, orv::common::logging::Logger("tar.gz.processor"));
        feed(processor, archive);
        ASSERT_FALSE(processor.commit());
        leaveFree(p.partition->root(), p.partition->file("taken"), 8 * KIB);
        feed(processor, archive);
        processor.commit();
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    EXPECT_EQ("no room for tar entry: b.bin", error);
    auto tree = orv::test::snapshotTree(p.dest);
    EXPECT_TRUE(tree["a.bin"] == "f:" + newA);
    EXPECT_TRUE(tree["b.bin"] == "f:" + oldB);
    EXPECT_TRUE(log->contains("TarGzProcessor: " + p.dest + "/a.bin put in place"));
    EXPECT_TRUE(
        log->contains("TarGzProcessor: the archive stopped at " + p.dest + "/b.bin with its old file kept"));
    for (const auto& entry : tree)
    {
        EXPECT_FALSE(StagedFiles::isStagedName(fs::path(entry.first).filename().string())) << entry.first;
    }
}

namespace
{
// A tmpfs of its own with about free bytes free, old written in its "dest" first.
std::unique_ptr<LoopPartition> tmpfsWith(TemporaryDirectory& tmp, std::string& whyNot,
                                         const std::map<std::string, std::string>& old, uint64_t free)
{
    LoopFormat format;
    format.kind = LoopFormat::Kind::TMPFS;
    auto partition = LoopPartition::make(tmp.getPath(), whyNot, 64 * 1048576, format);
    if (partition)
    {
        for (const auto& file : old)
        {
            TemporaryDirectory::writeAt(partition->file("dest/" + file.first), file.second);
        }
        leaveFree(partition->root(), partition->file("filler"), free);
    }
    return partition;
}
} // namespace

// A file system that keeps its folders in memory takes no room for their names: two new folders of
// 1,500 names each, between an entry without room and one that grows, go in with 1 MiB free, where
// the result takes 64 KiB more than the old tree.
TEST(TarRoomTest, NewFoldersOfThousandsOfNamesTakeNoRoomWhereFoldersTakeNoBlocks)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = tmpfsWith(
        tmp, whyNot,
        {{"a", orv::test::makeContent(1024 * KIB, 1)}, {"last.bin", orv::test::makeContent(100 * KIB, 2)}},
        1024 * KIB);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string newA = orv::test::makeContent(600 * KIB, 3);
    const std::string newLast = orv::test::makeContent(588 * KIB, 4);
    const std::string archive = tarEntry(TarEntryFields("a", newA)) + files(1500, 100, "many/", "") +
                                files(1500, 100, "more/", "") +
                                tarEntry(TarEntryFields("last.bin", newLast)) + tarEnd();
    const std::string dest = partition->file("dest");
    const Outcome outcome = extract(archive, dest);
    EXPECT_EQ("", outcome.error);
    auto tree = orv::test::snapshotTree(dest);
    EXPECT_TRUE(tree["a"] == "f:" + newA);
    EXPECT_TRUE(tree["last.bin"] == "f:" + newLast);
    EXPECT_EQ(1u, tree.count("many/" + std::string(99, 'n') + "0"));
    EXPECT_EQ(1u, tree.count("more/" + std::string(96, 'n') + "1499"));
}

// Thousands of small files into an old folder staged until the room runs out, then an entry without
// room: what the staged files and the second pass's names take in a folder in memory is no room.
TEST(TarRoomTest, ThousandsOfStagedFilesInAFolderInMemoryAreCountedAsTheyTakeRoom)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    std::map<std::string, std::string> old = {{"a", orv::test::makeContent(1024 * KIB, 1)}};
    std::string archive;
    std::map<std::string, std::string> expected;
    for (int index = 0; index < 3500; ++index)
    {
        const std::string name = "d/" + std::to_string(index) + ".txt";
        old[name] = "old " + std::to_string(index % 10);
        expected[name] = "new " + std::to_string(index % 10);
        archive += tarEntry(TarEntryFields(name, expected[name]));
    }
    const std::string newA = orv::test::makeContent(600 * KIB, 2);
    archive += tarEntry(TarEntryFields("a", newA)) + tarEntry(TarEntryFields("z", "z")) + tarEnd();
    const auto partition = tmpfsWith(tmp, whyNot, old, 400 * KIB);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    const Outcome outcome = extract(archive, dest);
    EXPECT_EQ("", outcome.error);
    auto tree = orv::test::snapshotTree(dest);
    EXPECT_TRUE(tree["a"] == "f:" + newA);
    EXPECT_TRUE(tree["z"] == "f:z");
    for (const auto& file : expected)
    {
        EXPECT_TRUE(tree[file.first] == "f:" + file.second) << file.first;
    }
}
