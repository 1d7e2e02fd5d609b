// Copies onto a real ext4 partition whose power is cut right after them or inside their commit:
// what the next start finds must be each target's old file or its new one, whole.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/archive/TarGzProcessor.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
using utils::StagedFiles;

namespace
{

constexpr uint64_t BLOCK = 524288;
const progress::ProgressRange WHOLE(0.0, 1.0);
// Room for no file beside its old one: an archive's entries replace their targets as they come.
const FileSystem::FreeSpace NO_ROOM = [](const std::string&) { return 16384u; };

// What a folder holds, as snapshotTree gives it: relative path -> "d", "f:" + content, "l:" + target.
using Tree = std::map<std::string, std::string>;
// Files by their relative paths, and their contents.
using Files = std::vector<std::pair<std::string, std::string>>;

const orv::common::logging::Logger& logger()
{
    static const orv::common::logging::Logger s_Logger("test");
    return s_Logger;
}

// The tree of folder holding files, with the folders on their way.
Tree treeOf(const Files& files)
{
    Tree tree;
    for (const auto& [name, content] : files)
    {
        tree[name] = "f:" + content;
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
        {
            tree[name.substr(0, slash)] = "d";
        }
    }
    return tree;
}

bool hasStagedStep(const std::string& path)
{
    std::size_t begin = 0;
    for (std::size_t end = 0; end != std::string::npos; begin = end + 1)
    {
        end = path.find('/', begin);
        if (StagedFiles::isStagedName(path.substr(begin, end - begin)))
        {
            return true;
        }
    }
    return false;
}

std::string describe(const Tree& tree, const std::string& path)
{
    const auto found = tree.find(path);
    if (found == tree.end())
    {
        return "nothing";
    }
    if (found->second == "d")
    {
        return "a folder";
    }
    if (found->second.compare(0, 2, "f:") == 0)
    {
        return std::to_string(found->second.size() - 2) + " bytes";
    }
    return "a link to " + found->second.substr(2);
}

/**
 * Every path of found, and of each allowed tree, holds in found what it holds in one of the allowed
 * trees (nothing where it has nothing there). Files of a staged name (and what lies in a folder of
 * one) are passed over with leftoversAllowed: the next copy or the give-up removes them. Each path
 * that does not is described, with its size.
 */
void expectEachPathAsIn(const Tree& found, const std::vector<const Tree*>& allowed, bool leftoversAllowed)
{
    std::set<std::string> paths;
    for (const Tree* pTree : allowed)
    {
        for (const auto& entry : *pTree)
        {
            paths.insert(entry.first);
        }
    }
    for (const auto& entry : found)
    {
        if (!leftoversAllowed || !hasStagedStep(entry.first))
        {
            paths.insert(entry.first);
        }
    }
    for (const std::string& path : paths)
    {
        const auto value = found.find(path);
        bool matched = false;
        std::string expected;
        for (const Tree* pTree : allowed)
        {
            const auto wanted = pTree->find(path);
            const bool same = value == found.end()
                                  ? wanted == pTree->end()
                                  : wanted != pTree->end() && wanted->second == value->second;
            matched = matched || same;
            expected += (expected.empty() ? "" : " or ") + describe(*pTree, path);
        }
        EXPECT_TRUE(matched) << path << " holds " << describe(found, path) << ", none of: " << expected;
    }
}

/// A module of a release on the medium (a folder of the test's, not on the partition) and the
/// unit's older version of it on the partition, synced there as before any update.
class Module
{
public:
    virtual ~Module() = default;
    /// The update step, as the service calls it; true when it passed.
    virtual bool copy() const = 0;
    /// What the next start does first, whether it then redoes the module or takes it as done.
    virtual void recover() const = 0;
    /// What the start does with the module after three cut starts.
    virtual void giveUp() const = 0;

