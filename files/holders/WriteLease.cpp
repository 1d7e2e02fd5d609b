#include "files/holders/WriteLease.h"

#include "files/holders/KernelLeases.h"
#include "foundation/FailPoints.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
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

// The pauses a question has taken between its asks, and the next one's length. They wait for
// another program to close what it opened, in its own time: real time, whatever clock the service
// reads.
struct Pauses
{
    uint32_t m_Taken = 0;
    uint32_t m_Next = WriteLease::FIRST_PAUSE_MS;

    // Pauses once more; false where the bound is reached.
    bool pause()
    {
        if (m_Taken >= WriteLease::PAUSES_MS)
        {
            return false;
        }
        const uint32_t step = std::min(m_Next, WriteLease::PAUSES_MS - m_Taken);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        m_Taken += step;
        m_Next *= 2;
        return true;
    }
};

// Opens the file leaf below folder for a lease, into leased.
Answer openForLease(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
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
    // Opened without waiting, a file another program holds a lease on sends it its break signal
    // even where the open is refused: such a file is held before anything opens it.
    switch (KernelLeases::on(device, inode, why))
    {
    case KernelLeases::Leased::NO:
        break;
    case KernelLeases::Leased::YES:
        return Answer::HELD;
    case KernelLeases::Leased::UNKNOWN:
        return Answer::UNKNOWN;
    }
    // Read and write, as the removal empties it through this descriptor. Not the file's owner, the
    // service may not keep its access time unwritten.
    const int flags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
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
        case ETXTBSY:
            why = "it runs as a program";
            return Answer::HELD;
        default:
            why = std::string("it cannot be opened for writing: ") + std::strerror(error);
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

// Takes a write lease on fd, asking again after a pause while another open refuses it.
Answer lease(int fd, Pauses& pauses, std::string& why)
{
    for (;;)
    {
        if (leaseOnce(fd))
        {
            return Answer::NONE;
        }
        const int error = errno;
        switch (error)
        {
        case EAGAIN:
            if (pauses.pause())
            {
                continue;
            }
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
} // namespace

WriteLease::Answer WriteLease::ask(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                   std::string& why)
{
    const std::lock_guard<std::mutex> one(s_Questions);
    // The lease ends with the descriptor.
    std::unique_ptr<FileDescriptor> leased;
    const Answer opened = openForLease(folder, leaf, device, inode, leased, why);
    if (opened != Answer::NONE)
    {
        return opened;
    }
    Pauses pauses;
    return lease(leased->get(), pauses, why);
}

WriteLease::Removal WriteLease::remove(int folder, const std::string& leaf, uint64_t device, uint64_t inode,
                                       std::string& why)
{
    const std::lock_guard<std::mutex> one(s_Questions);
    std::unique_ptr<FileDescriptor> leased;
    const auto kept = [](Answer answer) { return answer == Answer::HELD ? Removal::HELD : Removal::UNKNOWN; };
    const Answer opened = openForLease(folder, leaf, device, inode, leased, why);
    if (opened != Answer::NONE)
    {
        return kept(opened);
    }
    const int fd = leased->get();
    for (Pauses pauses;;)
    {
        const Answer answer = lease(fd, pauses, why);
        if (answer != Answer::NONE)
        {
            return kept(answer);
        }
        // An open since the grant broke it: that open goes on once the lease is let go, and the
        // lease is asked for again.
        if (::fcntl(fd, F_GETLEASE) == F_WRLCK)
        {
            break;
        }
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        if (!pauses.pause())
        {
            why = "another open of it came";
            return Removal::HELD;
        }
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
    // An open that came at that instant waits for the lease, and has the emptied file once it ends.
    Removal removal = Removal::REMOVED;
    struct stat removed = {};
    if (::fstat(fd, &removed) != 0)
    {
        why = std::string("its links cannot be counted: ") + std::strerror(errno);
        removal = Removal::KEPT;
    }
    else if (removed.st_nlink != 0)
    {
        why = "it has another name now";
        removal = Removal::NAMED;
    }
    else
    {
        KARVEX_FAILPOINT("room.truncating");
        if (::ftruncate(fd, 0) != 0)
        {
            why = std::string("it could not be emptied: ") + std::strerror(errno);
            removal = Removal::KEPT;
        }
        KARVEX_FAILPOINT("room.truncated");
    }
    return removal == Removal::REMOVED && openCame(fd) ? Removal::OPENED : removal;
}

} // namespace orv::velmora::system::swdownload::utils
