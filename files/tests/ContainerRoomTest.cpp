// A new file written in place of its old file (a unit file, a folder's file, an archive's), on an
// ext4 of the test's own with room for it only where the old one goes, while a container runs as
// common runtimes make one: an overlay, and a process in mount and PID namespaces of its own whose
// root it is, holding a file of it open or mapped. Its layers lie beside the test's folder, on a
// tmpfs of the test's own, on a tmpfs the container mounted and its pivot_root detached, or on the
// target's partition itself, and it comes in the shapes runtimes give it: many layers named relative
// to the mounter's working folder, a data-only layer named the old way, the overlay mounted in the
// container's own namespace (also by a rootless one), a container inside it. Only an open of the old
// file itself keeps it, and the container holds another: the old file goes and the new one comes.
#include "files/tests/Container.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using orv::test::Container;
using orv::test::InPlaceTry;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::Way;
namespace fs = std::filesystem;

namespace
{
// Where the container's layers lie.
enum class Layers
{
    NO_CONTAINER,
    BESIDE_THE_TEST, // on the file system of the test's folder
    OWN_TMPFS,
    TARGETS_PARTITION,
    CONTAINERS_OWN_TMPFS, // one it mounts in its namespace, which its pivot_root detaches
};

// How runtimes make it, past a plain overlay of a lower and an upper layer mounted by the service.
enum class Shape
{
    PLAIN,
    TWENTY_LAYERS_NAMED_RELATIVE,
    HUNDRED_AND_THIRTY_LAYERS_NAMED_RELATIVE,
    DATA_ONLY_LAYER,
    MOUNTED_INSIDE,
    MOUNTED_INSIDE_ROOTLESS,
    INNER_CONTAINER,
};

struct Param
{
    Layers layers;
    Shape shape;
    bool mapped; // else held open
    Way way;
};

std::string rowName(const Param& row)
{
    static const char* const LAYERS[] = {"NoContainer", "LayersBesideTheTest", "LayersOnOwnTmpfs",
                                         "LayersOnTargetsPartition", "LayersOnContainersOwnTmpfs"};
    static const char* const SHAPES[] = {"",
                                         "TwentyNamedRelative",
                                         "HundredAndThirtyNamedRelative",
                                         "DataOnlyLayer",
                                         "MountedInside",
                                         "MountedInsideRootless",
                                         "InnerContainer"};
    return std::string(LAYERS[static_cast<int>(row.layers)]) + SHAPES[static_cast<int>(row.shape)] +
           (row.layers == Layers::NO_CONTAINER ? ""
            : row.mapped                       ? "FileMapped"
                                               : "FileOpen") +
           (row.way == Way::UNIT_FILE ? "" : orv::test::nameOf(row.way));
}

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    return rowName(info.param);
}

void PrintTo(const Param& row, std::ostream* pOut)
{
    *pOut << rowName(row);
}

// The container's shape for a row, its layers in in.
Container::Shape shapeOf(const Param& row, const std::string& in)
{
    Container::Shape shape;
    shape.m_LayersIn = in;
    shape.m_Mapped = row.mapped;
    shape.m_LayersOnItsOwnTmpfs = row.layers == Layers::CONTAINERS_OWN_TMPFS;
    switch (row.shape)
    {
    case Shape::PLAIN:
        break;
    case Shape::TWENTY_LAYERS_NAMED_RELATIVE:
    case Shape::HUNDRED_AND_THIRTY_LAYERS_NAMED_RELATIVE:
        shape.m_Lowers = row.shape == Shape::TWENTY_LAYERS_NAMED_RELATIVE ? 20 : 130;
        shape.m_RelativeNames = true;
        break;
    case Shape::DATA_ONLY_LAYER:
        shape.m_DataOnlyLayer = true;
        break;
    case Shape::MOUNTED_INSIDE:
        shape.m_Mounter = Container::Mounter::CONTAINER;
        break;
    case Shape::MOUNTED_INSIDE_ROOTLESS:
        shape.m_Mounter = Container::Mounter::ROOTLESS_CONTAINER;
        break;
    case Shape::INNER_CONTAINER:
        shape.m_Inner = true;
        break;
    }
    return shape;
}

