#include "files/staged/StagedFiles.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedNames.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/TarFixture.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::StagedFiles;
using utils::StagedNames;

namespace
{

constexpr uint64_t BLOCK = 524288;

// The folder module "maps" of a release and the unit's older version of it, with a file the
// release does not name: the tree as it is before and as it must be after the update.
struct MapsFolder
{
    explicit MapsFolder(const TemporaryDirectory& tmp) : m_Tmp(tmp)
    {
        std::string list;
        for (const auto& [name, content] : NEW_FILES)
        {
            tmp.write("medium/maps/" + name, content);
            list += orv::test::hashesEntry(name, content, "CheckReadData", BLOCK);
        }
        tmp.write("medium/maps/hashes.txt", list);
        tmp.write("unit/maps/eu/tiles.bin", "old tiles");
        tmp.write("unit/maps/index.txt", "old index");
        tmp.write("unit/maps/keep.txt", "kept");
        m_Old = orv::test::snapshotTree(destination());
    }

    std::string destination() const { return m_Tmp.file("unit/maps"); }

    bool copy() const
    {
        FakeDownloadStatusTracker tracker;
        std::string dst = destination();
        return FileSystem::copyHashDir(m_Tmp.file("medium/maps"), dst, CheckSumData(), tracker, false);
    }

    std::map<std::string, std::string> updated() const
    {
        auto tree = m_Old;
        for (const auto& [name, content] : NEW_FILES)
        {
            tree[name] = "f:" + content;
        }
        tree["new"] = "d";
        return tree;
    }

    const TemporaryDirectory& m_Tmp;
    std::map<std::string, std::string> m_Old;
    // In list order: an old file first, then a new one, a new folder and the last old one.
    const std::vector<std::pair<std::string, std::string>> NEW_FILES = {{"eu/tiles.bin", "new tiles"},
                                                                        {"eu/new.txt", "new file"},
                                                                        {"new/n.txt", "new n"},
                                                                        {"index.txt", "new index"}};
};

bool holdsStagedName(const std::map<std::string, std::string>& tree)
{
    for (const auto& entry : tree)
    {
        const std::string leaf = entry.first.substr(entry.first.find_last_of('/') + 1);
        if (StagedFiles::isStagedName(leaf))
        {
            return true;
        }
    }
    return false;
}

} // namespace

// A commit cut short by a reset between two targets leaves a mix on the disk: the next start
// gives every target back what it had before anything else, so a redo is exact and a module
// given up after three such cuts keeps its old folder, with nothing left beside its files.
TEST(StagedFilesTest, ACommitCutShortEndsAllOldOrIsRedoneExact)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    struct Case
    {
        const char* what;
        int cuts;
        int hit; // the target after which each cut comes
        bool givenUp;
        bool swept;          // an archive unpacked into a folder above sweeps away the leftovers first
        bool naming = false; // the cut comes as the commit takes the names it adds, before any target
    };
    const Case cases[] = {
        {"one cut after the first target, redone", 1, 1, false, false},
        {"one cut after the last target, redone", 1, 4, false, false},
        {"three cuts after the first target, given up", 3, 1, true, false},
        {"three cuts after the third target, given up", 3, 3, true, false},
        {"one cut, swept from above, given up", 1, 2, true, true},
        {"one cut once a new file's place is taken, redone", 1, 2, false, false, true},
        {"three cuts once every name is taken, given up", 3, 4, true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const MapsFolder maps(tmp);
        for (int cut = 0; cut < c.cuts; ++cut)
        {
            const auto copy = [&maps] { maps.copy(); };
            ASSERT_TRUE(c.naming ? orv::test::cutAt("staged.named", c.hit, copy)
                                 : orv::test::cutInCommit(c.hit, copy));
            const auto cutTree = orv::test::snapshotTree(maps.destination());
            EXPECT_EQ(c.naming ? "f:old tiles" : "f:new tiles", cutTree.at("eu/tiles.bin"))
                << "the cut came inside the commit";
        }
        orv::common::logging::LogCapture log(3);
        if (c.swept)
        {
            StagedFiles::removeLeftoversBelow(tmp.file("unit"), orv::common::logging::Logger("test"));
        }
        if (c.givenUp)
        {
            FileSystem::removeCutCopiesOfFolder(maps.destination());
            EXPECT_TRUE(maps.m_Old == orv::test::snapshotTree(maps.destination()));
        }
        else
        {
            EXPECT_TRUE(maps.copy());
            EXPECT_TRUE(maps.updated() == orv::test::snapshotTree(maps.destination()));
        }
        EXPECT_TRUE(log->contains("Putting back the files a copy into " + maps.destination() + "/"));
    }
}

