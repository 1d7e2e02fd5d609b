#include "files/holders/WriteLease.h"

#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
// What a lease break sends to the lease's owner, this process: SIGURG, which a process ignores
// unless it asks for it, where the default (SIGIO) would end it.
constexpr int BREAK_SIGNAL = SIGURG;

using Answer = WriteLease::Answer;

// One question of this process at a time, taken before the file is opened and let go once its
// lease ended: two questions of the service's own threads about one file would each see the other's
// open. No lease is held while it is waited for.
std::mutex s_Questions;

bool isFile(const struct stat& seen, uint64_t device, uint64_t inode)
{
    return S_ISREG(seen.st_mode) && static_cast<uint64_t>(seen.st_dev) == device &&
           static_cast<uint64_t>(seen.st_ino) == inode;
}

// Opens the file leaf below folder and takes a write lease on it, into leased.
Answer takeLease(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                 std::unique_ptr<FileDescriptor>& leased, std::string& why)
{
    // A mount on it may be of a file system another program serves: its own file system answers
    // from what the kernel has, and it is never opened.
    struct statx at = {};
    if (::statx(folder, leaf.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_INO, &at) != 0)
    {
        why = std::strerror(errno);
        return Answer::UNKNOWN;
    }
    if ((at.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (at.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
    {
        why = "a mount stands on it";
        return Answer::HELD;
    }
    if (!S_ISREG(at.stx_mode) || makedev(at.stx_dev_major, at.stx_dev_minor) != device || at.stx_ino != inode)
    {
        why = "it is not the file counted any more";
        return Answer::UNKNOWN;
    }
    // Not the file's owner, the service may not keep its access time unwritten.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, leaf.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
    {
        fd = ::openat(folder, leaf.c_str(), flags);
    }
    if (fd < 0)
    {
        // Opened without waiting, another program's lease on it refuses the open.
        why = errno == EWOULDBLOCK ? "another program holds a lease on it" : std::strerror(errno);
        return errno == EWOULDBLOCK ? Answer::HELD : Answer::UNKNOWN;
    }
    leased = std::make_unique<FileDescriptor>(fd);
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !isFile(opened, device, inode))
    {
        why = "it is not the file counted any more";
        return Answer::UNKNOWN;
    }
    if (::fcntl(fd, F_SETSIG, BREAK_SIGNAL) != 0)
    {
        why = std::string("no lease signal can be set: ") + std::strerror(errno);
        return Answer::UNKNOWN;
    }
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
    {
        return Answer::NONE;
    }
    switch (errno)
    {
    case EAGAIN:
        why = "another open of it exists";
        return Answer::HELD;
    case EACCES:
    case EPERM:
        why = "the service may not take a lease on it: it does not own it and lacks CAP_LEASE";
        return Answer::UNKNOWN;
    case EINVAL:
        why = "no lease can be had on it: leases are turned off, or its file system has none";
        return Answer::UNKNOWN;
    default:
        why = std::string("no lease can be had on it: ") + std::strerror(errno);
        return Answer::UNKNOWN;
    }
}
} // namespace

WriteLease::Answer WriteLease::ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                   std::string& why)
{
    const std::lock_guard<std::mutex> one(s_Questions);
    // The lease ends with the descriptor.
    std::unique_ptr<FileDescriptor> leased;
    return takeLease(folder, leaf, device, inode, leased, why);
}

WriteLease::Removal WriteLease::remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                       std::string& why)
{
    const std::lock_guard<std::mutex> one(s_Questions);
    std::unique_ptr<FileDescriptor> leased;
    switch (takeLease(folder, leaf, device, inode, leased, why))
    {
    case Answer::NONE:
        break;
    case Answer::HELD:
        return Removal::HELD;
    case Answer::UNKNOWN:
        return Removal::UNKNOWN;
    }
    // An open since the grant breaks the lease, and the lease then tells the type it is broken to.
    if (::fcntl(leased->get(), F_GETLEASE) != F_WRLCK)
    {
        why = "another open of it came";
        return Removal::HELD;
    }
    struct stat named = {};
    if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !isFile(named, device, inode))
    {
        why = "its name stands for another file now";
        return Removal::FAILED;
    }
    if (::unlinkat(folder, leaf.c_str(), 0) != 0)
    {
        why = std::strerror(errno);
        return Removal::FAILED;
    }
    // An open that came at that instant waits for the lease, and has the removed file once it ends.
    return ::fcntl(leased->get(), F_GETLEASE) == F_WRLCK ? Removal::REMOVED : Removal::OPENED;
}

} // namespace orv::velmora::system::swdownload::utils
