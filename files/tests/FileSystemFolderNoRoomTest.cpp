// Copies without room to stage beside the old files, each file written in its old version's place,
// and the look through /proc at the files other processes hold, which says what removing one frees.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/StagedFiles.h"
#include "files/checksum/CheckSumData.h"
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
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
using orv::test::modeOf;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::test::treeOf;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::FileSystemImpl;
namespace fs = std::filesystem;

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

// Putting staged copies in place adds names to their folders (each old file keeps a second name
// while the commit runs), which a room judged by the files' bytes never sees. Where those find no
// room (here a file system with no file left for them once the copies are staged), no target
// changes and the copy takes its way without room: a folder copies each file on its own, a file
// is written in its place; both end installed, and nothing staged is left.
TEST_F(FileSystemStagedFolderTest, ACommitWithoutRoomForItsNamesTakesTheWayWithoutRoom)
{
    const std::string unit = m_Tmp.file("unit");
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const bool folder : {true, false})
            {
                SCOPED_TRACE(folder ? "a folder" : "a unit file");
                fs::remove_all(m_Tmp.file("medium"));
                fs::create_directories(unit);
                ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs(unit, 16 * 1048576, 256));
                const CheckSumData listRecord = writeRelease("CheckReadData");
                writeInstalled();
                // Files left for what staging takes: the folder's list and a copy of each file, or
                // the one file's copy.
                const uint64_t left = folder ? 1 + m_Files.size() : 1;
                fs::create_directories(unit + "/filler");
                for (int index = 0;; ++index)
                {
                    struct statvfs system = {};
                    ASSERT_EQ(0, ::statvfs(unit.c_str(), &system));
                    ASSERT_GE(system.f_ffree, left);
                    if (system.f_ffree == left)
                    {
                        break;
                    }
                    m_Tmp.write("unit/filler/" + std::to_string(index), "");
                }
                orv::common::logging::LogCapture capture;
                FakeDownloadStatusTracker tracker;
                std::string dst = m_Tmp.file("unit/app");
                if (folder)
                {
                    EXPECT_TRUE(FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, false));
                    EXPECT_TRUE(capture->contains("FileSystem::copyHashDir(): no room to put the staged files of " +
                                                  m_Tmp.file("unit/app/") + " in place"));
                    EXPECT_TRUE(installed() == treeOf(dst));
                }
                else
                {
                    const auto& [name, content] = m_Files.front();
                    EXPECT_TRUE(FileSystem::copyFile(m_Tmp.file("medium/app/" + name), dst + "/" + name,
                                                     orv::test::makeRecord(content, BLOCK), tracker, false, WHOLE));
                    EXPECT_TRUE(capture->contains("FileSystem::copyFile(): no room to stage"));
                    EXPECT_TRUE(treeOf(dst)[name] == content);
                }
                EXPECT_TRUE(capture->contains("No room to put the checked copy of "));
                for (const auto& entry : treeOf(dst))
                {
                    EXPECT_FALSE(utils::StagedFiles::isStagedName(fs::path(entry.first).filename().string()))
                        << entry.first;
                }
                ASSERT_EQ(0, ::umount(unit.c_str()));
            }
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace of its own";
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
                    else
                    {
                        // Its old file gone, the name that stands for it stays, emptied.
                        expected[utils::StagedFiles::nameOf("big.bin", 5000000000000000000ull)] = "";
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
