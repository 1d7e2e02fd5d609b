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
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/checksum/CheckSumData.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OldFileHolders.h"
#include "files/tests/OwnPidNamespace.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using orv::test::LayerShape;
using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::mountAt;
using orv::test::OldFileHolder;
using orv::test::PipedChild;
using orv::test::ProcessHolder;
using orv::test::TemporaryDirectory;
using orv::test::unmount;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
const char* const LEAF = "file.bin";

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

// How the new file comes.
enum class Way
{
    UNIT_FILE,
    FOLDER,
    ARCHIVE,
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
    static const char* const WAYS[] = {"UnitFile", "Folder", "Archive"};
    return std::string(HOLDERS[static_cast<int>(info.param.holder)]) + WAYS[static_cast<int>(info.param.way)];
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

// The new file of 300 KiB over an old one of 200 KiB, by each way, onto a partition of the test's
// own: the old file is removed only where its blocks are counted as room.
class Sweep
{
public:
    explicit Sweep(Way way)
        : m_Way(way), m_Content(makeContent(300 * KIB, 41)), m_Old(makeContent(200 * KIB, 42))
    {
        m_Tmp.write("medium/app/" + std::string(LEAF), m_Content);
        m_Tmp.write("medium/app/hashes.txt", orv::test::listEntry(LEAF, m_Content, "CheckReadData"));
        m_Archive = orv::test::tarEntry(orv::test::TarEntryFields(LEAF, m_Content)) + orv::test::tarEnd();
    }

    // Makes the partition; false, with whyNot, where the machine gives none.
    bool make(std::string& whyNot)
    {
        LoopFormat format;
        format.blockSize = 1024;
        format.reserved = false;
        format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
        m_pPartition = LoopPartition::make(m_Tmp.getPath(), whyNot, 8 * 1048576, format);
        m_Folder = m_pPartition ? m_pPartition->file("d") : "";
        return m_pPartition != nullptr;
    }

