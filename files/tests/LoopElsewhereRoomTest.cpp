// A new file written in place of its old file (a unit file, a folder's file, an archive's), on an
// ext4 of the test's own with room for it only where the old one goes, while a loop device is bound
// to another file whose name was then removed: one of another file system (a tmpfs of the test's
// own), or of the target's partition itself. The device holds that file, whatever its name, and
// never the old file: the old file goes and the new one comes.
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

using orv::test::InPlaceTry;
using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::TemporaryDirectory;
using orv::test::Way;
namespace fs = std::filesystem;

namespace
{
struct Param
{
    Way way;
    bool onTargetsPartition; // else on a tmpfs of the test's own
};

std::string rowName(const Param& row)
{
    return std::string(orv::test::nameOf(row.way)) +
           (row.onTargetsPartition ? "BesideOnItsPartition" : "OnAnotherFileSystem");
}

void PrintTo(const Param& row, std::ostream* pOut)
{
    *pOut << rowName(row);
}

class LoopElsewhereRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(LoopElsewhereRoomTest, TheOldFileGoesWhileALoopDeviceHoldsAnotherRemovedFile)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    std::unique_ptr<LoopPartition> pTmpfs;
    std::string image = pTry->partition().file("image.bin");
    if (!GetParam().onTargetsPartition)
    {
        LoopFormat tmpfs;
        tmpfs.kind = LoopFormat::Kind::TMPFS;
        tmpfs.mountPoint = pTry->scratch() + "/elsewhere";
        pTmpfs = LoopPartition::make(pTry->scratch(), whyNot, 4 * 1048576, tmpfs);
        if (!pTmpfs)
        {
            GTEST_SKIP() << whyNot;
        }
        image = pTmpfs->file("image.bin");
    }
    TemporaryDirectory::writeAt(image, std::string(64 * 1024, 'i'));
    const std::unique_ptr<LoopDevice> pLoop = LoopDevice::bind(image, pTry->scratch(), whyNot);
    if (!pLoop)
    {
        GTEST_SKIP() << whyNot;
    }
    fs::remove(image);
    pTry->expectAllNew();
}

INSTANTIATE_TEST_SUITE_P(Rows, LoopElsewhereRoomTest,
                         ::testing::Values(Param{Way::UNIT_FILE, false}, Param{Way::FOLDER, false},
                                           Param{Way::ARCHIVE, false}, Param{Way::UNIT_FILE, true}),
                         [](const ::testing::TestParamInfo<Param>& info) { return rowName(info.param); });
