// The room of a file written over an old file that something holds where a look through /proc of
// the service does not find it plainly: a loop device backed by the old file; a process while the
// service runs in a PID namespace of its own; a process that holds it open or mapped through an
// overlay whose lower or upper layer is the target's folder; the old file bound at a mount point
// that another mount covers, or in another mount namespace; and a root process while the service
// runs as another user with /proc mounted hidepid=invisible. Removing that old file frees none of
// its blocks, so a copy that counted them would remove it and then find no room. On a real ext4 of
// 1 KiB blocks that keeps none for root, a unit file, a folder copied file by file and an archive
// each end all old or all new at every amount of room, never with no file at the target, nothing
// staged left beside it.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/StagedFiles.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OwnPidNamespace.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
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
                                          "RootProcessHiddenByHidepid"};
    static const char* const WAYS[] = {"UnitFile", "Folder", "Archive"};
    return std::string(HOLDERS[static_cast<int>(info.param.holder)]) + WAYS[static_cast<int>(info.param.way)];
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
    // A folder of the test's beside the partition.
    std::string scratch() const { return m_Tmp.getPath(); }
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

    // Brings the new file by the sweep's way; whether it says it is in place.
    bool copy() const
    {
        FakeDownloadStatusTracker tracker;
        switch (m_Way)
        {
        case Way::UNIT_FILE:
            return FileSystem::copyFile(m_Tmp.file("medium/app/") + LEAF, target(),
                                        orv::test::makeRecord(m_Content, orv::test::BLOCK, "CheckReadData"),
                                        tracker, false, orv::test::WHOLE);
        case Way::FOLDER:
        {
            std::string dst = m_Folder;
            return FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false);
        }
        case Way::ARCHIVE:
            break;
        }
        const orv::test::Outcome outcome = orv::test::extractWhole(m_Archive, false, m_Folder);
        return outcome.error.empty();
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
    Way m_Way;
    TemporaryDirectory m_Tmp;
    std::string m_Content;
    std::string m_Old;
    std::string m_Archive;
    std::unique_ptr<LoopPartition> m_pPartition;
    std::string m_Folder;
};

// What keeps the old file's blocks from hold to letGo, whatever becomes of its name.
class OldFileHolder
{
public:
    virtual ~OldFileHolder() = default;
    /// Empty, or why the machine gives no such holder.
    virtual std::string hold(const std::string& target) = 0;
    virtual void letGo() = 0;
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

// A process that holds the old file open, or only mapped (its descriptor closed), by path (the
// target, or the target through an overlay: the same path in each try). Started in the machine's
// PID namespace, before the service's side goes into one of its own, it stays outside that; started
// as root, it stays root.
class ProcessHolder : public OldFileHolder
{
public:
    explicit ProcessHolder(const std::string& path, bool mapped = false)
        : m_Process(
              [path, mapped]
              {
                  // Each byte the test sends opens the file, or lets it go where it is held.
                  int fd = -1;
                  void* pMap = MAP_FAILED;
                  char byte = 0;
                  while (::read(STDIN_FILENO, &byte, 1) == 1)
                  {
                      if (fd >= 0 || pMap != MAP_FAILED)
                      {
                          if ((fd >= 0 && ::close(fd) != 0) ||
                              (pMap != MAP_FAILED && ::munmap(pMap, 4096) != 0))
                          {
                              ::_exit(1);
                          }
                          fd = -1;
                          pMap = MAP_FAILED;
                      }
                      else if ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
                      {
                          ::_exit(1);
                      }
                      else if (mapped)
                      {
                          pMap = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
                          if (pMap == MAP_FAILED || ::close(fd) != 0)
                          {
                              ::_exit(1);
                          }
                          fd = -1;
                      }
                      if (::write(STDOUT_FILENO, &byte, 1) != 1)
                      {
                          ::_exit(1);
                      }
                  }
                  ::_exit(0);
              })
    {
    }
    ~ProcessHolder() override
    {
        const int ended = m_Process.wait();
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
    }

