#include "files/holders/WriteLease.h"

#include "files/holders/FileTurn.h"
#include "files/holders/KernelLeases.h"
#include "files/holders/LeasePauses.h"
#include "foundation/FailPoints.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

bool isFile(const struct stat& seen, uint64_t device, uint64_t inode)
{
    return S_ISREG(seen.st_mode) && static_cast<uint64_t>(seen.st_dev) == device &&
           static_cast<uint64_t>(seen.st_ino) == inode;
}

// Why the file the name shows (at) cannot be opened for writing, as the removal must open it to empty
// it: empty where it can. Told from what the kernel keeps of it, its mount and the service's rights,
// never by opening it for writing.
std::string unwritable(int folder, const std::string& leaf, const struct statx& at)
{
    const auto has = [&at](uint64_t attribute)
    { return (at.stx_attributes_mask & attribute) != 0 && (at.stx_attributes & attribute) != 0; };
    const char* what = has(STATX_ATTR_IMMUTABLE) ? "it is immutable"
                       : has(STATX_ATTR_APPEND)  ? "it is append-only"
                       : has(STATX_ATTR_VERITY)  ? "it is verity-protected"
                                                 : nullptr;
    struct statvfs mounted = {};
    if (what == nullptr && ::fstatvfs(folder, &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0)
    {
        what = "its mount is read-only";
    }
    if (what != nullptr)
    {
        return std::string("it cannot be opened for writing: ") + what;
    }
    if (::faccessat(folder, leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    {
        return std::string("it cannot be opened for writing: ") + std::strerror(errno);
    }
    return std::string();
}

// What is told of the file leaf below folder before anything opens it; passing is set where it is
// held only by a lease of the service's own that lives on in a process it started (see KernelLeases),
// which goes when that process's copy of its descriptor closes.
Answer look(int folder, const std::string& leaf, uint64_t device, uint64_t inode, std::string& why,
            bool& passing)
{
    passing = false;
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
    why = unwritable(folder, leaf, at);
    if (!why.empty())
    {
        return Answer::UNKNOWN;
    }
    // Opened without waiting, a file another program holds a lease on sends it its break signal
    // even where the open is refused: such a file is held before anything opens it.
    switch (KernelLeases::on(device, inode, why))
    {
    case KernelLeases::Leased::NO:
        return Answer::NONE;
    case KernelLeases::Leased::YES:
        return Answer::HELD;
    case KernelLeases::Leased::OWN:
        passing = true;
        return Answer::HELD;
    case KernelLeases::Leased::UNKNOWN:
        break;
    }
    return Answer::UNKNOWN;
}

// Opens the file leaf below folder, told by look, for a lease: for reading only, as a descriptor open
// for writing keeps the file from starting as a program.
Answer openForLease(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                    std::unique_ptr<FileDescriptor>& leased, std::string& why)
{
    // Not the file's owner, the service may not keep its access time unwritten.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, leaf.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
    {
        fd = ::openat(folder, leaf.c_str(), flags);
    }
    if (fd < 0)
    {
        const int error = errno;
        switch (error)
        {
        case EWOULDBLOCK: // a lease taken since the list was read
            why = "another program holds a lease on it";
            return Answer::HELD;
        default:
            why = std::string("it cannot be opened: ") + std::strerror(error);
            return Answer::UNKNOWN;
        }
    }
    leased = std::make_unique<FileDescriptor>(fd);
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !isFile(opened, device, inode))
    {
        why = "it is not the file counted any more";
        return Answer::UNKNOWN;
    }
    return Answer::NONE;
}

// Asks for a write lease on fd once. Letting a lease go resets its signal to the default (SIGIO,
// which would end the service), so the signal is set before every ask.
bool leaseOnce(int fd)
{
    return ::fcntl(fd, F_SETSIG, BREAK_SIGNAL) == 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

// What a lease refused with error tells.
Answer refused(int error, std::string& why)
{
    switch (error)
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
        why = std::string("no lease can be had on it: ") + std::strerror(error);
        return Answer::UNKNOWN;
    }
}

// Takes a write lease on fd, asking again after a pause of round while another open refuses it.
Answer lease(int fd, LeasePauses::Round& round, std::string& why)
{
    for (;;)
    {
        if (leaseOnce(fd))
        {
            round.granted();
            return Answer::NONE;
        }
        const int error = errno;
        if (error != EAGAIN || !round.pause())
        {
            return refused(error, why);
        }
    }
}

// Whether, the lease on fd broken, an open of the file exists: the lease is let go, so that an open
// waiting for it goes on, and asked for again. An open refused for not waiting broke it too, but
// holds nothing.
bool openCame(int fd)
{
    if (::fcntl(fd, F_GETLEASE) == F_WRLCK)
    {
        return false;
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return !leaseOnce(fd) && errno == EAGAIN;
}

// Opens the file of leaf below folder, told by look, read-only and leases it, asking again after the
// pauses of round: NONE with leased holding the granted lease.
Answer leaseReadOnly(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                     LeasePauses::Round& round, std::unique_ptr<FileDescriptor>& leased, std::string& why)
{
    bool passing = false;
    Answer seen = look(folder, leaf, device, inode, why, passing);
    // Such a lease is the service's own descriptor in a process between its fork and its exec: it
    // passes as another open does.
    while (seen == Answer::HELD && passing && round.pause())
    {
        seen = look(folder, leaf, device, inode, why, passing);
    }
    if (seen != Answer::NONE)
    {
        return seen;
    }
    const Answer opened = openForLease(folder, leaf, device, inode, leased, why);
    return opened != Answer::NONE ? opened : lease(leased->get(), round, why);
}

// Why a removed file is not emptied where an open of it came since its name went: that open keeps
// the data it got.
constexpr const char* KEPT_BY_AN_OPEN =
    "an open of it came at that instant and keeps its data whole until it closes";

// Empties the removed file of leased, its read-only lease granted, only under a write lease of its
// own, which proves that no other open of it exists: an open that got the old data keeps them whole.
// The read-only lease is let go, as the service's own open would wait for it. The file is opened for
// reading and writing through that descriptor, which then closes: the kernel grants a write lease
// only where the lessee's descriptor is the file's one open. Made once the name is gone, that open
// keeps no start of it by name from running, also across the lease's pauses (the copy's). Once the
// data are gone the lease is looked at again before it goes: an open that broke it waited for it and
// has the emptied file (came). Empty, or why it was not emptied.
std::string empty(std::unique_ptr<FileDescriptor>& leased, uint64_t device, uint64_t inode,
                  LeasePauses& pauses, bool& came)
{
    ::fcntl(leased->get(), F_SETLEASE, F_UNLCK);
    const std::string self = "/proc/self/fd/" + std::to_string(leased->get());
    const FileDescriptor written(::open(self.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (written.get() < 0)
    {
        return std::string("it could not be opened for writing: ") + std::strerror(errno);
    }
    KARVEX_FAILPOINT("room.opened");
    struct stat opened = {};
    if (::fstat(written.get(), &opened) != 0 || !isFile(opened, device, inode))
    {
        return "it could not be opened for writing: its descriptor shows another file";
    }
    leased.reset();
    KARVEX_FAILPOINT("room.closed");
    // A new question of the copy: its pauses begin again from the first.
    LeasePauses::Round round(pauses);
    std::string why;
    switch (lease(written.get(), round, why))
    {
    case Answer::NONE:
        break;
    case Answer::HELD:
        return KEPT_BY_AN_OPEN;
    case Answer::UNKNOWN:
        return why;
    }
    KARVEX_FAILPOINT("room.truncating");
    if (::ftruncate(written.get(), 0) != 0)
    {
        return std::string("it could not be emptied: ") + std::strerror(errno);
    }
    KARVEX_FAILPOINT("room.truncated");
    came = openCame(written.get());
    return std::string();
}
} // namespace

WriteLease::Answer WriteLease::ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                   LeasePauses& pauses, std::string& why)
{
    const FileTurn turn(device, inode);
    // The lease ends with the descriptor.
    std::unique_ptr<FileDescriptor> leased;
    LeasePauses::Round round(pauses);
    return leaseReadOnly(folder, leaf, device, inode, round, leased, why);
}

WriteLease::Answer WriteLease::ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                   std::string& why)
{
    LeasePauses pauses;
    return ask(folder, leaf, device, inode, pauses, why);
}

WriteLease::Removal WriteLease::remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                       std::string& why)
{
    LeasePauses pauses;
    return remove(folder, leaf, device, inode, pauses, why);
}

WriteLease::Removal WriteLease::remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                       LeasePauses& pauses, std::string& why)
{
    const FileTurn turn(device, inode);
    std::unique_ptr<FileDescriptor> leased;
    const auto kept = [](Answer answer) { return answer == Answer::HELD ? Removal::HELD : Removal::UNKNOWN; };
    LeasePauses::Round round(pauses);
    Answer answer = leaseReadOnly(folder, leaf, device, inode, round, leased, why);
    // An open since the grant broke it: the lease is let go, so that open goes on, and asked for again
    // on the same descriptor, which a file-access listener looked at already.
    while (answer == Answer::NONE && ::fcntl(leased->get(), F_GETLEASE) != F_WRLCK)
    {
        ::fcntl(leased->get(), F_SETLEASE, F_UNLCK);
        if (!round.pause())
        {
            why = "another open of it exists";
            return Removal::HELD;
        }
        answer = lease(leased->get(), round, why);
    }
    if (answer != Answer::NONE)
    {
        return kept(answer);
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
    KARVEX_FAILPOINT("room.unlinked");
    // Its last name gone, whatever still refers to it without an open (an O_PATH descriptor, an
    // unread file-access event, an overlay's lookup) would keep its blocks: they go with its data.
    struct stat removed = {};
    if (::fstat(leased->get(), &removed) != 0)
    {
        why = std::string("its links cannot be counted: ") + std::strerror(errno);
        return Removal::KEPT;
    }
    if (removed.st_nlink != 0)
    {
        why = "it has another name now";
        return Removal::NAMED;
    }
    // An open that came since the unlink waited for the lease, and gets the old data once it goes:
    // the data go only under the removed file's own write lease, which such an open refuses.
    bool came = false;
    why = empty(leased, device, inode, pauses, came);
    return !why.empty() ? Removal::KEPT : came ? Removal::OPENED : Removal::REMOVED;
}

} // namespace orv::velmora::system::swdownload::utils
