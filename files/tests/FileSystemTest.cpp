#include "files/FileSystem.h"

#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/api/testsupport/FakeFlashDriver.h"
#include "files/FileSystemImpl.h"
#include "files/PathUtils.h"
#include "files/StagedFiles.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/os/ChildStarter.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <linux/futex.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::errorOf;
using orv::test::holdInChild;
using orv::test::HostileEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using progress::ProgressRange;
using utils::FileSystem;
using utils::FileSystemImpl;
namespace fs = std::filesystem;

namespace
{

constexpr uint64_t BLOCK = 524288;
const ProgressRange WHOLE(0.0, 1.0);

void flipByte(const std::string& path, std::streamoff offset)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(offset);
    const char byte = static_cast<char>(file.get());
    file.seekp(offset);
    file.put(static_cast<char>(byte ^ 0x5a));
}

unsigned modeOf(const std::string& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

void expectSaneProgress(const std::vector<double>& progress)
{
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i)
    {
        EXPECT_TRUE(std::isfinite(progress[i]));
        EXPECT_GE(progress[i], 0.0);
        EXPECT_LE(progress[i], 100.0 + 1e-9);
        if (i > 0)
        {
            EXPECT_GE(progress[i], progress[i - 1]) << "at report " << i;
        }
    }
    EXPECT_NEAR(100.0, progress.back(), 1e-9);
}

// Every entry below root by its path relative to root: a file's content, "<folder>" or "<other>".
// Hidden entries are listed too, so a staged copy left behind shows.
std::map<std::string, std::string> treeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        const std::string name = entry.path().lexically_relative(root).string();
        tree[name] = entry.is_symlink()        ? "<other>"
                     : entry.is_directory()    ? "<folder>"
                     : entry.is_regular_file() ? TemporaryDirectory::read(entry.path().string())
                                               : "<other>";
    }
    return tree;
}

// Bytes of the regular files below root, hidden ones included: what a tree takes of its file system.
uint64_t bytesBelow(const std::string& root)
{
    uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error))
    {
        if (entry->is_regular_file(error))
        {
            total += entry->file_size(error);
        }
    }
    return total;
}

// The free bytes of a file system with free bytes beside the file at path, and with what removing
// that file frees (its allocated blocks) once it is gone, as the copy asks for them.
FileSystem::FreeSpace freeingOnRemoval(uint64_t free, const std::string& path)
{
    struct stat status = {};
    const uint64_t freed =
        ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_blocks) * 512 : 0;
    return [free, freed, path](const std::string&) { return free + (fs::exists(path) ? 0 : freed); };
}

// No file this process writes may grow past limit bytes while it lives: a write there fails with
// EFBIG, as one on a full file system fails with ENOSPC (the signal that would end the process is
// ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit) : m_Before(), m_Signal(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_Before);
        rlimit lowered = m_Before;
        lowered.rlim_cur = limit;
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &lowered));
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_Before);
        std::signal(SIGXFSZ, m_Signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_Before;
    void (*m_Signal)(int);
};

// Whether name is a staged copy of the file leaf, of any number.
bool isStagedCopyOf(const std::string& name, const std::string& leaf)
{
    const std::string first = utils::StagedFiles::nameOf(leaf, 0);
    return name.compare(0, first.size() - 1, first, 0, first.size() - 1) == 0;
}

// What removing dst frees now, on a look through /proc of its own.
uint64_t freedNow(const std::string& dst)
{
    return FileSystemImpl::bytesFreedByRemoving(
        dst, FileSystemImpl::HeldFiles(FileSystemImpl::HeldFiles::When::FIRST_QUESTION));
}

// One "hashes.txt" record.
std::string listEntry(const std::string& name, const std::string& content, const std::string& type)
{
    return orv::test::hashesEntry(name, content, type, BLOCK);
}

} // namespace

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
// at all, never a part of the new one.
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
            TemporaryDirectory tmp;
            const std::string src = tmp.write("medium/file.bin", content);
            const std::string dst = tmp.write("unit/file.bin", "old");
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
            EXPECT_TRUE((c.oldStays ? std::map<std::string, std::string>{{"file.bin", "old"}}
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
        TemporaryDirectory tmp;
        const std::string src = tmp.write("medium/file.bin", content);
        const std::string dst = tmp.write("unit/file.bin", "old");
        const std::string unit = tmp.file("unit");
        // Room for the new file once the old one is gone, not beside it.
        const uint64_t capacity = content.size() + 2;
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
        const std::map<std::string, std::string> cut = treeOf(unit);
        ASSERT_EQ(1u, cut.size());
        EXPECT_TRUE(utils::StagedFiles::isStagedName(cut.begin()->first));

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
    TemporaryDirectory tmp;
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
    const std::map<std::string, std::string> cut = treeOf(unit);
    ASSERT_EQ(1u, cut.size());
    EXPECT_TRUE(utils::StagedFiles::isStagedName(cut.begin()->first));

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
            TemporaryDirectory tmp;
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
            // Once the old file is gone, the room is asked again before the copy is written.
            EXPECT_EQ(std::vector<std::string>(c.staged || c.badSource ? 1 : 2, tmp.file("unit/dir")), asked);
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
        TemporaryDirectory tmp;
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

class FileSystemHashDirTest : public ::testing::Test
{
protected:
    // A medium folder with three listed files; the one named in bad differs from its record.
    std::string makeSource(const std::string& bad = "")
    {
        const std::string src = m_Tmp.file("medium/app");
        std::string list;
        for (const auto& [name, content] : m_Files)
        {
            list += listEntry(name, content, "CheckReadData");
            std::string onDisk = content;
            if (name == bad)
            {
                onDisk[0] = static_cast<char>(onDisk[0] ^ 1);
            }
            m_Tmp.write("medium/app/" + name, onDisk);
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        return src;
    }

    TemporaryDirectory m_Tmp;
    const std::vector<std::pair<std::string, std::string>> m_Files = {{"a.txt", makeContent(3000, 1)},
                                                                      {"sub/b.bin", makeContent(600000, 2)},
                                                                      {"c.txt", makeContent(10, 3)}};
    const CheckSumData m_ListRecord; // the list itself unchecked
};

// No file of the folder takes its target before the whole folder passed: one bad file,
// whatever it is, leaves the destination as it was.
TEST_F(FileSystemHashDirTest, OneBadFileLeavesTheDestinationAsItWas)
{
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> rows = {
        {"a changed byte", [this](const std::string&) { return makeSource("sub/b.bin"), true; }}};
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        rows.emplace_back(HostileEntry::name(kind),
                          [this, kind](const std::string& outside)
                          {
                              makeSource();
                              return HostileEntry::make(kind, m_Tmp.file("medium/app/sub/b.bin"), outside,
                                                        m_Tmp.file("elsewhere"));
                          });
    }
    fs::create_directories(m_Tmp.file("elsewhere"));
    for (const auto& [name, makeBad] : rows)
    {
        SCOPED_TRACE(name);
        fs::remove_all(m_Tmp.file("unit"));
        fs::remove_all(m_Tmp.file("medium"));
        const std::string outside = m_Tmp.write("outside", m_Files[1].second);
        ASSERT_EQ(0, ::chmod(outside.c_str(), 0600));
        if (!makeBad(outside))
        {
            GTEST_LOG_(INFO) << "this machine cannot make " << name << ": row skipped";
            continue;
        }
        const std::string old = m_Tmp.write("unit/app/a.txt", "old");
        ASSERT_EQ(0, ::chmod(old.c_str(), 0600));
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_FALSE(
            FileSystem::copyHashDir(m_Tmp.file("medium/app") + "//", dst, m_ListRecord, tracker, true));
        EXPECT_EQ("old", TemporaryDirectory::read(old));
        EXPECT_EQ(0600u, modeOf(old));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "c.txt")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dst + "sub")));
        EXPECT_EQ(0600u, modeOf(outside));
        EXPECT_TRUE(capture->contains("FileSystem::copyHashDir(): ")) << name;
    }
}

TEST_F(FileSystemHashDirTest, CopiesAndChecksAGoodFolder)
{
    const std::string src = makeSource();
    FakeDownloadStatusTracker tracker;
    std::string dst = m_Tmp.file("unit/app/");
    EXPECT_TRUE(FileSystem::copyHashDir(src, dst, m_ListRecord, tracker, false));
    for (const auto& [name, content] : m_Files)
    {
        EXPECT_EQ(content, TemporaryDirectory::read(dst + name)) << name;
    }
    expectSaneProgress(tracker.getProgress());
    // The copy has no list of its own: check it against the medium's list.
    EXPECT_NO_THROW(FileSystemImpl::checkHashDir(dst, src, m_ListRecord, tracker));
    EXPECT_NO_THROW(FileSystem::checkHashDir(src, m_ListRecord, tracker));
}

TEST_F(FileSystemHashDirTest, CheckStopsAtTheFirstBadFile)
{
    const std::string src = makeSource("sub/b.bin");
    FakeDownloadStatusTracker tracker;
    try
    {
        FileSystem::checkHashDir(src, m_ListRecord, tracker);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_EQ("Checksum test error for file " + src + "/sub/b.bin", std::string(error.what()));
    }
}

