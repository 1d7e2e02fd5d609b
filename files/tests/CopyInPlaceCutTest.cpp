// A unit file written in its place cut short by a reset or a power cut at each step that adds or
// removes one of its names, and at each step of its old file's removal for room: the next copy
// installs it exact, and a give-up leaves the target old or all new (or names it, where its old file
// went), never a whole name holding a copy that was not whole.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::BLOCK;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::test::treeOf;
using orv::test::WHOLE;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
// Where the copy is cut.
enum class Cut
{
    NAMED,            // its staged name stands, its whole name not yet, its old file too
    NAMES_TAKEN,      // its staged and whole names stand, its old file too
    MID_COPY,         // its old file gone, part of it written under both names
    STAGED_NAME_GONE, // whole and on the disk, under its whole name alone
    PLACED,           // renamed onto its target
    // Its names taken, the old file removed for room under its lease:
    ROOM_UNLINKED,   // its name gone, its data not yet
    ROOM_OPENED,     // the same, opened for writing
    ROOM_CLOSED,     // the same, its read-only descriptor closed, no lease held
    ROOM_TRUNCATING, // the same, under the removed file's own write lease
    ROOM_TRUNCATED   // its data gone too, before the lease's descriptor closes
};

// What a give-up leaves at the target.
enum class Ends
{
    OLD,
    NEW,
    // No file, named in the log; or, after a power cut, the old file where its removal never
    // reached the disk.
    NO_FILE
};

struct Step
{
    const char* name; // the rows' name
    const char* what;
    Cut cut;
    std::size_t stagedNames; // the names beside the target the cut leaves
    Ends ends;               // what a give-up leaves at the target
};

const Step STEPS[] = {
    {"Named", "once its staged name stands, before its whole name is taken", Cut::NAMED, 1, Ends::OLD},
    {"NamesTaken", "once its names are taken, before the old file goes", Cut::NAMES_TAKEN, 2, Ends::OLD},
    {"MidCopy", "half way through the copy", Cut::MID_COPY, 2, Ends::NO_FILE},
    {"StagedNameGone", "once its staged name went", Cut::STAGED_NAME_GONE, 1, Ends::NEW},
    {"Placed", "once it took its place", Cut::PLACED, 0, Ends::NEW},
    {"RoomUnlinked", "once its old file's name went for room", Cut::ROOM_UNLINKED, 2, Ends::NO_FILE},
    {"RoomOpened", "once its removed old file was opened for writing", Cut::ROOM_OPENED, 2, Ends::NO_FILE},
    {"RoomClosed", "once its removed old file's read-only descriptor closed", Cut::ROOM_CLOSED, 2,
     Ends::NO_FILE},
    {"RoomTruncating", "before its removed old file is emptied", Cut::ROOM_TRUNCATING, 2, Ends::NO_FILE},
    {"RoomTruncated", "once its removed old file is emptied", Cut::ROOM_TRUNCATED, 2, Ends::NO_FILE},
};

