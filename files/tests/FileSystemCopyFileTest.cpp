// Copies of a single file: staged beside the target and checked, or written in its place for want
// of room, and what a failed, aborted or cut copy leaves.
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::bytesBelow;
using orv::test::bytesInPlace;
using orv::test::Change;
using orv::test::expectSaneProgress;
using orv::test::FileSizeLimit;
using orv::test::flipByte;
using orv::test::freeingOnRemoval;
using orv::test::isStagedCopyOf;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::mediumChanges;
using orv::test::modeOf;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::test::treeOf;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
namespace fs = std::filesystem;

// Each check type against a good copy, a source that differs from its record and a copy
// that is damaged while it is written (the staged copy beside the target): the target takes
// the copy only when it passed, with mode 0644, and nothing staged stays behind. A staged copy
// is checked as written under both check types; skip takes whatever it got.
TEST(FileSystemCopyFileTest, CheckTypesAgainstCorruptSourceAndCopy)
{
    enum Damage
    {
        NONE,
        SOURCE,
        COPY
    };
    enum Expected
    {
        CONTENT,
        OLD,
        DAMAGED
    };
    struct Case
    {
        const char* type;
        Damage damage;
        bool result;
        Expected destination;
    };
    const Case cases[] = {
        {"CheckReadData", NONE, true, CONTENT},
        {"CheckReadData", SOURCE, false, OLD},
        {"CheckReadData", COPY, false, OLD},
        {"CheckWrittenData", NONE, true, CONTENT},
        {"CheckWrittenData", SOURCE, false, OLD},
        {"CheckWrittenData", COPY, false, OLD},
        {"skip", NONE, true, CONTENT},
        {"skip", SOURCE, true, DAMAGED},
        {"skip", COPY, true, DAMAGED},
    };
    // Three whole copy requests, so every byte is handed to the system before the last report.
    const std::string content = makeContent(3 * 1048576, 3);
    std::string damaged = content;
    damaged[1000] = static_cast<char>(damaged[1000] ^ 0x5a);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " damage " + std::to_string(c.damage));
        TemporaryDirectory tmp;
        const CheckSumData record = makeRecord(content, BLOCK, c.type);
        const std::string src = tmp.write("medium/file.bin", c.damage == SOURCE ? damaged : content);
        const std::string dst = tmp.write("unit/dir/file.bin", "old");
        ASSERT_EQ(0, ::chmod(dst.c_str(), 0600));
        FakeDownloadStatusTracker tracker;
        bool flipped = false;
        if (c.damage == COPY)
        {
            tracker.setProgressHook(
                [&](double)
                {
                    for (const auto& entry : fs::directory_iterator(tmp.file("unit/dir")))
                    {
                        std::error_code error;
                        if (!flipped && isStagedCopyOf(entry.path().filename().string(), "file.bin") &&
                            fs::file_size(entry.path(), error) == content.size())
                        {
                            flipByte(entry.path().string(), 1000);
                            flipped = true;
                        }
                    }
                });
        }
        EXPECT_EQ(c.result, FileSystem::copyFile(src, dst, record, tracker, false, WHOLE));
        const std::string expected = c.destination == CONTENT ? content
                                     : c.destination == OLD   ? "old"
                                                              : damaged;
        EXPECT_TRUE(
            (std::map<std::string, std::string>{{"file.bin", expected}} == treeOf(tmp.file("unit/dir"))));
        EXPECT_EQ(c.result ? 0644u : 0600u, modeOf(dst));
        EXPECT_EQ(c.damage == COPY, flipped);
        if (c.result)
        {
            expectSaneProgress(tracker.getProgress());
        }
    }
}