// A checked file is run by name afterwards (a script's tools): it passes only when it ends
// exactly at its record's size, so nothing appended after the signed bytes passes with them.
TEST_F(FileSystemHashDirTest, CheckFindsEachFileEndingAtItsRecordsSize)
{
    const std::string tool = makeContent(BLOCK + 100, 4);
    struct Case
    {
        const char* name;
        std::string listed;   // the bytes the list signs
        std::string onMedium; // empty with missing: no file at all
        const char* type;
        bool missing;
        bool passes;
    };
    const Case cases[] = {
        {"as signed", tool, tool, "CheckReadData", false, true},
        {"commands after the signed bytes", tool, tool + "\nreboot\n", "CheckReadData", false, false},
        {"one byte after them, no check", tool, tool + "x", "skip", false, false},
        {"one byte short", tool, tool.substr(0, tool.size() - 1), "CheckReadData", false, false},
        {"empty as signed", "", "", "CheckReadData", false, true},
        {"signed empty, holds bytes", "", "rm -rf /\n", "CheckReadData", false, false},
        {"signed empty, not there", "", "", "CheckReadData", true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        m_Tmp.write("medium/tools/hashes.txt", listEntry("tool.sh", c.listed, c.type));
        if (!c.missing)
        {
            m_Tmp.write("medium/tools/tool.sh", c.onMedium);
        }
        FakeDownloadStatusTracker tracker;
        const std::string error =
            errorOf([&] { FileSystem::checkHashDir(m_Tmp.file("medium/tools"), m_ListRecord, tracker); });
        EXPECT_EQ(c.passes ? "" : "Checksum test error for file " + m_Tmp.file("medium/tools/tool.sh"),
                  error);
    }
}

TEST_F(FileSystemHashDirTest, AbortPassesThrough)
{
    const std::string src = makeSource();
    FakeDownloadStatusTracker tracker;
    tracker.abortAfterQueries(1);
    std::string dst = m_Tmp.file("unit/app");
    EXPECT_THROW(FileSystem::copyHashDir(src, dst, m_ListRecord, tracker, true),
                 progress::ZuruAbortedException);
    // Aborted before the folder passed: nothing of it installed.
    EXPECT_FALSE(fs::exists(dst + "a.txt"));
    EXPECT_FALSE(fs::exists(dst + "c.txt"));
}

TEST_F(FileSystemHashDirTest, ListedNamesStayInsideTheDestination)
{
    m_Tmp.write("medium/app/hashes.txt", listEntry("../../evil", "x", "skip"));
    m_Tmp.write("medium/evil", "x");
    FakeDownloadStatusTracker tracker;
    std::string dst = m_Tmp.file("unit/app");
    EXPECT_THROW(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, m_ListRecord, tracker, false),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(m_Tmp.file("evil")));
    EXPECT_FALSE(fs::exists(m_Tmp.file("unit")));
}

// A link planted in a source or destination tree never redirects a copy: each case fails,
// and the folder the link points to stays as it was.
TEST(FileSystemLinkTest, CopiesNeverPassThroughALink)
{
    const std::string content = makeContent(3000, 4);
    struct Case
    {
        const char* name;
        std::function<bool(TemporaryDirectory&, FakeDownloadStatusTracker&)> copy;
    };
    const auto linkTo = [](TemporaryDirectory& tmp, const std::string& target, const std::string& link)
    {
        fs::create_directories(fs::path(tmp.file(link)).parent_path());
        fs::create_symlink(tmp.file(target), tmp.file(link));
    };
    const auto hashDir =
        [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker, const std::string& to)
    {
        tmp.write("medium/app/hashes.txt", listEntry("sub/b.bin", content, "skip"));
        std::string dst = tmp.file(to);
        return FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false);
    };
    const auto record = makeRecord(content, BLOCK, "CheckWrittenData");
    const Case cases[] = {
        {"destination folder below the target is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             tmp.write("medium/app/sub/b.bin", content);
             linkTo(tmp, "outside", "unit/app/sub");
             return hashDir(tmp, tracker, "unit/app");
         }},
        {"the target folder itself is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             tmp.write("medium/app/sub/b.bin", content);
             linkTo(tmp, "outside", "unit/keys");
             return hashDir(tmp, tracker, "unit/keys/app");
         }},
        {"listed source file is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             linkTo(tmp, "outside/secret", "medium/app/sub/b.bin");
             return hashDir(tmp, tracker, "unit/app");
         }},
        {"source folder is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             tmp.write("elsewhere/b.bin", content);
             linkTo(tmp, "elsewhere", "medium/app/sub");
             return hashDir(tmp, tracker, "unit/app");
         }},
        {"copyFile into a folder that is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             linkTo(tmp, "outside", "unit/dir");
             return FileSystem::copyFile(tmp.write("medium/f", content), tmp.file("unit/dir/f"), record,
                                         tracker, false, WHOLE);
         }},
        {"copyFile onto a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             linkTo(tmp, "outside/secret", "unit/f");
             // The link itself is replaced, its target stays.
             return !FileSystem::copyFile(tmp.write("medium/f", content), tmp.file("unit/f"), record, tracker,
                                          false, WHOLE) ||
                    fs::is_symlink(tmp.file("unit/f"));
         }},
        {"copyFileUnchecked into a folder that is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             linkTo(tmp, "outside", "unit/dir");
             return FileSystem::copyFileUnchecked(tmp.write("medium/f", content), tmp.file("unit/dir/f"), 0,
                                                  tracker, false, WHOLE);
         }},
        {"copyFileUnchecked from a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             linkTo(tmp, "outside/secret", "medium/f");
             return FileSystem::copyFileUnchecked(tmp.file("medium/f"), tmp.file("unit/f"), 0, tracker, false,
                                                  WHOLE);
         }},
        {"copyDir with a link among the sources",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             tmp.write("medium/d/plain", content);
             linkTo(tmp, "outside/secret", "medium/d/f");
             std::string dst = tmp.file("unit/d");
             return FileSystem::copyDir(tmp.file("medium/d/"), dst, 0, tracker, false);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        const std::string secret = tmp.write("outside/secret", "secret");
        ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
        FakeDownloadStatusTracker tracker;
        EXPECT_FALSE(c.copy(tmp, tracker));
        std::vector<std::string> outside;
        for (const auto& entry : fs::directory_iterator(tmp.file("outside")))
        {
            outside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(std::vector<std::string>{"secret"}, outside);
        EXPECT_EQ(0600u, modeOf(secret));
        EXPECT_EQ("secret", TemporaryDirectory::read(secret));
        if (fs::exists(tmp.file("unit")))
        {
            for (const auto& entry : fs::recursive_directory_iterator(tmp.file("unit")))
            {
                EXPECT_FALSE(entry.is_regular_file() && TemporaryDirectory::read(entry.path()) == "secret")
                    << entry.path();
            }
        }
    }
}

TEST(FileSystemLinkTest, ChecksNeverReadThroughALink)
{
    const std::string content = makeContent(3000, 6);
    const std::string list = listEntry("a.bin", content, "CheckReadData");
    FakeDownloadStatusTracker tracker;
    {
        SCOPED_TRACE("a listed file that is a link");
        TemporaryDirectory tmp;
        const std::string outside = tmp.write("outside/a.bin", content);
        tmp.write("medium/app/hashes.txt", list);
        fs::create_symlink(outside, tmp.file("medium/app/a.bin"));
        EXPECT_THROW(FileSystem::checkHashDir(tmp.file("medium/app"), CheckSumData(), tracker),
                     std::runtime_error);
    }
    {
        SCOPED_TRACE("a list that is a link");
        TemporaryDirectory tmp;
        const std::string outside = tmp.write("outside/hashes.txt", list);
        tmp.write("medium/app/a.bin", content);
        fs::create_symlink(outside, tmp.file("medium/app/hashes.txt"));
        EXPECT_THROW(FileSystem::checkHashDir(tmp.file("medium/app"), CheckSumData(), tracker),
                     std::runtime_error);
        std::string dst = tmp.file("unit/app");
        EXPECT_THROW(FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false),
                     std::runtime_error);
        EXPECT_FALSE(fs::exists(tmp.file("unit/app/a.bin")));
    }
}

TEST(FileSystemLinkTest, AFailedCopyLeavesTheDestinationsMode)
{
    TemporaryDirectory tmp;
    const std::string content = makeContent(3000, 5);
    tmp.write("medium/app/hashes.txt", listEntry("a.bin", content, "CheckReadData"));
    tmp.write("medium/app/a.bin", "x" + content.substr(1));
    const std::string old = tmp.write("unit/app/a.bin", "old");
    ASSERT_EQ(0, ::chmod(old.c_str(), 0600));
    FakeDownloadStatusTracker tracker;
    std::string dst = tmp.file("unit/app");
    EXPECT_FALSE(FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false));
    EXPECT_EQ(0600u, modeOf(old));
}

TEST(FileSystemTest, ClearDirKeepsThePrefixedEntries)
{
    TemporaryDirectory tmp;
    tmp.write("d/keep/k", "k");
    tmp.write("d/keep2", "k2");
    tmp.write("d/other/o", "o");
    tmp.write("d/file", "f");
    EXPECT_TRUE(FileSystem::clearDir(tmp.file("d/"), {tmp.file("d/keep")}));
    const std::map<std::string, std::string> expected = {{"keep", "d"}, {"keep/k", "f:k"}, {"keep2", "f:k2"}};
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.file("d")))
    {
        const std::string name = entry.path().lexically_relative(tmp.file("d")).string();
        tree[name] = entry.is_directory() ? "d" : "f:" + TemporaryDirectory::read(entry.path().string());
    }
    EXPECT_EQ(expected, tree);
}

TEST(FileSystemTest, RemoveDirRecursiveRemovesLinksNotTheirTargets)
{
    TemporaryDirectory tmp;
    tmp.write("outside/dir/keep", "keep");
    const std::string outsideFile = tmp.write("outside/file", "keep");
    tmp.write("tree/sub/deep/f", "x");
    fs::create_directory_symlink(tmp.file("outside/dir"), tmp.file("tree/sub/dirlink"));
    fs::create_symlink(outsideFile, tmp.file("tree/filelink"));
    fs::create_directory_symlink(tmp.file("outside/dir"), tmp.file("toplink"));

    FileSystem::removeDirRecursive(tmp.file("tree"));
    FileSystem::removeDirRecursive(tmp.file("toplink"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file("tree"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file("toplink"))));
    EXPECT_EQ("keep", TemporaryDirectory::read(tmp.file("outside/dir/keep")));
    EXPECT_EQ("keep", TemporaryDirectory::read(outsideFile));

    orv::common::logging::LogCapture capture;
    FileSystem::removeDirRecursive(tmp.file("gone"));
    EXPECT_TRUE(
        capture->contains("Could not remove subdir " + tmp.file("gone") + ". Directory not present."));
}