// A copy of content over the old file at target (room for it only once the old file is gone),
// ended at once at step's cut; whether it ended there.
bool cutCopy(const Step& step, const std::string& src, const std::string& content, const std::string& target)
{
    const auto copy = [&](const FileSystem::FreeSpace& freeSpace)
    {
        FakeDownloadStatusTracker tracker;
        tracker.setProgressHook(
            [&step](double percent)
            {
                if (step.cut == Cut::MID_COPY && percent >= 50.0)
                {
                    ::_exit(0);
                }
            });
        FileSystem::copyFile(src, target, makeRecord(content, BLOCK, "CheckReadData"), tracker, false, WHOLE,
                             freeSpace);
    };
    const auto noRoomBeside = [&target](const std::string&)
    { return ::access(target.c_str(), F_OK) == 0 ? 1000u : 10000000u; };
    const std::map<Cut, const char*> points = {
        {Cut::NAMED, "staged.replacingNamed"},     {Cut::STAGED_NAME_GONE, "staged.whole"},
        {Cut::PLACED, "staged.wholePlaced"},       {Cut::ROOM_OPENED, "room.opened"},
        {Cut::ROOM_UNLINKED, "room.unlinked"},     {Cut::ROOM_CLOSED, "room.closed"},
        {Cut::ROOM_TRUNCATING, "room.truncating"}, {Cut::ROOM_TRUNCATED, "room.truncated"}};
    const auto point = points.find(step.cut);
    if (point != points.end())
    {
        return orv::test::cutAt(point->second, 1, [&] { copy(noRoomBeside); });
    }
    // The room is asked again once the names stand, before the old file goes.
    const bool namesTaken = step.cut == Cut::NAMES_TAKEN;
    const std::string folder = fs::path(target).parent_path().string();
    const pid_t child = ::fork();
    if (child == 0)
    {
        copy(
            [&](const std::string& asked)
            {
                for (const auto& entry : fs::directory_iterator(folder))
                {
                    if (namesTaken && StagedFiles::isStagedName(entry.path().filename().string()) &&
                        ::access(target.c_str(), F_OK) == 0)
                    {
                        ::_exit(0);
                    }
                }
                return noRoomBeside(asked);
            });
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// What comes after the cut: a copy again, or the give-up of a module of the file or of its folder
// (whose sweep knows a long target only as its staged file tells it).
enum class Then
{
    COPIED_AGAIN,
    FILE_GIVEN_UP,
    FOLDER_GIVEN_UP
};

// The cut at step, then (after the power cut, where partition) a give-up or a copy again.
void cutAtStep(const Step& step, const std::string& unit, LoopPartition* pPartition,
               std::optional<LoopPartition::Journal> journal)
{
    // Three windows of the copy, so a cut comes between two.
    const std::string content = makeContent(3 * BLOCK, 41);
    const std::string old = makeContent(4 * BLOCK, 42);
    TemporaryDirectory medium;
    const std::string src = medium.write("file.bin", content);
    for (const std::string& leaf : {std::string("app.bin"), std::string(246, 'n') + ".bin"})
    {
        for (const Then then : {Then::COPIED_AGAIN, Then::FILE_GIVEN_UP, Then::FOLDER_GIVEN_UP})
        {
            SCOPED_TRACE(std::string(step.what) +
                         (then == Then::COPIED_AGAIN    ? ", copied again, "
                          : then == Then::FILE_GIVEN_UP ? ", given up, "
                                                        : ", given up with its folder, ") +
                         std::to_string(leaf.size()) + "-byte name");
            std::error_code ignored;
            fs::remove_all(unit + "/d", ignored);
            const std::string target = unit + "/d/" + leaf;
            fs::create_directories(unit + "/d");
            TemporaryDirectory::writeAt(target, old);
            if (pPartition != nullptr)
            {
                pPartition->sync();
            }
            ASSERT_TRUE(cutCopy(step, src, content, target))
                << "the copy never came to its cut (a kill point this build does not have?)";
            const std::map<std::string, std::string> cut = treeOf(unit + "/d");
            EXPECT_EQ(step.stagedNames,
                      static_cast<std::size_t>(std::count_if(
                          cut.begin(), cut.end(),
                          [](const auto& entry) { return StagedFiles::isStagedName(entry.first); })));
            if (pPartition != nullptr && journal)
            {
                pPartition->powerCut(*journal);
                pPartition->remount(false);
            }
            orv::common::logging::LogCapture capture(5);
            if (then != Then::COPIED_AGAIN)
            {
                if (then == Then::FILE_GIVEN_UP)
                {
                    FileSystem::removeCutCopiesOfFile(target);
                }
                else
                {
                    FileSystem::removeCutCopiesOfFolder(unit + "/d");
                }
                const std::map<std::string, std::string> tree = treeOf(unit + "/d");
                const std::map<std::string, std::string> oldTree = {{leaf, old}};
                const bool named = capture->contains(target + " is left with no file");
                switch (step.ends)
                {
                case Ends::OLD:
                    EXPECT_TRUE(oldTree == tree);
                    break;
                case Ends::NEW:
                    EXPECT_TRUE((std::map<std::string, std::string>{{leaf, content}}) == tree);
                    break;
                case Ends::NO_FILE:
                    EXPECT_TRUE((tree.empty() && named) || (journal && oldTree == tree && !named))
                        << tree.size() << " names, named " << named;
                    break;
                }
                EXPECT_TRUE(step.ends == Ends::NO_FILE || !named);
                // Every staged file of ours tells its target, on a file system that keeps attributes.
                EXPECT_FALSE(capture->contains("may be left with no file"));
            }
            else
            {
                FakeDownloadStatusTracker tracker;
                EXPECT_TRUE(FileSystem::copyFile(src, target, makeRecord(content, BLOCK, "CheckReadData"),
                                                 tracker, false, WHOLE));
                EXPECT_TRUE((std::map<std::string, std::string>{{leaf, content}}) == treeOf(unit + "/d"));
            }
        }
    }
}

// A failing case names its step.
void PrintTo(const Step& step, std::ostream* pOut)
{
    *pOut << step.name;
}
} // namespace

// Each step a case of its own, so the shards share them out.
class CopyInPlaceCutTest : public testing::TestWithParam<Step>
{
};

TEST_P(CopyInPlaceCutTest, AResetEndsExactOrOld)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    TemporaryFileSystem unit;
    cutAtStep(GetParam(), unit.getPath(), nullptr, std::nullopt);
}

// The same with the power gone at the cut, whatever of the journal reached the disk.
TEST_P(CopyInPlaceCutTest, APowerCutEndsExactOrOld)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    for (const auto journal : {LoopPartition::Journal::AS_SYNCED, LoopPartition::Journal::COMMITTED})
    {
        SCOPED_TRACE(journal == LoopPartition::Journal::AS_SYNCED ? "as synced" : "journal committed");
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto pPartition = LoopPartition::make(tmp.getPath(), whyNot);
        if (!pPartition)
        {
            GTEST_SKIP() << whyNot;
        }
        cutAtStep(GetParam(), pPartition->root(), pPartition.get(), journal);
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, CopyInPlaceCutTest, testing::ValuesIn(STEPS),
                         [](const testing::TestParamInfo<Step>& info)
                         { return std::string(info.param.name); });
