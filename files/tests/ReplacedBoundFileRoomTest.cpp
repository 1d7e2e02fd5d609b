// A file of the target's partition bound in another mount namespace (as a container's configuration
// file is), which the service's own staged commit then replaces: the bound inode loses its last name,
// and the kernel shows the bind's root as removed. That inode is no file of any name, so it keeps no
// old file of the partition: a new file written in place of an unrelated old one (a unit file, a
// folder's file, an archive's), with room for it only where its old one goes, still comes all new.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/tests/BindHolders.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using orv::test::InPlaceTry;
using orv::test::makeContent;
using orv::test::makeRecord;
using orv::test::OtherNamespaceBindHolder;
using orv::test::TemporaryDirectory;
using orv::test::Way;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;

class ReplacedBoundFileRoomTest : public ::testing::TestWithParam<Way>
{
};

std::string nameOf(const ::testing::TestParamInfo<Way>& info)
{
    return orv::test::nameOf(info.param);
}

// The inode of the file at path.
ino_t inodeOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return status.st_ino;
}
} // namespace

TEST_P(ReplacedBoundFileRoomTest, AnUnrelatedCopyInPlaceComesAllNew)
{
    std::string whyNot;
    const auto pTry = InPlaceTry::make(GetParam(), whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string folder = pTry->partition().file("etc");
    fs::create_directory(folder);
    const std::string config = folder + "/config.bin";
    TemporaryDirectory::writeAt(config, makeContent(16 * KIB, 51));
    const ino_t bound = inodeOf(config);
    OtherNamespaceBindHolder holder(pTry->scratch());
    whyNot = holder.hold(config);
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    // Its new version, committed as every copy with room beside its old file is: the old inode
    // loses its name.
    const std::string next = makeContent(16 * KIB, 52);
    const std::string source = pTry->scratch() + "/medium/etc/config.bin";
    TemporaryDirectory::writeAt(source, next);
    FakeDownloadStatusTracker tracker;
    ASSERT_TRUE(FileSystem::copyFile(source, config, makeRecord(next, orv::test::BLOCK, "CheckReadData"),
                                     tracker, false, orv::test::WHOLE));
    ASSERT_NE(bound, inodeOf(config)) << "the commit did not replace the bound file";
    pTry->expectAllNew();
    holder.letGo();
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedBoundFileRoomTest,
                         ::testing::Values(Way::UNIT_FILE, Way::FOLDER, Way::ARCHIVE), nameOf);