    /// The folder on the partition whose tree is compared.
    const std::string& folder() const { return m_Folder; }
    const Tree& old() const { return m_Old; }
    const Tree& updated() const { return m_Updated; }
    Tree found() const { return orv::test::snapshotTree(m_Folder); }

protected:
    Module(const LoopPartition& partition, const std::string& folder, const Files& oldFiles,
           const Files& newFiles)
        : m_Folder(partition.file(folder)), m_Old(treeOf(oldFiles)), m_Updated(m_Old)
    {
        for (const auto& [name, content] : oldFiles)
        {
            TemporaryDirectory::writeAt(m_Folder + "/" + name, content);
        }
        partition.sync();
        for (const auto& entry : treeOf(newFiles))
        {
            m_Updated[entry.first] = entry.second;
        }
    }

private:
    std::string m_Folder;
    Tree m_Old;
    Tree m_Updated;
};

// Large enough that their data waits in memory for blocks (delayed allocation) when the copy
// returns; an old file first in the list, then a new one, one in a new folder and the last old one.
const Files OLD_MAPS = {
    {"eu/tiles.bin", makeContent(120000, 1)}, {"index.txt", makeContent(100000, 2)}, {"keep.txt", "kept"}};
const Files NEW_MAPS = {{"eu/tiles.bin", makeContent(180000, 3)},
                        {"eu/new.txt", makeContent(60000, 4)},
                        {"new/n.txt", makeContent(70000, 5)},
                        {"index.txt", makeContent(150000, 6)}};

/// A folder module copied by its medium folder's "hashes.txt" (copyHashDir).
class FolderModule : public Module
{
public:
    FolderModule(const TemporaryDirectory& medium, const LoopPartition& partition)
        : Module(partition, "maps", OLD_MAPS, NEW_MAPS), m_Source(medium.file("maps"))
    {
        std::string list;
        for (const auto& [name, content] : NEW_MAPS)
        {
            medium.write("maps/" + name, content);
            list += orv::test::hashesEntry(name, content, "CheckReadData", BLOCK);
        }
        medium.write("maps/hashes.txt", list);
    }

    bool copy() const override
    {
        FakeDownloadStatusTracker tracker;
        std::string dst = folder();
        return FileSystem::copyHashDir(m_Source, dst, CheckSumData(), tracker, false);
    }
    void recover() const override { StagedFiles::recover(folder(), logger()); }
    void giveUp() const override { FileSystem::removeCutCopiesOfFolder(folder()); }

private:
    std::string m_Source;
};

const std::string OLD_APP = makeContent(100000, 7);
const std::string NEW_APP = makeContent(150000, 8);

/// A file module installed by installFile, beside a file of its folder the update does not name.
class FileModule : public Module
{
public:
    FileModule(const TemporaryDirectory& medium, const LoopPartition& partition)
        : Module(partition, "bin", {{"app.bin", OLD_APP}, {"other.bin", "other"}}, {{"app.bin", NEW_APP}}),
          m_Source(medium.write("app.bin", NEW_APP)), m_Target(folder() + "/app.bin")
    {
    }

    bool copy() const override
    {
        FakeDownloadStatusTracker tracker;
        return FileSystem::installFile(m_Source, m_Target,
                                       orv::test::makeRecord(NEW_APP, BLOCK, "CheckReadData"), tracker, false,
                                       WHOLE);
    }
    // A copy of one file keeps no record on the disk: a start finds nothing to put back.
    void recover() const override {}
    void giveUp() const override { FileSystem::removeCutCopiesOfFile(m_Target); }

private:
    std::string m_Source;
    std::string m_Target;
};

enum class Kind
{
    FOLDER,
    FILE
};

std::unique_ptr<Module> makeModule(Kind kind, const TemporaryDirectory& medium,
                                   const LoopPartition& partition)
{
    if (kind == Kind::FOLDER)
    {
        return std::make_unique<FolderModule>(medium, partition);
    }
    return std::make_unique<FileModule>(medium, partition);
}

const char* nameOf(Kind kind)
{
    return kind == Kind::FOLDER ? "a folder copy" : "a file copy";
}

// The power cut both ways a reset can find the journal: as the copy synced it, and just after its
// periodic commit (every few seconds) wrote every change of names so far, while file data still
// waits for blocks in memory for much longer.
const std::pair<LoopPartition::Journal, const char*> JOURNALS[] = {
    {LoopPartition::Journal::AS_SYNCED, "journal as synced"},
    {LoopPartition::Journal::COMMITTED, "journal committed just before the cut"}};

// A fresh partition in a folder of tmp, or why this machine gives none (the caller skips).
std::unique_ptr<LoopPartition> partitionIn(const TemporaryDirectory& tmp, std::string& whyNot)
{
    const std::string folder = tmp.file("partition");
    std::filesystem::create_directory(folder);
    return LoopPartition::make(folder, whyNot);
}

} // namespace