TEST(FileSystemTest, CopyDirAndDirSize)
{
    TemporaryDirectory tmp;
    tmp.write("src/a", std::string(100, 'a'));
    tmp.write("src/x/b", std::string(250, 'b'));
    ASSERT_EQ(0, ::chmod(tmp.file("src/x/b").c_str(), 0777));
    EXPECT_EQ(350u, FileSystem::getDirSize(tmp.file("src/")));
    FakeDownloadStatusTracker tracker;
    std::string dst = tmp.file("dst");
    EXPECT_TRUE(FileSystem::copyDir(tmp.file("src/"), dst, 0, tracker, false));
    EXPECT_EQ(std::string(250, 'b'), TemporaryDirectory::read(dst + "/x/b"));
    EXPECT_EQ(0755u, modeOf(dst + "/x/b")); // a program, yet not writable by others
    EXPECT_EQ(0755u, modeOf(dst + "/x"));
    expectSaneProgress(tracker.getProgress());
    EXPECT_FALSE(FileSystem::copyFileUnchecked(tmp.file("missing"), tmp.file("dst/m"), 0, tracker, false,
                                               ProgressRange(0.0, 1.0)));
    EXPECT_FALSE(fs::exists(tmp.file("dst/m")));
    try
    {
        FileSystem::getDirSize(tmp.file("missing"));
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("Cannot determine size of a non-existent directory!", error.what());
    }
}

TEST(FileSystemTest, WriteFileToFlashInPiecesWithProgress)
{
    TemporaryDirectory tmp;
    const std::string content = makeContent(40000, 9);
    const std::string file = tmp.write("image.bin", content);
    struct Case
    {
        const char* what;
        uint32_t address;
        uint32_t total;
        bool unerased; // a byte of the area was programmed before and not erased since
        const char* error;
        std::vector<double> progress;
    } const cases[] = {
        {"fits", 1000, 40000, false, "", {80.0 + 16384 * 20.0 / 40000, 80.0 + 32768 * 20.0 / 40000, 100.0}},
        {"area beyond the flash", 30000, 40000, false, "flash area outside the flash", {}},
        {"address beyond the flash", 70000, 0, false, "flash area outside the flash", {}},
        {"data longer than the area",
         0,
         30000,
         false,
         "flash data longer than its area",
         {80.0 + 16384 * 20.0 / 30000}},
        {"area not erased", 1000, 40000, true, "programming the flash failed", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        device::FakeFlashDriver flash(65536);
        if (c.unerased)
        {
            flash.place(c.address, std::string(1, '\0'));
        }
        FakeDownloadStatusTracker readerTracker;
        checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(file),
                                           makeRecord(content, BLOCK, "CheckReadData"), readerTracker, WHOLE,
                                           false);
        FakeDownloadStatusTracker tracker;
        std::string error;
        try
        {
            FileSystem::writeFileToFlash(flash, tracker, reader, c.address, c.total);
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.unerased ? 1u : 0u, flash.getUnerasedPrograms());
        ASSERT_EQ(c.progress.size(), tracker.getProgress().size());
        for (std::size_t i = 0; i < c.progress.size(); ++i)
        {
            EXPECT_NEAR(c.progress[i], tracker.getProgress()[i], 1e-9);
        }
        if (error.empty())
        {
            EXPECT_TRUE(flash.contents(c.address, 40000) == content);
            EXPECT_EQ(std::string(1000, '\xff'), flash.contents(0, 1000));
            EXPECT_EQ(std::string(65536 - 41000, '\xff'), flash.contents(41000, 65536 - 41000));
        }
        else if (c.progress.empty() && !c.unerased)
        {
            EXPECT_TRUE(flash.contents(0, 65536) == std::string(65536, '\xff'));
        }
    }
}

// Past the reader's first 4 MiB its window starts at a multiple of an odd block size, so the
// pieces it hands out lie at odd memory addresses; the flash still gets every piece at an
// even one, and the image arrives whole.
TEST(FileSystemTest, WriteFileToFlashWithAnOddBlockSizePastTheFirstWindow)
{
    TemporaryDirectory tmp;
    const uint64_t oddBlock = 69905;
    const std::string content = makeContent(4194304 + 20001, 11);
    const std::string file = tmp.write("image.bin", content);
    device::FakeFlashDriver flash(8388608);
    FakeDownloadStatusTracker tracker;
    checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(file),
                                       makeRecord(content, oddBlock, "CheckReadData"), tracker, WHOLE, false);
    const uint32_t address = 0x20000;
    FileSystem::writeFileToFlash(flash, tracker, reader, address, static_cast<uint32_t>(content.size()));
    EXPECT_EQ(0u, flash.getRefusedPrograms());
    EXPECT_TRUE(flash.contents(address, static_cast<uint32_t>(content.size())) == content);
    EXPECT_DOUBLE_EQ(100.0, tracker.getProgress().back());
}

namespace
{

// What a medium holder does to a listed file while a copy runs: the three tamperings, and the
// file cut short of its record.
struct Change
{
    std::string name;
    std::function<void(const std::string&)> apply;
};

std::vector<Change> mediumChanges()
{
    std::vector<Change> changes;
    for (const orv::test::Tampering how : orv::test::ALL_TAMPERINGS)
    {
        changes.push_back({orv::test::nameOf(how),
                           [how](const std::string& path) { orv::test::tamper(path, how, "tampered"); }});
    }
    changes.push_back({"CutShort", [](const std::string& path) { fs::resize_file(path, 5); }});
    return changes;
}

// A release folder of three files replacing an installed one that holds older versions of
// them and a file the list does not name.
class FileSystemStagedFolderTest : public ::testing::Test
{
protected:
    // The medium's folder with each file listed under type (the list itself checked).
    CheckSumData writeRelease(const std::string& type)
    {
        std::string list;
        for (const auto& [name, content] : m_Files)
        {
            list += listEntry(name, content, type);
            m_Tmp.write("medium/app/" + name, content);
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        return orv::test::makeRecord(list, BLOCK, "CheckReadData");
    }

    // The installed folder before the copy.
    std::map<std::string, std::string> writeInstalled()
    {
        for (const auto& [name, content] : m_Files)
        {
            m_Tmp.write("unit/app/" + name, "old " + name);
        }
        m_Tmp.write("unit/app/keep.cfg", "kept");
        return treeOf(m_Tmp.file("unit/app"));
    }

    // The installed folder after a copy that passed.
    std::map<std::string, std::string> installed() const
    {
        std::map<std::string, std::string> tree = {{"sub", "<folder>"}, {"keep.cfg", "kept"}};
        for (const auto& [name, content] : m_Files)
        {
            tree[name] = content;
        }
        return tree;
    }

    // The share of the whole copy's progress that the first file ends at.
    double firstFileShare() const
    {
        uint64_t total = 0;
        for (const auto& file : m_Files)
        {
            total += file.second.size();
        }
        return 100.0 * static_cast<double>(m_Files[0].second.size()) / static_cast<double>(total);
    }

    TemporaryDirectory m_Tmp;
    const std::vector<std::pair<std::string, std::string>> m_Files = {{"a.txt", makeContent(30000, 1)},
                                                                      {"sub/b.bin", makeContent(600000, 2)},
                                                                      {"c.txt", makeContent(3000, 3)}};
};

} // namespace

// A listed file changed on the medium once the first file was copied: the file already read
// keeps its checked bytes, a file still to come fails the whole folder unless the change lies
// past its record; a failed folder leaves every target as it was and nothing staged behind.
TEST_F(FileSystemStagedFolderTest, MediumChangedMidCopyNeverInstallsUncheckedBytes)
{
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const Change& change : mediumChanges())
        {
            for (const bool alreadyCopied : {true, false})
            {
                SCOPED_TRACE(std::string(type) + " " + change.name +
                             (alreadyCopied ? " copied file" : " next file"));
                fs::remove_all(m_Tmp.file("medium"));
                fs::remove_all(m_Tmp.file("unit"));
                const CheckSumData listRecord = writeRelease(type);
                const std::map<std::string, std::string> before = writeInstalled();
                const std::string changed =
                    m_Tmp.file("medium/app/" + (alreadyCopied ? m_Files[0] : m_Files[2]).first);
                FakeDownloadStatusTracker tracker;
                bool done = false;
                // Reported once the first file's bytes were all read (under CheckWrittenData
                // before its copy is checked): about ten elevenths of its share and on.
                const double step = 0.9 * firstFileShare();
                tracker.setProgressHook(
                    [&](double percent)
                    {
                        if (!done && percent >= step)
                        {
                            change.apply(changed);
                            done = true;
                        }
                    });
                std::string dst = m_Tmp.file("unit/app");
                const bool passes = alreadyCopied || change.name == "Tail";
                EXPECT_EQ(passes,
                          FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, true));
                EXPECT_TRUE(done);
                EXPECT_TRUE((passes ? installed() : before) == treeOf(m_Tmp.file("unit/app")));
                if (passes)
                {
                    EXPECT_EQ(0755u, modeOf(dst + "sub/b.bin"));
                    expectSaneProgress(tracker.getProgress());
                }
            }
        }
    }
}

