// Copies without room to stage where the room in place cannot be counted: a file system that
// copies on write tells more free room than it gives, and a quota is not in the free room a file
// system tells. A unit file and a folder are refused before any old file goes, every target old.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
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

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::leaveFree;
using orv::test::listEntry;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::stagedNamesBelow;
using orv::test::TemporaryDirectory;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// The medium's folder "app": two files of 6 MiB and their list.
std::map<std::string, std::string> writeMedium(const TemporaryDirectory& tmp)
{
    const std::map<std::string, std::string> files = {{"a.bin", makeContent(6 * MIB, 1)},
                                                      {"b.bin", makeContent(6 * MIB, 2)}};
    std::string list;
    for (const auto& [name, content] : files)
    {
        tmp.write("medium/app/" + name, content);
        list += listEntry(name, content, "CheckReadData");
    }
    tmp.write("medium/app/hashes.txt", list);
    return files;
}
} // namespace

// On btrfs with 4 MiB free, a unit file of 6 MiB over an old one of 6 MiB, and a folder of two
// such files, have no room to stage beside their old files, whether the free room told says so or
// a write finds the file system full: neither is written in place, every target keeps its bytes,
// nothing staged is left, and the log says why.
TEST(FileSystemUncountedTest, WithoutRoomToStageOnACopyOnWriteFileSystemNoOldFileGoes)
{
    const struct
    {
        const char* what;
        bool folder;
        FileSystem::FreeSpace freeSpace;
    } cases[] = {
        {"a unit file, the free room told runs out", false, &FileSystem::freeSpace},
        {"a unit file, a write finds the file system full", false,
         [](const std::string&) { return uint64_t(64) * MIB; }},
        {"a folder, the free room told runs out", true, &FileSystem::freeSpace},
        {"a folder, a write finds the file system full", true,
         [](const std::string&) { return uint64_t(64) * MIB; }},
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
        const std::map<std::string, std::string> files = writeMedium(tmp);
        std::string dst = partition->file("app");
        for (const auto& [name, content] : files)
        {
            TemporaryDirectory::writeAt(dst + "/" + name, makeContent(content.size(), 9));
        }
        leaveFree(partition->root(), partition->file("filler"), 4 * MIB);
        const auto before = orv::test::snapshotTree(dst);
        orv::common::logging::LogCapture log(5);
        FakeDownloadStatusTracker tracker;
        const std::string& content = files.at("a.bin");
        EXPECT_FALSE(c.folder ? FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker,
                                                        false, c.freeSpace)
                              : FileSystem::copyFile(tmp.file("medium/app/a.bin"), dst + "/a.bin",
                                                     makeRecord(content, BLOCK), tracker, false, WHOLE,
                                                     c.freeSpace));
        EXPECT_TRUE(before == orv::test::snapshotTree(dst));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dst));
        // A folder's line names the folder whose file system it is.
        EXPECT_TRUE(log->contains(c.folder ? ": the room of the file system (btrfs) that holds " +
                                                 partition->file("app") +
                                                 " cannot be counted, so no old file is removed for room: "
                                                 "it keeps its files"
                                           : ": the room of its file system (btrfs) cannot be counted, so no "
                                             "old file is removed for room: it keeps its files"))
            << ::testing::PrintToString(log->getMessages());
    }
}

// A btrfs subvolume limited to 4 MiB, on a file system that tells 50 MiB and more free: staging a
// unit file or a folder meets the quota (EDQUOT), and neither takes the way in place: every target
// keeps its bytes, nothing staged is left, and the log says why.
TEST(FileSystemUncountedTest, AQuotaMetWhileStagingRemovesNoOldFile)
{
    for (const bool folder : {false, true})
    {
        SCOPED_TRACE(folder ? "a folder" : "a unit file");
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto partition = LoopPartition::makeBtrfs(tmp.getPath(), whyNot);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        whyNot = partition->makeLimitedSubvolume("app", 4 * MIB);
        if (!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
        const std::map<std::string, std::string> files = writeMedium(tmp);
        std::string dst = partition->file("app");
        TemporaryDirectory::writeAt(dst + "/a.bin", makeContent(MIB, 9));
        TemporaryDirectory::writeAt(dst + "/b.bin", makeContent(MIB, 10));
        partition->sync();
        ASSERT_LT(50 * MIB, orv::test::freeRoom(dst));
        const auto before = orv::test::snapshotTree(dst);
        orv::common::logging::LogCapture log(5);
        FakeDownloadStatusTracker tracker;
        const std::string& content = files.at("a.bin");
        EXPECT_FALSE(
            folder ? FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false)
                   : FileSystem::copyFile(tmp.file("medium/app/a.bin"), dst + "/a.bin",
                                          makeRecord(content, BLOCK), tracker, false, WHOLE));
        EXPECT_TRUE(before == orv::test::snapshotTree(dst));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dst));
        EXPECT_TRUE(log->contains("Disk quota exceeded: a quota is not in the free room its file system "
                                  "tells, so no old file is removed for room: it keeps its files"));
    }
}

