// A new file written in the place of its old one, by each way (a unit file, a folder copied file by
// file, an archive), cut short at each step of the old file's removal for room: its name gone,
// opened for writing, its data about to go, its data gone. Cut by a reset, or by a power cut that
// finds the service still holding what it opened, the target is left whole old, or with no file and
// a name standing for it; the next start then copies it all new, or its give-up leaves it old or
// names it, and nothing staged stays. A removed file the power cut found open holds its blocks until the partition is mounted
// again, which frees them; one emptied before the cut holds none.
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <string>

using orv::test::InPlaceTry;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::Way;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;

namespace
{
constexpr uint64_t OLD_BYTES = 200 * 1024;

struct Point
{
    const char* name;
    // Whether the removed file's blocks are free while the service still has it open there.
    bool freedWhileOpen;
};

const Point POINTS[] = {
    {"room.unlinked", false}, {"room.opened", false}, {"room.truncating", false}, {"room.truncated", true}};

enum class Then
{
    COPIED_AGAIN,
    GIVEN_UP
};

// Where a try left the target, with its folder's other names.
struct Found
{
    bool old = false;      // the target holds its old file, whole
    bool noFile = false;   // it has no file
    bool named = false;    // a name of the staged form stands beside it
    std::string described; // what else: a cut file, a folder
};

Found look(const InPlaceTry& inPlace, const std::string& old)
{
    Found found;
    std::map<std::string, std::string> tree = orv::test::treeOf(inPlace.folder());
    const auto target = tree.find(InPlaceTry::LEAF);
    found.noFile = target == tree.end();
    found.old = !found.noFile && target->second == old;
    if (!found.noFile && !found.old)
    {
        found.described =
            "the target holds " + std::to_string(target->second.size()) + " bytes, not its old file";
    }
    for (const auto& entry : tree)
    {
        found.named = found.named || StagedFiles::isStagedName(entry.first);
    }
    return found;
}

class RoomRemovalCutTest : public testing::TestWithParam<Way>
{
protected:
    void SetUp() override
    {
        if (!orv::test::commitsCanBeCut())
        {
            GTEST_SKIP() << "this build carries no kill points";
        }
        std::string whyNot;
        m_pTry = InPlaceTry::make(GetParam(), whyNot);
        if (!m_pTry)
        {
            GTEST_SKIP() << whyNot;
        }
        m_pTry->setOld(m_Old);
    }

    // The copy of a try, cut at point; with journal, the power goes there too, and the partition is
    // mounted again. Whether it came to the cut.
    bool cut(const Point& point, const LoopPartition::Journal* pJournal)
    {
        m_pTry->prepare(InPlaceTry::FREE);
        const auto copy = [this]
        {
            std::string log;
            m_pTry->copy(m_pTry->scratch(), log);
        };
        if (pJournal == nullptr)
        {
            return orv::test::cutAt(point.name, 1, copy);
        }
        LoopPartition& partition = m_pTry->partition();
        const bool cut =
            orv::test::cutAt(point.name, 1, copy,
                             [&]
                             {
                                 // The removed file is open in the service still.
                                 const uint64_t free = orv::test::freeRoom(m_pTry->folder());
                                 EXPECT_EQ(point.freedWhileOpen, free >= InPlaceTry::FREE + OLD_BYTES / 2)
                                     << free << " bytes free at the cut";
                                 partition.powerGoes(*pJournal);
                             });
        if (cut)
        {
            partition.unmount();
            partition.remount(false);
        }
        return cut;
    }