// An abort, a file whose check fails and one that cannot be written stop the folder with
// nothing of it installed, the staged files and the folders made for them removed.
TEST_F(FileSystemStagedFolderTest, AFailedOrAbortedFolderLeavesTheDestinationAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeDownloadStatusTracker&)> arrange;
        bool aborted;
    };
    const Case cases[] = {
        {"aborted after the first file",
         [](FakeDownloadStatusTracker& tracker) { tracker.abortAfterQueries(3); }, true},
        {"the last file does not match",
         [this](FakeDownloadStatusTracker&) { m_Tmp.write("medium/app/new/c.txt", makeContent(3000, 9)); },
         false},
        {"a folder stands at the last file's place",
         [this](FakeDownloadStatusTracker&) { m_Tmp.write("unit/app/new/c.txt/inside", "x"); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        // Two of the files go to folders the copy has to make.
        const std::vector<std::pair<std::string, std::string>> files = {{"new/deep/a.txt", m_Files[0].second},
                                                                        {"new/b.bin", m_Files[1].second},
                                                                        {"new/c.txt", m_Files[2].second}};
        std::string list;
        for (const auto& [name, content] : files)
        {
            list += listEntry(name, content, "CheckReadData");
            m_Tmp.write("medium/app/" + name, content);
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        m_Tmp.write("unit/app/keep.cfg", "kept");
        FakeDownloadStatusTracker tracker;
        c.arrange(tracker);
        const std::map<std::string, std::string> before = treeOf(m_Tmp.file("unit/app"));
        std::string dst = m_Tmp.file("unit/app");
        if (c.aborted)
        {
            EXPECT_THROW(
                FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, true),
                progress::ZuruAbortedException);
        }
        else
        {
            orv::common::logging::LogCapture capture;
            EXPECT_FALSE(
                FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, true));
            EXPECT_TRUE(capture->contains("FAILED copyFile '" + m_Tmp.file("medium/app/new/c.txt") +
                                          "' to  dest '" + dst + "new/c.txt'"));
        }
        EXPECT_TRUE(before == treeOf(m_Tmp.file("unit/app")));
    }
}

// What a copy cut short by a reset left beside its targets (a staged file, or anything planted
// at a staged name: a link as a link) is gone once the same targets are copied again, and no
// file a link points to is written. A name a list can carry is no staged name and stays.
TEST_F(FileSystemStagedFolderTest, LeftoversOfAnInterruptedCopyGoWhenTheTargetsAreCopiedAgain)
{
    using utils::StagedFiles;
    const CheckSumData listRecord = writeRelease("CheckReadData");
    writeInstalled();
    const std::string outside = m_Tmp.write("outside.txt", "not the unit's");
    m_Tmp.write("unit/app/" + StagedFiles::nameOf("a.txt", 0), "half a copy");
    ASSERT_EQ(
        0, ::symlink(outside.c_str(), m_Tmp.file("unit/app/sub/" + StagedFiles::nameOf("b.bin", 0)).c_str()));
    m_Tmp.write("unit/app/" + StagedFiles::nameOf("keep.cfg", 0), "not a target of this copy");
    m_Tmp.write("unit/app/.a.txt.staged-0", "a name a list can carry");
    FakeDownloadStatusTracker tracker;
    std::string dst = m_Tmp.file("unit/app");
    EXPECT_TRUE(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, true));
    std::map<std::string, std::string> expected = installed();
    expected[StagedFiles::nameOf("keep.cfg", 0)] = "not a target of this copy";
    expected[".a.txt.staged-0"] = "a name a list can carry";
    EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
    EXPECT_EQ("not the unit's", TemporaryDirectory::read(outside));

    // A single unit file the same way.
    const std::string content = makeContent(5000, 4);
    const std::string src = m_Tmp.write("medium/file.bin", content);
    m_Tmp.write("unit/one/file.bin", "old");
    m_Tmp.write("unit/one/" + StagedFiles::nameOf("file.bin", 0), "half a copy");
    EXPECT_TRUE(FileSystem::copyFile(src, m_Tmp.file("unit/one/file.bin"), makeRecord(content, BLOCK),
                                     tracker, false, WHOLE));
    EXPECT_TRUE((std::map<std::string, std::string>{{"file.bin", content}}) ==
                treeOf(m_Tmp.file("unit/one")));
}

// A skip entry is copied as it is, whatever its checksums say; the other entries are checked.
TEST_F(FileSystemStagedFolderTest, SkipEntriesInstallAsTheyAre)
{
    const std::string unsignedBytes = makeContent(5000, 7);
    std::string list = listEntry("a.txt", m_Files[0].second, "CheckReadData");
    list += listEntry("skip.bin", makeContent(5000, 8), "skip"); // checksums of other bytes
    list += "FileName = \"bare.bin\"\nFileSize = \"5000\"\nCheckType = \"skip\"\n";
    m_Tmp.write("medium/app/hashes.txt", list);
    m_Tmp.write("medium/app/a.txt", m_Files[0].second);
    m_Tmp.write("medium/app/skip.bin", unsignedBytes);
    m_Tmp.write("medium/app/bare.bin", unsignedBytes + "past its size");
    FakeDownloadStatusTracker tracker;
    std::string dst = m_Tmp.file("unit/app");
    EXPECT_TRUE(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst,
                                        makeRecord(list, BLOCK, "CheckReadData"), tracker, false));
    const std::map<std::string, std::string> expected = {
        {"a.txt", m_Files[0].second}, {"skip.bin", unsignedBytes}, {"bare.bin", unsignedBytes}};
    EXPECT_TRUE(expected == treeOf(dst));
}

// Without room for the whole folder beside the old one, each file replaces its target once it
// passed its own check, and a bad file no longer keeps the others from being installed.
TEST_F(FileSystemStagedFolderTest, WithoutRoomEachFileReplacesItsTargetOnItsOwn)
{
    uint64_t total = 0;
    for (const auto& file : m_Files)
    {
        total += file.second.size();
    }
    struct Case
    {
        const char* name;
        uint64_t free;
        bool badSecondFile;
        bool whole;
    };
    const Case cases[] = {
        {"room for the folder", total, false, true},
        {"one byte short", total - 1, false, false},
        {"one byte short, a bad file", total - 1, true, false},
        {"room, a bad file", total, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        const CheckSumData listRecord = writeRelease("CheckReadData");
        const std::map<std::string, std::string> before = writeInstalled();
        if (c.badSecondFile)
        {
            m_Tmp.write("medium/app/sub/b.bin", makeContent(600000, 9));
        }
        std::vector<std::string> asked;
        const FileSystem::FreeSpace freeSpace = [&](const std::string& folder)
        {
            asked.push_back(folder);
            return c.free;
        };
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_EQ(!c.badSecondFile, FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord,
                                                            tracker, false, freeSpace));
        // Without room for the whole folder each file asks again for its own folder.
        std::vector<std::string> expectedAsked = {dst};
        for (const auto& file : m_Files)
        {
            if (!c.whole)
            {
                expectedAsked.push_back(fs::path(dst + file.first).parent_path().string());
            }
        }
        EXPECT_EQ(expectedAsked, asked);
        EXPECT_EQ(!c.whole, capture->contains("FileSystem::copyHashDir(): no room to stage the " +
                                              std::to_string(total) + " bytes of " + dst));
        std::map<std::string, std::string> expected = c.badSecondFile && c.whole ? before : installed();
        if (c.badSecondFile && !c.whole)
        {
            expected["sub/b.bin"] = before.at("sub/b.bin");
        }
        EXPECT_TRUE(expected == treeOf(dst));
    }
    // The real query answers for a folder still to be made from the nearest one there.
    EXPECT_GT(FileSystem::freeSpace(m_Tmp.file("not/made/yet")), 0u);
}

// A file that fits only once its old version is gone (a new 2.5 MiB version of a 2.5 MiB file
// on a 4 MiB file system) is written in its target's place, copied alone or as a file of a
// folder without room to stage, and the unit never holds both versions at once. The file
// system is the unit tree, its free bytes what the files below it leave of its capacity. A new
// version whose bytes on the medium differ from its record fails under either check type and
// leaves the old version in place (the folder's other file is still installed).
TEST_F(FileSystemStagedFolderTest, AFileThatFitsOnlyInPlaceOfItsOldVersionIsWrittenThere)
{
    constexpr uint64_t CAPACITY = 4 * 1048576;
    const std::string content = makeContent(5 * 524288, 12);
    std::string damaged = content;
    damaged[content.size() - 1] = static_cast<char>(damaged[content.size() - 1] ^ 1);
    const std::string old = makeContent(content.size(), 14);
    const std::string small = makeContent(3000, 13);
    const std::string unit = m_Tmp.file("unit");
    const FileSystem::FreeSpace freeSpace = [&](const std::string&) { return CAPACITY - bytesBelow(unit); };
    struct Case
    {
        const char* name;
        std::function<bool(FakeDownloadStatusTracker&, const char*)> copy;
        bool folder;
    };
    const Case cases[] = {
        {"a unit file",
         [&](FakeDownloadStatusTracker& tracker, const char* type)
         {
             return FileSystem::installFile(m_Tmp.file("medium/app/big.bin"), m_Tmp.file("unit/app/big.bin"),
                                            makeRecord(content, BLOCK, type), tracker, false, WHOLE,
                                            freeSpace);
         },
         false},
        {"a file of a folder",
         [&](FakeDownloadStatusTracker& tracker, const char*)
         {
             std::string dst = m_Tmp.file("unit/app");
             return FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false,
                                            freeSpace);
         },
         true},
    };
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const bool bad : {false, true})
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.name) + " " + type + (bad ? ", bad on the medium" : ""));
                fs::remove_all(m_Tmp.file("medium"));
                fs::remove_all(unit);
                m_Tmp.write("medium/app/small.txt", small);
                m_Tmp.write("medium/app/big.bin", bad ? damaged : content);
                m_Tmp.write("medium/app/hashes.txt",
                            listEntry("small.txt", small, type) + listEntry("big.bin", content, type));
                m_Tmp.write("unit/app/big.bin", old);
                uint64_t peak = 0;
                FakeDownloadStatusTracker tracker;
                tracker.setProgressHook([&](double) { peak = std::max(peak, bytesBelow(unit)); });
                orv::common::logging::LogCapture capture;
                EXPECT_EQ(!bad, c.copy(tracker, type));
                EXPECT_LE(peak, CAPACITY);
                EXPECT_EQ(bad ? old : content, TemporaryDirectory::read(m_Tmp.file("unit/app/big.bin")));
                if (!bad)
                {
                    EXPECT_EQ(0755u, modeOf(m_Tmp.file("unit/app/big.bin")));
                }
                EXPECT_TRUE(capture->contains("FileSystem::copyFile(): no room to stage the " +
                                              std::to_string(content.size()) + " bytes of " +
                                              m_Tmp.file("unit/app/big.bin") + " beside the old file"));
                if (c.folder)
                {
                    const std::map<std::string, std::string> expected = {{"big.bin", bad ? old : content},
                                                                         {"small.txt", small}};
                    EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
                    EXPECT_TRUE(capture->contains("FileSystem::copyHashDir(): no room to stage the "));
                }
            }
        }
    }
}

