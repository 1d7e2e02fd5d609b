// The room of a file written over an old file that something holds, in shapes a service that looked
// for holders itself would miss: a loop device backed by the old file; a process while the
// service runs in a PID namespace of its own; a process that holds it open or mapped through an
// overlay whose lower or upper layer is the target's folder, the lower one also named through a
// link, with ".." or by a descriptor, or mounted in a container before it pivoted into a root of
// its own; the old file bound at a mount point that another mount covers, in another mount
// namespace (also one whose process chrooted, that only a second thread is in, or whose process's
// main thread ended), or outside the root the service runs chrooted in; a root process while the
// service runs as another user with /proc mounted hidepid=invisible; a descriptor in flight in a
// unix socket; a root process that also holds a file of another user's FUSE folder, which root may
// not stat; a process that holds it through an overlay detached lazily, one whose lower layer was
// given as a detached clone, or one whose lower layer's path another mount covers; the old file
// bound through a second name removed since; and the old file an erofs image mounted straight from
// it. Removing that old file frees none of its blocks, so a copy that counted them would remove it
// and then find no room. On a real ext4 of 1 KiB blocks that keeps none for root, a unit file, a
// folder copied file by file and an archive each end all old or all new at every amount of room,
// never with no file at the target, nothing staged left beside it.
#include "files/tests/BindHolders.h"
#include "files/tests/HeldOldFileSweep.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OldFileHolders.h"
#include "files/tests/OverlayHolders.h"
#include "files/tests/OwnPidNamespace.h"
#include "files/tests/ServiceRoot.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using orv::test::BindHolder;
using orv::test::ContainerOverlayHolder;
using orv::test::CoveredBindHolder;
using orv::test::HeldOldFileSweep;
using orv::test::InPlaceTry;
using orv::test::Keeper;
using orv::test::LayerShape;
using orv::test::LoopDeviceHolder;
using orv::test::Naming;
using orv::test::OtherNamespaceBindHolder;
using orv::test::OverlayHolder;
using orv::test::ProcessHolder;
using orv::test::ServiceRoot;
using orv::test::sweepOver;
using orv::test::Way;

namespace
{
constexpr uint64_t KIB = 1024;

// What keeps the old file's blocks once its name is gone, unseen in /proc by the copy.
enum class Holder
{
    LOOP_DEVICE,
    PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE,
    OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER,
    MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER,
    OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER,
    MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER,
    BOUND_UNDER_A_COVERED_MOUNT_POINT,
    BOUND_IN_ANOTHER_MOUNT_NAMESPACE,
    ROOT_PROCESS_HIDDEN_BY_HIDEPID,
    OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK,
    MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK,
    OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT,
    MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT,
    OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR,
    MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR,
    OPEN_THROUGH_AN_OVERLAY_OF_A_CONTAINER,
    MAPPED_THROUGH_AN_OVERLAY_OF_A_CONTAINER,
    BOUND_IN_A_NAMESPACE_OF_A_CHROOTED_PROCESS,
    BOUND_IN_A_NAMESPACE_OF_A_SECOND_THREAD,
    BOUND_IN_A_NAMESPACE_WHOSE_MAIN_THREAD_ENDED,
    BOUND_OUTSIDE_THE_SERVICES_ROOT,
    IN_FLIGHT_IN_A_UNIX_SOCKET,
    ROOT_PROCESS_ALSO_HOLDING_ANOTHER_USERS_FUSE_FILE,
    OPEN_THROUGH_A_LAZILY_DETACHED_OVERLAY,
    OPEN_THROUGH_A_LOWER_LAYER_OF_A_DETACHED_CLONE,
    OPEN_THROUGH_A_LOWER_LAYER_WHOSE_PATH_IS_COVERED,
    BOUND_THROUGH_A_REMOVED_SECOND_NAME,
    MOUNTED_AS_AN_EROFS_IMAGE,
};

struct Param
{
    Holder holder;
    Way way;
};

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    static const char* const HOLDERS[] = {"LoopDevice",
                                          "ProcessOutsideThePidNamespace",
                                          "OpenThroughLowerLayer",
                                          "MappedThroughLowerLayer",
                                          "OpenThroughUpperLayer",
                                          "MappedThroughUpperLayer",
                                          "BoundUnderCoveredMountPoint",
                                          "BoundInAnotherMountNamespace",
                                          "RootProcessHiddenByHidepid",
                                          "OpenThroughLowerLayerNamedThroughLink",
                                          "MappedThroughLowerLayerNamedThroughLink",
                                          "OpenThroughLowerLayerNamedWithDotDot",
                                          "MappedThroughLowerLayerNamedWithDotDot",
                                          "OpenThroughLowerLayerNamedByDescriptor",
                                          "MappedThroughLowerLayerNamedByDescriptor",
                                          "OpenThroughOverlayOfContainer",
                                          "MappedThroughOverlayOfContainer",
                                          "BoundInNamespaceOfChrootedProcess",
                                          "BoundInNamespaceOfSecondThread",
                                          "BoundInNamespaceWhoseMainThreadEnded",
                                          "BoundOutsideTheServicesRoot",
                                          "InFlightInUnixSocket",
                                          "RootProcessAlsoHoldingAnotherUsersFuseFile",
                                          "OpenThroughLazilyDetachedOverlay",
                                          "OpenThroughLowerLayerOfDetachedClone",
                                          "OpenThroughLowerLayerWhosePathIsCovered",
                                          "BoundThroughRemovedSecondName",
                                          "MountedAsErofsImage"};
    return std::string(HOLDERS[static_cast<int>(info.param.holder)]) + orv::test::nameOf(info.param.way);
}