// A medium on a file system the kernel does not copy from into the unit's: this process copies,
// checking every window as it reads it under CheckReadData and reading the copy back under
// CheckWrittenData only; a source that differs from its record leaves the target as it was and
// nothing staged beside it.
TEST(FileSystemCopyFileTest, WhereTheKernelCannotCopyThisProcessCopiesAndChecks)
{
    TemporaryDirectory unit;
    struct stat shared = {};
    struct stat local = {};
    if (::stat("/dev/shm", &shared) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(unit.getPath().c_str(), &local) != 0 || shared.st_dev == local.st_dev)
    {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const TemporaryDirectory medium("/dev/shm");
    {
        const int from = ::open(medium.write("probe", "x").c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(unit.write("probe", "").c_str(), O_WRONLY | O_CLOEXEC);
        const bool copies = ::copy_file_range(from, nullptr, to, nullptr, 1, 0) >= 0;
        ::close(from);
        ::close(to);
        if (copies)
        {
            GTEST_SKIP() << "the kernel copies from /dev/shm into " << unit.getPath();
        }
    }
    const std::string content = makeContent(3 * 1048576, 7);
    std::string damaged = content;
    damaged[1000] = static_cast<char>(damaged[1000] ^ 0x5a);
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const bool good : {true, false})
        {
            SCOPED_TRACE(std::string(type) + (good ? " good" : " damaged"));
            const std::string src = medium.write("file.bin", good ? content : damaged);
            const std::string dst = unit.write("unit/file.bin", "old");
            orv::common::logging::LogCapture capture;
            FakeDownloadStatusTracker tracker;
            EXPECT_EQ(good, FileSystem::copyFile(src, dst, makeRecord(content, BLOCK, type), tracker, false,
                                                 WHOLE));
            EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", good ? content : "old"}} ==
                         treeOf(unit.file("unit"))));
            // Read back only where the copy was not checked as it was read.
            EXPECT_EQ(std::string(type) == "CheckWrittenData", capture->contains("check file after writing"));
        }
    }
}