    // What the cut left, then what the next start does with it.
    void expectTakenOn(Then then)
    {
        const Found found = look(*m_pTry, m_Old);
        EXPECT_TRUE(found.old || (found.noFile && found.named))
            << (found.noFile ? "the target has no file and no name stands for it" : found.described);
        // A removed file takes no room, whether its lease's descriptor closed or the mount freed it.
        if (found.noFile)
        {
            EXPECT_GE(orv::test::freeRoom(m_pTry->folder()), InPlaceTry::FREE + OLD_BYTES / 2);
        }
        if (then == Then::COPIED_AGAIN)
        {
            std::string log;
            const bool copied = m_pTry->copy(m_pTry->scratch(), log);
            EXPECT_TRUE(copied) << "it stayed all old; the product said:" << log;
            m_pTry->expectAllOldOrAllNew(copied, log);
            return;
        }
        orv::common::logging::LogCapture capture(5);
        const std::string target = m_pTry->target();
        if (GetParam() == Way::UNIT_FILE)
        {
            FileSystem::removeCutCopiesOfFile(target);
        }
        else
        {
            FileSystem::removeCutCopiesOfFolder(m_pTry->folder());
        }
        const bool named = capture->contains(target + " is left with no file");
        const Found left = look(*m_pTry, m_Old);
        EXPECT_TRUE(left.old ? !named : left.noFile && named)
            << (left.old      ? "the target is old, yet named as left with no file"
                : left.noFile ? "the target has no file, and the give-up did not name it"
                              : left.described);
        std::map<std::string, std::string> tree = orv::test::treeOf(m_pTry->folder());
        tree.erase(InPlaceTry::LEAF);
        tree.erase("hashes.txt"); // a folder's list, which comes with it
        for (const auto& entry : tree)
        {
            ADD_FAILURE() << entry.first << " is left beside the target after the give-up";
        }
    }

    const std::string m_Old = makeContent(OLD_BYTES, 43);
    std::unique_ptr<InPlaceTry> m_pTry;
};

const char* nameOf(Then then)
{
    return then == Then::COPIED_AGAIN ? "copied again" : "given up";
}

} // namespace

TEST_P(RoomRemovalCutTest, AResetAtEachStepOfTheRemovalLeavesTheTargetOldOrNamed)
{
    for (const Point& point : POINTS)
    {
        for (const Then then : {Then::COPIED_AGAIN, Then::GIVEN_UP})
        {
            SCOPED_TRACE(std::string(point.name) + ", " + nameOf(then));
            ASSERT_TRUE(cut(point, nullptr)) << "the copy never came to kill point " << point.name;
            expectTakenOn(then);
        }
    }
}

// The power goes while the service holds the lease and the removed file: what the journal had is all
// that reached the disk, and the removed file is freed as an orphan when the partition is mounted.
TEST_P(RoomRemovalCutTest, APowerCutAtEachStepOfTheRemovalLeavesTheTargetOldOrNamed)
{
    for (const LoopPartition::Journal journal :
         {LoopPartition::Journal::AS_SYNCED, LoopPartition::Journal::COMMITTED})
    {
        for (const Point& point : POINTS)
        {
            for (const Then then : {Then::COPIED_AGAIN, Then::GIVEN_UP})
            {
                SCOPED_TRACE(
                    std::string(point.name) + ", " +
                    (journal == LoopPartition::Journal::AS_SYNCED ? "as synced" : "journal committed") +
                    ", " + nameOf(then));
                ASSERT_TRUE(cut(point, &journal)) << "the copy never came to kill point " << point.name;
                // The journal's commit holds the removal.
                if (journal == LoopPartition::Journal::COMMITTED)
                {
                    EXPECT_TRUE(look(*m_pTry, m_Old).noFile) << "the old file is back";
                }
                expectTakenOn(then);
            }
        }
    }
}

namespace orv::test
{
// A failing case names its way.
void PrintTo(Way way, std::ostream* pOut)
{
    *pOut << nameOf(way);
}
} // namespace orv::test

INSTANTIATE_TEST_SUITE_P(EachWay, RoomRemovalCutTest,
                         testing::Values(Way::UNIT_FILE, Way::FOLDER, Way::ARCHIVE),
                         [](const testing::TestParamInfo<Way>& info)
                         { return std::string(orv::test::nameOf(info.param)); });