// Whether a holder of kind holds the old file only mapped, its descriptor closed.
bool isMapped(Holder kind)
{
    return kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER ||
           kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER ||
           kind == Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK ||
           kind == Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT ||
           kind == Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR ||
           kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_A_CONTAINER;
}

// How an overlay holder of kind names its lower layers.
Naming namingOf(Holder kind)
{
    switch (kind)
    {
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK:
        return Naming::THROUGH_A_LINK;
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT:
        return Naming::WITH_DOT_DOT;
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR:
        return Naming::BY_A_DESCRIPTOR;
    default:
        return Naming::PLAIN;
    }
}

// What keeps the namespace of a holder of kind.
Keeper keeperOf(Holder kind)
{
    switch (kind)
    {
    case Holder::BOUND_IN_A_NAMESPACE_OF_A_CHROOTED_PROCESS:
        return Keeper::CHROOTED_PROCESS;
    case Holder::BOUND_IN_A_NAMESPACE_OF_A_SECOND_THREAD:
        return Keeper::SECOND_THREAD;
    case Holder::BOUND_IN_A_NAMESPACE_WHOSE_MAIN_THREAD_ENDED:
        return Keeper::THREAD_OF_AN_ENDED_MAIN_THREAD;
    default:
        return Keeper::PROCESS;
    }
}

class HeldOldFileRoomTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