    const std::string& folder() const { return m_Folder; }
    // A folder of the test's beside the partition; the partition is mounted below it.
    std::string scratch() const { return m_Tmp.getPath(); }
    std::string partitionRoot() const { return m_pPartition->root(); }
    // A folder made now on the partition, beside the target's, which no try removes.
    std::string partitionFolder(const std::string& name) const
    {
        const std::string folder = m_pPartition->file(name);
        fs::create_directory(folder);
        return folder;
    }
    // Lets every user write on the partition and read the medium: the tries run as another user.
    void openToEveryone() const
    {
        fs::permissions(m_pPartition->root(), fs::perms::all);
        fs::permissions(m_Tmp.getPath(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    }
    std::string target() const { return m_Folder + "/" + LEAF; }
    // From now on the old file is old, of the same size as before.
    void setOld(std::string old) { m_Old = std::move(old); }

    // The old file alone in the target's folder, free bytes free on the partition.
    void prepare(uint64_t free)
    {
        const std::string filler = m_pPartition->file("filler");
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
        fs::remove(filler, ignored);
        fs::create_directory(m_Folder);
        TemporaryDirectory::writeAt(target(), m_Old);
        orv::test::leaveFree(m_pPartition->root(), filler, free);
    }

    // From now on each copy runs in a child process chrooted at root, a folder that shows the
    // scratch folder's medium and partition at the paths they have below the scratch folder.
    void copyChrootedAt(const std::string& root) { m_Root = root; }

    // Brings the new file by the sweep's way; whether it says it is in place, with what it logged.
    bool copy(std::string& log) const
    {
        if (m_Root.empty())
        {
            return copyHere(m_Tmp.getPath(), log);
        }
        int output[2] = {-1, -1};
        if (::pipe2(output, O_CLOEXEC) != 0)
        {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return false;
        }
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(output[0]);
            int copied = 2;
            std::string childLog;
            if (::chroot(m_Root.c_str()) != 0 || ::chdir("/") != 0)
            {
                childLog = "\nchroot " + m_Root + ": " + std::strerror(errno);
            }
            else
            {
                try
                {
                    copied = copyHere("", childLog) ? 0 : 1;
                }
                catch (const std::exception& error)
                {
                    childLog += std::string("\nthrown: ") + error.what();
                }
            }
            const bool written =
                ::write(output[1], childLog.data(), childLog.size()) == static_cast<ssize_t>(childLog.size());
            ::_exit(written ? copied : 3);
        }
        ::close(output[1]);
        char chunk[4096];
        for (;;)
        {
            const ssize_t count = ::read(output[0], chunk, sizeof chunk);
            if (count > 0)
            {
                log.append(chunk, static_cast<std::size_t>(count));
            }
            else if (count == 0 || errno != EINTR)
            {
                break;
            }
        }
        ::close(output[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) > 1)
        {
            ADD_FAILURE() << "the chrooted copy failed, status " << status << log;
            return false;
        }
        return WEXITSTATUS(status) == 0;
    }

    // Checks what a try left: the target all old or all new as the copy said, no other name beside.
    void expectAllOldOrAllNew(bool copied, const std::string& log) const
    {
        std::map<std::string, std::string> tree = orv::test::treeOf(m_Folder);
        const auto found = tree.find(LEAF);
        const bool isNew = found != tree.end() && found->second == m_Content;
        const bool isOld = found != tree.end() && found->second == m_Old;
        EXPECT_TRUE(copied ? isNew : isOld) << (found == tree.end() ? "the target has no file"
                                                : isNew || isOld    ? ""
                                                                    : "the target is cut")
                                            << (copied ? ", though the copy says it is in place" : "") << log;
        if (found != tree.end())
        {
            tree.erase(found);
        }
        if (m_Way == Way::FOLDER)
        {
            tree.erase("hashes.txt"); // the folder's list comes with it
        }
        for (const auto& entry : tree)
        {
            ADD_FAILURE() << entry.first << " is left beside the target"
                          << (StagedFiles::isStagedName(entry.first) ? " (a staged name)" : "");
        }
    }

private:
    // The copy, with the scratch folder at scratch as the copy sees it.
    bool copyHere(const std::string& scratch, std::string& log) const
    {
        const std::string folder = scratch + m_Folder.substr(m_Tmp.getPath().size());
        // Why a copy goes in place (level 4) and why it failed (level 5): a failing try says why.
        orv::common::logging::LogCapture capture(4);
        FakeDownloadStatusTracker tracker;
        bool copied = false;
        switch (m_Way)
        {
        case Way::UNIT_FILE:
            copied = FileSystem::copyFile(scratch + "/medium/app/" + LEAF, folder + "/" + LEAF,
                                          orv::test::makeRecord(m_Content, orv::test::BLOCK, "CheckReadData"),
                                          tracker, false, orv::test::WHOLE);
            break;
        case Way::FOLDER:
        {
            std::string dst = folder;
            copied = FileSystem::copyHashDir(scratch + "/medium/app", dst, CheckSumData(), tracker, false);
            break;
        }
        case Way::ARCHIVE:
            copied = orv::test::extractWhole(m_Archive, false, folder).error.empty();
            break;
        }
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        return copied;
    }

    Way m_Way;
    TemporaryDirectory m_Tmp;
    std::string m_Content;
    std::string m_Old;
    std::string m_Archive;
    std::unique_ptr<LoopPartition> m_pPartition;
    std::string m_Folder;
    std::string m_Root; // where the copies run chrooted; empty: here
};

// A loop device backed by the old file, as a loop-mounted image.
class LoopDeviceHolder : public OldFileHolder
{
public:
    explicit LoopDeviceHolder(std::string scratch) : m_Scratch(std::move(scratch)) {}