// A folder copy without room to stage, on ext4 with 8 KiB free (its first file fits in place of its old one),
// one of whose targets lies on a ramfs mounted inside it: the ramfs cannot be counted, so the copy is refused
// before any target changes, every target old, never the ext4's files replaced and the ramfs's refused. The
// line names the folder on the ramfs, not the destination, which lies on the ext4.
TEST(FileSystemUncountedTest, AFolderWithATargetOnAFileSystemThatCannotBeCountedKeepsEveryOldFile)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    orv::test::LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 4 * MIB, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    std::string dst = partition->file("app");
    TemporaryDirectory::writeAt(dst + "/a.bin", makeContent(16 * KIB, 9));
    orv::test::LoopFormat inside;
    inside.kind = orv::test::LoopFormat::Kind::RAMFS;
    inside.mountPoint = dst + "/sub";
    TemporaryDirectory ramfsFolder;
    const auto ramfs = LoopPartition::make(ramfsFolder.getPath(), whyNot, 0, inside);
    if (!ramfs)
    {
        GTEST_SKIP() << whyNot;
    }
    TemporaryDirectory::writeAt(dst + "/sub/b.bin", makeContent(4 * KIB, 10));
    const std::string a = makeContent(12 * KIB, 1);
    const std::string b = makeContent(8 * KIB, 2);
    tmp.write("medium/app/a.bin", a);
    tmp.write("medium/app/sub/b.bin", b);
    tmp.write("medium/app/hashes.txt",
              listEntry("a.bin", a, "CheckReadData") + listEntry("sub/b.bin", b, "CheckReadData"));
    leaveFree(partition->root(), partition->file("filler"), 8 * KIB);
    const auto before = orv::test::snapshotTree(dst);
    orv::common::logging::LogCapture log(5);
    FakeDownloadStatusTracker tracker;
    EXPECT_FALSE(FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false));
    EXPECT_TRUE(before == orv::test::snapshotTree(dst));
    EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dst));
    const std::string sub = partition->file("app/sub");
    EXPECT_TRUE(log->contains(" is not copied without room - No space left on device: the room of the file "
                              "system (ramfs) that holds " +
                              sub + " cannot be counted, so no old file is removed for room"))
        << ::testing::PrintToString(log->getMessages());
}

// A tmpfs mounted without a limit and a ramfs tell no room at all: a unit file onto either is
// staged beside its old file and put in place, never refused as without room.
TEST(FileSystemUncountedTest, AFileSystemWithoutALimitStagesTheCopy)
{
    for (const auto kind : {orv::test::LoopFormat::Kind::TMPFS, orv::test::LoopFormat::Kind::RAMFS})
    {
        SCOPED_TRACE(kind == orv::test::LoopFormat::Kind::TMPFS ? "tmpfs of size 0" : "ramfs");
        TemporaryDirectory tmp;
        std::string whyNot;
        orv::test::LoopFormat format;
        format.kind = kind;
        const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 0, format);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string dst = partition->file("d/t.bin");
        TemporaryDirectory::writeAt(dst, makeContent(8 * KIB, 9));
        const std::string content = makeContent(16 * KIB, 1);
        tmp.write("medium/t.bin", content);
        orv::common::logging::LogCapture log(4);
        FakeDownloadStatusTracker tracker;
        EXPECT_TRUE(FileSystem::copyFile(tmp.file("medium/t.bin"), dst, makeRecord(content, BLOCK), tracker,
                                         false, WHOLE));
        EXPECT_EQ(content, TemporaryDirectory::read(dst));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(partition->file("d")));
        EXPECT_FALSE(log->contains("no room"));
    }
}