// A target that cannot be replaced when its turn comes (an immutable file) fails the commit after
// other targets were put in place: they get their old files back, and nothing staged stays.
TEST(StagedFilesTest, ATargetThatCannotBeReplacedPutsBackTheOnesBeforeIt)
{
    TemporaryDirectory tmp;
    const MapsFolder maps(tmp);
    const std::string held = maps.destination() + "/index.txt";
    if (!orv::test::setImmutable(held, true))
    {
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    orv::common::logging::LogCapture log;
    const bool copied = maps.copy();
    const auto tree = orv::test::snapshotTree(maps.destination());
    orv::test::setImmutable(held, false);
    EXPECT_FALSE(copied);
    EXPECT_TRUE(maps.m_Old == tree);
    EXPECT_FALSE(holdsStagedName(tree));
    EXPECT_TRUE(log->contains("Could not put the checked copy of " + held +
                              " in its place : " + std::strerror(EPERM)));
}

// What a copy staged beside a target replaced by a later file of the same target, and a target
// staged as a link, are put in place or taken away as one; an old link is replaced as a link.
TEST(StagedFilesTest, EachTargetEndsWithItsLastStagedFileOrKeepsItsOwn)
{
    for (const bool commit : {true, false})
    {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        TemporaryDirectory tmp;
        tmp.write("d/x", "old x");
        tmp.write("d/elsewhere", "kept");
        ASSERT_EQ(0, ::symlink("elsewhere", tmp.file("d/link").c_str()));
        const auto old = orv::test::snapshotTree(tmp.file("d"));
        {
            orv::common::logging::Logger logger("test");
            StagedFiles staged(logger, tmp.file("d"));
            for (const char* content : {"first", "second"})
            {
                const int fd = staged.create(tmp.file("d/x"));
                ASSERT_GE(fd, 0);
                ASSERT_EQ(static_cast<ssize_t>(std::strlen(content)),
                          ::write(fd, content, std::strlen(content)));
                ::close(fd);
            }
            const orv::common::os::FileDescriptor d(
                ::open(tmp.file("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(staged.createLinkAt(d.get(), tmp.file("d/"), "link", "x"));
            // A folder made for the copy: a discard takes it away.
            staged.noteMadeFolder(tmp.file("d/sub"));
            ASSERT_EQ(0, ::mkdirat(d.get(), "sub", 0755));
            const orv::common::os::FileDescriptor sub(
                ::openat(d.get(), "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(staged.createLinkAt(sub.get(), tmp.file("d/sub/"), "made", "../x"));
            if (commit)
            {
                ASSERT_TRUE(staged.commit());
            }
        }
        auto expected = old;
        if (commit)
        {
            expected["x"] = "f:second";
            expected["link"] = "l:x";
            expected["sub"] = "d";
            expected["sub/made"] = "l:../x";
        }
        EXPECT_TRUE(expected == orv::test::snapshotTree(tmp.file("d")));
    }
}

// A commit's record that cannot be read whole is kept, with the old files it kept aside: the
// give-up and the redo leave the folder as they find it and say why, and once the record reads
// again the give-up puts every old file back.
TEST(StagedFilesTest, ARecordThatCannotBeReadWholeIsKeptWithTheOldFiles)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    TemporaryDirectory tmp;
    const MapsFolder maps(tmp);
    ASSERT_TRUE(orv::test::cutInCommit(1, [&maps] { maps.copy(); }));
    const std::string record = maps.destination() + "/" + StagedFiles::nameOf("", 1);
    const std::string whole = TemporaryDirectory::read(record);
    tmp.write("unit/maps/" + StagedFiles::nameOf("", 1), whole + "Z"); // a record that is none
    const auto cut = orv::test::snapshotTree(maps.destination());
    {
        orv::common::logging::LogCapture log;
        FileSystem::removeCutCopiesOfFolder(maps.destination());
        EXPECT_FALSE(maps.copy());
        EXPECT_TRUE(cut == orv::test::snapshotTree(maps.destination()));
        EXPECT_TRUE(log->contains("Could not read the list of staged files " + record));
        EXPECT_TRUE(log->contains("it is kept, and so is every file it names"));
    }
    tmp.write("unit/maps/" + StagedFiles::nameOf("", 1), whole);
    FileSystem::removeCutCopiesOfFolder(maps.destination());
    EXPECT_TRUE(maps.m_Old == orv::test::snapshotTree(maps.destination()));
}

// Without room beside it, a file is copied in its place once its old file is gone: a reset once
// the copy is whole and checked leaves it for the give-up to put in place, never to remove as
// the leftover of a cut copy; a reset before that leaves no file, and the give-up says so.
TEST(StagedFilesTest, AGiveUpWithoutRoomKeepsAWholeCopyWhoseOldFileIsGone)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::string content = orv::test::makeContent(100000, 3);
    for (const bool whole : {true, false})
    {
        SCOPED_TRACE(whole ? "a cut once the copy is whole" : "a cut while the copy is written");
        TemporaryFileSystem tmp;
        tmp.write("medium/app.bin", content);
        tmp.write("unit/app.bin", orv::test::makeContent(200000, 4));
        const std::string target = tmp.file("unit/app.bin");
        // Room for the copy only once the old file is gone.
        const auto freeSpace = [&target](const std::string&)
        { return ::access(target.c_str(), F_OK) == 0 ? 1000u : 1000000u; };
        if (whole)
        {
            ASSERT_TRUE(orv::test::cutAt(
                "staged.whole", 1,
                [&]
                {
                    FakeDownloadStatusTracker tracker;
                    FileSystem::installFile(tmp.file("medium/app.bin"), target,
                                            orv::test::makeRecord(content, BLOCK, "CheckReadData"), tracker,
                                            false, progress::ProgressRange(0.0, 1.0), freeSpace);
                }));
        }
        else
        {
            // What such a cut leaves: the old file gone, part of the new one beside its place under
            // the name that stands for it.
            ASSERT_EQ(0, ::unlink(target.c_str()));
            tmp.write("unit/" + StagedFiles::nameOf("app.bin", 5000000000000000000ull),
                      content.substr(0, 5000));
        }
        EXPECT_FALSE(orv::test::snapshotTree(tmp.file("unit")).count("app.bin"));
        orv::common::logging::LogCapture log(3);
        FileSystem::removeCutCopiesOfFile(target);
        const auto tree = orv::test::snapshotTree(tmp.file("unit"));
        EXPECT_FALSE(holdsStagedName(tree));
        if (whole)
        {
            EXPECT_EQ("f:" + content, tree.at("app.bin"));
            EXPECT_TRUE(log->contains("Put " + target + " in place: its whole copy was cut short"));
        }
        else
        {
            EXPECT_EQ(0u, tree.count("app.bin"));
            EXPECT_TRUE(log->contains(target + " is left with no file"));
        }
    }
}

// A reset once the commit is done, before all the old files it kept went, leaves every target new:
// the module given up then keeps its new files whole, as its commit left them. A reset while a cut
// commit is put back leaves what is left to put back for the next start: given up, every target is
// old.
TEST(StagedFilesTest, ACutAfterTheCommitOrInItsPutBackEndsWhole)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const bool done : {true, false})
    {
        SCOPED_TRACE(done ? "a cut once the commit is done" : "a cut in the put-back");
        TemporaryDirectory tmp;
        const MapsFolder maps(tmp);
        if (done)
        {
            ASSERT_TRUE(orv::test::cutAt("staged.done", 1, [&maps] { maps.copy(); }));
        }
        else
        {
            ASSERT_TRUE(orv::test::cutInCommit(3, [&maps] { maps.copy(); }));
            ASSERT_TRUE(orv::test::cutAt(
                "staged.putBack", 1, [&maps] { FileSystem::removeCutCopiesOfFolder(maps.destination()); }));
        }
        FileSystem::removeCutCopiesOfFolder(maps.destination());
        const auto tree = orv::test::snapshotTree(maps.destination());
        EXPECT_TRUE((done ? maps.updated() : maps.m_Old) == tree);
        EXPECT_FALSE(holdsStagedName(tree));
    }
}

// A put-back cut short by a reset once the commit's record went, before the empty name the commit
// took for its done list: the next start removes that name as what it is, and never reads it as a
// done list, whose old files are removed; a reset once the commit is done leaves a done list of
// records, whose old files go. Either way the copy redone or given up ends exact.
TEST(StagedFilesTest, TheNameTakenForADoneListIsNeverTakenForOne)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    struct Case
    {
        const char* what;
        bool done; // the cut comes once the commit is done, else in the put-back of a cut one
        bool givenUp;
    };
    const Case cases[] = {
        {"a cut in the put-back once the record went, redone", false, false},
        {"a cut in the put-back once the record went, given up", false, true},
        {"a cut once the commit is done, redone", true, false},
        {"a cut once the commit is done, given up", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const MapsFolder maps(tmp);
        const std::string folder = maps.destination() + "/";
        const auto copy = [&maps] { maps.copy(); };
        if (c.done)
        {
            ASSERT_TRUE(orv::test::cutAt("staged.done", 1, copy));
        }
        else
        {
            ASSERT_TRUE(orv::test::cutInCommit(1, copy));
            ASSERT_TRUE(orv::test::cutAt("staged.listRemoved", 1, copy));
            const auto cut = orv::test::snapshotTree(maps.destination());
            EXPECT_EQ("f:", cut.at(StagedFiles::nameOf("", 2))) << "the done list's name stands alone";
            EXPECT_EQ(0u, cut.count(StagedFiles::nameOf("", 1)));
        }
        orv::common::logging::LogCapture log(3);
        if (c.givenUp)
        {
            FileSystem::removeCutCopiesOfFolder(maps.destination());
        }
        else
        {
            EXPECT_TRUE(maps.copy());
        }
        const auto tree = orv::test::snapshotTree(maps.destination());
        EXPECT_TRUE((c.done || !c.givenUp ? maps.updated() : maps.m_Old) == tree);
        EXPECT_FALSE(holdsStagedName(tree));
        EXPECT_EQ(!c.done, log->contains("Removing the name a copy into " + folder +
                                         " took for its done list before a reset"));
        EXPECT_EQ(c.done, log->contains("Removing the old files a copy into " + folder + " kept aside"));
    }
}

// A list never sealed was never synced: a power cut can leave it ending in zero bytes, in a record
// cut in two or in bytes that are no record. What it lists is read as far as it can be and the rest
// is passed over: the next copy into the folder works, the give-up removes every staged file, and
// nothing after the first bad record is acted on (a folder named there stays).
TEST(StagedFilesTest, AStagingListWithAnEndThatCannotBeReadNeverStopsALaterUpdate)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    struct Case
    {
        const char* what;
        std::string tail;
        bool givenUp;
    };
    // An empty folder of someone else's, which a made-folder record after the bad one names.
    const std::string made = std::string("D") + "FOLDER" + std::string(4, '\0');
    const Case cases[] = {
        {"zero bytes, copied again", std::string(4032, '\0'), false},
        {"zero bytes, given up", std::string(4032, '\0'), true},
        {"a record cut in two, copied again", std::string("Feu/\0tiles", 10), false},
        {"bytes that are no record, given up", "\xff\xfe not a record", true},
        {"a made folder after zero bytes, copied again", std::string(64, '\0') + made, false},
        {"a made folder after zero bytes, given up", std::string(64, '\0') + made, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const MapsFolder maps(tmp);
        ASSERT_TRUE(orv::test::cutAt("staged.listWritten", 1, [&maps] { maps.copy(); }));
        const std::string list = maps.destination() + "/" + StagedFiles::nameOf("", 0);
        ASSERT_TRUE(holdsStagedName(orv::test::snapshotTree(maps.destination())));
        std::string tail = c.tail;
        const std::size_t folder = tail.find("FOLDER");
        if (folder != std::string::npos)
        {
            std::filesystem::create_directories(tmp.file("other/empty"));
            tail.replace(folder, 6, tmp.file("other/empty"));
        }
        tmp.write("unit/maps/" + StagedFiles::nameOf("", 0), TemporaryDirectory::read(list) + tail);
        orv::common::logging::LogCapture log;
        if (c.givenUp)
        {
            FileSystem::removeCutCopiesOfFolder(maps.destination());
            EXPECT_TRUE(maps.m_Old == orv::test::snapshotTree(maps.destination()));
        }
        else
        {
            EXPECT_TRUE(maps.copy());
            EXPECT_TRUE(maps.updated() == orv::test::snapshotTree(maps.destination()));
        }
        EXPECT_FALSE(holdsStagedName(orv::test::snapshotTree(maps.destination())));
        EXPECT_TRUE(log->contains("The list of staged files " + list + " was never sealed"));
        EXPECT_FALSE(log->contains("it is kept"));
        if (folder != std::string::npos)
        {
            EXPECT_TRUE(std::filesystem::is_directory(tmp.file("other/empty")));
        }
    }
}

// Without room, a copy names its staged file before the target's old file goes for room. A cut once
// the old file went leaves that name standing for the target: each start before the target is
// copied again keeps it, emptied, and says the target has no file; the give-up names the target at
// level 5, and a later copy puts its file there; either leaves nothing of a staged name. A cut
// before the old file went leaves the old file.
TEST(StagedFilesTest, ATargetWhoseOldFileWentForRoomIsNamedByTheGiveUp)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    enum class End
    {
        FILE_GIVEN_UP,
        FOLDER_GIVEN_UP,
        COPIED_WITHOUT_ROOM,
        COPIED_WITH_ROOM
    };
    struct Case
    {
        const char* what;
        bool oldGone;
        bool writing;
        End end;
    };
    const Case cases[] = {
        {"cut before writing, a file given up", true, false, End::FILE_GIVEN_UP},
        {"cut while writing, a file given up", true, true, End::FILE_GIVEN_UP},
        {"cut while writing, a folder given up", true, true, End::FOLDER_GIVEN_UP},
        {"cut before the old file went", false, false, End::FILE_GIVEN_UP},
        {"cut while writing, copied again without room", true, true, End::COPIED_WITHOUT_ROOM},
        {"cut while writing, copied again with room", true, true, End::COPIED_WITH_ROOM},
    };
    const orv::common::logging::Logger logger("test");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string target = tmp.write("unit/app/app.bin", "old app");
        ASSERT_TRUE(orv::test::cutAt("test.cut", 1,
                                     [&]
                                     {
                                         StagedFiles staged(logger);
                                         staged.replacesRemovedFiles();
                                         const int fd = staged.create(target);
                                         if (fd < 0 || (c.oldGone && ::unlink(target.c_str()) != 0) ||
                                             (c.writing && ::write(fd, "half", 4) != 4))
                                         {
                                             return;
                                         }
                                         KARVEX_FAILPOINT("test.cut");
                                     }));
        orv::common::logging::LogCapture log;
        // Two starts, each cut before the copy of the target is made again.
        for (int start = 0; start < 2; ++start)
        {
            StagedFiles::removeLeftovers({target}, logger);
            const auto tree = orv::test::snapshotTree(tmp.file("unit/app"));
            ASSERT_EQ(1u, tree.size());
            if (c.oldGone)
            {
                EXPECT_TRUE(StagedFiles::isStagedName(tree.begin()->first));
                EXPECT_EQ("f:", tree.begin()->second) << "it takes no room";
            }
            else
            {
                EXPECT_EQ("f:old app", tree.at("app.bin"));
            }
        }
        EXPECT_EQ(c.oldGone,
                  log->contains(target + " has no file: the copy that was to put it there was cut short"));
        const bool copied = c.end == End::COPIED_WITHOUT_ROOM || c.end == End::COPIED_WITH_ROOM;
        if (copied)
        {
            StagedFiles staged(logger);
            if (c.end == End::COPIED_WITHOUT_ROOM)
            {
                staged.replacesRemovedFiles(); // takes over the name standing for the target
            }
            struct stat marker = {};
            ASSERT_EQ(
                0, ::stat(tmp.file("unit/app/" + orv::test::snapshotTree(tmp.file("unit/app")).begin()->first)
                              .c_str(),
                          &marker));
            const int fd = staged.create(target);
            ASSERT_GE(fd, 0);
            struct stat created = {};
            ASSERT_EQ(0, ::fstat(fd, &created));
            // Taken over as it stands: at no moment is the target without a name.
            EXPECT_EQ(c.end == End::COPIED_WITHOUT_ROOM, created.st_ino == marker.st_ino);
            ASSERT_EQ(7, ::write(fd, "new app", 7));
            ::close(fd);
            EXPECT_TRUE(staged.commit());
        }
        else if (c.end == End::FOLDER_GIVEN_UP)
        {
            FileSystem::removeCutCopiesOfFolder(tmp.file("unit/app"));
        }
        else
        {
            FileSystem::removeCutCopiesOfFile(target);
        }
        const auto tree = orv::test::snapshotTree(tmp.file("unit/app"));
        EXPECT_FALSE(holdsStagedName(tree));
        if (copied)
        {
            EXPECT_EQ("f:new app", tree.at("app.bin"));
        }
        else
        {
            EXPECT_EQ(c.oldGone ? 0u : 1u, tree.count("app.bin"));
        }
        EXPECT_EQ(c.oldGone && !copied,
                  log->contains(target + " is left with no file: its old one was removed "
                                         "for room before its new one came whole"));
    }
}

