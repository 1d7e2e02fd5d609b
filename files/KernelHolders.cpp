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
#include <linux/magic.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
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

// How reading a loop device's backing file went.
enum class Backing
{
    READ,    // path holds it
    UNBOUND, // the device is not bound, or was let go meanwhile
    UNKNOWN, // it cannot be told: failure says why
};

// What the kernel prints as the backing file of the loop device name (of /sys/block, open as
// blocks): its path, for this thread, under the loop device's spin lock, never its mutex.
Backing readBacking(int blocks, const std::string& name, std::string& path, std::string& failure)
{
    // A loop device shows its "loop" folder while it is bound.
    const std::string bound = name + "/loop";
    const auto unboundSince = [blocks, &bound]
    {
        struct stat still = {};
        return ::fstatat(blocks, bound.c_str(), &still, 0) != 0 && errno == ENOENT;
    };
    const std::string attribute = bound + "/backing_file";
    const FileDescriptor file(::openat(blocks, attribute.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
    {
        return errno == ENOENT ? Backing::UNBOUND
                               : (failedAt("/sys/block/" + attribute, failure), Backing::UNKNOWN);
    }
    // One read gives it all (at most a page); a path may hold any byte but the null, a new line too.
    char text[8192];
    ssize_t count = 0;
    while ((count = ::read(file.get(), text, sizeof text)) < 0 && errno == EINTR)
    {
    }
    if (count < 0)
    {
        // ENAMETOOLONG: the path does not fit in a page.
        failedAt("/sys/block/" + attribute, failure);
        return Backing::UNKNOWN;
    }
    path.assign(text, static_cast<std::size_t>(count));
    if (!path.empty() && path.back() == '\n')
    {
        path.pop_back();
    }
    if (path.empty())
    {
        // Its file is being let go, or not yet taken.
        if (unboundSince())
        {
            return Backing::UNBOUND;
        }
        failure = "/sys/block/" + attribute + " : empty";
        return Backing::UNKNOWN;
    }
    return Backing::READ;
}

// The last name of path, the one its file has there; empty where it ends in none (a file opened as
// a mount's root shows "/" once that mount is detached, a file of no mounted file system its own
// kind of name).
std::string lastName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos)
    {
        return std::string();
    }
    const std::string name = path.substr(slash + 1);
    return name == "." || name == ".." ? std::string() : name;
}

// What the kernel appends to the path of a file whose name was removed.
const std::string REMOVED = " (deleted)";

// Opens path below folder for its device and inode only (O_PATH), walked with resolve (openat2's
// RESOLVE_ flags); -1, errno set, where it cannot.
int openPlace(int folder, const std::string& path, uint64_t resolve)
{
    open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
}

