#include "files/KernelHolders.h"

#include "files/KernelLines.h"
#include "files/MountTable.h"
#include "files/OverlayHolders.h"
#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/loop.h>
#include <linux/magic.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{

// False, with why (errno) on path in failure.
bool failedAt(const std::string& path, std::string& failure)
{
    failure = path + " : " + std::strerror(errno);
    return false;
}

// Calls each with every line of the file at path (opened relative to folder); false, with failure,
// where it cannot be read or each said it cannot tell (and set failure).
bool readLines(int folder, const std::string& path, const std::function<bool(const std::string&)>& each,
               std::string& failure)
{
    bool stopped = false;
    if (!KernelLines::forEach(folder, path,
                              [&](const std::string& line)
                              {
                                  stopped = !each(line);
                                  return !stopped;
                              }))
    {
        return failedAt(path, failure);
    }
    return !stopped;
}

// The device number of a loop device's backing file as st_dev gives it. The kernel tells it in its
// new_encode_dev form (minor bits 0-7, major bits 8-19, the minor's upper bits 20-31), not in the
// C library's dev_t: taken apart, then made again as the C library makes st_dev, whatever its form.
uint64_t backingDevice(uint64_t told)
{
    const auto majorNumber = static_cast<unsigned>((told & 0xfff00u) >> 8);
    const auto minorNumber = static_cast<unsigned>((told & 0xffu) | ((told >> 12) & 0xfff00u));
    return static_cast<uint64_t>(makedev(majorNumber, minorNumber));
}

// How asking a loop device went.
enum class Loop
{
    TOLD,    // its backing file is in the list, or it is not bound
    UNKNOWN, // bound, but it cannot be told to what: failure says why
};