TEST(FileSystemCopyFileTest, CreatesTheDirectoryAndCopiesAnEmptyRecord)
{
    TemporaryDirectory tmp;
    orv::common::logging::LogCapture capture;
    FakeDownloadStatusTracker tracker;
    const std::string src = tmp.write("src", "");
    const std::string dst = tmp.file("a/b/c/dst");
    EXPECT_TRUE(
        FileSystem::copyFile(src, dst, makeRecord("", BLOCK, "CheckWrittenData"), tracker, true, WHOLE));
    EXPECT_EQ("", TemporaryDirectory::read(dst));
    EXPECT_TRUE(capture->contains("Could not remove file " + dst + ". File not present."));
    for (double value : tracker.getProgress())
    {
        EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(FileSystemCopyFileTest, UnreadableSourceIsFalseWithItsReason)
{
    TemporaryDirectory tmp;
    orv::common::logging::LogCapture capture;
    FakeDownloadStatusTracker tracker;
    const std::string content = makeContent(5000);
    const std::string dst = tmp.write("dst", "old");
    EXPECT_FALSE(FileSystem::copyFile(tmp.file("missing"), dst, makeRecord(content, BLOCK, "CheckReadData"),
                                      tracker, false, WHOLE));
    EXPECT_EQ("old", TemporaryDirectory::read(dst));
    EXPECT_TRUE(capture->contains("Could not copy file " + tmp.file("missing") + " to " + dst + " - "));
}

TEST(FileSystemCopyFileTest, AbortPassesThroughOnlyWhenAllowed)
{
    TemporaryDirectory tmp;
    const std::string content = makeContent(5000);
    const std::string src = tmp.write("src", content);
    for (const bool allowed : {true, false})
    {
        SCOPED_TRACE(allowed);
        FakeDownloadStatusTracker tracker;
        tracker.abortAfterQueries(0);
        const auto copy = [&]
        {
            return FileSystem::copyFile(src, tmp.file("dst"), makeRecord(content, BLOCK, "CheckReadData"),
                                        tracker, allowed, WHOLE);
        };
        if (allowed)
        {
            EXPECT_THROW(copy(), progress::ZuruAbortedException);
        }
        else
        {
            EXPECT_TRUE(copy());
        }
    }
}

// An abort or a copy that fails once its staged copy was begun takes that copy away, and the
// folders made for it, and leaves the target as it was.
TEST(FileSystemCopyFileTest, AFailedOrAbortedCopyLeavesTheTargetAsItWas)
{
    // More than one window, so a cut while the first is written is seen.
    const std::string content = makeContent(5 * 1048576, 7);
    struct Case
    {
        const char* name;
        const char* target;
        bool aborted;
    };
    const Case cases[] = {
        {"aborted over an old file", "unit/file.bin", true},
        {"aborted into folders still to be made", "unit/new/deep/file.bin", true},
        {"cut short into folders still to be made", "unit/new/deep/file.bin", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        const std::string src = tmp.write("medium/file.bin", content);
        const std::string old = tmp.write("unit/file.bin", "old");
        ASSERT_EQ(0, ::chmod(old.c_str(), 0600));
        const std::map<std::string, std::string> before = treeOf(tmp.file("unit"));
        const std::string target = tmp.file(c.target);
        FakeDownloadStatusTracker tracker;
        // The copy asks once before each MiB: the abort comes once the first MiB was written.
        tracker.abortAfterQueries(c.aborted ? 1 : std::numeric_limits<std::size_t>::max());
        bool staged = false;
        tracker.setProgressHook(
            [&](double)
            {
                std::error_code error;
                for (fs::directory_iterator entry(fs::path(target).parent_path(), error), end;
                     !error && !staged && entry != end; entry.increment(error))
                {
                    staged = isStagedCopyOf(entry->path().filename().string(), "file.bin");
                }
                if (staged && !c.aborted)
                {
                    fs::resize_file(src, 5);
                }
            });
        const auto copy = [&]
        {
            return FileSystem::installFile(src, target, makeRecord(content, BLOCK, "CheckReadData"), tracker,
                                           true, WHOLE);
        };
        if (c.aborted)
        {
            EXPECT_THROW(copy(), progress::ZuruAbortedException);
        }
        else
        {
            EXPECT_FALSE(copy());
        }
        EXPECT_TRUE(staged);
        EXPECT_TRUE(before == treeOf(tmp.file("unit")));
        EXPECT_EQ(0600u, modeOf(old));
    }
}

// Written in its place for want of room, a copy that ends before its check ahead passed leaves
// the old file; one that ends once it began writing (an abort, a write that fails) leaves no file
// at all, never a part of the new one, only the name that stands for the target, emptied, which
// the give-up names and removes.
TEST(FileSystemCopyFileTest, AFailedOrAbortedCopyInPlaceLeavesNoPartOfIt)
{
    // Five pieces of a MiB: the check ahead asks for the abort five times, then the copy once
    // before each piece.
    const std::string content = makeContent(5 * 1048576, 10);
    struct Case
    {
        const char* name;
        std::size_t queriesBeforeAbort;
        rlim_t sizeLimit; // 0: none
        bool oldStays;
    };
    const Case cases[] = {
        {"aborted during the check ahead", 1, 0, true},
        {"aborted once a MiB was written", 6, 0, false},
        {"a write that fails", std::numeric_limits<std::size_t>::max(), 1048576, false},
    };
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(type) + " " + c.name);
            TemporaryFileSystem tmp;
            const std::string src = tmp.write("medium/file.bin", content);
            // What removing it frees makes room for the new file and the blocks of its extent tree.
            const std::string old =
                makeContent(bytesInPlace(tmp.getPath(), content.size()) - content.size() + 4096, 11);
            const std::string dst = tmp.write("unit/file.bin", old);
            FakeDownloadStatusTracker tracker;
            tracker.abortAfterQueries(c.queriesBeforeAbort);
            const auto copy = [&]
            {
                std::optional<FileSizeLimit> limit;
                if (c.sizeLimit != 0)
                {
                    limit.emplace(c.sizeLimit);
                }
                return FileSystem::installFile(src, dst, makeRecord(content, BLOCK, type), tracker, true,
                                               WHOLE, freeingOnRemoval(content.size() - 3, dst));
            };
            if (c.sizeLimit == 0)
            {
                EXPECT_THROW(copy(), progress::ZuruAbortedException);
            }
            else
            {
                EXPECT_FALSE(copy());
            }
            const std::string marker = utils::StagedFiles::nameOf("file.bin", 5000000000000000000ull);
            EXPECT_TRUE((c.oldStays
                             ? std::map<std::string, std::string>{{"file.bin", old}}
                             : std::map<std::string, std::string>{{marker, ""}}) == treeOf(tmp.file("unit")));
            orv::common::logging::LogCapture log(5);
            FileSystem::removeCutCopiesOfFile(dst);
            EXPECT_EQ(!c.oldStays, log->contains(dst + " is left with no file"));
            EXPECT_TRUE((c.oldStays ? std::map<std::string, std::string>{{"file.bin", old}}
                                    : std::map<std::string, std::string>{}) == treeOf(tmp.file("unit")));
        }
    }
}