// A copy that returned has its new files on the disk, or the targets keep their old ones: a reset
// right after it never leaves a target empty or cut short, neither at the next start nor after
// three such starts and the module given up (nothing of a staged name stays then).
TEST(PowerCutTest, APowerCutRightAfterACopyLeavesEachTargetOldOrNewWhole)
{
    for (const bool givenUp : {false, true})
    {
        for (const Kind kind : {Kind::FOLDER, Kind::FILE})
        {
            for (const auto& [journal, journalName] : JOURNALS)
            {
                SCOPED_TRACE(std::string(givenUp ? "three cuts, given up, " : "one cut, ") + nameOf(kind) +
                             ", " + journalName);
                TemporaryDirectory tmp;
                std::string whyNot;
                const auto pPartition = partitionIn(tmp, whyNot);
                if (!pPartition)
                {
                    GTEST_SKIP() << whyNot;
                }
                const auto pModule = makeModule(kind, tmp, *pPartition);
                for (int cut = 1; cut <= (givenUp ? 3 : 1); ++cut)
                {
                    SCOPED_TRACE("cut " + std::to_string(cut));
                    EXPECT_TRUE(pModule->copy());
                    pPartition->powerCut(journal);
                    pPartition->remount(false);
                }
                givenUp ? pModule->giveUp() : pModule->recover();
                expectEachPathAsIn(pModule->found(), {&pModule->old(), &pModule->updated()}, !givenUp);
            }
        }
    }
}

// A reset inside the commit, with the power gone too: whatever of the commit reached the disk, the
// start puts every old file back.
TEST(PowerCutTest, APowerCutInsideTheCommitEndsAllOld)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const FolderModule maps(tmp, *pPartition);
        ASSERT_TRUE(orv::test::cutInCommit(1, [&maps] { maps.copy(); }));
        pPartition->powerCut(journal);
        pPartition->remount(false);
        maps.recover();
        expectEachPathAsIn(maps.found(), {&maps.old()}, true);
    }
}

// The partition comes back under another device number (another loop device, as another block
// device can at the next start): a module given up after a commit cut short still gets every old
// file back, none taken for a leftover.
TEST(PowerCutTest, ACommitCutShortIsPutBackUnderAnotherDeviceNumber)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto pPartition = partitionIn(tmp, whyNot);
    if (!pPartition)
    {
        GTEST_SKIP() << whyNot;
    }
    const FolderModule maps(tmp, *pPartition);
    ASSERT_TRUE(orv::test::cutInCommit(1, [&maps] { maps.copy(); }));
    const dev_t before = pPartition->device();
    pPartition->unmount();
    pPartition->remount(true);
    ASSERT_NE(before, pPartition->device());
    maps.giveUp();
    expectEachPathAsIn(maps.found(), {&maps.old()}, false);
}

// An archive unpacked over old files and put in place, then the power cut: each target old or new,
// whole, also a file in a folder the archive brought.
TEST(PowerCutTest, APowerCutRightAfterAnExtractionLeavesEachTargetOldOrNewWhole)
{
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string root = pPartition->file("maps");
        for (const auto& [name, content] : OLD_MAPS)
        {
            TemporaryDirectory::writeAt(root + "/" + name, content);
        }
        pPartition->sync();
        std::string archive;
        for (const auto& [name, content] : NEW_MAPS)
        {
            archive += orv::test::tarEntry(orv::test::TarEntryFields(name, content));
        }
        archive += orv::test::tarEnd();
        {
            utils::TarGzProcessor processor(root, 65536, logger());
            processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                                     static_cast<uint32_t>(archive.size()));
            ASSERT_TRUE(processor.isFinished());
            ASSERT_TRUE(processor.commit());
        }
        pPartition->powerCut(journal);
        pPartition->remount(false);
        StagedFiles::recover(root, logger());
        const Tree old = treeOf(OLD_MAPS);
        Tree updated = old;
        for (const auto& entry : treeOf(NEW_MAPS))
        {
            updated[entry.first] = entry.second;
        }
        expectEachPathAsIn(orv::test::snapshotTree(root), {&old, &updated}, true);
    }
}

