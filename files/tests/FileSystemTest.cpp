// Links in copied and checked trees, and the rest: clearing, removing, sizing and writing to flash.
#include "files/FileSystem.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/api/testsupport/FakeFlashDriver.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::expectSaneProgress;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::modeOf;
using orv::test::TemporaryDirectory;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using progress::ProgressRange;
using utils::FileSystem;
namespace fs = std::filesystem;

// A link planted in a source or destination tree never redirects a copy: each case fails,
// and the folder the link points to stays as it was.
TEST(FileSystemLinkTest, CopiesNeverPassThroughALink)
{
    // One content serves every case; at 3000 bytes it fits well inside a single block of the
    // 524288-byte BLOCK that the record and the list entries use.
    const std::string content = makeContent(3000, 4);
    struct Case
    {
        const char* name;
        // Builds the trees of its case in the fresh directory it is given, then returns what the
        // copy reported. The loop below expects false, so a case whose copy should succeed has to
        // turn its answer round.
        std::function<bool(TemporaryDirectory&, FakeDownloadStatusTracker&)> copy;
    };
    // Makes the parent folders of the link first, since create_symlink does not. The target need
    // not exist for the link to be made, though the loop writes "outside/secret" before any case
    // runs.
    const auto linkTo = [](TemporaryDirectory& tmp, const std::string& target, const std::string& link)
    {
        fs::create_directories(fs::path(tmp.file(link)).parent_path());
        fs::create_symlink(tmp.file(target), tmp.file(link));
    };
    // Lists sub/b.bin alone and copies "medium/app" to the given folder. The caller lays out the
    // source file and the links beforehand, so the cases that use it differ only in where the link
    // sits.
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
             // The source is a plain file with the listed content, so the link at the destination
             // is the only obstacle. Were it followed, b.bin would turn up in "outside" and the
             // listing in the loop would show a second name.
             tmp.write("medium/app/sub/b.bin", content);
             linkTo(tmp, "outside", "unit/app/sub");
             return hashDir(tmp, tracker, "unit/app");
         }},
        {"the target folder itself is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             // Here the link sits above the destination: "unit/keys" leads to "outside" and the
             // copy is asked to fill "unit/keys/app". Following it would create "outside/app".
             tmp.write("medium/app/sub/b.bin", content);
             linkTo(tmp, "outside", "unit/keys");
             return hashDir(tmp, tracker, "unit/keys/app");
         }},
        {"listed source file is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             // With a link as the source, the harm would be on the other side: the bytes of the
             // secret would land under "unit", which the last search in the loop looks for.
             linkTo(tmp, "outside/secret", "medium/app/sub/b.bin");
             return hashDir(tmp, tracker, "unit/app");
         }},
        {"source folder is a link",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             // The file behind the link holds exactly the listed content, so a mismatch cannot be
             // what makes this copy fail; only the link in its path can.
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
             // This copy has to succeed, unlike those of the other cases. The expression gives the
             // expected false only if copyFile returned true and "unit/f" is no longer a link; a
             // refused copy or a link left standing both give true.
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
             // No record is passed to an unchecked copy, so there is no expected content that
             // could expose the wrong source. The refusal must come from the link.
             linkTo(tmp, "outside/secret", "medium/f");
             return FileSystem::copyFileUnchecked(tmp.file("medium/f"), tmp.file("unit/f"), 0, tracker, false,
                                                  WHOLE);
         }},
        {"copyDir with a link among the sources",
         [&](TemporaryDirectory& tmp, FakeDownloadStatusTracker& tracker)
         {
             // An ordinary file lies beside the link, so the result shows that one link is enough
             // to make the whole folder copy report failure. Whether "plain" itself arrives is
             // left open.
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
        // Written before the case runs, so that links to "outside" and to the secret lead to
        // something real; a dangling link could make a copy fail for another reason.
        const std::string secret = tmp.write("outside/secret", "secret");
        // A known, narrow mode lets the check below notice a copy that changed the mode through a
        // link even if it left the bytes alone.
        ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
        FakeDownloadStatusTracker tracker;
        EXPECT_FALSE(c.copy(tmp, tracker));
        std::vector<std::string> outside;
        // Comparing the full list of names catches files and folders created through a link, not
        // just changes to the secret.
        for (const auto& entry : fs::directory_iterator(tmp.file("outside")))
        {
            outside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(std::vector<std::string>{"secret"}, outside);
        EXPECT_EQ(0600u, modeOf(secret));
        EXPECT_EQ("secret", TemporaryDirectory::read(secret));
        // Some cases may fail before "unit" is made, and the recursive iterator throws on a
        // missing root.
        if (fs::exists(tmp.file("unit")))
        {
            // The iterator does not descend into links to folders, so a planted link to "outside"
            // does not bring the secret itself into the search. A link to a file is different:
            // is_regular_file follows it, so "unit/f" still linked to the secret would be reported
            // here.
            for (const auto& entry : fs::recursive_directory_iterator(tmp.file("unit")))
            {
                EXPECT_FALSE(entry.is_regular_file() && TemporaryDirectory::read(entry.path()) == "secret")
                    << entry.path();
            }
        }
    }
}

// In both halves the link leads to exactly the bytes that a plain file would hold, so the
// exception cannot be put down to a wrong checksum or a malformed list.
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
        // A linked list makes copyHashDir throw, where the linked entries of the test above make
        // it return false. The listed file is plain and correct here, so its absence afterwards
        // shows that the list was not acted on.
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
    // One byte is put in place of the first, so the length stays 3000 and only the content departs
    // from the record.
    tmp.write("medium/app/a.bin", "x" + content.substr(1));
    const std::string old = tmp.write("unit/app/a.bin", "old");
    // The mode is set by hand so that it does not depend on the umask; a copy that prepared the
    // old file's mode before its check failed would show below.
    ASSERT_EQ(0, ::chmod(old.c_str(), 0600));
    FakeDownloadStatusTracker tracker;
    std::string dst = tmp.file("unit/app");
    EXPECT_FALSE(FileSystem::copyHashDir(tmp.file("medium/app"), dst, CheckSumData(), tracker, false));
    EXPECT_EQ(0600u, modeOf(old));
}