// A copy written in its target's place and cut short by a reset (the process ends at once, half
// way through the copy) leaves no part of the new file at the target, only a leftover beside it
// that the redo removes; the redo, on a file system that holds the file once, installs it.
TEST(FileSystemCopyFileTest, ACopyInPlaceCutShortLeavesNoPartOfItAtTheTarget)
{
    const std::string content = makeContent(5 * 1048576, 25);
    for (const char* type : {"CheckReadData", "CheckWrittenData", "skip"})
    {
        SCOPED_TRACE(type);
        TemporaryFileSystem tmp;
        const std::string src = tmp.write("medium/file.bin", content);
        // Room for the new file (and the blocks of its extent tree) once the old one is gone, not
        // beside it.
        const uint64_t capacity = bytesInPlace(tmp.getPath(), content.size()) + 2;
        const std::string dst = tmp.write("unit/file.bin", makeContent(capacity - content.size() + 4096, 11));
        const std::string unit = tmp.file("unit");
        const FileSystem::FreeSpace freeSpace = [&](const std::string&)
        { return capacity - bytesBelow(unit); };
        const CheckSumData record = makeRecord(content, BLOCK, type);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            FakeDownloadStatusTracker tracker;
            tracker.setProgressHook(
                [&](double percent)
                {
                    if (percent >= 50.0)
                    {
                        ::_exit(0);
                    }
                });
            FileSystem::installFile(src, dst, record, tracker, false, WHOLE, freeSpace);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Its staged name, and its whole name taken ahead as a second name of it.
        const std::map<std::string, std::string> cut = treeOf(unit);
        ASSERT_EQ(2u, cut.size());
        for (const auto& [name, bytes] : cut)
        {
            EXPECT_TRUE(utils::StagedFiles::isStagedName(name)) << name;
        }

        FakeDownloadStatusTracker tracker;
        EXPECT_TRUE(FileSystem::installFile(src, dst, record, tracker, false, WHOLE, freeSpace));
        EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", content}}) == treeOf(unit));
    }
}

// A copy in place cut short by a reset the moment its old file is gone (the process ends at once)
// leaves a staged name beside the target, made while the old file still stood, so a start after
// the cut finds a name that stands for the target; the redo installs the file.
TEST(FileSystemCopyFileTest, ACopyInPlaceCutOnceTheOldFileWentLeavesANameForTheTarget)
{
    const std::string content = makeContent(65536, 26);
    TemporaryFileSystem tmp;
    const std::string src = tmp.write("medium/file.bin", content);
    const std::string dst = tmp.write("unit/file.bin", makeContent(content.size(), 27));
    const std::string unit = tmp.file("unit");
    // Room for the new file once the old one is gone, not beside it.
    const uint64_t capacity = bytesBelow(unit) + content.size() - 1;
    const CheckSumData record = makeRecord(content, BLOCK);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        FakeDownloadStatusTracker tracker;
        FileSystem::installFile(src, dst, record, tracker, false, WHOLE,
                                [&](const std::string&)
                                {
                                    if (!fs::exists(dst))
                                    {
                                        ::_exit(0);
                                    }
                                    return capacity - bytesBelow(unit);
                                });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its staged name, and its whole name taken ahead as a second name of it.
    const std::map<std::string, std::string> cut = treeOf(unit);
    ASSERT_EQ(2u, cut.size());
    for (const auto& [name, bytes] : cut)
    {
        EXPECT_TRUE(utils::StagedFiles::isStagedName(name)) << name;
    }

    FakeDownloadStatusTracker tracker;
    EXPECT_TRUE(FileSystem::installFile(src, dst, record, tracker, false, WHOLE,
                                        [&](const std::string&) { return capacity - bytesBelow(unit); }));
    EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", content}}) == treeOf(unit));
}