// A copy cut short by a reset leaves half its staged copy beside the target; the redo, on a
// file system that holds the file once (4 MiB for a new version of 3 MiB), has the room an uncut
// copy has: it stages the file as an uncut copy does, alone or in a folder, with or without an
// old version, never holds more than the file system does, and leaves nothing of the cut copy.
// A unit file's destination spelled with a last "/." or "/" is the same target: its leftover is
// found by the name the copy stages.
TEST_F(FileSystemStagedFolderTest, ARedoAfterACutCopyHasTheRoomOfAnUncutOne)
{
    using utils::StagedFiles;
    constexpr uint64_t CAPACITY = 4 * 1048576;
    const std::string content = makeContent(3 * 1048576, 19);
    const std::string small = makeContent(3000, 20);
    const std::string unit = m_Tmp.file("unit");
    const FileSystem::FreeSpace freeSpace = [&](const std::string&) { return CAPACITY - bytesBelow(unit); };
    struct Case
    {
        const char* name;
        bool folder;
        const char* old;      // the installed version, nullptr for none
        const char* spelling; // after the unit file's destination
    };
    const Case cases[] = {
        {"a unit file", false, nullptr, ""},
        {"a unit file with an old version", false, "old", ""},
        {"a unit file spelled with a last /.", false, nullptr, "/."},
        {"a unit file with an old version spelled with a last /.", false, "old", "/."},
        {"a unit file spelled with a last /", false, nullptr, "/"},
        {"a unit file with an old version spelled with a last /", false, "old", "/"},
        {"a file of a folder", true, nullptr, ""},
        {"a file of a folder with an old version", true, "old", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(unit);
        m_Tmp.write("medium/app/small.txt", small);
        const std::string src = m_Tmp.write("medium/app/big.bin", content);
        m_Tmp.write("medium/app/hashes.txt", listEntry("small.txt", small, "CheckReadData") +
                                                 listEntry("big.bin", content, "CheckReadData"));
        if (c.old != nullptr)
        {
            m_Tmp.write("unit/app/big.bin", c.old);
        }
        m_Tmp.write("unit/app/" + StagedFiles::nameOf("big.bin", 0), content.substr(0, content.size() / 2));
        uint64_t peak = 0;
        FakeDownloadStatusTracker tracker;
        tracker.setProgressHook([&](double) { peak = std::max(peak, bytesBelow(unit)); });
        orv::common::logging::LogCapture capture;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_TRUE(c.folder ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker,
                                                       false, freeSpace)
                             : FileSystem::installFile(src, m_Tmp.file("unit/app/big.bin") + c.spelling,
                                                       makeRecord(content, BLOCK), tracker, false, WHOLE,
                                                       freeSpace));
        EXPECT_LE(peak, CAPACITY);
        EXPECT_FALSE(capture->contains("no room to stage"));
        std::map<std::string, std::string> expected = {{"big.bin", content}};
        if (c.folder)
        {
            expected["small.txt"] = small;
        }
        EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
    }
}

// A file that cannot fit even once its old version is gone (48000 bytes, where the bytes free
// and the blocks of an old version of 4000 bytes fall short) fails before its target is touched,
// with why at level 5: the old version stays, alone or in a folder, whose other files are still
// installed. One that fits once the old version is gone is written in its place.
TEST_F(FileSystemStagedFolderTest, ACopyInPlaceThatCanNeverFitKeepsTheOldFile)
{
    const std::string content = makeContent(48000, 21);
    const std::string small = makeContent(300, 22);
    const std::string old = makeContent(4000, 23);
    const std::string dst = m_Tmp.file("unit/app/big.bin");
    for (const bool folder : {false, true})
    {
        for (const uint64_t shortBy : {uint64_t{8000}, uint64_t{1}, uint64_t{0}})
        {
            SCOPED_TRACE(std::string(folder ? "a file of a folder, " : "a unit file, ") +
                         std::to_string(shortBy) + " bytes short");
            fs::remove_all(m_Tmp.file("medium"));
            fs::remove_all(m_Tmp.file("unit"));
            m_Tmp.write("medium/app/small.txt", small);
            const std::string src = m_Tmp.write("medium/app/big.bin", content);
            m_Tmp.write("medium/app/hashes.txt", listEntry("small.txt", small, "CheckReadData") +
                                                     listEntry("big.bin", content, "CheckReadData"));
            m_Tmp.write("unit/app/big.bin", old);
            struct stat status = {};
            ASSERT_EQ(0, ::stat(dst.c_str(), &status));
            const uint64_t freed = static_cast<uint64_t>(status.st_blocks) * 512;
            const FileSystem::FreeSpace freeSpace = freeingOnRemoval(content.size() - freed - shortBy, dst);
            const bool fits = shortBy == 0;
            orv::common::logging::LogCapture capture;
            FakeDownloadStatusTracker tracker;
            std::string folderDst = m_Tmp.file("unit/app");
            EXPECT_EQ(fits, folder ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), folderDst,
                                                             CheckSumData(), tracker, false, freeSpace)
                                   : FileSystem::installFile(src, dst, makeRecord(content, BLOCK), tracker,
                                                             false, WHOLE, freeSpace));
            std::map<std::string, std::string> expected = {{"big.bin", fits ? content : old}};
            if (folder)
            {
                expected["small.txt"] = small;
            }
            EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
            std::vector<unsigned> levels;
            for (const auto& event : capture->getEvents())
            {
                if (event.m_Message.find("Could not copy file " + src + " to " + dst + " - " +
                                         std::strerror(ENOSPC)) != std::string::npos)
                {
                    levels.push_back(event.m_Level);
                }
            }
            EXPECT_EQ(fits ? std::vector<unsigned>{} : std::vector<unsigned>{5u}, levels);
            EXPECT_EQ(folder && !fits, capture->contains("FAILED copyFile '" + src + "'"));
        }
    }
}

// On a file system that really fills (a tmpfs of 4 MiB), a copy in place counts as freed only
// what removing the old file frees now: nothing while the old file has a second name or another
// descriptor holds it open, only its written blocks where it is sparse (8 MiB long, 1 MiB
// written). A new version of 3 MiB that cannot fit then fails before the old file is touched,
// alone or as a file of a folder, and writes nothing; one that fits once the old file is gone is
// written in its place. Where the room is gone by the time the old file is (another writer took
// it), the copy looks at the free space again and fails without writing: the old file is gone
// then, and nothing stands in its place.
TEST_F(FileSystemStagedFolderTest, ACopyInPlaceCountsOnlyWhatRemovingTheOldFileFrees)
{
    constexpr uint64_t MIB = 1048576;
    const std::string content = makeContent(3 * MIB, 26);
    const std::string small = makeContent(3000, 27);
    const std::string old = makeContent(MIB, 28);
    const std::string sparse = std::string(7 * MIB, '\0') + old;
    const std::string unit = m_Tmp.file("unit");
    const std::string dst = m_Tmp.file("unit/app/big.bin");
    enum class Old
    {
        SECOND_NAME,
        SPARSE,
        HELD_OPEN,
        ROOM_TAKEN,
        PLAIN
    };
    struct Case
    {
        const char* name;
        Old shape;
        uint64_t free; // beside the old file, before the copy
    };
    const Case cases[] = {
        {"an old file with a second name", Old::SECOND_NAME, 5 * MIB / 2},
        {"a sparse old file", Old::SPARSE, 3 * MIB / 2},
        {"an old file held open", Old::HELD_OPEN, 5 * MIB / 2},
        {"an old file whose room another writer takes", Old::ROOM_TAKEN, 5 * MIB / 2},
        {"an old file that frees the room", Old::PLAIN, 5 * MIB / 2},
    };
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const bool folder : {false, true})
            {
                for (const Case& c : cases)
                {
                    SCOPED_TRACE(std::string(folder ? "a file of a folder, " : "a unit file, ") + c.name);
                    fs::remove_all(m_Tmp.file("medium"));
                    fs::create_directories(unit);
                    ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs(unit, 4 * MIB));
                    m_Tmp.write("medium/app/small.txt", small);
                    const std::string src = m_Tmp.write("medium/app/big.bin", content);
                    m_Tmp.write("medium/app/hashes.txt", listEntry("small.txt", small, "CheckReadData") +
                                                             listEntry("big.bin", content, "CheckReadData"));
                    m_Tmp.write("unit/app/big.bin", c.shape == Old::SPARSE ? "" : old);
                    if (c.shape == Old::SPARSE)
                    {
                        std::fstream file(dst, std::ios::in | std::ios::out | std::ios::binary);
                        file.seekp(static_cast<std::streamoff>(sparse.size() - old.size()));
                        file.write(old.data(), static_cast<std::streamsize>(old.size()));
                    }
                    if (c.shape == Old::SECOND_NAME)
                    {
                        fs::create_directories(m_Tmp.file("unit/other"));
                        fs::create_hard_link(dst, m_Tmp.file("unit/other/big.bin"));
                    }
                    const int held =
                        c.shape == Old::HELD_OPEN ? ::open(dst.c_str(), O_RDONLY | O_CLOEXEC) : -1;
                    m_Tmp.write("unit/filler", std::string(FileSystem::freeSpace(unit) - c.free, 'f'));
                    ASSERT_EQ(c.free, FileSystem::freeSpace(unit));
                    const bool fits = c.shape == Old::PLAIN;
                    // The real free bytes; the other writer takes 1 MiB as soon as the old file is gone.
                    const FileSystem::FreeSpace freeSpace = [&](const std::string& folder)
                    {
                        if (c.shape == Old::ROOM_TAKEN && !fs::exists(dst) &&
                            !fs::exists(m_Tmp.file("unit/other.bin")))
                        {
                            m_Tmp.write("unit/other.bin", std::string(MIB, 'o'));
                        }
                        return FileSystem::freeSpace(folder);
                    };

                    orv::common::logging::LogCapture capture;
                    FakeDownloadStatusTracker tracker;
                    std::string folderDst = m_Tmp.file("unit/app");
                    EXPECT_EQ(fits, folder
                                        ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), folderDst,
                                                                  CheckSumData(), tracker, false, freeSpace)
                                        : FileSystem::installFile(src, dst, makeRecord(content, BLOCK),
                                                                  tracker, false, WHOLE, freeSpace));
                    std::map<std::string, std::string> expected;
                    if (c.shape != Old::ROOM_TAKEN)
                    {
                        expected["big.bin"] = fits ? content : c.shape == Old::SPARSE ? sparse : old;
                    }
                    if (folder)
                    {
                        expected["small.txt"] = small;
                    }
                    EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
                    EXPECT_EQ(!fits, capture->contains("Could not copy file " + src + " to " + dst + " - " +
                                                       std::strerror(ENOSPC)));
                    EXPECT_FALSE(capture->contains("Could not write " + dst));
                    EXPECT_EQ(c.shape == Old::ROOM_TAKEN,
                              capture->contains(" bytes free once the old file is gone"));
                    if (held >= 0)
                    {
                        ::close(held);
                    }
                    ASSERT_EQ(0, ::umount(unit.c_str()));
                }
            }
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace for a small file system";
    }
}