// A copy of many targets writes its list in pieces and syncs it only when it seals it. The power
// goes while the second piece is written, after the first one was given its blocks and the journal
// committed the list's new size: the list may end in zero bytes. The next start copies the folder
// again, whole, and so does every start after it.
TEST(PowerCutTest, APowerCutWhileALongListIsStagedNeverStopsALaterCopy)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto pPartition = partitionIn(tmp, whyNot);
    if (!pPartition)
    {
        GTEST_SKIP() << whyNot;
    }
    // Long names make long records: the list passes two pieces with a few hundred files.
    Files oldFiles;
    Files newFiles;
    for (int index = 0; index < 400; ++index)
    {
        const std::string name = std::string(180, 'n') + std::to_string(index) + ".bin";
        oldFiles.emplace_back(name, makeContent(100, index));
        newFiles.emplace_back(name, makeContent(120, index + 1000));
    }
    class ManyFiles : public Module
    {
    public:
        ManyFiles(const TemporaryDirectory& medium, const LoopPartition& partition, const Files& oldFiles,
                  const Files& newFiles)
            : Module(partition, "many", oldFiles, newFiles), m_Source(medium.file("many")),
              m_Partition(partition)
        {
            std::string list;
            for (const auto& [name, content] : newFiles)
            {
                medium.write("many/" + name, content);
                list += orv::test::hashesEntry(name, content, "CheckReadData", BLOCK);
            }
            medium.write("many/hashes.txt", list);
        }
        bool copy() const override
        {
            FakeDownloadStatusTracker tracker;
            // The writeback that gives the list's first piece its blocks, once it is written.
            const std::string list = folder() + "/" + StagedFiles::nameOf("", 0);
            bool synced = false;
            tracker.setProgressHook(
                [&](double)
                {
                    struct stat status = {};
                    if (!synced && ::stat(list.c_str(), &status) == 0 && status.st_size > 0)
                    {
                        synced = true;
                        m_Partition.sync();
                    }
                });
            std::string dst = folder();
            return FileSystem::copyHashDir(m_Source, dst, CheckSumData(), tracker, false);
        }
        void recover() const override { StagedFiles::recover(folder(), logger()); }
        void giveUp() const override { FileSystem::removeCutCopiesOfFolder(folder()); }

    private:
        std::string m_Source;
        const LoopPartition& m_Partition;
    };
    const ManyFiles many(tmp, *pPartition, oldFiles, newFiles);
    for (int start = 1; start <= 3; ++start)
    {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(orv::test::cutAt("staged.listWritten", 2, [&many] { many.copy(); }));
        pPartition->powerCut(LoopPartition::Journal::COMMITTED);
        pPartition->remount(false);
        expectEachPathAsIn(many.found(), {&many.old()}, true);
    }
    EXPECT_TRUE(many.copy());
    expectEachPathAsIn(many.found(), {&many.updated()}, false);
}

// Without room, a file copied in its place is renamed to its whole name once whole and on the disk,
// then onto its place. The power goes between the two renames: the whole name is on the disk, and
// the next start puts the copy in place, whether it copies the file again or gives the module up.
TEST(PowerCutTest, APowerCutBeforeAWholeCopyTakesItsPlaceLeavesItToBePutInPlace)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const bool givenUp : {false, true})
    {
        for (const auto& [journal, journalName] : JOURNALS)
        {
            SCOPED_TRACE(std::string(givenUp ? "given up, " : "copied again, ") + journalName);
            TemporaryDirectory tmp;
            std::string whyNot;
            const auto pPartition = partitionIn(tmp, whyNot);
            if (!pPartition)
            {
                GTEST_SKIP() << whyNot;
            }
            const FileModule app(tmp, *pPartition);
            const std::string target = app.folder() + "/app.bin";
            // Room for the copy only once the old file is gone.
            const FileSystem::FreeSpace noRoomBeside = [&target](const std::string&)
            { return ::access(target.c_str(), F_OK) == 0 ? 100000u : 10000000u; };
            ASSERT_TRUE(orv::test::cutAt("staged.whole", 1,
                                         [&]
                                         {
                                             FakeDownloadStatusTracker tracker;
                                             FileSystem::installFile(
                                                 tmp.file("app.bin"), target,
                                                 orv::test::makeRecord(NEW_APP, BLOCK, "CheckReadData"),
                                                 tracker, false, WHOLE, noRoomBeside);
                                         }));
            pPartition->powerCut(journal);
            pPartition->remount(false);
            if (givenUp)
            {
                app.giveUp();
            }
            else
            {
                EXPECT_TRUE(app.copy());
            }
            expectEachPathAsIn(app.found(), {&app.updated()}, false);
        }
    }
}

