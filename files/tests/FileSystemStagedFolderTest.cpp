// Folders staged beside the installed one: changes on the medium, failed and cut copies, and the
// names of staged copies.
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/PathUtils.h"
#include "files/staged/StagedFiles.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemStagedFolderFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <string>
#include <sys/mount.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::Change;
using orv::test::expectSaneProgress;
using orv::test::FileSizeLimit;
using orv::test::FileSystemStagedFolderTest;
using orv::test::freeingOnRemoval;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::mediumChanges;
using orv::test::modeOf;
using orv::test::TemporaryDirectory;
using orv::test::treeOf;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
namespace fs = std::filesystem;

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
    // In its place: room for the file (and the blocks of its extent tree) once the old one is gone.
    const uint64_t room = orv::test::bytesInPlace(m_Tmp.getPath(), content.size()) - old.size();
    const Case cases[] = {
        {"a unit file staged", false, std::numeric_limits<uint64_t>::max()},
        {"a unit file in its place", false, room},
        {"a folder staged whole", true, std::numeric_limits<uint64_t>::max()},
        {"a folder without room", true, room},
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