    std::string hold(const std::string& target) override
    {
        std::string whyNot;
        m_pLoop = LoopDevice::bind(target, m_Scratch, whyNot);
        return whyNot;
    }
    void letGo() override { m_pLoop.reset(); }

private:
    std::string m_Scratch;
    std::unique_ptr<LoopDevice> m_pLoop;
};

// How an overlay's options name its lower layers: by their plain paths; through a link on the
// scratch side (the target's folder through a link to it, the other through a link to the
// partition's root); with ".." through a folder beside on the scratch side; or as /proc/self/fd/N
// of a descriptor that the mounting process holds on each. The kernel follows each as it mounts,
// while the mount table shows the text as it was given.
enum class Naming
{
    PLAIN,
    THROUGH_A_LINK,
    WITH_DOT_DOT,
    BY_A_DESCRIPTOR,
};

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

// An overlay mounted over the target's folder as its lower layer (beside an empty one, both on the
// partition, named as naming says) or as its upper layer (its lower and work folders on the
// partition), for each try, and a process that holds the target open or mapped through it. The
// overlay is mounted once first, so its work folder takes its blocks before the first try.
class OverlayHolder : public OldFileHolder
{
public:
    OverlayHolder(const Sweep& sweep, bool upper, bool mapped, Naming naming = Naming::PLAIN)
        : m_Folder(sweep.folder()), m_Overlay(sweep.scratch() + "/overlay"), m_Naming(naming),
          m_Process(m_Overlay + "/" + LEAF, mapped)
    {
        fs::create_directory(m_Overlay);
        const std::string scratch = sweep.scratch();
        const std::string lower = sweep.partitionFolder("lower");
        m_Layers = {m_Folder, lower};
        if (naming == Naming::THROUGH_A_LINK)
        {
            fs::create_directory_symlink(m_Folder, scratch + "/current");
            fs::create_directory_symlink(sweep.partitionRoot(), scratch + "/partition");
            m_Layers = {scratch + "/current", scratch + "/partition/" + fs::path(lower).filename().string()};
        }
        else if (naming == Naming::WITH_DOT_DOT)
        {
            // Through a folder beside the partition's mount point and back, so that the text does
            // not begin with that mount point ("d/../d" would); the partition lies below the scratch
            // folder.
            fs::create_directory(scratch + "/beside");
            m_Layers = {scratch + "/beside/.." + m_Folder.substr(scratch.size()),
                        scratch + "/beside/.." + lower.substr(scratch.size())};
        }
        m_Options = upper ? "lowerdir=" + lower + ",upperdir=" + m_Folder +
                                ",workdir=" + sweep.partitionFolder("work")
                          : "";
        fs::create_directory(m_Folder);
        m_WhyNot = mount();
        if (m_WhyNot.empty())
        {
            unmount(m_Overlay);
        }
    }