// Without room, a target whose name is longer than its staged names keep is told by an attribute
// of its staged file, which the commit takes off once the copy is in place. A cut comes right
// between the two, then two starts are cut after their sweeps, then the module is given up: the
// target holds its new bytes and no attribute of ours, whichever sweep met it.
TEST(StagedFilesTest, NoAttributeOfACopyStaysOnATargetItPutInPlace)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::string content = orv::test::makeContent(100000, 7);
    const std::string leaf = std::string(205, 'n') + ".bin";
    using Sweep = std::function<void(const std::string& target, const std::string& folder)>;
    const orv::common::logging::Logger logger("test");
    const struct
    {
        const char* what;
        Sweep beforeCopy;
        Sweep giveUp;
    } cases[] = {
        {"swept beside the target, the file given up",
         [&](const std::string& target, const std::string&)
         { StagedFiles::removeLeftovers({target}, logger); },
         [](const std::string& target, const std::string&) { FileSystem::removeCutCopiesOfFile(target); }},
        {"swept below its folder, the folder given up",
         [&](const std::string&, const std::string& folder)
         { StagedFiles::removeLeftoversBelow(folder, logger); },
         [](const std::string&, const std::string& folder) { FileSystem::removeCutCopiesOfFolder(folder); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFileSystem tmp;
        const std::string src = tmp.write("medium/app.bin", content);
        const std::string target = tmp.write("unit/" + leaf, orv::test::makeContent(200000, 8));
        const std::string folder = tmp.file("unit");
        // Room for the copy only once the old file is gone.
        const auto freeSpace = [&target](const std::string&)
        { return ::access(target.c_str(), F_OK) == 0 ? 1000u : 1000000u; };
        ASSERT_TRUE(orv::test::cutAt(
            "staged.wholePlaced", 1,
            [&]
            {
                FakeDownloadStatusTracker tracker;
                FileSystem::copyFile(src, target, orv::test::makeRecord(content, BLOCK, "CheckReadData"),
                                     tracker, false, progress::ProgressRange(0.0, 1.0), freeSpace);
            }));
        char noted[256] = {};
        const ssize_t size = ::getxattr(target.c_str(), StagedNames::TARGET_ATTRIBUTE, noted, sizeof(noted));
        if (size < 0 && errno == ENOTSUP)
        {
            GTEST_SKIP() << "no extended attributes on this file system";
        }
        ASSERT_EQ(leaf, std::string(noted, static_cast<std::size_t>(std::max<ssize_t>(size, 0))));
        for (int start = 0; start < 2; ++start)
        {
            c.beforeCopy(target, folder);
        }
        c.giveUp(target, folder);
        const std::map<std::string, std::string> expected = {{leaf, "f:" + content}};
        EXPECT_TRUE(expected == orv::test::snapshotTree(folder));
        EXPECT_EQ(-1, ::getxattr(target.c_str(), StagedNames::TARGET_ATTRIBUTE, nullptr, 0));
        EXPECT_EQ(ENODATA, errno);
    }
}

// A copy of many targets killed while it stages into folders it made, before its list filled a
// piece: the next start finds those folders in the list and takes them away with what was staged.
TEST(StagedFilesTest, AFolderMadeForACopyKilledBeforeItsListFilledAPieceGoesWithIt)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const orv::common::logging::Logger logger("test");
    TemporaryDirectory tmp;
    const std::string dest = tmp.file("unit/maps");
    tmp.write("unit/maps/old.bin", "old");
    const auto before = orv::test::snapshotTree(tmp.file("unit"));
    ASSERT_TRUE(orv::test::cutAt("test.cut", 1,
                                 [&]
                                 {
                                     StagedFiles staged(logger, dest);
                                     const int fd = staged.create(dest + "/new/sub/a.bin");
                                     if (fd < 0 || ::write(fd, "new", 3) != 3)
                                     {
                                         return;
                                     }
                                     KARVEX_FAILPOINT("test.cut");
                                 }));
    EXPECT_TRUE(std::filesystem::is_directory(dest + "/new/sub"));
    EXPECT_TRUE(StagedFiles::removeLeftoversBelow(dest, logger));
    EXPECT_EQ(before, orv::test::snapshotTree(tmp.file("unit")));
}