// From too little room for the new file even in place of the old one (100 KiB free, where the old
// file's 200 KiB would not make up the 300 KiB) to room for it beside the old one, in steps of 12
// blocks: with the old file held, removing it frees nothing, so every try keeps the old file until
// the new one fits beside it, and from there on every try brings it. An archive stages its list of
// what it staged too, so it fits beside its old file only with more room.
TEST_P(HeldOldFileRoomTest, EveryAmountOfRoomEndsAllOldOrAllNew)
{
    std::string whyNot;
    HeldOldFileSweep sweep(GetParam().way);
    if (!sweep.make(whyNot))
    {
        GTEST_SKIP() << whyNot;
    }
    const uint64_t lowest = 100 * KIB;
    const uint64_t highest = (GetParam().way == Way::ARCHIVE ? 400 : 320) * KIB;
    const uint64_t step = 12 * KIB;
    const Holder kind = GetParam().holder;
    switch (kind)
    {
    case Holder::LOOP_DEVICE:
    {
        LoopDeviceHolder holder(sweep.scratch());
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE:
    {
        ProcessHolder holder(sweep.target());
        int result = 0;
        const bool ran = orv::test::runInPidNamespaceOfItsOwn(
            [&]
            {
                EXPECT_EQ("", sweepOver(sweep, holder, lowest, highest, step));
                return 0;
            },
            result);
        whyNot = ran ? "" : "no PID namespace of its own to be had here";
        break;
    }
    case Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER:
    case Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER:
    case Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER:
    case Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER:
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK:
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT:
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR:
    case Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR:
    {
        OverlayHolder holder(sweep,
                             kind == Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER ||
                                 kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER,
                             isMapped(kind), namingOf(kind));
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::OPEN_THROUGH_AN_OVERLAY_OF_A_CONTAINER:
    case Holder::MAPPED_THROUGH_AN_OVERLAY_OF_A_CONTAINER:
    {
        ContainerOverlayHolder holder(sweep, isMapped(kind));
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::BOUND_UNDER_A_COVERED_MOUNT_POINT:
    {
        CoveredBindHolder holder(sweep.scratch());
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::BOUND_IN_ANOTHER_MOUNT_NAMESPACE:
    case Holder::BOUND_IN_A_NAMESPACE_OF_A_CHROOTED_PROCESS:
    case Holder::BOUND_IN_A_NAMESPACE_OF_A_SECOND_THREAD:
    case Holder::BOUND_IN_A_NAMESPACE_WHOSE_MAIN_THREAD_ENDED:
    {
        OtherNamespaceBindHolder holder(sweep.scratch(), keeperOf(kind));
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::BOUND_OUTSIDE_THE_SERVICES_ROOT:
    {
        // The service's side runs chrooted in a folder beside the mount point, in the test's own
        // mount namespace: its own mount table leaves out every mount outside its root, and no
        // other process's table is of its namespace.
        ServiceRoot root(sweep);
        whyNot = root.whyNot();
        if (whyNot.empty())
        {
            sweep.copyChrootedAt(root.path());
            BindHolder holder(sweep.scratch() + "/elsewhere");
            whyNot = sweepOver(sweep, holder, lowest, highest, step);
        }
        break;
    }
    case Holder::ROOT_PROCESS_HIDDEN_BY_HIDEPID:
    {
        // The holder stays root; the service's side drops to another user, which may not look at
        // root's processes, and sees them through a /proc that does not list them.
        sweep.openToEveryone();
        ProcessHolder holder(sweep.target());
        int result = 0;
        const bool ran = orv::test::runWithProcOfItsOwn(
            "hidepid=invisible",
            [&]
            {
                // The loop devices stay readable to it, so only the processes it cannot see can
                // leave it unsure.
                EXPECT_EQ("", orv::test::mountLoopNodesForEveryone());
                const uid_t nobody = 65534;
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                {
                    ADD_FAILURE() << "cannot become user " << nobody << ": " << std::strerror(errno);
                    return 0;
                }
                EXPECT_EQ("", sweepOver(sweep, holder, lowest, highest, step));
                return 0;
            },
            result);
        whyNot = ran ? "" : "no mount namespace with a proc of its own to be had here";
        break;
    }
    case Holder::IN_FLIGHT_IN_A_UNIX_SOCKET:
    {
        orv::test::InFlightHolder holder;
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::ROOT_PROCESS_ALSO_HOLDING_ANOTHER_USERS_FUSE_FILE:
    {
        orv::test::BesideAnotherUsersFuseHolder holder(sweep.scratch() + "/fuse");
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::OPEN_THROUGH_A_LAZILY_DETACHED_OVERLAY:
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_OF_A_DETACHED_CLONE:
    case Holder::OPEN_THROUGH_A_LOWER_LAYER_WHOSE_PATH_IS_COVERED:
    {
        const LayerShape shape =
            kind == Holder::OPEN_THROUGH_A_LAZILY_DETACHED_OVERLAY           ? LayerShape::DETACHED_LAZILY
            : kind == Holder::OPEN_THROUGH_A_LOWER_LAYER_OF_A_DETACHED_CLONE ? LayerShape::CLONE_BY_DESCRIPTOR
                                                                             : LayerShape::PATH_COVERED;
        orv::test::LayerOverlayHolder holder(sweep.scratch(), InPlaceTry::LEAF, shape);
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::BOUND_THROUGH_A_REMOVED_SECOND_NAME:
    {
        orv::test::RemovedNameBindHolder holder(sweep.scratch() + "/elsewhere");
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
        break;
    }
    case Holder::MOUNTED_AS_AN_EROFS_IMAGE:
    {
        // The old file is an image of the same size as the others' old file.
        const std::string image = orv::test::makeErofsImage(sweep.scratch(), 200 * KIB, whyNot);
        if (whyNot.empty())
        {
            sweep.setOld(image);
            orv::test::ErofsImageHolder holder(sweep.scratch() + "/image");
            whyNot = sweepOver(sweep, holder, lowest, highest, step);
        }
        break;
    }
    }
    if (!whyNot.empty() && !::testing::Test::HasFailure())
    {
        GTEST_SKIP() << whyNot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldOldFileRoomTest,
    ::testing::Values(Param{Holder::LOOP_DEVICE, Way::UNIT_FILE}, Param{Holder::LOOP_DEVICE, Way::FOLDER},
                      Param{Holder::LOOP_DEVICE, Way::ARCHIVE},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::UNIT_FILE},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::FOLDER},
                      Param{Holder::PROCESS_OUTSIDE_THE_SERVICES_PID_NAMESPACE, Way::ARCHIVE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::UNIT_FILE},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::FOLDER},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER, Way::ARCHIVE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::UNIT_FILE},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::FOLDER},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER, Way::ARCHIVE},
                      Param{Holder::BOUND_UNDER_A_COVERED_MOUNT_POINT, Way::UNIT_FILE},
                      Param{Holder::BOUND_IN_ANOTHER_MOUNT_NAMESPACE, Way::UNIT_FILE},
                      Param{Holder::ROOT_PROCESS_HIDDEN_BY_HIDEPID, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::UNIT_FILE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::FOLDER},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_THROUGH_A_LINK, Way::ARCHIVE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::UNIT_FILE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::FOLDER},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_WITH_DOT_DOT, Way::ARCHIVE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::UNIT_FILE},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::FOLDER},
                      Param{Holder::MAPPED_THROUGH_A_LOWER_LAYER_NAMED_BY_A_DESCRIPTOR, Way::ARCHIVE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_A_CONTAINER, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_A_CONTAINER, Way::FOLDER},
                      Param{Holder::OPEN_THROUGH_AN_OVERLAY_OF_A_CONTAINER, Way::ARCHIVE},
                      Param{Holder::MAPPED_THROUGH_AN_OVERLAY_OF_A_CONTAINER, Way::UNIT_FILE},
                      Param{Holder::BOUND_IN_A_NAMESPACE_OF_A_CHROOTED_PROCESS, Way::UNIT_FILE},
                      Param{Holder::BOUND_IN_A_NAMESPACE_OF_A_SECOND_THREAD, Way::UNIT_FILE},
                      Param{Holder::BOUND_IN_A_NAMESPACE_WHOSE_MAIN_THREAD_ENDED, Way::UNIT_FILE},
                      Param{Holder::BOUND_OUTSIDE_THE_SERVICES_ROOT, Way::UNIT_FILE},
                      Param{Holder::IN_FLIGHT_IN_A_UNIX_SOCKET, Way::UNIT_FILE},
                      Param{Holder::IN_FLIGHT_IN_A_UNIX_SOCKET, Way::FOLDER},
                      Param{Holder::IN_FLIGHT_IN_A_UNIX_SOCKET, Way::ARCHIVE},
                      Param{Holder::ROOT_PROCESS_ALSO_HOLDING_ANOTHER_USERS_FUSE_FILE, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LAZILY_DETACHED_OVERLAY, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_OF_A_DETACHED_CLONE, Way::UNIT_FILE},
                      Param{Holder::OPEN_THROUGH_A_LOWER_LAYER_WHOSE_PATH_IS_COVERED, Way::UNIT_FILE},
                      Param{Holder::BOUND_THROUGH_A_REMOVED_SECOND_NAME, Way::UNIT_FILE},
                      Param{Holder::MOUNTED_AS_AN_EROFS_IMAGE, Way::UNIT_FILE}),
    nameOf);