// A copy in place learns whether another process holds the old file without that process or the
// service noticing: a process that opens the target over and over (a program reading the file
// being replaced) is never turned away, and the service is never signalled, through 200 copies.
// A copy that finds the reader holding the file at that moment counts nothing as freed and
// fails before the old file is touched; the others write their version in its place.
TEST_F(FileSystemStagedFolderTest, ACopyInPlaceGoesUnnoticedByAProcessOpeningTheOldFile)
{
    const std::string versions[] = {makeContent(65536, 29), makeContent(65536, 30)};
    const std::string sources[] = {m_Tmp.write("medium/v0.bin", versions[0]),
                                   m_Tmp.write("medium/v1.bin", versions[1])};
    const std::string dst = m_Tmp.write("unit/app/big.bin", versions[1]);
    // Opens the target over and over (never waiting) until the test lets it go; exits with 1 when
    // an open was turned away.
    PipedChild reader(
        [&]
        {
            ::fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
            int refused = 0;
            char byte = 0;
            for (long count = 0; count < 100000000 && ::read(STDIN_FILENO, &byte, 1) != 0; ++count)
            {
                const int fd = ::open(dst.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    ::close(fd);
                }
                else if (errno == EWOULDBLOCK)
                {
                    refused = 1;
                }
            }
            ::_exit(refused);
        });
    std::string current = versions[1];
    int written = 0;
    for (int copy = 0; copy < 200; ++copy)
    {
        SCOPED_TRACE("copy " + std::to_string(copy));
        const std::string& next = versions[copy % 2];
        // No room beside the old file, room once it is gone.
        const FileSystem::FreeSpace freeSpace = freeingOnRemoval(next.size() - 1, dst);
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        const bool copied = FileSystem::copyFile(sources[copy % 2], dst, makeRecord(next, BLOCK), tracker,
                                                 false, WHOLE, freeSpace);
        ASSERT_TRUE(copied ? capture->contains("no room to stage")
                           : capture->contains(" and the 0 bytes removing the old file frees"));
        if (copied)
        {
            current = next;
            ++written;
        }
        ASSERT_EQ(current, TemporaryDirectory::read(dst));
    }
    const int status = reader.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader was turned away";
    EXPECT_GT(written, 0);
}

// Removing a file that another process holds frees nothing while it does, whether through a
// descriptor, a mapping whose descriptor is closed, or as the program it runs, and whether or not
// the thread that holds it outlived the process's main thread; once that process ends, the file's
// blocks count.
TEST_F(FileSystemStagedFolderTest, AFileAnotherProcessHoldsFreesNothingUntilItLetsGo)
{
    const std::string dst = m_Tmp.file("unit/app/held.bin");
    struct Case
    {
        const char* name;
        std::function<void()> inChild;
    };
    const Case cases[] = {
        {"a descriptor", [&dst] { holdInChild(dst, false, false); }},
        {"a mapping", [&dst] { holdInChild(dst, true, false); }},
        {"a descriptor of a thread whose main thread ended", [&dst] { holdInChild(dst, false, true); }},
        {"a mapping of a thread whose main thread ended", [&dst] { holdInChild(dst, true, true); }},
        {"a program running from it",
         [&dst]
         {
             char* const argv[] = {const_cast<char*>("cat"), nullptr};
             ::execv(dst.c_str(), argv);
             ::_exit(127);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("unit"));
        fs::create_directories(m_Tmp.file("unit/app"));
        fs::copy_file("/bin/cat", dst);
        struct stat status = {};
        ASSERT_EQ(0, ::stat(dst.c_str(), &status));
        const uint64_t blocks = static_cast<uint64_t>(status.st_blocks) * 512;
        ASSERT_GT(blocks, 0u);
        PipedChild holder(c.inChild);
        ASSERT_TRUE(holder.exchange());
        EXPECT_EQ(0u, freedNow(dst));
        const int ended = holder.wait();
        ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
        EXPECT_EQ(blocks, freedNow(dst));
    }
}

// A copy looks through /proc at most once while the clock stands still, and only when a file fits
// only in place of its old version: a folder without room replaces its three files in place on one
// look, and the one whose old version another process holds (the second) still counts as freeing
// nothing, so it alone fails, before its old version is touched. A copy with room beside each file
// looks nowhere.
TEST_F(FileSystemStagedFolderTest, ACopyLooksThroughProcAtMostOnce)
{
    const orv::common::time::FakeClock clock;
    const std::string look = "Looked through /proc for the files that processes hold";
    const std::string names[] = {"a.bin", "b.bin", "c.bin"};
    const std::string content = makeContent(65536, 36);
    const std::string old = makeContent(content.size(), 37);
    const std::string unit = m_Tmp.file("unit");
    struct Case
    {
        const char* name;
        bool folder;
        bool room;        // beside each file (never for the whole folder)
        const char* held; // the old file another process holds, or nullptr
        int looks;
    };
    const Case cases[] = {
        {"a folder without room", true, false, nullptr, 1},
        {"a folder without room, the second file held", true, false, "b.bin", 1},
        {"a folder with room beside each file", true, true, nullptr, 0},
        {"a unit file without room", false, false, nullptr, 1},
        {"a unit file with room", false, true, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(unit);
        std::string list;
        for (const std::string& name : names)
        {
            m_Tmp.write("medium/app/" + name, content);
            m_Tmp.write("unit/app/" + name, old);
            list += listEntry(name, content, "CheckReadData");
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        const uint64_t capacity = bytesBelow(unit) + content.size() - (c.room ? 0 : 1);
        const FileSystem::FreeSpace freeSpace = [&](const std::string&)
        { return capacity - bytesBelow(unit); };
        std::optional<PipedChild> holder;
        if (c.held != nullptr)
        {
            const std::string held = m_Tmp.file("unit/app/") + c.held;
            holder.emplace([held] { holdInChild(held, false, false); });
            ASSERT_TRUE(holder->exchange());
        }
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_EQ(c.held == nullptr,
                  c.folder
                      ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false,
                                                freeSpace)
                      : FileSystem::copyFile(m_Tmp.file("medium/app/a.bin"), m_Tmp.file("unit/app/a.bin"),
                                             makeRecord(content, BLOCK), tracker, false, WHOLE, freeSpace));
        const std::vector<std::string> messages = capture->getMessages();
        EXPECT_EQ(c.looks, std::count_if(messages.begin(), messages.end(),
                                         [&look](const std::string& message)
                                         { return message.find(look) != std::string::npos; }));
        std::map<std::string, std::string> expected;
        for (const std::string& name : names)
        {
            expected[name] =
                (c.folder || name == "a.bin") && (c.held == nullptr || name != c.held) ? content : old;
        }
        EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
        if (c.held != nullptr)
        {
            EXPECT_TRUE(capture->contains("Could not copy file " + m_Tmp.file("medium/app/") + c.held +
                                          " to " + m_Tmp.file("unit/app/") + c.held + " - " +
                                          std::strerror(ENOSPC)));
            EXPECT_TRUE(capture->contains(" and the 0 bytes removing the old file frees"));
            const int ended = holder->wait();
            EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
        }
    }
}

// A folder copy without room decides each removal on a look no older than a second: a process that
// opens a later file of the list after the copy's first look, more than a second before that file
// is copied, is seen, so its old file counts as freeing nothing and stays, and the copy fails
// before it removes it; the earlier file was replaced on the first look.
TEST_F(FileSystemStagedFolderTest, AFolderCopyWithoutRoomSeesAHolderThatCameAfterItsFirstLook)
{
    orv::common::time::FakeClock clock;
    const std::string first = makeContent(65536, 38);
    const std::string library = makeContent(first.size(), 39);
    const std::string old = makeContent(first.size(), 40);
    m_Tmp.write("medium/app/a.bin", first);
    m_Tmp.write("medium/app/maps/lib.so", library);
    m_Tmp.write("medium/app/hashes.txt", listEntry("a.bin", first, "CheckReadData") +
                                             listEntry("maps/lib.so", library, "CheckReadData"));
    m_Tmp.write("unit/app/a.bin", old);
    const std::string held = m_Tmp.write("unit/app/maps/lib.so", old);
    const std::string unit = m_Tmp.file("unit");
    // Each file fits only in place of its old version.
    const uint64_t capacity = bytesBelow(unit) + first.size() - 1;
    PipedChild holder([held] { holdInChild(held, false, false); });
    bool opened = false;
    const FileSystem::FreeSpace freeSpace = [&](const std::string& folder)
    {
        // As lib.so's turn comes, a program opens it, a while after a.bin's look.
        if (folder == m_Tmp.file("unit/app/maps") && !opened)
        {
            opened = holder.exchange();
            clock.advance(FileSystemImpl::HeldFiles::LOOK_AGE_MS + 1);
        }
        return capacity - bytesBelow(unit);
    };
    orv::common::logging::LogCapture capture;
    FakeDownloadStatusTracker tracker;
    std::string dst = m_Tmp.file("unit/app");
    EXPECT_FALSE(
        FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false, freeSpace));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(
        (std::map<std::string, std::string>{{"a.bin", first}, {"maps", "<folder>"}, {"maps/lib.so", old}}) ==
        treeOf(m_Tmp.file("unit/app")));
    EXPECT_TRUE(capture->contains("Could not copy file " + m_Tmp.file("medium/app/maps/lib.so") + " to " +
                                  held + " - " + std::strerror(ENOSPC)));
    EXPECT_TRUE(capture->contains(" and the 0 bytes removing the old file frees"));
    const int ended = holder.wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
}

// Where /proc cannot tell whether a process holds the file (no proc file system at /proc),
// removing it counts as freeing nothing, and the log says why.
TEST_F(FileSystemStagedFolderTest, WhereProcCannotTellRemovingTheOldFileFreesNothing)
{
    const std::string dst = m_Tmp.write("unit/app/big.bin", makeContent(65536, 31));
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            ASSERT_NE(0u, freedNow(dst));
            ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs("/proc", 65536));
            orv::common::logging::LogCapture capture;
            EXPECT_EQ(0u, freedNow(dst));
            EXPECT_TRUE(capture->contains("Could not tell whether a process holds " + dst +
                                          " (/proc : no proc file system mounted)"));
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    }
}

