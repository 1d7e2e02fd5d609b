// A unit file written in place of its old file, on an ext4 of the test's own with room for the new file
// only where the old one goes, while a container runs as common runtimes make one: an overlay
// mounted in the service's mount namespace, a process in mount and PID namespaces of its own whose
// root it is, holding a file of it open or mapped. Only an open of the old file itself keeps it, so
// the old file goes and the new one comes wherever the container's layers lie: beside the test, on a
// tmpfs of the test's own, or on the target's partition itself.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/Container.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

using orv::test::Container;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
const char* const LEAF = "file.bin";
// 300 KiB do not fit beside the old file's 200 KiB, and fit once it is gone.
constexpr uint64_t FREE = 200 * KIB;

// Where the container's layers lie.
enum class Layers
{
    NO_CONTAINER,
    BESIDE_THE_TEST, // on the file system of the test's folder
    OWN_TMPFS,
    TARGETS_PARTITION,
};

struct Param
{
    Layers layers;
    bool mapped; // else held open
    bool allNew; // else all old
};

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    static const char* const LAYERS[] = {"NoContainer", "LayersBesideTheTest", "LayersOnOwnTmpfs",
                                         "LayersOnTargetsPartition"};
    return std::string(LAYERS[static_cast<int>(info.param.layers)]) +
           (info.param.layers == Layers::NO_CONTAINER ? ""
            : info.param.mapped                       ? "FileMapped"
                                                      : "FileOpen");
}

class ContainerRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(ContainerRoomTest, TheOldFileGoesUnlessTheContainersLayersLieOnItsFileSystem)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    std::unique_ptr<LoopPartition> pLayersTmpfs;
    Container::Layers layers;
    switch (GetParam().layers)
    {
    case Layers::NO_CONTAINER:
        break;
    case Layers::BESIDE_THE_TEST:
        layers = {tmp.getPath() + "/lower", tmp.getPath() + "/upper", tmp.getPath() + "/work"};
        break;
    case Layers::OWN_TMPFS:
    {
        LoopFormat tmpfs;
        tmpfs.kind = LoopFormat::Kind::TMPFS;
        tmpfs.mountPoint = tmp.getPath() + "/layers";
        pLayersTmpfs = LoopPartition::make(tmp.getPath(), whyNot, 4 * 1048576, tmpfs);
        if (!pLayersTmpfs)
        {
            GTEST_SKIP() << whyNot;
        }
        layers = {pLayersTmpfs->file("lower"), pLayersTmpfs->file("upper"), pLayersTmpfs->file("work")};
        break;
    }
    case Layers::TARGETS_PARTITION:
        layers = {partition->file("lower"), partition->file("upper"), partition->file("work")};
        break;
    }
    std::unique_ptr<Container> pContainer;
    if (GetParam().layers != Layers::NO_CONTAINER)
    {
        for (const std::string& folder : {layers.m_Lower, layers.m_Upper, layers.m_Work})
        {
            fs::create_directories(folder);
        }
        TemporaryDirectory::writeAt(layers.m_Lower + "/held.bin", makeContent(16 * KIB, 43));
        const std::string root = tmp.getPath() + "/container";
        fs::create_directory(root);
        pContainer = Container::start(layers, root, "/held.bin", GetParam().mapped, whyNot);
        if (!pContainer)
        {
            GTEST_SKIP() << whyNot;
        }
    }

    const std::string content = makeContent(300 * KIB, 41);
    const std::string old = makeContent(200 * KIB, 42);
    const std::string source = tmp.write("medium/" + std::string(LEAF), content);
    const std::string folder = partition->file("d");
    const std::string target = folder + "/" + LEAF;
    TemporaryDirectory::writeAt(target, old);
    orv::test::leaveFree(partition->root(), partition->file("filler"), FREE);
    orv::common::logging::LogCapture capture(3);
    FakeDownloadStatusTracker tracker;
    const bool copied = FileSystem::copyFile(source, target, orv::test::makeRecord(content, orv::test::BLOCK),
                                             tracker, false, orv::test::WHOLE);
    std::string log;
    for (const std::string& line : capture->getMessages())
    {
        log += "\n" + line;
    }

    std::map<std::string, std::string> tree = orv::test::treeOf(folder);
    const auto found = tree.find(LEAF);
    const bool isNew = found != tree.end() && found->second == content;
    const bool isOld = found != tree.end() && found->second == old;
    EXPECT_EQ(GetParam().allNew, copied) << log;
    EXPECT_TRUE(copied ? isNew : isOld) << (found == tree.end() ? "the target has no file"
                                            : isNew || isOld    ? ""
                                                                : "the target is cut")
                                        << (copied ? ", though the copy says it is in place" : "");
    if (found != tree.end())
    {
        tree.erase(found);
    }
    for (const auto& entry : tree)
    {
        ADD_FAILURE() << entry.first << " is left beside the target"
                      << (StagedFiles::isStagedName(entry.first) ? " (a staged name)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContainerRoomTest,
    ::testing::Values(Param{Layers::NO_CONTAINER, false, true}, Param{Layers::BESIDE_THE_TEST, false, true},
                      Param{Layers::BESIDE_THE_TEST, true, true}, Param{Layers::OWN_TMPFS, false, true},
                      Param{Layers::OWN_TMPFS, true, true}, Param{Layers::TARGETS_PARTITION, false, true},
                      Param{Layers::TARGETS_PARTITION, true, true}),
    nameOf);