// Without room, a copy is renamed to a whole name once checked, then onto its place. Folders of
// someone else's at whole names are passed over; where every whole name is held, the copy fails
// before the old file goes. Either way the target never loses its file, and the folders stay.
TEST(StagedFilesTest, FoldersAtTheWholeNamesOfACopyWithoutRoomNeverCostTheTargetItsFile)
{
    const std::string content = orv::test::makeContent(100000, 5);
    for (const int folders : {1, StagedNames::MAX_HELD_NAMES})
    {
        SCOPED_TRACE(std::to_string(folders) + " folders at whole names");
        TemporaryFileSystem tmp;
        tmp.write("medium/app.bin", content);
        const std::string old = orv::test::makeContent(200000, 6);
        const std::string target = tmp.write("unit/app.bin", old);
        for (int index = 0; index < folders; ++index)
        {
            std::filesystem::create_directories(
                tmp.file("unit/" + StagedFiles::nameOf("app.bin", 3000000000000000000ull + index) + "/x"));
        }
        const auto freeSpace = [&target](const std::string&)
        { return ::access(target.c_str(), F_OK) == 0 ? 1000u : 1000000u; };
        orv::common::logging::LogCapture log;
        FakeDownloadStatusTracker tracker;
        const bool copied = FileSystem::installFile(
            tmp.file("medium/app.bin"), target, orv::test::makeRecord(content, BLOCK, "CheckReadData"),
            tracker, false, progress::ProgressRange(0.0, 1.0), freeSpace);
        const auto tree = orv::test::snapshotTree(tmp.file("unit"));
        const bool allHeld = folders == StagedNames::MAX_HELD_NAMES;
        EXPECT_EQ(!allHeld, copied);
        EXPECT_EQ("f:" + (allHeld ? old : content), tree.at("app.bin"));
        EXPECT_EQ(1u + 2u * static_cast<unsigned>(folders), tree.size()) << "the folders stay, nothing else";
        EXPECT_EQ(allHeld, log->contains("of its whole names"));
    }
}