// Without room, the old file goes once a name of the copy stands for the target. The power goes
// while the copy is written, and again at each of two more starts before the target is copied again:
// whatever reached the disk, the target holds its old file or the log names it as left with no file
// when the module is given up.
TEST(PowerCutTest, APowerCutOnceAnOldFileWentForRoomNeverLeavesATargetUnnamed)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const FileModule app(tmp, *pPartition);
        const std::string target = app.folder() + "/app.bin";
        ASSERT_TRUE(orv::test::cutAt("test.cut", 1,
                                     [&]
                                     {
                                         StagedFiles staged(logger());
                                         staged.replacesRemovedFiles();
                                         const int fd = staged.create(target);
                                         if (fd < 0 || ::unlink(target.c_str()) != 0 ||
                                             ::write(fd, NEW_APP.data(), 5000) != 5000)
                                         {
                                             return;
                                         }
                                         KARVEX_FAILPOINT("test.cut");
                                     }));
        orv::common::logging::LogCapture log;
        for (int start = 1; start <= 3; ++start)
        {
            pPartition->powerCut(journal);
            pPartition->remount(false);
            if (start < 3)
            {
                StagedFiles::removeLeftovers({target}, logger()); // the start's sweep, then a cut
            }
        }
        app.giveUp();
        const Tree found = app.found();
        Tree noFile = app.old();
        noFile.erase("app.bin");
        expectEachPathAsIn(found, {&app.old(), &noFile}, false);
        if (found.count("app.bin") == 0)
        {
            EXPECT_TRUE(log->contains(target + " is left with no file"));
        }
        else
        {
            EXPECT_EQ("f:" + OLD_APP, found.at("app.bin"));
        }
    }
}

// Without room, an archive's link entry is staged as a link under the name that stands for its
// target, then the old file goes. The power goes there, and again right after the sweep of each of
// two more starts: each sweep keeps a name for the target, and the give-up names it.
TEST(PowerCutTest, APowerCutOnceALinkEntrysOldFileWentLeavesItsTargetNamed)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::string archive =
        orv::test::tarEntry(orv::test::TarEntryFields("a.bin", makeContent(65536, 1))) +
        orv::test::tarEntry(orv::test::entry("l", '2', "a.bin")) + orv::test::tarEnd();
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string root = pPartition->file("tarmod");
        TemporaryDirectory::writeAt(root + "/a.bin", makeContent(65536, 2));
        TemporaryDirectory::writeAt(root + "/l", "old l");
        pPartition->sync();
        ASSERT_TRUE(orv::test::cutAt("tar.replaced", 2,
                                     [&] { orv::test::extractWhole(archive, false, root, NO_ROOM); }));
        orv::common::logging::LogCapture log;
        for (int start = 1; start <= 3; ++start)
        {
            pPartition->powerCut(journal);
            pPartition->remount(false);
            if (start < 3)
            {
                StagedFiles::removeLeftoversBelow(root, logger()); // the start's sweep, then a cut
            }
        }
        FileSystem::removeCutCopiesOfFolder(root);
        const Tree found = orv::test::snapshotTree(root);
        EXPECT_TRUE(std::none_of(found.begin(), found.end(),
                                 [](const auto& entry) { return hasStagedStep(entry.first); }));
        if (found.count("l") == 0)
        {
            EXPECT_TRUE(log->contains(root + "/l has no file"));
            EXPECT_TRUE(log->contains(root + "/l is left with no file"));
        }
        else
        {
            EXPECT_TRUE(found.at("l") == "f:old l" || found.at("l") == "l:a.bin") << found.at("l");
        }
    }
}

// A name kept for a target whose old file went for room outlives a redo that had room until the
// redo's record says done: the power goes inside the redo's commit once the target holds its new
// file, the put-back takes that file away (its place was free when it was staged), and the name
// still stands for the target, which the give-up names.
TEST(PowerCutTest, ANameKeptForATargetWithNoFileOutlivesACommitThatIsPutBack)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::string content = makeContent(65536, 3);
    const std::string archive =
        orv::test::tarEntry(orv::test::TarEntryFields("a/z2.bin", content)) + orv::test::tarEnd();
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string root = pPartition->file("tarmod");
        const std::string target = root + "/a/z2.bin";
        TemporaryDirectory::writeAt(target, makeContent(65536, 4));
        pPartition->sync();
        ASSERT_TRUE(orv::test::cutAt("tar.replaced", 1,
                                     [&] { orv::test::extractWhole(archive, false, root, NO_ROOM); }));
        pPartition->powerCut(LoopPartition::Journal::COMMITTED);
        pPartition->remount(false);
        orv::common::logging::LogCapture log;
        StagedFiles::removeLeftoversBelow(root, logger());
        ASSERT_TRUE(log->contains(target + " has no file"));
        ASSERT_TRUE(orv::test::cutInCommit(1, [&] { orv::test::extractWhole(archive, false, root); }));
        pPartition->powerCut(journal);
        pPartition->remount(false);
        FileSystem::removeCutCopiesOfFolder(root);
        const Tree found = orv::test::snapshotTree(root);
        EXPECT_TRUE(std::none_of(found.begin(), found.end(),
                                 [](const auto& entry) { return hasStagedStep(entry.first); }));
        if (found.count("a/z2.bin") == 0)
        {
            EXPECT_TRUE(log->contains(target + " is left with no file"));
        }
        else
        {
            EXPECT_EQ("f:" + content, found.at("a/z2.bin"));
        }
    }
}

