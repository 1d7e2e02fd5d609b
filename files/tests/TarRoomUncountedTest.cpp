// An extraction without room to stage where the count cannot bound what the second pass takes: a
// file system that copies on write tells more free room than it gives, and a quota is not in the
// free room a file system tells. The archive is refused in its first pass, every target as it was.
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using orv::test::extractWhole;
using orv::test::leaveFree;
using orv::test::LoopPartition;
using orv::test::Outcome;
using orv::test::stagedNamesBelow;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::FileSystem;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// Old files the archive replaces, and an archive that replaces them and brings new ones: first.bin,
// then sixteen files in a new folder, then last.bin over a smaller old one.
struct Layout
{
    std::map<std::string, std::string> old;
    std::string archive;
    std::map<std::string, std::string> placed; // what the destination holds once it is in place
};

Layout layout(uint64_t oldFirst, uint64_t newFirst)
{
    Layout layout;
    layout.old = {{"first.bin", orv::test::makeContent(oldFirst, 1)},
                  {"last.bin", orv::test::makeContent(64 * KIB, 2)}};
    const std::string first = orv::test::makeContent(newFirst, 3);
    const std::string last = orv::test::makeContent(192 * KIB, 4);
    layout.archive = tarEntry(TarEntryFields("first.bin", first));
    layout.placed = {{"first.bin", "f:" + first}, {"last.bin", "f:" + last}, {"new", "d"}};
    for (int index = 0; index < 16; ++index)
    {
        const std::string name = "new/" + std::to_string(index) + ".bin";
        const std::string content = orv::test::makeContent(64 * KIB, 10 + index);
        layout.archive += tarEntry(TarEntryFields(name, content));
        layout.placed[name] = "f:" + content;
    }
    layout.archive += tarEntry(TarEntryFields("last.bin", last)) + tarEnd();
    return layout;
}

void writeOld(const std::string& dest, const std::map<std::string, std::string>& old)
{
    for (const auto& file : old)
    {
        TemporaryDirectory::writeAt(dest + "/" + file.first, file.second);
    }
}
} // namespace

// On btrfs, with 4 MiB free, the room to stage runs out at the first entry, whether the free room
// told says so or a write finds the file system full: the archive is refused before any old file
// goes, and the log says why. With room to stage it all, the same archive goes in whole.
TEST(TarRoomUncountedTest, WithoutRoomToStageOnACopyOnWriteFileSystemTheArchiveIsRefused)
{
    const Layout files = layout(8 * MIB, 8 * MIB);
    const struct
    {
        const char* what;
        FileSystem::FreeSpace freeSpace;
    } cases[] = {
        {"the free room told runs out", &FileSystem::freeSpace},
        {"a write finds the file system full", [](const std::string&) { return uint64_t(64) * MIB; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto partition = LoopPartition::makeBtrfs(tmp.getPath(), whyNot);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string dest = partition->file("dest");
        writeOld(dest, files.old);
        leaveFree(partition->root(), partition->file("filler"), 4 * MIB);
        const auto before = orv::test::snapshotTree(dest);
        orv::common::logging::LogCapture log(5);
        const Outcome outcome = extractWhole(files.archive, false, dest, c.freeSpace);
        EXPECT_EQ("no room for tar entry: first.bin", outcome.error);
        EXPECT_EQ(1, outcome.passes);
        EXPECT_TRUE(before == orv::test::snapshotTree(dest));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        EXPECT_TRUE(log->contains("TarGzProcessor: no room to stage the archive, and the room of the file "
                                  "system (btrfs) that holds " +
                                  dest +
                                  "/first.bin cannot be counted: nothing of the archive is put in place"));
    }
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = LoopPartition::makeBtrfs(tmp.getPath(), whyNot);
    ASSERT_TRUE(partition) << whyNot;
    const std::string dest = partition->file("dest");
    writeOld(dest, files.old);
    const Outcome outcome = extractWhole(files.archive, false, dest);
    EXPECT_EQ("", outcome.error);
    EXPECT_EQ(1, outcome.passes);
    EXPECT_TRUE(files.placed == orv::test::snapshotTree(dest));
}

// A btrfs subvolume limited to 4 MiB, on a file system that tells 50 MiB and more free: staging
// meets the quota (EDQUOT), and the archive, which takes more than the quota once in place, is
// refused before any old file goes, no name left for a target, and the log says why.
TEST(TarRoomUncountedTest, AQuotaMetWhileStagingRefusesTheArchive)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = LoopPartition::makeBtrfs(tmp.getPath(), whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    whyNot = partition->makeLimitedSubvolume("dest", 4 * MIB);
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    const Layout files = layout(MIB, 3 * MIB);
    writeOld(dest, files.old);
    partition->sync();
    ASSERT_LT(50 * MIB, orv::test::freeRoom(dest));
    const auto before = orv::test::snapshotTree(dest);
    orv::common::logging::LogCapture log(5);
    const Outcome outcome = extractWhole(files.archive, false, dest);
    EXPECT_NE(std::string::npos, outcome.error.find(": Disk quota exceeded")) << outcome.error;
    EXPECT_EQ(1, outcome.passes);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
    EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
    EXPECT_TRUE(log->contains(": Disk quota exceeded: a quota is not in the free room its file system tells: "
                              "nothing of the archive is put in place"));
}