// Asks the loop device name (of /sys/block, open as blocks) for its backing file, by its node in
// /dev, which must be that very device; nothing is asked of an unbound one.
Loop askLoopDevice(int blocks, const std::string& name, KernelHolders::Files& files, std::string& failure)
{
    // A loop device shows its "loop" folder while it is bound.
    const std::string bound = name + "/loop";
    struct stat status = {};
    if (::fstatat(blocks, bound.c_str(), &status, 0) != 0)
    {
        return errno == ENOENT ? Loop::TOLD : (failedAt("/sys/block/" + bound, failure), Loop::UNKNOWN);
    }
    // Whether it was let go (or removed) since it showed bound.
    const auto unboundSince = [blocks, &bound]
    {
        struct stat still = {};
        return ::fstatat(blocks, bound.c_str(), &still, 0) != 0 && errno == ENOENT;
    };
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    bool read = false;
    if (!readLines(
            blocks, name + "/dev",
            [&](const std::string& line)
            {
                std::string::size_type pos = 0;
                read = KernelLines::scanDevice(line, pos, majorNumber, minorNumber) && pos == line.size();
                return true;
            },
            failure))
    {
        return unboundSince() ? Loop::TOLD : (failure = "/sys/block/" + failure, Loop::UNKNOWN);
    }
    if (!read)
    {
        failure = "/sys/block/" + name + "/dev : no device number";
        return Loop::UNKNOWN;
    }
    const std::string node = "/dev/" + name;
    // Read-only, so its close makes no one look at the device again; O_NONBLOCK waits for nothing.
    const FileDescriptor loop(::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (loop.get() < 0)
    {
        const int error = errno;
        if (error == ENOENT && unboundSince())
        {
            return Loop::TOLD;
        }
        errno = error;
        failedAt(node, failure);
        return Loop::UNKNOWN;
    }
    const dev_t device = makedev(majorNumber, minorNumber);
    if (::fstat(loop.get(), &status) != 0)
    {
        failedAt(node, failure);
        return Loop::UNKNOWN;
    }
    if (!S_ISBLK(status.st_mode) || status.st_rdev != device)
    {
        failure = node + " : not the loop device " + std::to_string(majorNumber) + ":" +
                  std::to_string(minorNumber) + " of /sys/block/" + name;
        return Loop::UNKNOWN;
    }
    loop_info64 info = {};
    if (::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0)
    {
        if (errno == ENXIO)
        {
            return Loop::TOLD; // unbound since
        }
        failedAt(node, failure);
        return Loop::UNKNOWN;
    }
    files.emplace(backingDevice(info.lo_device), static_cast<uint64_t>(info.lo_inode));
    return Loop::TOLD;
}

// Whether name is one of a loop device in /sys/block: "loop" and its number.
bool isLoopDevice(const char* pName)
{
    return std::strncmp(pName, "loop", 4) == 0 && pName[4] != '\0' &&
           std::all_of(pName + 4, pName + std::strlen(pName), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool KernelHolders::readLoopDevices(Files& files, std::string& failure)
{
    const int fd = ::open("/sys/block", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const pBlocks = fd < 0 ? nullptr : ::fdopendir(fd);
    if (pBlocks == nullptr)
    {
        failedAt("/sys/block", failure);
        if (fd >= 0)
        {
            ::close(fd);
        }
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> blocks(pBlocks, &::closedir);
    struct statfs system = {};
    if (::fstatfs(fd, &system) != 0)
    {
        return failedAt("/sys/block", failure);
    }
    // Without sysfs there no bound loop device would show.
    if (system.f_type != SYSFS_MAGIC)
    {
        failure = "/sys/block : no sysfs mounted";
        return false;
    }
    for (;;)
    {
        errno = 0;
        const dirent* const pEntry = ::readdir(pBlocks);
        if (pEntry == nullptr)
        {
            return errno == 0 || failedAt("/sys/block", failure);
        }
        if (isLoopDevice(pEntry->d_name) && askLoopDevice(fd, pEntry->d_name, files, failure) != Loop::TOLD)
        {
            return false;
        }
    }
}

bool KernelHolders::readSwaps(Files& files, std::string& failure)
{
    struct stat status = {};
    if (::stat("/proc/swaps", &status) != 0 && errno == ENOENT)
    {
        return true; // a kernel without swap
    }
    bool header = true;
    return readLines(
        AT_FDCWD, "/proc/swaps",
        [&](const std::string& line)
        {
            // "PATH TYPE SIZE USED PRIORITY", the path's blanks written as \ooo, under a header.
            if (header)
            {
                header = false;
                return true;
            }
            const std::string::size_type end = line.find_first_of(" \t");
            const std::string::size_type type = line.find_first_not_of(" \t", end);
            if (end == std::string::npos || type == std::string::npos)
            {
                failure = "/proc/swaps : a line that does not read: " + line;
                return false;
            }
            const std::string::size_type typeEnd = line.find_first_of(" \t", type);
            if (line.compare(type, typeEnd == std::string::npos ? typeEnd : typeEnd - type, "file") != 0)
            {
                return true; // a partition
            }
            const std::string path = unescapeOctal(line.substr(0, end));
            if (::stat(path.c_str(), &status) != 0)
            {
                return failedAt("/proc/swaps : " + path, failure);
            }
            if (S_ISREG(status.st_mode))
            {
                files.emplace(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
            }
            return true;
        },
        failure);
}

namespace
{
// The mount table whose paths lie below root: this thread's, or /proc/PID/mountinfo for
// "/proc/PID/root".
std::string tableOf(const std::string& root)
{
    return root.empty() ? std::string(MountTable::PATH) : root.substr(0, root.rfind('/')) + "/mountinfo";
}

// Whether the table mount was read from lists it still; false also where that table is gone (its
// process ended); true where it cannot be read otherwise.
bool stillMounted(const KernelHolders::Mount& mount)
{
    bool listed = false;
    if (!MountTable::forEachIn(AT_FDCWD, tableOf(mount.m_Root),
                               [&](const MountTable::Mount& seen)
                               {
                                   listed = seen.m_Id == mount.m_Id;
                                   return !listed;
                               }))
    {
        return errno != ENOENT && errno != ESRCH;
    }
    return listed;
}
} // namespace

bool KernelHolders::readBindMounts(int folder, const std::string& table, const std::string& root,
                                   Mounts& mounts, OverlayHolders& overlays, std::string& failure)
{
    // The mount points are named as the table's own paths reach them. A mount shows its ROOT, the
    // folder or file of its file system: a file bound somewhere shows that file.
    overlays.beginTable(root);
    const std::size_t before = mounts.size();
    if (!MountTable::forEachIn(
            folder, table,
            [&](const MountTable::Mount& mount)
            {
                if (mount.m_Root != "/")
                {
                    mounts.push_back(Mount{mount.m_Device, mount.m_Id, root, mount.m_MountPoint});
                }
                overlays.addMount(mount.m_Id, mount.m_Device, mount.m_MountPoint, mount.m_Type,
                                  mount.m_Options);
                return true;
            }))
    {
        const int error = errno;
        mounts.resize(before);
        overlays.dropTable();
        failure = tableOf(root) + " : " + std::strerror(error);
        errno = error;
        return false;
    }
    overlays.endTable();
    return true;
}

bool KernelHolders::readBoundFiles(uint64_t device, Mounts& mounts, Files& files, std::string& failure)
{
    for (const Mount& mount : mounts)
    {
        if (mount.m_Device != device)
        {
            continue;
        }
        // stat gives what is mounted there: the bound file itself, where the path reaches that very
        // mount; a mount over a folder on the way shows its own file there instead.
        const std::string path = mount.m_Root + mount.m_Point;
        struct statx status = {};
        const bool reached = ::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT,
                                     STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) == 0;
        const int error = errno;
        if (reached && (status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id == mount.m_Id)
        {
            if (S_ISREG(status.stx_mode))
            {
                files.emplace(static_cast<uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)),
                              static_cast<uint64_t>(status.stx_ino));
            }
            continue;
        }
        // Unmounted since the table was read (or its namespace's process ended): it holds nothing.
        if ((reached || error == ENOENT || error == ESRCH) && !stillMounted(mount))
        {
            continue;
        }
        errno = error;
        if (!reached)
        {
            return failedAt(path + " (a mount point)", failure);
        }
        failure = path + " (a mount point) : another mount is over it";
        return false;
    }
    mounts.erase(std::remove_if(mounts.begin(), mounts.end(),
                                [device](const Mount& mount) { return mount.m_Device == device; }),
                 mounts.end());
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