// A snapshot of the files that processes hold says what they held when it was taken, however
// often it is asked within a second of the clock: held for the file another process had open then
// and not for another file; free for that file in a snapshot taken before the process opened it,
// and still held in the one taken while it did once the process let go. Past that second each
// looks again and tells what is held then.
TEST_F(FileSystemStagedFolderTest, ASnapshotOfTheHeldFilesTellsWhatWasHeldWhenItWasTaken)
{
    orv::common::time::FakeClock clock;
    const std::string held = m_Tmp.write("unit/app/held.bin", makeContent(65536, 32));
    const std::string other = m_Tmp.write("unit/app/other.bin", makeContent(65536, 33));
    const auto blocksOf = [](const std::string& path)
    {
        struct stat status = {};
        EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
        return static_cast<uint64_t>(status.st_blocks) * 512;
    };
    ASSERT_GT(blocksOf(held), 0u);
    const FileSystemImpl::HeldFiles before;
    // Holds held.bin open from the byte the test sends until its input ends.
    PipedChild holder(
        [&held]
        {
            char byte = 0;
            const int fd =
                ::read(STDIN_FILENO, &byte, 1) == 1 ? ::open(held.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (fd < 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(0);
        });
    ASSERT_TRUE(holder.exchange());
    const FileSystemImpl::HeldFiles during;
    for (int query = 0; query < 3; ++query)
    {
        SCOPED_TRACE("query " + std::to_string(query));
        EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(held, during));
        EXPECT_EQ(blocksOf(other), FileSystemImpl::bytesFreedByRemoving(other, during));
        EXPECT_EQ(blocksOf(held), FileSystemImpl::bytesFreedByRemoving(held, before));
    }
    // A look of exactly that age still answers.
    clock.advance(FileSystemImpl::HeldFiles::LOOK_AGE_MS);
    EXPECT_EQ(blocksOf(held), FileSystemImpl::bytesFreedByRemoving(held, before));
    EXPECT_EQ(0u, freedNow(held));
    const int ended = holder.wait();
    ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(held, during));
    EXPECT_EQ(blocksOf(held), freedNow(held));
    clock.advance(1);
    EXPECT_EQ(blocksOf(held), FileSystemImpl::bytesFreedByRemoving(held, during));
}

// A snapshot taken where /proc cannot tell counts every file as held, and says why once, at the
// first file it is asked about, and not again on a later look that cannot tell for the same reason.
TEST_F(FileSystemStagedFolderTest, ASnapshotWhereProcCannotTellCountsEveryFileAsHeld)
{
    const std::string first = m_Tmp.write("unit/app/first.bin", makeContent(65536, 34));
    const std::string second = m_Tmp.write("unit/app/second.bin", makeContent(65536, 35));
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs("/proc", 65536));
            orv::common::time::FakeClock clock;
            orv::common::logging::LogCapture capture;
            const FileSystemImpl::HeldFiles held;
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(first, held));
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(second, held));
            clock.advance(FileSystemImpl::HeldFiles::LOOK_AGE_MS + 1);
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(second, held));
            EXPECT_TRUE(capture->contains("Could not tell whether a process holds " + first +
                                          " (/proc : no proc file system mounted)"));
            EXPECT_FALSE(capture->contains("Could not tell whether a process holds " + second));
            const std::vector<std::string> messages = capture->getMessages();
            EXPECT_EQ(2, std::count_if(messages.begin(), messages.end(),
                                       [](const std::string& message) {
                                           return message.find("Looked through /proc") != std::string::npos;
                                       }));
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    }
}

// Names that share their first 200 bytes share their staged names but for the number: a folder of
// 101 of them, or of one file listed 101 times, is staged whole and installed. Only names that
// something else holds (folders) count to the limit of 100, and a copy that meets it says so.
TEST_F(FileSystemStagedFolderTest, ManyLookAlikeNamesAreStagedWhole)
{
    using utils::StagedFiles;
    const std::string content = makeContent(100, 24);
    const std::string prefix(200, 'n');
    struct Case
    {
        const char* name;
        std::vector<std::string> listed;
        int heldFolders; // staged names of "x" held by folders before the copy
        bool ok;
    };
    std::vector<std::string> lookAlikes;
    std::vector<std::string> spellings;
    std::string spelling = "x";
    for (int i = 0; i < 101; ++i)
    {
        lookAlikes.push_back(prefix + std::to_string(100 + i));
        spellings.push_back(spelling);
        spelling = "./" + spelling;
    }
    const Case cases[] = {
        {"101 names alike in their first 200 bytes", lookAlikes, 0, true},
        {"one file under 101 spellings", spellings, 0, true},
        {"99 staged names held", {"x"}, 99, true},
        {"100 staged names held", {"x"}, 100, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        std::string list;
        std::map<std::string, std::string> expected;
        for (const std::string& name : c.listed)
        {
            list += listEntry(name, content, "CheckReadData");
            m_Tmp.write("medium/app/" + name, content);
            std::string installed = name;
            utils::dropDotSteps(installed);
            expected[installed] = content;
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        fs::create_directories(m_Tmp.file("unit/app"));
        for (int number = 0; number < c.heldFolders; ++number)
        {
            fs::create_directory(m_Tmp.file("unit/app/" + StagedFiles::nameOf("x", number)));
            expected[StagedFiles::nameOf("x", number)] = "<folder>";
        }
        if (!c.ok)
        {
            expected.erase("x");
        }
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_EQ(c.ok,
                  FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false));
        EXPECT_TRUE(expected == treeOf(dst));
        EXPECT_EQ(!c.ok, capture->contains("Could not create a file beside " + m_Tmp.file("unit/app/x") +
                                           " : 100 of its staged names, " + StagedFiles::nameOf("x", 0) +
                                           " to " + StagedFiles::nameOf("x", 99) + ", are held by folders"));
        EXPECT_FALSE(capture->contains(std::strerror(ENOENT)));
    }
}

// A write that fails says why, on every way a copy writes: staged beside its target or in its
// place, alone or as a file of a folder.
TEST_F(FileSystemStagedFolderTest, AWriteThatFailsLogsWhy)
{
    const std::string content = makeContent(3 * 1048576, 15);
    const std::string old = makeContent(1048576, 16);
    const std::string target = m_Tmp.file("unit/app/big.bin");
    struct Case
    {
        const char* name;
        bool folder;
        uint64_t free;
    };
    // In its place: room for the file once the old one is gone.
    const Case cases[] = {
        {"a unit file staged", false, std::numeric_limits<uint64_t>::max()},
        {"a unit file in its place", false, content.size() - old.size()},
        {"a folder staged whole", true, std::numeric_limits<uint64_t>::max()},
        {"a folder without room", true, content.size() - old.size()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        const std::string src = m_Tmp.write("medium/app/big.bin", content);
        m_Tmp.write("medium/app/hashes.txt", listEntry("big.bin", content, "CheckReadData"));
        m_Tmp.write("unit/app/big.bin", old);
        const FileSystem::FreeSpace freeSpace = freeingOnRemoval(c.free, target);
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        {
            const FileSizeLimit limit(1048576);
            std::string dst = m_Tmp.file("unit/app");
            EXPECT_FALSE(c.folder ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(),
                                                            tracker, false, freeSpace)
                                  : FileSystem::copyFile(src, target, makeRecord(content, BLOCK), tracker,
                                                         false, WHOLE, freeSpace));
        }
        EXPECT_TRUE(capture->contains("Could not write " + target + " : " + std::strerror(EFBIG)));
    }
}

// A staged name is never a listed target: a list that names ".x.staged-0" beside "x", in
// either order, staged whole or file by file, installs both as listed and leaves nothing else.
TEST_F(FileSystemStagedFolderTest, AListedStagedNameIsInstalledAsListed)
{
    const std::string x = makeContent(3000, 16);
    const std::string other = makeContent(2000, 17);
    for (const bool stagedNameFirst : {true, false})
    {
        for (const bool whole : {true, false})
        {
            SCOPED_TRACE(std::string(stagedNameFirst ? "staged name first" : "staged name last") +
                         (whole ? ", whole" : ", file by file"));
            fs::remove_all(m_Tmp.file("medium"));
            fs::remove_all(m_Tmp.file("unit"));
            const std::string first = listEntry(".x.staged-0", other, "CheckReadData");
            const std::string second = listEntry("x", x, "CheckReadData");
            m_Tmp.write("medium/app/hashes.txt", stagedNameFirst ? first + second : second + first);
            m_Tmp.write("medium/app/.x.staged-0", other);
            m_Tmp.write("medium/app/x", x);
            m_Tmp.write("unit/app/x", "old");
            // Room for each file beside its old version, not for both.
            const FileSystem::FreeSpace freeSpace = [&](const std::string&)
            { return whole ? std::numeric_limits<uint64_t>::max() : x.size(); };
            FakeDownloadStatusTracker tracker;
            std::string dst = m_Tmp.file("unit/app");
            EXPECT_TRUE(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false,
                                                freeSpace));
            const std::map<std::string, std::string> expected = {{"x", x}, {".x.staged-0", other}};
            EXPECT_TRUE(expected == treeOf(m_Tmp.file("unit/app")));
        }
    }
}