// Entries are kept by the start of their path text, not by whole names: "d/keep" also spares
// "d/keep2". What lies below a kept folder stays with it, while "other" goes together with its
// content.
TEST(FileSystemTest, ClearDirKeepsThePrefixedEntries)
{
    TemporaryDirectory tmp;
    tmp.write("d/keep/k", "k");
    tmp.write("d/keep2", "k2");
    tmp.write("d/other/o", "o");
    tmp.write("d/file", "f");
    EXPECT_TRUE(FileSystem::clearDir(tmp.file("d/"), {tmp.file("d/keep")}));
    // Folders are noted as "d" and files as "f:" and their content, so one comparison covers
    // names, kinds and bytes.
    const std::map<std::string, std::string> expected = {{"keep", "d"}, {"keep/k", "f:k"}, {"keep2", "f:k2"}};
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.file("d")))
    {
        const std::string name = entry.path().lexically_relative(tmp.file("d")).string();
        tree[name] = entry.is_directory() ? "d" : "f:" + TemporaryDirectory::read(entry.path().string());
    }
    EXPECT_EQ(expected, tree);
}

// Links are tried in three places: to a folder deep in the tree, to a file in it, and as the very
// path handed to removeDirRecursive.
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
    // symlink_status looks at the link itself. A plain exists follows it, and would call a
    // leftover link gone if its target had been deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file("tree"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.file("toplink"))));
    EXPECT_EQ("keep", TemporaryDirectory::read(tmp.file("outside/dir/keep")));
    EXPECT_EQ("keep", TemporaryDirectory::read(outsideFile));

    // A missing folder is only logged: an exception here would fail the test.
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
    // Files in subfolders count too: 100 bytes of "a" and 250 of "x/b" make 350.
    EXPECT_EQ(350u, FileSystem::getDirSize(tmp.file("src/")));
    FakeDownloadStatusTracker tracker;
    std::string dst = tmp.file("dst");
    EXPECT_TRUE(FileSystem::copyDir(tmp.file("src/"), dst, 0, tracker, false));
    EXPECT_EQ(std::string(250, 'b'), TemporaryDirectory::read(dst + "/x/b"));
    EXPECT_EQ(0755u, modeOf(dst + "/x/b")); // a program, yet not writable by others
    EXPECT_EQ(0755u, modeOf(dst + "/x"));
    expectSaneProgress(tracker.getProgress());
    // A missing source is reported by false, and no empty target may be left behind; getDirSize
    // below answers a missing folder with an exception instead.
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
        // The reports expected, in order, one for each piece written. Writing covers the span from
        // 80 to 100: after 16384 of 40000 bytes it stands at 80 + 8.192 = 88.192, after 32768 at
        // 96.384, and the last 7232 bytes bring it to 100.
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
            // One zero byte at the start of the area is enough for the first piece to fail, hence
            // no progress. The length is given because a "\0" literal would make an empty string.
            flash.place(c.address, std::string(1, '\0'));
        }
        // The reader reports to a tracker of its own, so the exact count of reports compared below
        // belongs to writeFileToFlash alone.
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
        // Fatal, because the loop indexes both lists by the same counter.
        ASSERT_EQ(c.progress.size(), tracker.getProgress().size());
        for (std::size_t i = 0; i < c.progress.size(); ++i)
        {
            EXPECT_NEAR(c.progress[i], tracker.getProgress()[i], 1e-9);
        }
        if (error.empty())
        {
            EXPECT_TRUE(flash.contents(c.address, 40000) == content);
            // The image fills bytes 1000 to 40999; the 1000 before it and the 24536 after it must
            // still be erased.
            EXPECT_EQ(std::string(1000, '\xff'), flash.contents(0, 1000));
            EXPECT_EQ(std::string(65536 - 41000, '\xff'), flash.contents(41000, 65536 - 41000));
        }
        else if (c.progress.empty() && !c.unerased)
        {
            // Reached by the two cases whose area does not fit: they are refused before a single
            // byte is programmed. Data longer than its area is left out, as its first piece is
            // already written.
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
    // 60 blocks of 69905 bytes end at 4194300, 4 bytes short of 4 MiB, so the next block straddles
    // that mark. The content of 4214305 bytes leaves 20005 for this last, partial block.
    const uint64_t oddBlock = 69905;
    const std::string content = makeContent(4194304 + 20001, 11);
    const std::string file = tmp.write("image.bin", content);
    device::FakeFlashDriver flash(8388608);
    FakeDownloadStatusTracker tracker;
    checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(file),
                                       makeRecord(content, oddBlock, "CheckReadData"), tracker, WHOLE, false);
    // The image ends at 131072 + 4214305 = 4345377, well within the 8388608 bytes of the flash.
    const uint32_t address = 0x20000;
    FileSystem::writeFileToFlash(flash, tracker, reader, address, static_cast<uint32_t>(content.size()));
    EXPECT_EQ(0u, flash.getRefusedPrograms());
    EXPECT_TRUE(flash.contents(address, static_cast<uint32_t>(content.size())) == content);
    // Reader and writer share one tracker here, so only the last report is compared.
    EXPECT_DOUBLE_EQ(100.0, tracker.getProgress().back());
}
