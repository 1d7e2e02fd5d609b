// Copies without room to stage beside the old files, each file written in its old version's place:
// what removing an old file frees, and what a copy does when the room runs out.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemStagedFolderFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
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
using orv::test::freeingOnRemoval;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::modeOf;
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
// changes and the copy takes its way without room: a folder copies each file on its own and ends
// installed. A file written in its place takes its whole name ahead while its old file stands,
// which finds no room either: it keeps its old file. Nothing staged is left.
TEST_F(FileSystemStagedFolderTest, ACommitWithoutRoomForItsNamesTakesTheWayWithoutRoom)
{
    const std::string unit = m_Tmp.file("unit");
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const bool folder : {true, false})
            {
                SCOPED_TRACE(folder ? "a folder" : "a unit file");
                CheckSumData listRecord;
                ASSERT_NO_FATAL_FAILURE(writeWithNoFileLeftForNames(folder, listRecord));
                orv::common::logging::LogCapture capture;
                FakeDownloadStatusTracker tracker;
                std::string dst = m_Tmp.file("unit/app");
                if (folder)
                {
                    EXPECT_TRUE(
                        FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, false));
                    EXPECT_TRUE(
                        capture->contains("FileSystem::copyHashDir(): no room to put the staged files of " +
                                          m_Tmp.file("unit/app/") + " in place"));
                    EXPECT_TRUE(installed() == treeOf(dst));
                }
                else
                {
                    const auto& [name, content] = m_Files.front();
                    const std::string old = treeOf(dst)[name];
                    EXPECT_FALSE(FileSystem::copyFile(m_Tmp.file("medium/app/" + name), dst + "/" + name,
                                                      orv::test::makeRecord(content, BLOCK), tracker, false,
                                                      WHOLE));
                    EXPECT_TRUE(capture->contains("FileSystem::copyFile(): no room to stage"));
                    EXPECT_TRUE(capture->contains("its whole name"));
                    EXPECT_TRUE(treeOf(dst)[name] == old);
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

// A file that cannot fit even once its old version is gone (48 KiB and the block of its extent tree
// at worst, where the bytes free and the blocks of an old version of 8000 bytes fall short) fails
// before its target is touched, with why at level 5: the old version stays, alone or in a folder,
// whose other files are still installed. One that fits once the old version is gone is written in
// its place.
TEST_F(FileSystemStagedFolderTest, ACopyInPlaceThatCanNeverFitKeepsTheOldFile)
{
    const std::string content = makeContent(49152, 21);
    const std::string small = makeContent(300, 22);
    const std::string old = makeContent(8000, 23);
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
            const FileSystem::FreeSpace freeSpace = freeingOnRemoval(
                orv::test::bytesInPlace(m_Tmp.getPath(), content.size()) - freed - shortBy, dst);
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
        },
        true);
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace for a small file system";
    }
}
