// What removing an old file frees for a copy in its place, as the kernel tells it: any open of it
// keeps it (a lease that never ends the service and makes no opener wait long), the mounts are
// listed at most once a second, and where the kernel cannot tell every file counts as held.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemStagedFolderFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::bytesBelow;
using orv::test::FileSystemStagedFolderTest;
using orv::test::freedNow;
using orv::test::freeingOnRemoval;
using orv::test::holdInChild;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::test::treeOf;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::FileSystemImpl;
namespace fs = std::filesystem;

// A copy in place learns whether another process holds the old file without ending the service or
// turning that process away: a process that opens the target over and over (a program reading the
// file being replaced) always gets it, and the lease that asks never ends the service by its
// signal, through 200 copies. A copy that finds the reader holding the file at that moment counts
// nothing as freed, or finds it held at the removal, and fails before the old file is touched; the
// others write their version in its place. An open at the very instant of a removal has the emptied
// removed file, and the target never is without one.
TEST_F(FileSystemStagedFolderTest, ACopyInPlaceNeverEndsTheServiceNorTurnsAwayAProcessOpeningTheOldFile)
{
    const std::string versions[] = {makeContent(65536, 29), makeContent(65536, 30)};
    const std::string sources[] = {m_Tmp.write("medium/v0.bin", versions[0]),
                                   m_Tmp.write("medium/v1.bin", versions[1])};
    const std::string dst = m_Tmp.write("unit/app/big.bin", versions[1]);
    // Opens the target over and over until the test lets it go; exits with 1 when an open failed
    // other than for a missing file.
    PipedChild reader(
        [&]
        {
            ::fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
            int refused = 0;
            char byte = 0;
            for (long count = 0; count < 100000000 && ::read(STDIN_FILENO, &byte, 1) != 0; ++count)
            {
                const int fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0)
                {
                    ::close(fd);
                }
                else if (errno != ENOENT)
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
        ASSERT_TRUE(copied
                        ? capture->contains("no room to stage")
                        : capture->contains(" and the 0 bytes removing the old file frees") ||
                              capture->contains("Something holds " + dst + " (another open of it exists)"));
        if (copied)
        {
            current = next;
            ++written;
        }
        ASSERT_TRUE(fs::exists(dst)) << "the target has no file";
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

// A copy lists the mounts at most once while the clock stands still, and only when a file fits only
// in place of its old version: a folder without room replaces its three files in place on one
// listing, and the one whose old version another process holds (the second) still counts as freeing
// nothing, so it alone fails, before its old version is touched. A copy with room beside each file
// asks nothing.
TEST_F(FileSystemStagedFolderTest, ACopyListsTheMountsAtMostOnce)
{
    const orv::common::time::FakeClock clock;
    const std::string look = "Listed the mounts of ";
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

// Where the kernel cannot tell what keeps the file (here the service's /proc shows no namespace of
// it), removing it counts as freeing nothing, and the log says why.
TEST_F(FileSystemStagedFolderTest, WhereTheKernelCannotTellRemovingTheOldFileFreesNothing)
{
    const std::string dst = m_Tmp.write("unit/app/big.bin", makeContent(65536, 31));
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            {
                orv::common::logging::LogCapture before;
                ASSERT_NE(0u, freedNow(dst)) << ::testing::PrintToString(before->getMessages());
            }
            ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs("/proc", 65536));
            orv::common::logging::LogCapture capture;
            EXPECT_EQ(0u, freedNow(dst));
            EXPECT_TRUE(capture->contains("Could not tell whether anything holds " + dst +
                                          " (/proc/thread-self/ns/mnt : "));
        },
        true);
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    }
}

// Opens are asked of the kernel at each question, however young the listing of the mounts: a file
// that another process opened since the listing counts as held, and once it let go as free. A mount
// of the file made after the listing is seen once the listing is older than a second of the clock.
TEST_F(FileSystemStagedFolderTest, OpensAreToldAtEachQuestionAndMountsByAListingOfAtMostASecond)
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
    const FileSystemImpl::HeldFiles listed;
    EXPECT_EQ(blocksOf(held),
              FileSystemImpl::bytesFreedByRemoving(held, listed, utils::RoomInPlace::Units()));
    {
        PipedChild holder([&held] { holdInChild(held, false, false); });
        ASSERT_TRUE(holder.exchange());
        EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(held, listed, utils::RoomInPlace::Units()));
        EXPECT_EQ(blocksOf(other),
                  FileSystemImpl::bytesFreedByRemoving(other, listed, utils::RoomInPlace::Units()));
        const int ended = holder.wait();
        ASSERT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
    }
    EXPECT_EQ(blocksOf(held),
              FileSystemImpl::bytesFreedByRemoving(held, listed, utils::RoomInPlace::Units()));
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            const std::string point = m_Tmp.write("point", "");
            ASSERT_EQ(0, ::mount(held.c_str(), point.c_str(), nullptr, MS_BIND, nullptr))
                << std::strerror(errno);
            // A listing of exactly that age still answers.
            clock.advance(FileSystemImpl::HeldFiles::LOOK_AGE_MS);
            EXPECT_EQ(blocksOf(held),
                      FileSystemImpl::bytesFreedByRemoving(held, listed, utils::RoomInPlace::Units()));
            clock.advance(1);
            orv::common::logging::LogCapture capture(3);
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(held, listed, utils::RoomInPlace::Units()));
            EXPECT_TRUE(capture->contains("Something holds " + held + " (it is bound at a mount point)"))
                << ::testing::PrintToString(capture->getMessages());
        },
        true);
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace to bind the file in";
    }
}

// A question where the kernel cannot tell counts every file as held, and says why once, at the
// first file it is asked about, and not again on a later listing that cannot tell for the same
// reason.
TEST_F(FileSystemStagedFolderTest, WhereTheKernelCannotTellEveryFileCountsAsHeldAndTheLogSaysWhyOnce)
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
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(first, held, utils::RoomInPlace::Units()));
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(second, held, utils::RoomInPlace::Units()));
            clock.advance(FileSystemImpl::HeldFiles::LOOK_AGE_MS + 1);
            EXPECT_EQ(0u, FileSystemImpl::bytesFreedByRemoving(second, held, utils::RoomInPlace::Units()));
            EXPECT_TRUE(capture->contains("Could not tell whether anything holds " + first +
                                          " (/proc/thread-self/ns/mnt : "));
            EXPECT_FALSE(capture->contains("Could not tell whether anything holds " + second));
            const std::vector<std::string> messages = capture->getMessages();
            EXPECT_EQ(2, std::count_if(messages.begin(), messages.end(),
                                       [](const std::string& message) {
                                           return message.find("Listed the mounts of ") != std::string::npos;
                                       }));
        },
        true);
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace to hide /proc in";
    }
}