// Without room for a second copy beside the old file, the file is written in its place as
// before staging, and the log says so. The whole source is checked before the old file goes,
// under either check type, so a source that differs from its record leaves the old file, as it
// does with room.
TEST(FileSystemCopyFileTest, WithoutRoomBesideTheOldFileItIsWrittenInItsPlace)
{
    const std::string content = makeContent(5000, 6);
    std::string damaged = content;
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    struct Case
    {
        const char* name;
        uint64_t free;
        bool badSource;
        bool staged;
    };
    const Case cases[] = {
        {"room for the copy, a bad source", content.size(), true, true},
        {"one byte short, a bad source", content.size() - 1, true, false},
        {"one byte short", content.size() - 1, false, false},
    };
    for (const char* type : {"CheckWrittenData", "CheckReadData"})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(type) + " " + c.name);
            TemporaryFileSystem tmp;
            const std::string src = tmp.write("medium/file.bin", c.badSource ? damaged : content);
            const std::string dst = tmp.write("unit/dir/file.bin", "old");
            std::vector<std::string> asked;
            const FileSystem::FreeSpace space = freeingOnRemoval(c.free, dst);
            const FileSystem::FreeSpace freeSpace = [&](const std::string& folder)
            {
                asked.push_back(folder);
                return space(folder);
            };
            orv::common::logging::LogCapture capture;
            FakeDownloadStatusTracker tracker;
            EXPECT_EQ(!c.badSource, FileSystem::installFile(src, dst, makeRecord(content, BLOCK, type),
                                                            tracker, false, WHOLE, freeSpace));
            // Once its names are taken, and again once the old file is gone, the room is asked before
            // the copy is written.
            EXPECT_EQ(std::vector<std::string>(c.staged || c.badSource ? 1 : 3, tmp.file("unit/dir")), asked);
            EXPECT_EQ(!c.staged, capture->contains("FileSystem::copyFile(): no room to stage the " +
                                                   std::to_string(content.size()) + " bytes of " + dst));
            if (!c.staged)
            {
                EXPECT_EQ(c.badSource,
                          capture->contains("Could not copy file " + src + " to " + dst + " - "));
            }
            EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", c.badSource ? "old" : content}} ==
                         treeOf(tmp.file("unit/dir"))));
            if (!c.badSource)
            {
                EXPECT_EQ(0755u, modeOf(dst));
                expectSaneProgress(tracker.getProgress());
            }
        }
    }
}

// A folder that holds something at the target's place stays: the copy fails, and says why at
// level 4 where it is staged beside the target. Without room beside it the copy fails before it
// touches the folder, which frees no room for the file: the level-5 line says so.
TEST(FileSystemCopyFileTest, AFolderThatHoldsSomethingAtTheTargetIsLoggedAtLevel4)
{
    const std::string content = makeContent(5000, 9);
    for (const uint64_t free : {std::numeric_limits<uint64_t>::max(), uint64_t{0}})
    {
        SCOPED_TRACE(free == 0 ? "in place" : "staged");
        TemporaryDirectory tmp;
        const std::string src = tmp.write("medium/file.bin", content);
        const std::string dst = tmp.file("unit/file.bin");
        tmp.write("unit/file.bin/inner", "kept");
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        EXPECT_FALSE(FileSystem::copyFile(src, dst, makeRecord(content, BLOCK), tracker, false, WHOLE,
                                          [free](const std::string&) { return free; }));
        EXPECT_TRUE((std::map<std::string, std::string>{
                         {"file.bin", "<folder>"}, {"file.bin/inner", "kept"}} == treeOf(tmp.file("unit"))));
        std::vector<unsigned> levels;
        for (const auto& event : capture->getEvents())
        {
            if (event.m_Message.find("Could not remove file " + dst + " : " + std::strerror(ENOTEMPTY)) !=
                std::string::npos)
            {
                levels.push_back(event.m_Level);
            }
        }
        EXPECT_EQ(free == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{4u}, levels);
        EXPECT_EQ(free == 0, capture->contains("Could not copy file " + src + " to " + dst + " - " +
                                               std::strerror(ENOSPC)));
    }
}

// A plain copy gets mode 0644 on both paths, staged beside the old file or written in its place
// for want of room, whatever the umask.
TEST(FileSystemCopyFileTest, APlainCopyGetsMode0644WhateverTheUmask)
{
    const std::string content = makeContent(5000, 8);
    const mode_t before = ::umask(077);
    for (const uint64_t free : {content.size(), content.size() - 1})
    {
        SCOPED_TRACE(free);
        TemporaryFileSystem tmp;
        const std::string src = tmp.write("medium/file.bin", content);
        const std::string dst = tmp.write("unit/file.bin", "old");
        FakeDownloadStatusTracker tracker;
        EXPECT_TRUE(FileSystem::copyFile(src, dst, makeRecord(content, BLOCK), tracker, false, WHOLE,
                                         freeingOnRemoval(free, dst)));
        EXPECT_EQ(content, TemporaryDirectory::read(dst));
        EXPECT_EQ(0644u, modeOf(dst));
    }
    ::umask(before);
}