// Whether path is below mountPoint, or is it.
bool isBelow(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/")
    {
        return true;
    }
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// Whether the file at path here is the one of device and inode, where that path lies on a mount of
// device by this thread's mount table; false, with why in failure, where it cannot be told so.
bool isFileAt(uint64_t device, uint64_t inode, const std::string& path, std::string& failure)
{
    // The mount a walk of path ends on: the one of the longest mount point it passes, the last
    // one there where mounts stand on one another.
    MountTable::Mount on;
    bool found = false;
    if (!MountTable::forEach(
            [&](const MountTable::Mount& mount)
            {
                if (isBelow(path, mount.m_MountPoint) &&
                    (!found || mount.m_MountPoint.size() >= on.m_MountPoint.size()))
                {
                    on = mount;
                    found = true;
                }
                return true;
            }))
    {
        failure =
            std::string("cannot be placed here (") + MountTable::PATH + " : " + std::strerror(errno) + ")";
        return false;
    }
    if (!found || on.m_Device != device)
    {
        failure = "lies on another file system here";
        return false;
    }
    const FileDescriptor mountPoint(openPlace(AT_FDCWD, on.m_MountPoint, RESOLVE_NO_SYMLINKS));
    struct stat status = {};
    if (mountPoint.get() < 0 || ::fstat(mountPoint.get(), &status) != 0)
    {
        failure = "cannot be reached here (" + on.m_MountPoint + " : " + std::strerror(errno) + ")";
        return false;
    }
    if (static_cast<uint64_t>(status.st_dev) != device)
    {
        failure = "lies on another file system here (" + on.m_MountPoint + " is covered)";
        return false;
    }
    std::string rest = path.substr(on.m_MountPoint == "/" ? 1 : on.m_MountPoint.size());
    rest.erase(0, rest.find_first_not_of('/'));
    if (!rest.empty())
    {
        const FileDescriptor file(
            openPlace(mountPoint.get(), rest, RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        {
            failure = std::string("cannot be reached here (") + std::strerror(errno) + ")";
            return false;
        }
    }
    if (static_cast<uint64_t>(status.st_dev) != device || static_cast<uint64_t>(status.st_ino) != inode)
    {
        failure = "is another file here";
        return false;
    }
    return true;
}

// Whether name is one of a loop device in /sys/block: "loop" and its number.
bool isLoopDevice(const char* pName)
{
    return std::strncmp(pName, "loop", 4) == 0 && pName[4] != '\0' &&
           std::all_of(pName + 4, pName + std::strlen(pName), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool KernelHolders::readLoopDevices(Loops& loops, std::string& failure)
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
        if (!isLoopDevice(pEntry->d_name))
        {
            continue;
        }
        std::string path;
        const Backing backing = readBacking(fd, pEntry->d_name, path, failure);
        if (backing == Backing::UNKNOWN)
        {
            return false;
        }
        if (backing == Backing::UNBOUND)
        {
            continue;
        }
        if (path.size() >= REMOVED.size() &&
            path.compare(path.size() - REMOVED.size(), REMOVED.size(), REMOVED) == 0)
        {
            failure = std::string(pEntry->d_name) + " is backed by " + path +
                      ": a file whose name was removed may have another one";
            return false;
        }
        if (lastName(path).empty())
        {
            failure = std::string(pEntry->d_name) + " is backed by " + path + ": no name tells its file";
            return false;
        }
        loops.emplace_back(pEntry->d_name, path);
    }
}

bool KernelHolders::readLoopFiles(uint64_t device, uint64_t inode, const std::string& path,
                                  const Loops& loops, Files& files, std::string& failure)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const Loop& loop : loops)
    {
        if (lastName(loop.second) != name)
        {
            continue;
        }
        std::string why;
        if (!isFileAt(device, inode, loop.second, why))
        {
            failure = loop.first + " is backed by " + loop.second + ", which " + why;
            return false;
        }
        files.emplace(device, inode);
    }
    return true;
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
// What the paths of the mount table of pNamespace lie below: "" for the service's own, else
// "/proc/PID/root" of the first of its processes left.
std::string rootOf(const KernelHolders::Namespace* pNamespace)
{
    return pNamespace == nullptr ? std::string()
                                 : "/proc/" + std::to_string(pNamespace->m_Processes.front()) + "/root";
}

// The mount table whose paths lie below root: this thread's, or /proc/PID/mountinfo for
// "/proc/PID/root".
std::string tableOf(const std::string& root)
{
    return root.empty() ? std::string(MountTable::PATH) : root.substr(0, root.rfind('/')) + "/mountinfo";
}

// Whether error is what a look through a process that ended, or is ending, meets: its /proc folder
// gone (ENOENT, ESRCH), its root let go first as it ends (ENOENT), its namespaces let go by a zombie
// (ENOENT, EINVAL).
bool isEnding(int error)
{
    return error == ENOENT || error == ESRCH || error == EINVAL;
}

// Whether the process whose root is root (/proc/PID/root) is no longer one of space's: it ended, is
// ending, or its id now names a process of another namespace. False where that cannot be told.
bool hasLeft(const KernelHolders::Namespace& space, const std::string& root)
{
    struct stat status = {};
    if (::stat(root.c_str(), &status) != 0 ||
        ::stat((root.substr(0, root.rfind('/')) + "/ns/mnt").c_str(), &status) != 0)
    {
        return isEnding(errno);
    }
    return static_cast<uint64_t>(status.st_dev) != space.m_Device ||
           static_cast<uint64_t>(status.st_ino) != space.m_Inode;
}
} // namespace

bool KernelHolders::readBindMounts(int folder, const std::string& table,
                                   const std::shared_ptr<Namespace>& pNamespace, Mounts& mounts,
                                   OverlayHolders& overlays, std::string& failure)
{
    // The mount points are named as the table's own paths reach them. A mount shows its ROOT, the
    // folder or file of its file system: a file bound somewhere shows that file.
    const std::string root = rootOf(pNamespace.get());
    overlays.beginTable(root);
    const std::size_t before = mounts.size();
    if (!MountTable::forEachIn(
            folder, table,
            [&](const MountTable::Mount& mount)
            {
                if (mount.m_Root != "/")
                {
                    mounts.push_back(Mount{mount.m_Device, mount.m_Id, pNamespace, mount.m_MountPoint});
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
        Namespace* const pNamespace = mount.m_pNamespace.get();
        // Reached through each process of its namespace in turn: once every one ended, the mount
        // went with it.
        while (pNamespace == nullptr || !pNamespace->m_Processes.empty())
        {
            // stat gives what is mounted there: the bound file itself, where the path reaches that
            // very mount; a mount over a folder on the way shows its own file there instead.
            const std::string root = rootOf(pNamespace);
            const std::string path = root + mount.m_Point;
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
                break;
            }
            if (!reached && !isEnding(error))
            {
                errno = error;
                return failedAt(path + " (a mount point)", failure);
            }
            // The process reached through may have ended or left the namespace: the next one tells.
            if (pNamespace != nullptr && hasLeft(*pNamespace, root))
            {
                pNamespace->m_Processes.erase(pNamespace->m_Processes.begin());
                continue;
            }
            // Unmounted since the table was read: it holds nothing. A table that cannot be read
            // counts as listing it, but for one whose process ended meanwhile: the next one tells.
            bool listed = false;
            if (!MountTable::forEachIn(AT_FDCWD, tableOf(root),
                                       [&](const MountTable::Mount& seen)
                                       {
                                           listed = seen.m_Id == mount.m_Id;
                                           return !listed;
                                       }))
            {
                if (pNamespace != nullptr && isEnding(errno))
                {
                    pNamespace->m_Processes.erase(pNamespace->m_Processes.begin());
                    continue;
                }
                listed = true;
            }
            if (!listed)
            {
                break;
            }
            errno = error;
            if (!reached)
            {
                return failedAt(path + " (a mount point)", failure);
            }
            failure = path + " (a mount point) : another mount is over it";
            return false;
        }
    }
    mounts.erase(std::remove_if(mounts.begin(), mounts.end(),
                                [device](const Mount& mount) { return mount.m_Device == device; }),
                 mounts.end());
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
