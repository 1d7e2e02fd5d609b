/*
 * Different ways to keep a file in use: by a loop device, by a child process's descriptor or
 * mapping, by a descriptor waiting in a socket, as part of an overlay's layer, by a bind mount
 * whose source name is removed, or as the image of a mounted erofs. In each, hold takes the file
 * and returns an empty string, or the reason this machine cannot do it, and letGo undoes it.
 * Failures that are not about the machine's abilities mostly fail the running test instead. The
 * mounting holders are built on mountAt and unmount, and two others drive a ProcessHolder.
 */
#include "files/tests/OldFileHolders.h"

#include "files/tests/CheckSumFixture.h"
#include "files/tests/FuseFolder.h"
#include "files/tests/LoopPartition.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace orv::test
{

namespace
{

// The user, and group, that the FUSE folder beside the old file is mounted for.
constexpr uid_t OTHER_USER = 65534;
constexpr gid_t OTHER_GROUP = 65534;
const char* const FUSE_FOLDER = "fuse";
const char* const FUSE_FILE = "served.bin";

// Carries the request to the thread and its result back: fd keeps the -1 it starts with unless the
// open succeeds.
struct Opening
{
    int folder; // a descriptor of the folder the path starts at
    std::string path;
    int fd;
};

// Opens the path as the other user on this thread alone: the raw calls change this thread's
// credentials only (the C library's would change every thread's), the process's other threads
// stay root and share the descriptor.
void* openAsTheOtherUser(void* pArgument)
{
    // The group is changed first: once the thread has given up root's user ID, it may no longer
    // switch to another group.
    Opening& opening = *static_cast<Opening*>(pArgument);
    if (::syscall(SYS_setresgid, OTHER_GROUP, OTHER_GROUP, OTHER_GROUP) == 0 &&
        ::syscall(SYS_setresuid, OTHER_USER, OTHER_USER, OTHER_USER) == 0)
    {
        opening.fd = ::openat(opening.folder, opening.path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    return nullptr;
}

// Closes fd where it is open, failing the test where that fails.
void closeOnce(int& fd)
{
    if (fd >= 0)
    {
        EXPECT_EQ(0, ::close(fd)) << std::strerror(errno);
        fd = -1;
    }
}

} // namespace

std::string mountAt(const std::string& source, const std::string& target, const char* type,
                    const std::string& options)
{
    // A null type asks for a bind mount, so source is then an existing file or folder; with a
    // type, a new mount of that file system is made.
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

LoopDeviceHolder::LoopDeviceHolder(std::string scratch) : m_Scratch(std::move(scratch)) {}

LoopDeviceHolder::~LoopDeviceHolder() = default;

std::string LoopDeviceHolder::hold(const std::string& target)
{
    std::string whyNot;
    m_pLoop = LoopDevice::bind(target, m_Scratch, whyNot);
    return whyNot;
}

void LoopDeviceHolder::letGo()
{
    m_pLoop.reset();
}

// The child works as a toggle: the first byte opens the file, the second lets it go, the third
// opens it again. It echoes the byte only after the step is done, so whoever reads the echo knows
// the file is held or free. A failing step ends the child with status 1 and no echo; the end of
// its input ends it with 0.
ProcessHolder::ProcessHolder(const std::string& path, bool mapped, const std::function<bool()>& setUp)
    : m_Process(
          [path, mapped, setUp]
          {
              if (setUp && !setUp())
              {
                  ::_exit(1);
              }
              // Each byte the test sends opens the file, or lets it go where it is held.
              int fd = -1;
              void* pMap = MAP_FAILED;
              char byte = 0;
              while (::read(STDIN_FILENO, &byte, 1) == 1)
              {
                  if (fd >= 0 || pMap != MAP_FAILED)
                  {
                      // At most one of the two is held here, because the mapped case closes its
                      // descriptor right after mapping.
                      if ((fd >= 0 && ::close(fd) != 0) || (pMap != MAP_FAILED && ::munmap(pMap, 4096) != 0))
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
                      // The mapping keeps the file in use by itself; with the descriptor closed
                      // below, the child's descriptor table no longer shows it.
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

ProcessHolder::~ProcessHolder()
{
    const int ended = m_Process.wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the holder failed, status " << ended;
}

std::string ProcessHolder::hold(const std::string&)
{
    // The target passed in is not looked at, since the child opens the path given to the
    // constructor. hold and letGo send the same signal, so they must alternate: two holds in a row
    // would open the file and close it again.
    EXPECT_TRUE(m_Process.exchange()) << "the holder ended";
    return std::string();
}

void ProcessHolder::letGo()
{
    EXPECT_TRUE(m_Process.exchange()) << "the holder ended";
}

InFlightHolder::~InFlightHolder()
{
    // Harmless after an earlier letGo, as closeOnce sets what it closed to -1 and skips it the
    // next time.
    letGo();
}

std::string InFlightHolder::hold(const std::string& target)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair) != 0)
    {
        return std::string("no unix socket pair to be had here: ") + std::strerror(errno);
    }
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(fd >= 0 && sendDescriptor(m_Pair[0], fd))
        << "send " << target << ": " << std::strerror(errno);
    // From here on only the message queued in the socket pair refers to the file; no process has
    // it in its descriptor table on behalf of this holder.
    closeOnce(fd);
    return std::string();
}

void InFlightHolder::letGo()
{
    // The file goes with the queue of the socket it waits in.
    closeOnce(m_Pair[0]);
    closeOnce(m_Pair[1]);
}

BesideAnotherUsersFuseHolder::BesideAnotherUsersFuseHolder(const std::string& folder) : m_Folder(folder)
{
    // The other user walks from this folder, whatever the folders above it let it.
    fs::create_directories(m_Folder + "/" + FUSE_FOLDER);
    fs::permissions(m_Folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // A failure is not reported here: the reason stays in m_WhyNot, and hold returns it before
    // starting a process.
    m_pFuse = FuseFolder::mountFor(OTHER_USER, OTHER_GROUP, m_Folder + "/" + FUSE_FOLDER,
                                   {{FUSE_FILE, false}}, m_WhyNot);
}

BesideAnotherUsersFuseHolder::~BesideAnotherUsersFuseHolder()
{
    // The process first, while its FUSE file is still served.
    m_pProcess.reset();
    m_pFuse.reset();
}

std::string BesideAnotherUsersFuseHolder::hold(const std::string& target)
{
    if (!m_WhyNot.empty())
    {
        return m_WhyNot;
    }
    // The process is started at the first hold and kept across letGo, so a later hold only toggles
    // the target open again.
    if (!m_pProcess)
    {
        const std::string folder = m_Folder;
        m_pProcess = std::make_unique<ProcessHolder>(
            target, false,
            [folder]
            {
                // Runs in the child before it opens the target. The thread is joined before
                // opening.fd is read, and that descriptor is not closed, so the child has the FUSE
                // file open beside the target until it ends. When any step fails, the child exits
                // with status 1.
                Opening opening{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                                std::string(FUSE_FOLDER) + "/" + FUSE_FILE, -1};
                pthread_t thread;
                return opening.folder >= 0 &&
                       ::pthread_create(&thread, nullptr, &openAsTheOtherUser, &opening) == 0 &&
                       ::pthread_join(thread, nullptr) == 0 && opening.fd >= 0;
            });
    }
    return m_pProcess->hold(target);
}

void BesideAnotherUsersFuseHolder::letGo()
{
    // Needs an earlier hold that got as far as starting the process; until then m_pProcess is
    // null.
    m_pProcess->letGo();
}

// The process gets the leaf's path inside the overlay, not in the target's folder. Nothing is
// there until hold has mounted the overlay, which is why the file is opened only then.
LayerOverlayHolder::LayerOverlayHolder(const std::string& scratch, const std::string& leaf, LayerShape shape)
    : m_Overlay(scratch + "/overlay"), m_Layer(scratch + "/layer"), m_Lower(scratch + "/lower"),
      m_Shape(shape), m_Process(m_Overlay + "/" + leaf)
{
    fs::create_directory(m_Overlay);
    fs::create_directory(m_Layer);
    fs::create_directory(m_Lower);
}

std::string LayerOverlayHolder::hold(const std::string& target)
{
    const std::string folder = fs::path(target).parent_path().string();
    const std::string whyNot = mount(folder);
    if (!whyNot.empty())
    {
        return whyNot;
    }
    // Opened through the overlay just mounted, so what the process has open is the overlay's file,
    // with the target's folder as the upper of its two layers.
    m_Process.hold(target);
    if (m_Shape == LayerShape::DETACHED_LAZILY)
    {
        // The overlay leaves the mount table's paths at once but lives on through the process's
        // open file.
        EXPECT_EQ(0, ::umount2(m_Overlay.c_str(), MNT_DETACH)) << m_Overlay << ": " << std::strerror(errno);
    }
    else if (m_Shape == LayerShape::PATH_COVERED)
    {
        // The path given as lowerdir now leads to an empty tmpfs, while the overlay goes on
        // reading the folder bound beneath it.
        const std::string covered = mountAt("karvex-test", m_Layer, "tmpfs", "size=64k");
        EXPECT_EQ("", covered);
    }
    return std::string();
}

void LayerOverlayHolder::letGo()
{
    // The process goes first: a plain unmount of the overlay fails with EBUSY while a file on it
    // is open.
    m_Process.letGo();
    if (m_Shape == LayerShape::DETACHED_LAZILY)
    {
        return; // gone with the process's descriptor
    }
    unmount(m_Overlay);
    if (m_Shape == LayerShape::PATH_COVERED)
    {
        unmount(m_Layer); // the cover
        unmount(m_Layer); // the target's folder bound there
    }
}

// Mounts a read-only overlay of folder over the empty m_Lower, in the way the shape asks for. The
// second layer is there because an overlay without an upper folder needs at least two lower ones.
// On failure nothing stays mounted, and the reason is returned.
std::string LayerOverlayHolder::mount(const std::string& folder)
{
    if (m_Shape == LayerShape::DETACHED_LAZILY)
    {
        return mountAt("overlay", m_Overlay, "overlay", "lowerdir=" + folder + ":" + m_Lower);
    }
    if (m_Shape == LayerShape::PATH_COVERED)
    {
        std::string whyNot = mountAt(folder, m_Layer);
        if (whyNot.empty())
        {
            whyNot = mountAt("overlay", m_Overlay, "overlay", "lowerdir=" + m_Layer + ":" + m_Lower);
            if (!whyNot.empty())
            {
                // Takes the bind mount back, since letGo is not meant to follow a failed hold.
                unmount(m_Layer);
            }
        }
        return whyNot;
    }
    // Each layer by a descriptor: the target's folder as a detached clone, the other as it is.
    const int clone = ::open_tree(AT_FDCWD, folder.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    if (clone < 0)
    {
        return "no detached clone of a folder to be had here (open_tree " + folder + ": " +
               std::strerror(errno) + ")";
    }
    const int lower = ::open(m_Lower.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int context = ::fsopen("overlay", FSOPEN_CLOEXEC);
    std::string whyNot;
    int mounted = -1;
    if (lower < 0 || context < 0)
    {
        whyNot =
            std::string("no overlay to be made by descriptors here (fsopen: ") + std::strerror(errno) + ")";
    }
    else if (::fsconfig(context, FSCONFIG_SET_FD, "lowerdir+", nullptr, clone) != 0 ||
             ::fsconfig(context, FSCONFIG_SET_FD, "lowerdir+", nullptr, lower) != 0)
    {
        whyNot = std::string("no overlay layer to be given by a descriptor here (lowerdir+: ") +
                 std::strerror(errno) + ")";
    }
    else if (::fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0 ||
             (mounted = ::fsmount(context, FSMOUNT_CLOEXEC, 0)) < 0 ||
             ::move_mount(mounted, "", AT_FDCWD, m_Overlay.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
    {
        whyNot = "mount the overlay of descriptors at " + m_Overlay + ": " + std::strerror(errno);
    }
    // The reason has been put into whyNot by now, so closing cannot spoil errno for it. Once moved
    // to its place the overlay stays mounted without these descriptors, and those still at -1 are
    // skipped.
    for (int fd : {clone, lower, context, mounted})
    {
        closeOnce(fd);
    }
    return whyNot;
}

RemovedNameBindHolder::RemovedNameBindHolder(std::string point) : m_Point(std::move(point))
{
    // A file can only be bound over a file, so the mount point is an empty one.
    TemporaryDirectory::writeAt(m_Point, "");
}

std::string RemovedNameBindHolder::hold(const std::string& target)
{
    // The second name lies in the target's own folder because a hard link cannot cross file
    // systems.
    const std::string second = fs::path(target).parent_path().string() + "/b";
    if (::link(target.c_str(), second.c_str()) != 0)
    {
        return "link " + target + " to " + second + ": " + std::strerror(errno);
    }
    const std::string whyNot = mountAt(second, m_Point);
    // Removed whether or not the bind succeeded. The bind mount keeps the inode, which still has
    // its first name, though the name it was bound by is gone.
    EXPECT_EQ(0, ::unlink(second.c_str())) << second << ": " << std::strerror(errno);
    return whyNot;
}

void RemovedNameBindHolder::letGo()
{
    unmount(m_Point);
}

ErofsImageHolder::ErofsImageHolder(std::string point) : m_Point(std::move(point))
{
    fs::create_directory(m_Point);
}

std::string ErofsImageHolder::hold(const std::string& target)
{
    // The source is the image file itself, with no loop device between, so the mount is what holds
    // the file.
    if (::mount(target.c_str(), m_Point.c_str(), "erofs", MS_RDONLY, nullptr) != 0)
    {
        return "the kernel mounts no erofs image straight from its file here (mount " + target + ": " +
               std::strerror(errno) + ")";
    }
    return std::string();
}

void ErofsImageHolder::letGo()
{
    unmount(m_Point);
}

// Returns an erofs image of exactly the given size, or an empty string with whyNot set. The
// content is 16 KiB smaller to leave room for the file system's own data: for 1048576 bytes it is
// 1032192. The size must be at least 16 KiB, as the subtraction is unsigned.
std::string makeErofsImage(const std::string& folder, uint64_t bytes, std::string& whyNot)
{
    const std::string source = folder + "/erofs-source";
    const std::string image = folder + "/erofs.img";
    fs::create_directory(source);
    TemporaryDirectory::writeAt(source + "/content.bin", makeContent(bytes - 16 * 1024, 43));
    // A fixed time and id: the same image, of the same size, in every run.
    whyNot = runProgram("mkfs.erofs", {"--quiet", "-T0", "-U", "4b0c8e2a-71d3-4f6e-a5c9-3e8d2f1b7a60",
                                       "--all-root", image, source});
    if (!whyNot.empty())
    {
        return std::string();
    }
    std::ifstream in(image, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An image that could not be read counts as empty and is refused too; one that is too large is
    // refused rather than cut, which would damage it.
    if (content.empty() || content.size() > bytes)
    {
        whyNot = "mkfs.erofs made " + std::to_string(content.size()) + " bytes, not up to " +
                 std::to_string(bytes);
        return std::string();
    }
    // Zeros after the image's end fill it up to the size asked for.
    content.resize(bytes, '\0');
    return content;
}

} // namespace orv::test