    std::string hold(const std::string&) override
    {
        EXPECT_TRUE(m_Process.exchange()) << "the holder ended";
        return std::string();
    }
    void letGo() override { EXPECT_TRUE(m_Process.exchange()) << "the holder ended"; }

private:
    PipedChild m_Process;
};

// Mounts source at target (bound, or of type with options), in the test's own mount namespace;
// empty, or why not.
std::string mountAt(const std::string& source, const std::string& target, const char* type = nullptr,
                    const std::string& options = std::string())
{
    if (::mount(source.c_str(), target.c_str(), type, type == nullptr ? MS_BIND : 0,
                options.empty() ? nullptr : options.c_str()) != 0)
    {
        return "mount " + source + " at " + target + ": " + std::strerror(errno);
    }
    return std::string();
}

void unmount(const std::string& target)
{
    EXPECT_EQ(0, ::umount(target.c_str())) << target << ": " << std::strerror(errno);
}

// An overlay mounted over the target's folder as its lower layer (beside an empty one, both on the
// partition) or as its upper layer (its lower and work folders on the partition), for each try,
// and a process that holds the target open or mapped through it. The overlay is mounted once first,
// so its work folder takes its blocks before the first try.
class OverlayHolder : public OldFileHolder
{
public:
    OverlayHolder(const Sweep& sweep, bool upper, bool mapped)
        : m_Folder(sweep.folder()), m_Overlay(sweep.scratch() + "/overlay"),
          m_Process(m_Overlay + "/" + LEAF, mapped)
    {
        fs::create_directory(m_Overlay);
        m_Options = upper ? "lowerdir=" + sweep.partitionFolder("lower") + ",upperdir=" + m_Folder +
                                ",workdir=" + sweep.partitionFolder("work")
                          : "lowerdir=" + m_Folder + ":" + sweep.partitionFolder("lower");
        fs::create_directory(m_Folder);
        m_WhyNot = mountAt("overlay", m_Overlay, "overlay", m_Options);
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
        const std::string whyNot = mountAt("overlay", m_Overlay, "overlay", m_Options);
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
    std::string m_Folder;
    std::string m_Overlay;
    std::string m_Options;
    std::string m_WhyNot;
    ProcessHolder m_Process;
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

// A process in a mount namespace of its own that binds the old file at a mount point there, for as
// long as it runs: the binding goes with the namespace.
class OtherNamespaceBindHolder : public OldFileHolder
{
public:
    explicit OtherNamespaceBindHolder(const std::string& scratch) : m_Point(scratch + "/elsewhere")
    {
        TemporaryDirectory::writeAt(m_Point, "");
    }

    std::string hold(const std::string& target) override
    {
        const std::string point = m_Point;
        m_pProcess = std::make_unique<PipedChild>(
            [target, point]
            {
                char byte = 0;
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(target.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    ::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1)
                {
                    ::_exit(1);
                }
                while (::read(STDIN_FILENO, &byte, 1) > 0)
                {
                }
                ::_exit(0);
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
    std::unique_ptr<PipedChild> m_pProcess;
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
        orv::common::logging::LogCapture capture(5);
        const bool copied = sweep.copy();
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        sweep.expectAllOldOrAllNew(copied, log);
        holder.letGo();
        EXPECT_TRUE(fit == 0 || copied) << "it fit with " << fit << " bytes free";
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
    {
        OverlayHolder holder(sweep,
                             kind == Holder::OPEN_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER ||
                                 kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER,
                             kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_LOWER_LAYER ||
                                 kind == Holder::MAPPED_THROUGH_AN_OVERLAY_OF_IT_AS_UPPER_LAYER);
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
    {
        OtherNamespaceBindHolder holder(sweep.scratch());
        whyNot = sweepOver(sweep, holder, lowest, highest, step);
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
                      Param{Holder::ROOT_PROCESS_HIDDEN_BY_HIDEPID, Way::UNIT_FILE}),
    nameOf);
