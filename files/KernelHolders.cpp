#include "files/KernelHolders.h"

#include "files/KernelLines.h"
#include "files/holders/MountNamespaces.h"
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
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// Whether the file at path, reached from the service's root one name at a time (no link followed, no
// folder looked into on a file system another program serves), is the one of device and inode;
// false, with why in failure, where it cannot be told so.
bool isFileAt(uint64_t device, uint64_t inode, const std::string& path, const MountNamespaces& spaces,
              const MountNamespaces::OverlayOk& overlayOk, std::string& failure)
{
    const MountNamespaces::Mount* pOn = nullptr;
    std::string why;
    const FileDescriptor file(spaces.reach(0, path, overlayOk, pOn, why));
    if (file.get() < 0)
    {
        failure = "cannot be reached here (" + why + ")";
        return false;
    }
    if (pOn->m_Device != device)
    {
        failure = "lies on another file system here";
        return false;
    }
    // On the old file's own file system: that one answers the stat.
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0)
    {
        failure = std::string("cannot be reached here (") + std::strerror(errno) + ")";
        return false;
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
                                  const Loops& loops, const MountNamespaces& spaces,
                                  const MountNamespaces::OverlayOk& overlayOk, Files& files,
                                  std::string& failure)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const Loop& loop : loops)
    {
        if (lastName(loop.second) != name)
        {
            continue;
        }
        std::string why;
        if (!isFileAt(device, inode, loop.second, spaces, overlayOk, why))
        {
            failure = loop.first + " is backed by " + loop.second + ", which " + why;
            return false;
        }
        files.emplace(device, inode);
    }
    return true;
}

bool KernelHolders::readSwaps(const MountNamespaces& spaces, const MountNamespaces::OverlayOk& overlayOk,
                              Files& files, std::string& failure)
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
            // Reached, not stat'ed by its text: no folder on the way is asked that another program
            // serves. A swap file lies on a file system the kernel serves, which answers the stat.
            const std::string path = unescapeOctal(line.substr(0, end));
            const MountNamespaces::Mount* pOn = nullptr;
            std::string why;
            const FileDescriptor file(spaces.reach(0, path, overlayOk, pOn, why));
            if (file.get() < 0)
            {
                failure = "/proc/swaps : " + path + " : " + why;
                return false;
            }
            if (!MountNamespaces::mayLookInto(*pOn, overlayOk) || ::fstat(file.get(), &status) != 0)
            {
                failure = "/proc/swaps : " + path + " cannot be told";
                return false;
            }
            if (S_ISREG(status.st_mode))
            {
                files.emplace(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
            }
            return true;
        },
        failure);
}

} // namespace orv::velmora::system::swdownload::utils
