// A new file written in place of its old file (a unit file, a folder's file, an archive's) on an
// ext4 of 1 KiB blocks of the test's own, while something refers to the old file without an open,
// which no lease tells: an overlay of the test's, whose lower layer is the target's folder, that
// looked the old file up (a stat through it) and stays mounted; another process's O_PATH descriptor
// of it. Each keeps the old file's inode once its name is gone, so only a removal that empties the
// removed file frees its blocks. With room for the new file only in place of the old one, the copy
// brings it all new; with too little room even there, it keeps the old file whole.
#include "files/tests/InPlaceTry.h"
#include "files/tests/UnopenedHolders.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

using orv::test::InPlaceTry;
using orv::test::OldFileHolder;
using orv::test::Way;

namespace
{
constexpr uint64_t KIB = 1024;

// What refers to the old file without an open.
enum class Holder
{
    LOOKED_UP_THROUGH_AN_OVERLAY,
    PATH_DESCRIPTOR_OF_ANOTHER_PROCESS,
};

struct Param
{
    Holder holder;
    Way way;
};

std::string rowName(const Param& row)
{
    static const char* const HOLDERS[] = {"LookedUpThroughOverlay", "PathDescriptorOfAnotherProcess"};
    return std::string(HOLDERS[static_cast<int>(row.holder)]) + orv::test::nameOf(row.way);
}

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    return rowName(info.param);
}

void PrintTo(const Param& row, std::ostream* pOut)
{
    *pOut << rowName(row);
}

std::unique_ptr<OldFileHolder> holderFor(Holder kind, const InPlaceTry& attempt)
{
    switch (kind)
    {
    case Holder::LOOKED_UP_THROUGH_AN_OVERLAY:
        return std::make_unique<orv::test::LookedUpThroughOverlayHolder>(attempt.scratch());
    case Holder::PATH_DESCRIPTOR_OF_ANOTHER_PROCESS:
        break;
    }
    return std::make_unique<orv::test::PathDescriptorHolder>();
}

class UnopenedReferenceRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(UnopenedReferenceRoomTest, TheOldFilesBlocksGoWithIt)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::unique_ptr<OldFileHolder> pHolder = holderFor(GetParam().holder, *pTry);
    // Too little room for the new file even in place of the old one, then room for it only there.
    for (const uint64_t free : {100 * KIB, InPlaceTry::FREE})
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        pTry->prepare(free);
        whyNot = pHolder->hold(pTry->target());
        if (!whyNot.empty())
        {
            GTEST_SKIP() << whyNot;
        }
        std::string log;
        const bool copied = pTry->copy(pTry->scratch(), log);
        pHolder->letGo();
        const bool fits = free == InPlaceTry::FREE;
        if (fits)
        {
            EXPECT_TRUE(copied) << "the new file did not come, where it fits once the old one is gone; the "
                                   "product said:"
                                << log;
        }
        else
        {
            EXPECT_FALSE(copied) << "the new file came where it fits nowhere";
        }
        // What the product said goes with the first failure only.
        pTry->expectAllOldOrAllNew(copied, fits == copied ? log : std::string());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UnopenedReferenceRoomTest,
                         ::testing::Values(Param{Holder::LOOKED_UP_THROUGH_AN_OVERLAY, Way::UNIT_FILE},
                                           Param{Holder::LOOKED_UP_THROUGH_AN_OVERLAY, Way::FOLDER},
                                           Param{Holder::LOOKED_UP_THROUGH_AN_OVERLAY, Way::ARCHIVE},
                                           Param{Holder::PATH_DESCRIPTOR_OF_ANOTHER_PROCESS, Way::UNIT_FILE},
                                           Param{Holder::PATH_DESCRIPTOR_OF_ANOTHER_PROCESS, Way::FOLDER},
                                           Param{Holder::PATH_DESCRIPTOR_OF_ANOTHER_PROCESS, Way::ARCHIVE}),
                         nameOf);