    std::string hold(const std::string&) override
    {
        if (!m_WhyNot.empty())
        {
            return m_WhyNot;
        }
        const std::string whyNot = mount();
        EXPECT_EQ("", whyNot);
        m_Process.hold(m_Overlay);
        return whyNot;
    }
    void letGo() override
    {
        m_Process.letGo();
        unmount(m_Overlay);
    }

private:
    // Mounts the overlay; empty, or why not.
    std::string mount() const
    {
        if (!m_Options.empty())
        {
            return mountAt("overlay", m_Overlay, "overlay", m_Options);
        }
        if (m_Naming != Naming::BY_A_DESCRIPTOR)
        {
            return mountAt("overlay", m_Overlay, "overlay", "lowerdir=" + m_Layers[0] + ":" + m_Layers[1]);
        }
        // The target's folder is made anew for each try: its descriptor too.
        std::vector<int> held;
        std::string options = "lowerdir=";
        for (const std::string& layer : m_Layers)
        {
            held.push_back(::open(layer.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            options += (held.size() > 1 ? ":/proc/self/fd/" : "/proc/self/fd/") + std::to_string(held.back());
        }
        const std::string whyNot = held[0] < 0 || held[1] < 0
                                       ? std::string("open the layers: ") + std::strerror(errno)
                                       : mountAt("overlay", m_Overlay, "overlay", options);
        for (const int fd : held)
        {
            ::close(fd);
        }
        return whyNot;
    }

    std::string m_Folder;
    std::string m_Overlay;
    Naming m_Naming;
    std::vector<std::string> m_Layers; // the lower layers as the options name them
    std::string m_Options;             // those of an overlay of it as upper layer
    std::string m_WhyNot;
    ProcessHolder m_Process;
};

// A process in a container: in a mount namespace of its own it mounts a tmpfs, inside that an
// overlay whose lower layer is the target's folder (beside an empty one on the partition) by the
// path it has there then, pivots into the tmpfs as its root and detaches the old one. It holds the
// target open or mapped through the overlay for as long as it runs: the overlay and the namespace go
// with it. Its mount table names layers by paths that lead nowhere there now.
class ContainerOverlayHolder : public OldFileHolder
{
public:
    ContainerOverlayHolder(const Sweep& sweep, bool mapped)
        : m_Root(sweep.scratch() + "/container"),
          m_Options("lowerdir=" + sweep.folder() + ":" + sweep.partitionFolder("lower")), m_Mapped(mapped)
    {
        fs::create_directory(m_Root);
    }

    std::string hold(const std::string&) override
    {
        const std::string root = m_Root;
        const std::string overlay = root + "/overlay";
        const std::string old = root + "/old";
        const std::string options = m_Options;
        const std::string held = std::string("/overlay/") + LEAF;
        const bool mapped = m_Mapped;
        m_pProcess = std::make_unique<PipedChild>(
            [root, overlay, old, options, held, mapped]
            {
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("karvex-test", root.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                    ::mkdir(overlay.c_str(), 0755) != 0 || ::mkdir(old.c_str(), 0755) != 0 ||
                    ::mount("overlay", overlay.c_str(), "overlay", 0, options.c_str()) != 0 ||
                    ::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", "old") != 0 ||
                    ::chdir("/") != 0 || ::umount2("/old", MNT_DETACH) != 0)
                {
                    ::_exit(1);
                }
                orv::test::holdFile(held, mapped);
            });
        return m_pProcess->exchange()
                   ? std::string()
                   : "no mount namespace with a root of its own (pivot_root) to hold the old file in";
    }
    void letGo() override
    {
        const int ended = m_pProcess->wait();
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
        m_pProcess.reset();
    }

private:
    std::string m_Root;
    std::string m_Options;
    bool m_Mapped;
    std::unique_ptr<PipedChild> m_pProcess;
};

// The old file bound at a mount point in a folder over which a tmpfs is then mounted, holding a file
// of the same name: the point's path reaches that file now.
class CoveredBindHolder : public OldFileHolder
{
public:
    explicit CoveredBindHolder(const std::string& scratch)
        : m_Cover(scratch + "/cover"), m_Point(m_Cover + "/point")
    {
        fs::create_directory(m_Cover);
        TemporaryDirectory::writeAt(m_Point, "");
    }

    std::string hold(const std::string& target) override
    {
        std::string whyNot = mountAt(target, m_Point);
        if (whyNot.empty())
        {
            whyNot = mountAt("karvex-test", m_Cover, "tmpfs", "size=64k");
            if (whyNot.empty())
            {
                TemporaryDirectory::writeAt(m_Point, "the cover's own file");
                return whyNot;
            }
            unmount(m_Point);
        }
        return whyNot;
    }
    void letGo() override
    {
        unmount(m_Cover);
        unmount(m_Point);
    }

private:
    std::string m_Cover;
    std::string m_Point;
};

// Answers the byte the test sends, then waits for the test's input to end; ends in _exit.
[[noreturn]] void answerThenWait()
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}

// Binds the file target at point in a mount namespace of the calling thread's own; whether it did.
bool bindInNamespaceOfItsOwn(const std::string& target, const std::string& point)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(target.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// What keeps the mount namespace that the old file is bound in: the process that made it; that
// process once it chrooted into a folder the mount point does not lie below, so that its own mount
// table shows no such mount; a second thread of a process whose main thread stays in the namespace
// it had; or the thread that a process runs on once its main thread, which made it, ended.
enum class Keeper
{
    PROCESS,
    CHROOTED_PROCESS,
    SECOND_THREAD,
    THREAD_OF_AN_ENDED_MAIN_THREAD,
};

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

struct Binding
{
    std::string target;
    std::string point;
};

// Binds in a namespace of the thread's own, the process's main thread left in the one it had.
void* bindOnSecondThread(void* pArgument)
{
    const Binding& binding = *static_cast<const Binding*>(pArgument);
    if (!bindInNamespaceOfItsOwn(binding.target, binding.point))
    {
        ::_exit(1);
    }
    answerThenWait();
}

// A process in a mount namespace of its own that binds the old file at a mount point there, kept as
// keeper says, for as long as it runs: the binding goes with the namespace.
class OtherNamespaceBindHolder : public OldFileHolder
{
public:
    explicit OtherNamespaceBindHolder(const std::string& scratch, Keeper keeper = Keeper::PROCESS)
        : m_Point(scratch + "/elsewhere"), m_Jail(scratch + "/jail"), m_Keeper(keeper)
    {
        TemporaryDirectory::writeAt(m_Point, "");
        fs::create_directory(m_Jail);
    }

    std::string hold(const std::string& target) override
    {
        Binding binding{target, m_Point};
        const std::string jail = m_Jail;
        const Keeper keeper = m_Keeper;
        m_pProcess = std::make_unique<PipedChild>(
            [binding, jail, keeper]() mutable
            {
                if (keeper == Keeper::SECOND_THREAD)
                {
                    pthread_t thread;
                    if (::pthread_create(&thread, nullptr, &bindOnSecondThread, &binding) != 0)
                    {
                        ::_exit(1);
                    }
                    ::pthread_join(thread, nullptr);
                    ::_exit(1);
                }
                if (!bindInNamespaceOfItsOwn(binding.target, binding.point) ||
                    (keeper == Keeper::CHROOTED_PROCESS &&
                     (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0)))
                {
                    ::_exit(1);
                }
                if (keeper == Keeper::THREAD_OF_AN_ENDED_MAIN_THREAD)
                {
                    orv::test::runOnceTheMainThreadEnded(&answerThenWait);
                }
                answerThenWait();
            });
        return m_pProcess->exchange() ? std::string()
                                      : "no mount namespace of its own to bind the old file in";
    }
    void letGo() override
    {
        const int ended = m_pProcess->wait();
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
        m_pProcess.reset();
    }

private:
    std::string m_Point;
    std::string m_Jail;
    Keeper m_Keeper;
    std::unique_ptr<PipedChild> m_pProcess;
};

// The old file bound at a mount point in the test's own mount namespace.
class BindHolder : public OldFileHolder
{
public:
    explicit BindHolder(std::string point) : m_Point(std::move(point))
    {
        TemporaryDirectory::writeAt(m_Point, "");
    }

    std::string hold(const std::string& target) override { return mountAt(target, m_Point); }
    void letGo() override { unmount(m_Point); }

private:
    std::string m_Point;
};

// A root folder for the service's side below the scratch folder: the scratch folder's medium and
// partition bound at the paths they have below the scratch folder, and the machine's /proc and
// /sys, in the test's own mount namespace, for as long as it lives.
class ServiceRoot
{
public:
    explicit ServiceRoot(const Sweep& sweep) : m_Root(sweep.scratch() + "/root")
    {
        const std::string scratch = sweep.scratch();
        const std::pair<std::string, std::string> binds[] = {
            {scratch + "/medium", m_Root + "/medium"},
            {sweep.partitionRoot(), m_Root + sweep.partitionRoot().substr(scratch.size())},
            {"/proc", m_Root + "/proc"},
            {"/sys", m_Root + "/sys"}};
        for (const auto& [source, point] : binds)
        {
            fs::create_directories(point);
            m_WhyNot = mountAt(source, point);
            if (!m_WhyNot.empty())
            {
                break;
            }
            m_Mounted.push_back(point);
        }
    }
    ~ServiceRoot()
    {
        for (auto point = m_Mounted.rbegin(); point != m_Mounted.rend(); ++point)
        {
            EXPECT_EQ(0, ::umount2(point->c_str(), MNT_DETACH)) << *point << ": " << std::strerror(errno);
        }
    }
    ServiceRoot(const ServiceRoot&) = delete;
    ServiceRoot& operator=(const ServiceRoot&) = delete;

    const std::string& path() const { return m_Root; }
    /// Empty, or why the machine gives no such root.
    const std::string& whyNot() const { return m_WhyNot; }

private:
    std::string m_Root;
    std::string m_WhyNot;
    std::vector<std::string> m_Mounted;
};

// From lowest to highest free bytes in steps of step, the old file held by holder in each try: every
// try ends all old or all new, and once one brought the new file every try with more room does. Some
// try must keep the old file and some bring the new one, so the edge lies inside. Empty, or why the
// machine gives no such holder.
std::string sweepOver(Sweep& sweep, OldFileHolder& holder, uint64_t lowest, uint64_t highest, uint64_t step)
{
    uint64_t fit = 0;
    uint64_t kept = 0;
    for (uint64_t free = lowest; free <= highest && !::testing::Test::HasFailure(); free += step)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        sweep.prepare(free);
        const std::string whyNot = holder.hold(sweep.target());
        if (!whyNot.empty())
        {
            return whyNot;
        }
        std::string log;
        const bool copied = sweep.copy(log);
        sweep.expectAllOldOrAllNew(copied, log);
        holder.letGo();
        EXPECT_TRUE(fit == 0 || copied) << "it fit with " << fit << " bytes free" << log;
        fit = copied && fit == 0 ? free : fit;
        kept = copied ? kept : free;
    }
    if (!::testing::Test::HasFailure())
    {
        EXPECT_NE(0u, kept) << "every try fit: the edge lies below " << lowest;
        EXPECT_NE(0u, fit) << "no try fit: the edge lies above " << highest;
    }
    return std::string();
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
    Sweep sweep(GetParam().way);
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
        orv::test::LayerOverlayHolder holder(sweep.scratch(), sweep.partitionFolder("lower"), LEAF, shape);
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