// No listed file, no folder on a listed path and no installed file is ever taken for a staged
// copy, and one file listed under two spellings is one target: each list installs as listed,
// staged whole or file by file, and what was installed before under a name that staged copies
// once had stays.
TEST_F(FileSystemStagedFolderTest, NoListedOrInstalledNameIsTakenForAStagedCopy)
{
    const std::string x = makeContent(3000, 16);
    const std::string other = makeContent(2000, 17);
    using Tree = std::map<std::string, std::string>;
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> listed; // as listed, with its content
        Tree before;                                             // the installed folder
        Tree after;
    };
    const Case cases[] = {
        {"a staged name spelled with a dot step, listed first",
         {{"./.x.staged-0", other}, {"x", x}},
         {{"x", "old"}},
         {{"x", x}, {".x.staged-0", other}}},
        {"one file under two spellings", {{"x", x}, {"./x", x}}, {{"x", "old"}}, {{"x", x}}},
        {"a folder of a staged name listed after its file",
         {{"x", x}, {".x.staged-0/y", other}},
         {{"x", "old"}},
         {{"x", x}, {".x.staged-0", "<folder>"}, {".x.staged-0/y", other}}},
        {"a folder of a staged name below a folder",
         {{"eu/tiles.bin", x}, {"eu/.tiles.bin.staged-0/part", other}},
         {},
         {{"eu", "<folder>"},
          {"eu/tiles.bin", x},
          {"eu/.tiles.bin.staged-0", "<folder>"},
          {"eu/.tiles.bin.staged-0/part", other}}},
        {"an installed file of a staged name",
         {{"x", x}, {"y", other}},
         {{"x", "old"}, {".x.staged-0", "installed"}},
         {{"x", x}, {"y", other}, {".x.staged-0", "installed"}}},
    };
    for (const Case& c : cases)
    {
        for (const bool whole : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", whole" : ", file by file"));
            fs::remove_all(m_Tmp.file("medium"));
            fs::remove_all(m_Tmp.file("unit"));
            std::string list;
            for (const auto& [name, content] : c.listed)
            {
                list += listEntry(name, content, "CheckReadData");
                m_Tmp.write("medium/app/" + name, content);
            }
            m_Tmp.write("medium/app/hashes.txt", list);
            fs::create_directories(m_Tmp.file("unit/app"));
            for (const auto& [name, content] : c.before)
            {
                m_Tmp.write("unit/app/" + name, content);
            }
            // Room for each file beside its old version, not for all of them.
            const FileSystem::FreeSpace freeSpace = [&](const std::string&)
            { return whole ? std::numeric_limits<uint64_t>::max() : x.size(); };
            FakeDownloadStatusTracker tracker;
            std::string dst = m_Tmp.file("unit/app");
            EXPECT_TRUE(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false,
                                                freeSpace));
            EXPECT_TRUE(c.after == treeOf(m_Tmp.file("unit/app")));
        }
    }
    // A unit file the same way, staged beside its target.
    for (const bool install : {true, false})
    {
        SCOPED_TRACE(install ? "installFile" : "copyFile");
        fs::remove_all(m_Tmp.file("unit"));
        const std::string src = m_Tmp.write("medium/x", x);
        const std::string dst = m_Tmp.write("unit/one/x", "old");
        m_Tmp.write("unit/one/.x.staged-0", "installed");
        FakeDownloadStatusTracker tracker;
        const CheckSumData record = makeRecord(x, BLOCK);
        EXPECT_TRUE(install ? FileSystem::installFile(src, dst, record, tracker, false, WHOLE)
                            : FileSystem::copyFile(src, dst, record, tracker, false, WHOLE));
        EXPECT_TRUE((Tree{{"x", x}, {".x.staged-0", "installed"}}) == treeOf(m_Tmp.file("unit/one")));
    }
}

// What stands at a target's place goes only when the folder is put in place: an empty folder
// there gives way to the file once every file passed, and stays when a later file failed.
TEST_F(FileSystemStagedFolderTest, AnEmptyFolderAtATargetsPlaceGoesOnlyWithTheFolderInPlace)
{
    for (const bool laterFileFails : {false, true})
    {
        SCOPED_TRACE(laterFileFails ? "a later file fails" : "every file passes");
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        const CheckSumData listRecord = writeRelease("CheckReadData");
        writeInstalled();
        fs::remove(m_Tmp.file("unit/app/a.txt"));
        fs::create_directory(m_Tmp.file("unit/app/a.txt"));
        const std::map<std::string, std::string> before = treeOf(m_Tmp.file("unit/app"));
        if (laterFileFails)
        {
            m_Tmp.write("medium/app/c.txt", makeContent(3000, 18)); // the last file listed
        }
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_EQ(!laterFileFails,
                  FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, false));
        EXPECT_TRUE((laterFileFails ? before : installed()) == treeOf(m_Tmp.file("unit/app")));
        EXPECT_EQ(laterFileFails, capture->contains("keeps its files"));
    }
}

// Every target's place is made sure of before the first file is put in place: where one cannot
// give way (an empty file system mounted at it, a file bound over it, an empty folder that holds
// something by the time the folder passed), the copy fails there and every target keeps its
// bytes, with why at level 5; nothing staged stays.
TEST_F(FileSystemStagedFolderTest, AFolderWhoseLastTargetCannotGiveWayKeepsEveryFile)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare; // on the installed folder
        std::function<void()> whileCopied;
        int error;
    };
    const std::string last = m_Tmp.file("unit/app/c.txt");
    const Case cases[] = {
        {"an empty file system mounted at it",
         [&]
         {
             fs::remove(last);
             fs::create_directory(last);
             orv::test::mountTmpfs(last, 65536);
         },
         [] {}, EBUSY},
        {"a file bound over it",
         [&]
         {
             const std::string other = m_Tmp.write("bound.txt", "bound");
             ASSERT_EQ(0, ::mount(other.c_str(), last.c_str(), nullptr, MS_BIND, nullptr))
                 << std::strerror(errno);
         },
         [] {}, EBUSY},
        {"an empty folder that fills while the folder is copied",
         [&]
         {
             fs::remove(last);
             fs::create_directory(last);
         },
         [&] { m_Tmp.write("unit/app/c.txt/late", "late"); }, ENOTEMPTY},
    };
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.name);
                fs::remove_all(m_Tmp.file("medium"));
                fs::remove_all(m_Tmp.file("unit"));
                const CheckSumData listRecord = writeRelease("CheckReadData");
                writeInstalled();
                ASSERT_NO_FATAL_FAILURE(c.prepare());
                FakeDownloadStatusTracker tracker;
                bool changed = false;
                // Once the last file is staged and checked, before the folder is put in place.
                tracker.setProgressHook(
                    [&](double percent)
                    {
                        if (!changed && percent >= 99.9)
                        {
                            c.whileCopied();
                            changed = true;
                        }
                    });
                orv::common::logging::LogCapture capture;
                std::string dst = m_Tmp.file("unit/app");
                const std::map<std::string, std::string> before = treeOf(dst);
                EXPECT_FALSE(
                    FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, false));
                std::map<std::string, std::string> expected = before;
                if (c.error == ENOTEMPTY)
                {
                    expected["c.txt/late"] = "late";
                }
                EXPECT_TRUE(expected == treeOf(dst));
                EXPECT_TRUE(capture->contains("Could not put the checked copy of " + last +
                                              " in its place : " + std::strerror(c.error)));
                ::umount2(last.c_str(), MNT_DETACH);
            }
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace for a mount point among the targets";
    }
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
                    TemporaryDirectory tmp;
                    const std::string src = tmp.write("medium/file.bin", content);
                    const std::string dst = tmp.write("unit/file.bin", "old");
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
                    // Room for the file once the old one ("old") is gone, or beside it.
                    const FileSystem::FreeSpace freeSpace = freeingOnRemoval(
                        inPlace ? content.size() - 3 : std::numeric_limits<uint64_t>::max() / 2, dst);
                    EXPECT_EQ(!seen,
                              FileSystem::installFile(src, dst, record, tracker, false, WHOLE, freeSpace));
                    EXPECT_TRUE(done);
                    if (!seen || !inPlace)
                    {
                        EXPECT_TRUE((std::map<std::string, std::string>{
                                         {"file.bin", seen ? "old" : content}} == treeOf(tmp.file("unit"))));
                        EXPECT_EQ(seen ? 0600u : 0755u, modeOf(dst));
                    }
                    else
                    {
                        // A change the copy meets before it wrote anything leaves the old file;
                        // one it meets once it began writing leaves no file.
                        EXPECT_TRUE((moment.midCopy ? std::map<std::string, std::string>{}
                                                    : std::map<std::string, std::string>{
                                                          {"file.bin", "old"}}) == treeOf(tmp.file("unit")));
                    }
                }
            }
        }
    }
}