std::vector<Param> rows()
{
    std::vector<Param> all = {{Layers::NO_CONTAINER, Shape::PLAIN, false, Way::UNIT_FILE},
                              {Layers::BESIDE_THE_TEST, Shape::PLAIN, false, Way::UNIT_FILE},
                              {Layers::BESIDE_THE_TEST, Shape::PLAIN, true, Way::UNIT_FILE},
                              {Layers::OWN_TMPFS, Shape::PLAIN, false, Way::UNIT_FILE},
                              {Layers::OWN_TMPFS, Shape::PLAIN, true, Way::UNIT_FILE},
                              {Layers::TARGETS_PARTITION, Shape::PLAIN, false, Way::UNIT_FILE},
                              {Layers::TARGETS_PARTITION, Shape::PLAIN, true, Way::UNIT_FILE}};
    for (const Way way : {Way::FOLDER, Way::ARCHIVE})
    {
        all.push_back({Layers::NO_CONTAINER, Shape::PLAIN, false, way});
        all.push_back({Layers::OWN_TMPFS, Shape::PLAIN, false, way});
    }
    // Each shape of a container elsewhere, holding its file open by each way and mapped for a unit
    // file.
    const std::pair<Layers, Shape> shapes[] = {
        {Layers::OWN_TMPFS, Shape::TWENTY_LAYERS_NAMED_RELATIVE},
        {Layers::OWN_TMPFS, Shape::HUNDRED_AND_THIRTY_LAYERS_NAMED_RELATIVE},
        {Layers::OWN_TMPFS, Shape::DATA_ONLY_LAYER},
        {Layers::OWN_TMPFS, Shape::MOUNTED_INSIDE},
        {Layers::OWN_TMPFS, Shape::MOUNTED_INSIDE_ROOTLESS},
        {Layers::CONTAINERS_OWN_TMPFS, Shape::PLAIN},
        {Layers::OWN_TMPFS, Shape::INNER_CONTAINER}};
    for (const auto& [layers, shape] : shapes)
    {
        for (const Way way : {Way::UNIT_FILE, Way::FOLDER, Way::ARCHIVE})
        {
            all.push_back({layers, shape, false, way});
        }
        all.push_back({layers, shape, true, Way::UNIT_FILE});
    }
    return all;
}

class ContainerRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(ContainerRoomTest, TheOldFileGoesWhereverTheContainersLayersLie)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string scratch = pTry->scratch();
    std::unique_ptr<LoopPartition> pLayersTmpfs;
    std::string in;
    switch (GetParam().layers)
    {
    case Layers::NO_CONTAINER:
        break;
    case Layers::BESIDE_THE_TEST:
    case Layers::CONTAINERS_OWN_TMPFS:
        in = scratch + "/layers";
        break;
    case Layers::OWN_TMPFS:
    {
        LoopFormat tmpfs;
        tmpfs.kind = LoopFormat::Kind::TMPFS;
        tmpfs.mountPoint = scratch + "/layers";
        pLayersTmpfs = LoopPartition::make(scratch, whyNot, 4 * 1048576, tmpfs);
        if (!pLayersTmpfs)
        {
            GTEST_SKIP() << whyNot;
        }
        in = pLayersTmpfs->file("container");
        break;
    }
    case Layers::TARGETS_PARTITION:
        in = pTry->partition().file("layers");
        break;
    }
    std::unique_ptr<Container> pContainer;
    if (GetParam().layers != Layers::NO_CONTAINER)
    {
        // A rootless container's users reach its layers and root below the test's folder.
        fs::permissions(scratch, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        const std::string root = scratch + "/container";
        fs::create_directory(root);
        pContainer = Container::start(shapeOf(GetParam(), in), root, whyNot);
        if (!pContainer)
        {
            GTEST_SKIP() << whyNot;
        }
    }
    pTry->expectAllNew();
}

INSTANTIATE_TEST_SUITE_P(Rows, ContainerRoomTest, ::testing::ValuesIn(rows()), nameOf);