// Unit files read their source once, bounded by its record, into a staged copy beside the
// target: a change on the medium after the check or while the copy runs never ends installed.
// A staged copy is checked as it was written, through its own descriptor, under both check
// types; skip copies the record's bytes as they are. A copy that fails leaves the target with its bytes and
// its mode, and nothing staged beside it. Written in its place for want of room, the source is checked whole
// before (under either check type) and each window again as it is copied: the target then holds the old
// bytes, the checked ones, or no file at all where the file was cut short while it was copied.
TEST(FileSystemCopyFileTest, MediumChangedAfterTheCheckNeverInstallsUncheckedBytes)
{
    // More than one window, so the copy reads the file again after the check, and a cut while
    // the copy runs comes after the first window was written.
    const std::string content = makeContent(5 * 1048576, 4);
    struct Moment
    {
        const char* name;
        bool midCopy;
    };
    const Moment moments[] = {{"after the check", false}, {"mid-copy", true}};
    // What removing it frees makes room for the new file and the blocks of its extent tree.
    const std::string old =
        makeContent(bytesInPlace(TemporaryDirectory().getPath(), content.size()) - content.size() + 4096, 11);
    for (const bool inPlace : {false, true})
    {
        for (const char* type : {"CheckReadData", "CheckWrittenData", "skip"})
        {
            for (const Moment& moment : moments)
            {
                for (const Change& change : mediumChanges())
                {
                    SCOPED_TRACE(std::string(inPlace ? "in place " : "staged ") + type + " " + moment.name +
                                 " " + change.name);
                    TemporaryFileSystem tmp;
                    const std::string src = tmp.write("medium/file.bin", content);
                    const std::string dst = tmp.write("unit/file.bin", old);
                    ASSERT_EQ(0, ::chmod(dst.c_str(), 0600));
                    const CheckSumData record = makeRecord(content, BLOCK, type);
                    const bool checkAhead = inPlace && std::string(type) != "skip";
                    // A check takes a tenth of the file's size in progress: the check ahead comes
                    // first, the check after writing (CheckWrittenData) last. Mid-copy is half way
                    // through the copy, inside its first window.
                    const double checks = (checkAhead ? 1 : 0) + (record.isCheckWrittenData() ? 1 : 0);
                    const double copyStart = checkAhead ? 100.0 / (10 + checks) : 0.0;
                    // A staged copy under CheckReadData is made in the first half and checked,
                    // as written, in the second.
                    const double copyEnd = !inPlace && record.isCheckReadData()
                                               ? 50.0
                                               : 100.0 * (10 + (checkAhead ? 1 : 0)) / (10 + checks);
                    const double step = moment.midCopy ? (copyStart + copyEnd) / 2
                                        : checkAhead   ? copyStart - 1e-6
                                                       : copyEnd - 1e-6;
                    FakeDownloadStatusTracker tracker;
                    bool done = false;
                    tracker.setProgressHook(
                        [&](double percent)
                        {
                            if (!done && percent >= step)
                            {
                                change.apply(src);
                                done = true;
                            }
                        });
                    // What the copy reads after the change: the held descriptor sees a cut made
                    // before the last bytes were read and a change in place made before the start
                    // is read again (after the check ahead only), not a new file renamed over the
                    // name, nor bytes past the record.
                    const bool seen = change.name == "CutShort"  ? checkAhead || moment.midCopy
                                      : change.name == "InPlace" ? checkAhead && !moment.midCopy
                                                                 : false;
                    // Room for the file once the old one is gone, or beside it.
                    const FileSystem::FreeSpace freeSpace = freeingOnRemoval(
                        inPlace ? content.size() - 3 : std::numeric_limits<uint64_t>::max() / 2, dst);
                    EXPECT_EQ(!seen,
                              FileSystem::installFile(src, dst, record, tracker, false, WHOLE, freeSpace));
                    EXPECT_TRUE(done);
                    if (!seen || !inPlace)
                    {
                        EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", seen ? old : content}} ==
                                     treeOf(tmp.file("unit"))));
                        EXPECT_EQ(seen ? 0600u : 0755u, modeOf(dst));
                    }
                    else
                    {
                        // A change the copy meets before it wrote anything leaves the old file;
                        // one it meets once it began writing leaves no file, only the name that
                        // stands for it, emptied.
                        const std::string marker =
                            utils::StagedFiles::nameOf("file.bin", 5000000000000000000ull);
                        EXPECT_TRUE((moment.midCopy ? std::map<std::string, std::string>{{marker, ""}}
                                                    : std::map<std::string, std::string>{
                                                          {"file.bin", old}}) == treeOf(tmp.file("unit")));
                    }
                }
            }
        }
    }
}
