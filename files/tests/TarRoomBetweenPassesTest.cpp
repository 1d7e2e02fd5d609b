// The second pass of an extraction without room, with another program taking room between the two
// passes, on a real ext4 of 1 KiB blocks that keeps none for root: the entry's whole name, which
// grows a full folder, takes its room before its old file goes, so the target ends old or new, never
// with no file.
#include "files/staged/StagedFiles.h"
#include "files/staged/StagedNames.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::StagedFiles;
using orv::velmora::system::swdownload::utils::StagedNames;
using orv::velmora::system::swdownload::utils::TarGzProcessor;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr uint64_t BLOCK = 1024;

uint64_t sizeOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.st_size);
}

// The names of fillers that leave a folder of one block holding "t" with room for the staged name
// of t and not for one more name as long: counted in a folder of its own on the same file system,
// which then goes.
int fillersOf(const std::string& folder, const std::string& scratch)
{
    const std::string staged = StagedNames::nameIn(StagedNames::REPLACING, "t");
    const std::string other = StagedNames::nameIn(StagedNames::WHOLE, "t");
    EXPECT_EQ(staged.size(), other.size());
    fs::create_directories(scratch);
    TemporaryDirectory::writeAt(scratch + "/t", "");
    int count = 0;
    for (; count < 1000; ++count)
    {
        TemporaryDirectory::writeAt(scratch + "/" + staged, "");
        TemporaryDirectory::writeAt(scratch + "/" + other, "");
        if (sizeOf(scratch) != BLOCK)
        {
            break; // both no longer fit: one does, as it did with a filler less and both
        }
        fs::remove(scratch + "/" + staged);
        fs::remove(scratch + "/" + other);
        TemporaryDirectory::writeAt(scratch + "/" + std::to_string(count), "");
    }
    fs::remove_all(scratch);
    EXPECT_GT(count, 0) << "the folder never filled";
    for (int index = 0; index < count; ++index)
    {
        TemporaryDirectory::writeAt(folder + "/" + std::to_string(index), "");
    }
    EXPECT_EQ(BLOCK, sizeOf(folder));
    return count;
}

void feed(TarGzProcessor& processor, const std::string& archive)
{
    processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                             static_cast<uint32_t>(archive.size()));
}

struct Ending
{
    bool placed = false; // else d/t kept its old file
    bool operator==(const Ending& other) const { return placed == other.placed; }
};

// One try on a fresh partition, left between bytes free before the second pass; std::nullopt where
// no partition can be made.
std::optional<Ending> tryWith(TemporaryDirectory& tmp, uint64_t between, std::string& whyNot)
{
    static int made = 0;
    char name[16];
    std::snprintf(name, sizeof name, "try%05d", ++made % 100000);
    const std::string place = tmp.file(name);
    fs::create_directories(place);
    LoopFormat format;
    format.blockSize = BLOCK;
    format.reserved = false;
    format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
    const auto partition = LoopPartition::make(place, whyNot, 8 * 1048576, format);
    if (!partition)
    {
        return std::nullopt;
    }
    const std::string dest = partition->file("dest");
    const std::string oldT = orv::test::makeContent(8 * KIB, 1);
    const std::string newT = orv::test::makeContent(16 * KIB, 2);
    TemporaryDirectory::writeAt(dest + "/d/t", oldT);
    fillersOf(dest + "/d", partition->file("scratch"));
    // The copy is told too little room to stage d/t beside its old file, so the archive takes two
    // passes; the file system has the room the first pass holds (the list of what was staged).
    leaveFree(partition->root(), partition->file("filler"), 80 * KIB);
    const std::string archive = tarEntry(TarEntryFields("d/t", newT)) + tarEnd();
    orv::common::logging::LogCapture log(3);
    std::string error;
    try
    {
        TarGzProcessor processor(dest, 65536, orv::common::logging::Logger("tar.gz.processor"),
                                 [](const std::string&) { return 15 * KIB; });
        feed(processor, archive);
        EXPECT_FALSE(processor.commit()) << "the first pass must count";
        leaveFree(partition->root(), partition->file("taken"), between);
        feed(processor, archive);
        processor.commit();
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    std::map<std::string, std::string> tree = orv::test::snapshotTree(dest);
    Ending ending;
    ending.placed = tree["d/t"] == "f:" + newT;
    EXPECT_TRUE(ending.placed || tree["d/t"] == "f:" + oldT) << "d/t is left with no file: " << error;
    EXPECT_EQ(ending.placed ? "" : "no room for tar entry: d/t", error);
    if (!ending.placed)
    {
        EXPECT_TRUE(
            log->contains("TarGzProcessor: the archive stopped at " + dest + "/d/t with its old file kept"));
    }
    for (const auto& entry : tree)
    {
        EXPECT_FALSE(StagedFiles::isStagedName(fs::path(entry.first).filename().string())) << entry.first;
    }
    std::error_code ignored;
    fs::remove_all(place, ignored);
    return ending;
}
} // namespace

// d/t (8 KiB) sits in a folder of one block whose last free slot its staged name takes, so its whole
// name grows the folder; an archive of d/t alone (16 KiB) has no room to stage it, and another
// program leaves from 6 to 12 KiB free before the second pass. Each room, tried twice on a fresh
// partition, ends alike: d/t keeps its old file where the new one cannot fit once its names stand,
// else holds the new one, never no file; more room never keeps where less placed.
TEST(TarRoomBetweenPassesTest, AWholeNameThatGrowsAFullFolderIsRoomTakenBeforeTheOldFileGoes)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    std::optional<uint64_t> placedAt;
    for (uint64_t between = 6 * KIB; between <= 12 * KIB; between += BLOCK)
    {
        SCOPED_TRACE(std::to_string(between) + " bytes free between the passes");
        const std::optional<Ending> first = tryWith(tmp, between, whyNot);
        if (!first)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::optional<Ending> second = tryWith(tmp, between, whyNot);
        EXPECT_TRUE(second && *first == *second);
        EXPECT_TRUE(first->placed || !placedAt) << "kept its old file where " << *placedAt << " placed it";
        placedAt = first->placed && !placedAt ? std::optional<uint64_t>(between) : placedAt;
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_TRUE(placedAt) << "d/t was never placed";
}