// Without room, a target whose name is longer than its staged names keep is copied in its place.
// The power goes once the copy is whole, before it took its place: the give-up of its folder,
// which knows no target by name, puts it in place all the same.
TEST(PowerCutTest, AWholeCopyOfATargetWithALongNameIsPutInPlaceByTheGiveUp)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const auto& [journal, journalName] : JOURNALS)
    {
        SCOPED_TRACE(journalName);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = partitionIn(tmp, whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string leaf = std::string(230, 'n') + ".bin";
        const std::string folder = pPartition->file("bin");
        const std::string target = folder + "/" + leaf;
        TemporaryDirectory::writeAt(target, OLD_APP);
        pPartition->sync();
        const FileSystem::FreeSpace noRoomBeside = [&target](const std::string&)
        { return ::access(target.c_str(), F_OK) == 0 ? 100000u : 10000000u; };
        ASSERT_TRUE(orv::test::cutAt("staged.whole", 1,
                                     [&]
                                     {
                                         FakeDownloadStatusTracker tracker;
                                         FileSystem::installFile(
                                             tmp.write("app.bin", NEW_APP), target,
                                             orv::test::makeRecord(NEW_APP, BLOCK, "CheckReadData"), tracker,
                                             false, WHOLE, noRoomBeside);
                                     }));
        pPartition->powerCut(journal);
        pPartition->remount(false);
        orv::common::logging::LogCapture log(3);
        FileSystem::removeCutCopiesOfFolder(folder);
        const Tree expected = {{leaf, "f:" + NEW_APP}};
        EXPECT_TRUE(expected == orv::test::snapshotTree(folder));
        EXPECT_TRUE(log->contains("Put " + target + " in place"));
    }
}

// A disk that takes no more writes: a large copy's bytes reach the page cache, but not the disk, and
// a sync says so once. The copy fails as a write that fails does, whichever of its syncs was told,
// copied by the kernel (its source on the same partition) or by this process, and its target keeps
// its old file: nothing is put in place that is not on the disk.
TEST(PowerCutTest, ACopyWhoseBytesTheDiskDoesNotTakeFailsAndLeavesItsTargetOld)
{
    const std::string content = makeContent(3 * 4194304 + 12345, 23);
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        for (const bool sameDisk : {true, false})
        {
            SCOPED_TRACE(std::string(type) + (sameDisk ? ", source on the partition" : ", source elsewhere"));
            TemporaryDirectory tmp;
            std::string whyNot;
            const auto pPartition = partitionIn(tmp, whyNot);
            if (!pPartition)
            {
                GTEST_SKIP() << whyNot;
            }
            std::string src = tmp.write("medium/big.bin", content);
            if (sameDisk)
            {
                src = pPartition->file("big.source");
                TemporaryDirectory::writeAt(src, content);
            }
            const std::string dst = pPartition->file("big.bin");
            TemporaryDirectory::writeAt(dst, "old");
            pPartition->sync();
            pPartition->fillImageFolder();
            orv::common::logging::LogCapture capture;
            FakeDownloadStatusTracker tracker;
            EXPECT_FALSE(FileSystem::installFile(src, dst, orv::test::makeRecord(content, BLOCK, type),
                                                 tracker, false, WHOLE));
            EXPECT_TRUE(capture->contains("Could not write " + dst + " : "));
            // Failed as a copy, before any commit of it began.
            EXPECT_FALSE(capture->contains("Could not put the staged files"));
            EXPECT_EQ("old", TemporaryDirectory::read(dst));
        }
    }
}