// A name standing for a target with no file is kept only where an old file went: a copy cut short
// that staged a target which never had a file, with room or without, leaves a name that every
// sweep takes away without a word of the target.
TEST(StagedFilesTest, ASweepNeverNamesATargetThatNeverHadAFile)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const orv::common::logging::Logger logger("test");
    for (const bool withRoom : {true, false})
    {
        SCOPED_TRACE(withRoom ? "staged with room" : "staged without room");
        TemporaryDirectory tmp;
        tmp.write("unit/app/other.bin", "other");
        const std::string target = tmp.file("unit/app/new.bin");
        ASSERT_TRUE(orv::test::cutAt("test.cut", 1,
                                     [&]
                                     {
                                         StagedFiles staged(logger);
                                         if (!withRoom)
                                         {
                                             staged.replacesRemovedFiles();
                                         }
                                         const int fd = staged.create(target);
                                         if (fd < 0 || ::write(fd, "half", 4) != 4)
                                         {
                                             return;
                                         }
                                         KARVEX_FAILPOINT("test.cut");
                                     }));
        orv::common::logging::LogCapture log;
        StagedFiles::removeLeftovers({target}, logger);
        EXPECT_TRUE(StagedFiles::removeLeftoversBelow(tmp.file("unit"), logger));
        FileSystem::removeCutCopiesOfFolder(tmp.file("unit/app"));
        FileSystem::removeCutCopiesOfFile(target);
        const auto tree = orv::test::snapshotTree(tmp.file("unit/app"));
        EXPECT_EQ(1u, tree.size()) << "only other.bin";
        EXPECT_FALSE(log->contains("no file"));
    }
}
