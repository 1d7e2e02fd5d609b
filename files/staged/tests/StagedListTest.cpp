// The list of what a copy of many targets staged, on the disk: a record is acted on only when it is
// whole, a write that fails leaves no torn record behind, and a failure takes away everything the
// copy staged, whatever of its list reached the disk.
#include "files/staged/StagedList.h"

#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::logging::Logger;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{

const std::string STAGING_LIST = StagedFiles::nameOf("", 0);
const Logger logger("test.staged");

// The names in folder, each with what it is.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool holdsStagedName(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
    {
        if (StagedFiles::isStagedName(name))
        {
            return true;
        }
    }
    return false;
}

} // namespace

// A power cut can leave a list never sealed cut inside a record, ending in zero bytes or holding
// bytes that are no record. Nothing of that reads as a record: a made-folder record cut short or
// changed, or one in the form records had before they carried their length and checksum, never
// takes away the folder it seems to name (someone else's, holding only an empty folder); the whole
// records before it are acted on.
TEST(StagedListTest, ARecordIsActedOnOnlyWhenItIsWhole)
{
    TemporaryDirectory tmp;
    const std::string dest = tmp.file("dest");
    const std::string user = tmp.file("dest/user");
    // A whole made-folder record for each folder, as the list writes it.
    const auto recordOf = [&](const std::string& folder)
    {
        fs::create_directories(dest);
        StagedFiles staged(logger, dest);
        EXPECT_TRUE(staged.noteMadeFolder(folder));
        return TemporaryDirectory::read(dest + "/" + STAGING_LIST);
    };
    const std::string made = recordOf(tmp.file("dest/made"));
    const std::string forged = recordOf(user);
    ASSERT_GT(forged.size(), 20u);
    std::string changed = forged;
    changed[changed.size() - 3] ^= 0x20; // one letter of the path
    const std::string oldForm = "D" + user + std::string(4, '\0');
    struct Case
    {
        const char* what;
        std::string list;
        bool madeGoes; // the whole record before the bad part is acted on
    };
    const Case cases[] = {
        {"a made-folder record of the old form, ended by zero bytes", oldForm, false},
        {"the same after a whole record", made + oldForm, true},
        {"a record cut inside its path, then zero bytes",
         made + forged.substr(0, forged.size() - 6) + std::string(600, '\0'), true},
        {"a record one byte of whose path changed", made + changed, true},
        {"a record cut inside its head", forged.substr(0, 5), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::create_directories(user + "/empty");
        fs::create_directories(dest + "/made");
        tmp.write("dest/" + STAGING_LIST, c.list);
        LogCapture log;
        EXPECT_TRUE(StagedFiles::recover(dest, logger));
        EXPECT_TRUE(fs::is_directory(user + "/empty"));
        EXPECT_EQ(!c.madeGoes, fs::exists(dest + "/made"));
        EXPECT_FALSE(fs::exists(dest + "/" + STAGING_LIST));
        EXPECT_TRUE(log->contains("was never sealed and cannot be read from byte"));
        fs::remove_all(dest + "/made");
    }
}

// A list write that the file system takes only in part (here a limit of file sizes, as a full disk
// takes what fits in the last block) is cut back to the list's last whole record: the folder whose
// record it was is not made, and once the limit is gone the copy goes on and its commit, whose
// record must be read whole, puts every target in place.
TEST(StagedListTest, AListWriteTakenInPartLeavesTheListAtItsLastWholeRecord)
{
    TemporaryDirectory tmp;
    const std::string dest = tmp.file("dest");
    fs::create_directories(dest);
    const std::string longName(150, 'n');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        LogCapture log;
        int exitCode = 0;
        {
            StagedFiles staged(logger, dest);
            rlimit limit = {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t before = limit.rlim_cur;
            limit.rlim_cur = 3000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int created = 0;
            int fd = 0;
            for (; created < 40 &&
                   (fd = staged.create(dest + "/" + std::to_string(created) + longName + "/x")) >= 0;
                 ++created)
            {
                ::close(fd);
            }
            limit.rlim_cur = before;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const auto listSize = fs::file_size(dest + "/" + STAGING_LIST);
            if (created == 40)
            {
                exitCode = 2; // a folder was made whose record could not be written
            }
            else if (listSize > 3000 || fs::exists(dest + "/" + std::to_string(created) + longName))
            {
                exitCode = 3;
            }
            for (int more = 0; exitCode == 0 && more < 3; ++more, ++created)
            {
                fd = staged.create(dest + "/" + std::to_string(created) + longName + "/x");
                exitCode = fd < 0 ? 4 : 0;
                ::close(fd);
            }
            if (exitCode == 0 && !staged.commit())
            {
                exitCode = 5;
            }
            for (int target = 0; exitCode == 0 && target < created; ++target)
            {
                exitCode = fs::exists(dest + "/" + std::to_string(target) + longName + "/x") ? 0 : 6;
            }
        }
        if (exitCode == 0 && (log->contains("cannot be read") || holdsStagedName(namesIn(dest))))
        {
            exitCode = 7;
        }
        ::_exit(exitCode);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// A file system that fills up while a copy of many targets stages, right where the list's next
// write would cross into a block it does not have yet (a full disk takes what fits in the last
// block and fails the rest): the copy stops there, and what it staged goes, all of it, the records
// of the list still in memory included, so the folder is as it was.
TEST(StagedListTest, AFullFileSystemWhileTheListGrowsLeavesNothingStaged)
{
    TemporaryDirectory tmp;
    const std::string folder = tmp.file("partition");
    fs::create_directory(folder);
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    const auto partition = LoopPartition::make(folder, whyNot, 8 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    fs::create_directory(dest);
    const std::string list = dest + "/" + STAGING_LIST;
    // Takes every block left, a block at a time.
    const auto fill = [&]
    {
        const int filler = ::open(partition->file("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        off_t size = 0;
        while (::fallocate(filler, 0, size, 4096) == 0)
        {
            size += 4096;
        }
        ::close(filler);
    };
    bool full = false;
    bool failed = false;
    const std::string longName(200, 'n');
    {
        StagedFiles staged(logger, dest);
        // Each turn a file in the folder, then one of a long name in a new folder, whose record
        // goes to the list's file at once, with the records before it. The disk fills up where the
        // list's next write, which begins with the long record, would cross into a new block
        // inside that record's staged name.
        for (int turn = 0; turn < 600 && !failed; ++turn)
        {
            int fd = staged.create(dest + "/y" + std::to_string(turn));
            failed = fd < 0;
            ::close(fd);
            fd = failed ? -1 : staged.create(dest + "/d" + std::to_string(turn) + "/" + longName);
            failed = fd < 0;
            ::close(fd);
            const uint64_t left = fs::exists(list) ? 4096 - fs::file_size(list) % 4096 : 0;
            if (!failed && !full && left > 280 && left < 440)
            {
                fill();
                full = true;
            }
        }
    }
    ASSERT_TRUE(full);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(namesIn(dest).empty());
}

// Where the list's next piece of room cannot all be taken ahead (a nearly full ext4 gives what it
// has of it), what the file system gave goes back, and the records are written as they are: the
// list's file holds only their blocks, and once the copy is dropped the disk has the room it had.
// An archive of one 17 KiB entry over an 8 KiB old file, which fits beside it with the list's
// records, goes in whole in one pass.
TEST(StagedListTest, APieceOfRoomTakenOnlyInPartGoesBack)
{
    constexpr uint64_t KIB = 1024;
    for (const uint64_t free : {20 * KIB, 40 * KIB, 56 * KIB})
    {
        SCOPED_TRACE(std::to_string(free / KIB) + " KiB free");
        TemporaryDirectory tmp;
        std::string whyNot;
        LoopFormat format;
        format.blockSize = 1024;
        format.reserved = false;
        const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string dest = partition->file("dest");
        TemporaryDirectory::writeAt(dest + "/app.bin", orv::test::makeContent(8 * KIB, 32));
        orv::test::leaveFree(partition->root(), partition->file("filler"), free);
        const uint64_t before = orv::test::freeRoom(partition->root());
        {
            StagedFiles staged(logger, dest);
            const int fd = staged.create(dest + "/app.bin");
            EXPECT_GE(fd, 0) << "the list goes on without a piece taken ahead";
            if (fd >= 0)
            {
                ::close(fd);
            }
            EXPECT_TRUE(staged.noteMadeFolder(dest + "/made")) << "its record is written as it is";
            struct stat list = {};
            ASSERT_EQ(0, ::stat((dest + "/" + STAGING_LIST).c_str(), &list));
            EXPECT_GE(2, list.st_blocks) << "a block of 1 KiB for its records, no piece";
            EXPECT_EQ(0u, staged.listRoom().m_Allocated);
        }
        partition->sync();
        EXPECT_EQ(before, orv::test::freeRoom(partition->root()));

        const std::string content = orv::test::makeContent(17 * KIB, 33);
        const orv::test::Outcome outcome = orv::test::extractWhole(
            orv::test::tarEntry(orv::test::TarEntryFields("app.bin", content)) + orv::test::tarEnd(), false,
            dest);
        EXPECT_EQ("", outcome.error);
        EXPECT_EQ(1, outcome.passes);
        EXPECT_EQ(content, orv::test::readFile(dest + "/app.bin"));
    }
}
