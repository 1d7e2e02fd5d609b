// Folders copied and checked by their list: nothing takes its target before the whole folder passed.
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/FileSystemImpl.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::errorOf;
using orv::test::expectSaneProgress;
using orv::test::HostileEntry;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::modeOf;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::FileSystemImpl;
namespace fs = std::filesystem;

// Drives copyHashDir and checkHashDir over folders whose hashes.txt records the bytes expected of
// each listed file. makeSource builds such a folder on a temporary medium; a test then runs the
// copy or check with a fake tracker and looks at the result, the error text or the files left
// behind. The outcome depends on the cause: a bad file makes the copy return false, an abort or a
// listed name that climbs out of the folder makes it throw, and a failed check throws with the
// file's path. Tests that loop over cases share one temporary directory and clear its folders
// between rows.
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
            // The entry is made from the untouched content, so a file changed below disagrees with
            // its record while the list stays well formed.
            list += listEntry(name, content, "CheckReadData");
            std::string onDisk = content;
            if (name == bad)
            {
                // Flipping the lowest bit keeps the length: b.bin still has 600000 bytes, so a
                // size comparison alone would not find the change.
                onDisk[0] = static_cast<char>(onDisk[0] ^ 1);
            }
            m_Tmp.write("medium/app/" + name, onDisk);
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        return src;
    }

    TemporaryDirectory m_Tmp;
    // The order matters: sub/b.bin, the file the tests spoil, stands between a good file before it
    // and a good one after it, so a copy that installed files as they passed would already have
    // replaced a.txt. It also lies in a subfolder the destination lacks.
    const std::vector<std::pair<std::string, std::string>> m_Files = {{"a.txt", makeContent(3000, 1)},
                                                                      {"sub/b.bin", makeContent(600000, 2)},
                                                                      {"c.txt", makeContent(10, 3)}};
    const CheckSumData m_ListRecord; // the list itself unchecked
};

// No file of the folder takes its target before the whole folder passed: one bad file,
// whatever it is, leaves the destination as it was.
TEST_F(FileSystemHashDirTest, OneBadFileLeavesTheDestinationAsItWas)
{
    // Each row spoils the folder and returns whether it could; the comma operator runs makeSource,
    // drops its path and yields true.
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> rows = {
        {"a changed byte", [this](const std::string&) { return makeSource("sub/b.bin"), true; }}};
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        // kind is captured by value because the row runs after this loop has ended. makeSource
        // comes first, as the hostile entry is made at the path of the good sub/b.bin.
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
        // Holds exactly the bytes b.bin's record signs, so if the hostile entry leads here, the
        // content gives no reason to refuse it.
        const std::string outside = m_Tmp.write("outside", m_Files[1].second);
        // An unusual mode on a file outside the folder, so a copy that changed permissions through
        // the entry would show below.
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
        // symlink_status does not follow links, so even a dangling link left at the target would
        // count as existing and fail the test.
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
    // The trailing slash lets dst + name below form paths inside the folder.
    std::string dst = m_Tmp.file("unit/app/");
    EXPECT_TRUE(FileSystem::copyHashDir(src, dst, m_ListRecord, tracker, false));
    for (const auto& [name, content] : m_Files)
    {
        EXPECT_EQ(content, TemporaryDirectory::read(dst + name)) << name;
    }
    // Progress is read before the two checks below, since they report to the same tracker.
    expectSaneProgress(tracker.getProgress());
    // The copy has no list of its own: check it against the medium's list.
    EXPECT_NO_THROW(FileSystemImpl::checkHashDir(dst, src, m_ListRecord, tracker));
    EXPECT_NO_THROW(FileSystem::checkHashDir(src, m_ListRecord, tracker));
}

// The copy logs a bad file and returns false, but the check throws, and its text must name the
// file by its full path under the source.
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
    // Longer than one BLOCK, so the end of the signed bytes lies beyond the first block.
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
    // The record fixes the size at BLOCK + 100. The reboot row adds 8 bytes and ends at BLOCK +
    // 108, the short row ends at BLOCK + 99, and the skip row shows that a single extra byte fails
    // even where the entry's type asks for no check. The last rows set an empty file, which passes
    // when signed empty, against one that holds bytes and one that is missing.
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
        // Without this the missing row would find the tool.sh written by the row before it.
        fs::remove_all(m_Tmp.file("medium"));
        m_Tmp.write("medium/tools/hashes.txt", listEntry("tool.sh", c.listed, c.type));
        if (!c.missing)
        {
            m_Tmp.write("medium/tools/tool.sh", c.onMedium);
        }
        FakeDownloadStatusTracker tracker;
        const std::string error =
            errorOf([&] { FileSystem::checkHashDir(m_Tmp.file("medium/tools"), m_ListRecord, tracker); });
        // A passing row expects no error text; the failing rows share one message, whether the
        // file is too long, too short or missing.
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
    // An abort must reach the caller as its own exception type, not be turned into the false that
    // a bad file gives.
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
    // From unit/app the listed ../../evil climbs two levels, to evil directly in the temporary
    // directory, where an escaped copy would land.
    EXPECT_FALSE(fs::exists(m_Tmp.file("evil")));
    // The copy has to throw before it creates even the destination's parent folder.
    EXPECT_FALSE(fs::exists(m_Tmp.file("unit")));
}
