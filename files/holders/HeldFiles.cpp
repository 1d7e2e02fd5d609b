#include "files/holders/HeldFiles.h"

#include "files/FileSystemImpl.h"
#include "files/KernelHolders.h"
#include "files/holders/MountNamespaces.h"
#include "files/MountTable.h"
#include "files/OverlayHolders.h"
#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
using orv::common::time::Clock;

namespace
{

// How reading a process's files from /proc went.
enum class Look
{
    READ,   // its files are in the snapshot, or it ended meanwhile
    HIDDEN, // the kernel shows the service none of its files (one more privileged than it)
    FAILED, // /proc could not tell
};

// Look::FAILED, with why (errno) on path in failure.
Look failureAt(const std::string& path, std::string& failure)
{
    failure = path + " : " + std::strerror(errno);
    return Look::FAILED;
}

// What a /proc entry of a process that could not be read (errno) says: nothing where the process
// ended (or closed that descriptor) while it was looked at.
Look failedAt(const std::string& path, std::string& failure)
{
    if (errno == ENOENT || errno == ESRCH)
    {
        return Look::READ;
    }
    return errno == EACCES || errno == EPERM ? Look::HIDDEN : failureAt(path, failure);
}

// The entries of a folder of /proc, read as readdir reads them.
class Listing
{
public:
    // The folder name below parent; fd() is -1, errno set, where it cannot be opened.
    Listing(int parent, const char* name)
    {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_pDir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (fd >= 0 && m_pDir == nullptr)
        {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    ~Listing()
    {
        if (m_pDir != nullptr)
        {
            ::closedir(m_pDir);
        }
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    int fd() const { return m_pDir == nullptr ? -1 : ::dirfd(m_pDir); }

    // The next name, "." and ".." included; nullptr at the end (errno 0) or where the folder cannot
    // be read (errno says why).
    const char* next()
    {
        errno = 0;
        const dirent* const pEntry = ::readdir(m_pDir);
        return pEntry == nullptr ? nullptr : pEntry->d_name;
    }

private:
    DIR* m_pDir;
};

using File = HeldFiles::File;
using Files = HeldFiles::Files;

// What a look gathers.
struct Seen
{
    Files& files;             // held open or mapped, or by the kernel
    OverlayHolders& overlays; // the overlays and what descriptors hold on devices without a disk
    MountNamespaces& spaces;  // the mount namespaces, each listed whole
};

// Whether the regular file of held, a descriptor name of the folder fds, is memory the kernel made
// for a process (memfd_create, System V shared memory): it lies on the kernel's own internal mount,
// which no namespace lists, and no overlay holds it. Nothing is removed there.
bool isKernelMemory(int fds, const char* pName, const struct statx& held)
{
    if ((held.stx_mask & STATX_NLINK) == 0 || held.stx_nlink != 0)
    {
        return false;
    }
    char link[64] = {};
    const ssize_t length = ::readlinkat(fds, pName, link, sizeof link - 1);
    return length > 0 && (std::strncmp(link, "/memfd:", 7) == 0 || std::strncmp(link, "/SYSV", 5) == 0);
}

// Adds the files that the descriptors of the thread or process whose /proc folder is task (at
// path) refer to; listed tells whether it has any.
Look readDescriptors(int task, const std::string& path, Seen& seen, std::string& failure, bool& listed)
{
    Listing descriptors(task, "fd");
    if (descriptors.fd() < 0)
    {
        return failedAt(path + "/fd", failure);
    }
    while (const char* const pName = descriptors.next())
    {
        if (pName[0] == '.')
        {
            continue;
        }
        listed = true;
        // stat follows the link to the open file itself and gives its device and inode, and the
        // mount it was opened through; nothing is opened. Only a regular file's removal frees
        // room: sockets, pipes and devices, often most of a process's descriptors, are not kept.
        // A file on a device without a disk may be held through an overlay, which shows a device
        // of its own: its mount tells which.
        // A file system that another program serves (FUSE, a network one) answers from what it
        // has, without asking that program.
        struct statx held = {};
        if (::statx(descriptors.fd(), pName, AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &held) == 0)
        {
            if (S_ISREG(held.stx_mode))
            {
                seen.files.emplace(static_cast<uint64_t>(makedev(held.stx_dev_major, held.stx_dev_minor)),
                                   static_cast<uint64_t>(held.stx_ino));
                if (held.stx_dev_major == 0 && !isKernelMemory(descriptors.fd(), pName, held))
                {
                    seen.overlays.heldThrough((held.stx_mask & STATX_MNT_ID) != 0 ? held.stx_mnt_id : 0,
                                              static_cast<uint64_t>(held.stx_ino));
                }
            }
            continue;
        }
        const Look look = failedAt(path + "/fd/" + pName, failure);
        if (look != Look::READ)
        {
            return look;
        }
    }
    return errno == 0 ? Look::READ : failedAt(path + "/fd", failure);
}

// The file of the maps line in text from start to end, from its device and inode columns
// ("MAJOR:MINOR INODE", hexadecimal and decimal, as the kernel writes them); false for a mapping
// of no file (inode 0) or a line that does not read so.
bool mappedFile(const std::string& text, std::string::size_type start, std::string::size_type end, File& file)
{
    // The columns before: the address range, the permissions and the offset.
    for (int column = 0; column < 3; ++column)
    {
        start = text.find(' ', start);
        if (start >= end)
        {
            return false;
        }
        ++start;
    }
    const std::string::size_type colon = text.find(':', start);
    const std::string::size_type space = text.find(' ', start);
    const auto isHex = [&text](std::string::size_type from, std::string::size_type to)
    {
        return to > from && to - from <= 8 &&
               std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    if (space >= end || colon >= space || !isHex(start, colon) || !isHex(colon + 1, space))
    {
        return false;
    }
    std::string::size_type pos = space + 1;
    uint64_t inode = 0;
    if (scanDecimal(text, pos, UINT64_MAX, inode) != DecimalScan::FITS || inode == 0 ||
        (pos != end && text[pos] != ' '))
    {
        return false;
    }
    const unsigned majorNumber = asciiHexToBin(&text[start], static_cast<unsigned>(colon - start));
    const unsigned minorNumber = asciiHexToBin(&text[colon + 1], static_cast<unsigned>(space - colon - 1));
    file = File(static_cast<uint64_t>(makedev(majorNumber, minorNumber)), inode);
    return true;
}

// Adds the files that the mappings of the thread or process whose /proc folder is task (at path)
// are of: a program running from a file maps it. mapped tells whether it has any mapping.
Look readMappings(int task, const std::string& path, Files& files, std::string& failure, bool& mapped)
{
    const FileDescriptor maps(::openat(task, "maps", O_RDONLY | O_CLOEXEC));
    if (maps.get() < 0)
    {
        return failedAt(path + "/maps", failure);
    }
    std::string pending;
    char chunk[16384];
    for (;;)
    {
        const ssize_t count = ::read(maps.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            return failedAt(path + "/maps", failure);
        }
        if (count == 0)
        {
            return Look::READ;
        }
        mapped = true;
        pending.append(chunk, static_cast<std::size_t>(count));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
        {
            File file;
            if (mappedFile(pending, start, end, file))
            {
                files.insert(file);
            }
        }
        pending.erase(0, start);
    }
}

// The id that a name of /proc's process or thread folders stands for; false for another name.
bool idOf(const char* pName, pid_t& id)
{
    const std::string name(pName);
    std::string::size_type pos = 0;
    uint64_t value = 0;
    if (scanDecimal(name, pos, INT32_MAX, value) != DecimalScan::FITS || pos != name.size())
    {
        return false;
    }
    id = static_cast<pid_t>(value);
    return true;
}

// Whether the thread named tid shares the descriptor table of its process's main thread (of id
// pid, 0 where the ids cannot be compared), as the kernel compares them: neither is touched.
// False where it cannot tell (kcmp not there or not permitted, the thread gone): its descriptors
// are read then.
bool sharesDescriptors(pid_t pid, const char* tid)
{
    pid_t thread = 0;
    return pid != 0 && idOf(tid, thread) && ::syscall(SYS_kcmp, pid, thread, KCMP_FILES, 0, 0) == 0;
}

// Adds what the threads other than the main one (pid) of the process whose /proc folder is process
// (at path) hold: the descriptors of each whose table is not the main thread's (every one's where
// mainListed is false: the main thread lists none), their mappings where mappings says. Threads
// share one memory, so the first thread with mappings shows them all; a thread that unshared its
// descriptor table holds files the main thread's list does not show.
Look readThreads(int process, const char* pid, const std::string& path, bool mainListed, bool mappings,
                 Seen& seen, std::string& failure)
{
    Listing threads(process, "task");
    if (threads.fd() < 0)
    {
        return failedAt(path + "/task", failure);
    }
    pid_t leader = 0;
    if (!idOf(pid, leader))
    {
        leader = 0;
    }
    while (const char* const pName = threads.next())
    {
        if (pName[0] < '0' || pName[0] > '9' || std::strcmp(pName, pid) == 0)
        {
            continue;
        }
        const bool descriptors = !mainListed || !sharesDescriptors(leader, pName);
        if (!descriptors && !mappings)
        {
            continue;
        }
        const std::string threadPath = path + "/task/" + pName;
        const FileDescriptor thread(::openat(threads.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Look look = Look::READ;
        if (thread.get() < 0)
        {
            look = failedAt(threadPath, failure);
        }
        else
        {
            bool listed = false;
            if (descriptors)
            {
                look = readDescriptors(thread.get(), threadPath, seen, failure, listed);
            }
            if (look == Look::READ && mappings)
            {
                bool mapped = false;
                look = readMappings(thread.get(), threadPath, seen.files, failure, mapped);
                mappings = !mapped;
            }
        }
        if (look != Look::READ)
        {
            return look;
        }
    }
    return errno == 0 ? Look::READ : failedAt(path + "/task", failure);
}

// Whether the process whose /proc folder is process may have a thread besides its main one: /proc
// counts a process's threads in the links of its "task" folder, two of its own and one per thread.
// True where it cannot tell.
bool mayHaveOtherThreads(int process)
{
    struct stat task = {};
    return ::fstatat(process, "task", &task, 0) != 0 || task.st_nlink != 3;
}

// Adds the files that the process whose /proc folder is process (at path, of id pid) holds. The
// lists of its main thread are empty for a kernel thread and for a process whose main thread
// ended while others run on (they went with it): its other threads' are read then. A thread with
// a descriptor table of its own is read in any case.
Look readProcess(int process, const char* pid, const std::string& path, Seen& seen, std::string& failure)
{
    bool listed = false;
    bool mapped = false;
    Look look = readDescriptors(process, path, seen, failure, listed);
    if (look == Look::READ)
    {
        look = readMappings(process, path, seen.files, failure, mapped);
    }
    if (look == Look::READ && (!listed || !mapped || mayHaveOtherThreads(process)))
    {
        look = readThreads(process, pid, path, listed, !mapped, seen, failure);
    }
    return look;
}

// Lists the mount namespace of every thread of the process whose /proc folder is process (at path,
// of id pid), each namespace once: a file bound, or an overlay mounted, only there holds files as
// one in the service's own does, and one thread may be in a namespace of its own (it unshared it),
// or be the only one left in it (the main thread ended). A thread that ended meanwhile shows
// nothing (another one of its namespace may).
Look readNamespaces(int process, pid_t pid, const std::string& path, Seen& seen, std::string& failure)
{
    // A process of one thread shows that thread's namespace itself.
    if (!mayHaveOtherThreads(process))
    {
        switch (seen.spaces.readThread(process, ".", pid, pid, failure))
        {
        case MountNamespaces::Read::READ:
            return Look::READ;
        case MountNamespaces::Read::HIDDEN:
            return Look::HIDDEN;
        case MountNamespaces::Read::FAILED:
            break;
        }
        return Look::FAILED;
    }
    Listing threads(process, "task");
    if (threads.fd() < 0)
    {
        return failedAt(path + "/task", failure);
    }
    while (const char* const pName = threads.next())
    {
        pid_t tid = 0;
        if (!idOf(pName, tid))
        {
            continue;
        }
        switch (seen.spaces.readThread(threads.fd(), pName, pid, tid, failure))
        {
        case MountNamespaces::Read::READ:
            break;
        case MountNamespaces::Read::HIDDEN:
            return Look::HIDDEN;
        case MountNamespaces::Read::FAILED:
            return Look::FAILED;
        }
    }
    return errno == 0 ? Look::READ : failedAt(path + "/task", failure);
}

// Whether the process ids that /proc shows are those of this process's own namespace, as kcmp
// takes them: /proc/self names this process.
bool showsOwnIds(int proc)
{
    char self[32] = {};
    const ssize_t length = ::readlinkat(proc, "self", self, sizeof self - 1);
    return length > 0 && std::to_string(::getpid()) == std::string(self, static_cast<std::size_t>(length));
}

// The inode of the first PID namespace, the machine's own (the kernel's PROC_PID_INIT_INO).
constexpr ino_t FIRST_PID_NAMESPACE = 0xEFFFFFFCU;

// Whether /proc (open as proc) shows every process of the machine: it is of the service's own
// PID namespace, and that is the first one. A namespace of its own (a container's) shows only its
// own processes, and nothing else says so: a process outside may hold any file. failure says why
// not.
bool seesEveryProcess(int proc, std::string& failure)
{
    if (!showsOwnIds(proc))
    {
        failure = "/proc : not of the service's PID namespace (/proc/self is another process)";
        return false;
    }
    struct stat name = {};
    if (::fstatat(proc, "self/ns/pid", &name, 0) != 0)
    {
        failure = std::string("/proc/self/ns/pid : ") + std::strerror(errno);
        return false;
    }
    if (name.st_ino != FIRST_PID_NAMESPACE)
    {
        failure = "the service runs in a PID namespace of its own (pid:[" + std::to_string(name.st_ino) +
                  "]), so /proc shows no process outside it";
        return false;
    }
    return true;
}

// The inode of the first user namespace, the machine's own (the kernel's PROC_USER_INIT_INO).
constexpr ino_t FIRST_USER_NAMESPACE = 0xEFFFFFFDU;

// Whether the service may look at every process's files, whoever runs it: CAP_SYS_PTRACE in its
// effective set, in the machine's first user namespace (in one of its own, that right reaches only
// the processes of that namespace). /proc is open as proc.
bool mayTraceEveryProcess(int proc)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    struct stat users = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE)) != 0 &&
           ::fstatat(proc, "self/ns/user", &users, 0) == 0 && users.st_ino == FIRST_USER_NAMESPACE;
}

// Whether the service is in the group of id group (its own or a supplementary one).
bool inGroup(gid_t group)
{
    if (::getegid() == group)
    {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int read = count > 0 ? ::getgroups(count, groups.data()) : 0;
    return read > 0 && std::find(groups.begin(), groups.begin() + read, group) != groups.begin() + read;
}

// Whether /proc (open as proc) lists every process to the service, as its mount's line in the
// service's mount table tells: mounted hidepid=invisible (2) or hidepid=ptraceable (4), it leaves
// out the processes the service may not look at (without CAP_SYS_PTRACE, of another user; of the
// group gid= names, the service sees every one but with ptraceable), and nothing says they are
// missing; mounted subset=pid it shows no table but the processes' (no /proc/swaps). failure says
// why not.
bool showsEveryProcess(int proc, std::string& failure)
{
    struct statx mount = {};
    if (::statx(proc, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) != 0)
    {
        failure = std::string("/proc : ") + std::strerror(errno);
        return false;
    }
    MountTable::Mount line;
    bool found = false;
    if (!MountTable::forEach(
            [&](const MountTable::Mount& seen)
            {
                found = seen.m_Id == mount.stx_mnt_id;
                line = found ? seen : line;
                return !found;
            }))
    {
        failure = std::string(MountTable::PATH) + " : " + std::strerror(errno);
        return false;
    }
    if ((mount.stx_mask & STATX_MNT_ID) == 0 || !found)
    {
        failure = "/proc : its mount is not in the service's mount table";
        return false;
    }
    std::string value;
    if (MountTable::hasOption(line.m_Options, "subset", &value))
    {
        failure = "/proc : mounted subset=" + value + ", so it lists not all the kernel holds";
        return false;
    }
    if (!MountTable::hasOption(line.m_Options, "hidepid", &value))
    {
        return true;
    }
    const bool ptraceable = value == "ptraceable" || value == "4";
    if ((!ptraceable && value != "invisible" && value != "2") || mayTraceEveryProcess(proc))
    {
        return true;
    }
    std::string group;
    uint64_t id = 0;
    std::string::size_type pos = 0;
    if (!ptraceable && MountTable::hasOption(line.m_Options, "gid", &group) &&
        scanDecimal(group, pos, UINT32_MAX, id) == DecimalScan::FITS && pos == group.size() &&
        inGroup(static_cast<gid_t>(id)))
    {
        return true;
    }
    failure = "/proc : mounted hidepid=" + value +
              ", so it does not list the processes the service may not look at";
    return false;
}

// Adds the files that any process, this one included, holds open or mapped, as /proc lists the
// descriptors and mappings of every process. Nothing opens a file for it, so no process can
// notice the look or be made to wait by it; failure says why where /proc cannot tell, also where it
// does not show every process of the machine (seesEveryProcess). A process
// whose files the kernel hides from the service is passed over and named in hidden: the
// machine's supervisor can be one, and counting it as unknown would leave no copy in place.
Look readProcesses(Seen& seen, std::string& failure, std::string& hidden, std::size_t& processCount)
{
    Listing processes(AT_FDCWD, "/proc");
    struct statfs system = {};
    if (processes.fd() < 0 || ::fstatfs(processes.fd(), &system) != 0)
    {
        return failureAt("/proc", failure);
    }
    if (system.f_type != PROC_SUPER_MAGIC)
    {
        failure = "/proc : no proc file system mounted";
        return Look::FAILED;
    }
    if (!seesEveryProcess(processes.fd(), failure) || !showsEveryProcess(processes.fd(), failure))
    {
        return Look::FAILED;
    }
    // The service's own mount namespace first: its mounts are listed whole from its topmost one.
    if (!seen.spaces.readOwn(failure))
    {
        return Look::FAILED;
    }
    while (const char* const pName = processes.next())
    {
        if (pName[0] < '0' || pName[0] > '9')
        {
            continue; // not a process
        }
        ++processCount;
        const std::string path = std::string("/proc/") + pName;
        const FileDescriptor process(::openat(processes.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Look look = Look::READ;
        if (process.get() < 0)
        {
            look = failedAt(path, failure);
        }
        else
        {
            look = readProcess(process.get(), pName, path, seen, failure);
            pid_t pid = 0;
            if (look == Look::READ && idOf(pName, pid))
            {
                look = readNamespaces(process.get(), pid, path, seen, failure);
            }
        }
        if (look == Look::HIDDEN)
        {
            hidden += (hidden.empty() ? "" : " ") + std::string(pName);
        }
        else if (look == Look::FAILED)
        {
            return look;
        }
    }
    if (errno != 0)
    {
        return failureAt("/proc", failure);
    }
    return seen.spaces.allListed(failure) ? Look::READ : Look::FAILED;
}

} // namespace

struct HeldFiles::Mounts
{
    MountNamespaces spaces;
    OverlayHolders overlays;

    // Whether a folder of the overlay mount may be looked into: its layers lie on file systems the
    // kernel serves.
    MountNamespaces::OverlayOk overlayOk() const
    {
        return [this](const MountNamespaces::Mount& overlay)
        { return overlays.placedOnKernelServed(overlay.m_Device); };
    }
};

HeldFiles::HeldFiles() : HeldFiles(When::NOW) {}

HeldFiles::~HeldFiles() = default;

HeldFiles::HeldFiles(When when) : m_pMounts(std::make_unique<Mounts>())
{
    if (when == When::NOW)
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        lookIfOld();
    }
}

void HeldFiles::lookIfOld() const
{
    const uint64_t now = Clock::getMonotonicMillis();
    if (m_Looked && now - m_LookedAt <= LOOK_AGE_MS)
    {
        return;
    }
    m_Files.clear();
    m_pMounts->spaces.clear();
    m_pMounts->overlays.clear();
    m_Loops.clear();
    m_Failure.clear();
    m_Hidden.clear();
    std::size_t processes = 0;
    Seen seen{m_Files, m_pMounts->overlays, m_pMounts->spaces};
    m_Known = readProcesses(seen, m_Failure, m_Hidden, processes) == Look::READ;
    const MountNamespaces& spaces = m_pMounts->spaces;
    if (m_Known)
    {
        for (std::size_t space = 0; space < spaces.count(); ++space)
        {
            for (const MountNamespaces::Mount& mount : spaces.mountsOf(space))
            {
                seen.overlays.addMount(space, mount.m_Id, mount.m_Device, mount.m_Type, mount.m_Options,
                                       spaces.whereIs(space, mount));
            }
        }
        const MountNamespaces::OverlayOk overlayOk = m_pMounts->overlayOk();
        seen.overlays.placeLayers(
            [&spaces, &overlayOk](std::size_t space, const std::string& path, uint64_t& device,
                                  std::string& type, std::string& why)
            {
                const MountNamespaces::Mount* pOn = nullptr;
                const FileDescriptor layer(spaces.reach(space, path, overlayOk, pOn, why));
                if (layer.get() < 0)
                {
                    return false;
                }
                device = pOn->m_Device;
                type = pOn->m_Type;
                return true;
            });
    }
    m_Known = m_Known && KernelHolders::readLoopDevices(m_Loops, m_Failure) &&
              KernelHolders::readSwaps(spaces, m_pMounts->overlayOk(), m_Files, m_Failure);
    seen.overlays.endLook(m_Files);
    // Its age counts from when it began: a file opened during the look may be missing from it.
    m_LookedAt = now;
    m_Looked = true;
    Logger(FileSystemImpl::LOGGER_NAME)
        << 1 << "Looked through /proc for the files that processes hold: " << processes << " processes, "
        << m_Files.size() << " files" << endLine;
}

std::size_t HeldFiles::FileHash::operator()(const File& file) const
{
    return std::hash<uint64_t>()(file.first * 0x9E3779B97F4A7C15ULL ^ file.second);
}

bool HeldFiles::holds(uint64_t device, uint64_t inode, const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    lookIfOld();
    // Only a loop device whose backing file's path ends in this file's name can hold it.
    if (m_Known && !KernelHolders::readLoopFiles(device, inode, path, m_Loops, m_pMounts->spaces,
                                                 m_pMounts->overlayOk(), m_Files, m_Failure))
    {
        m_Known = false;
    }
    std::string failure = m_Failure;
    bool known = m_Known;
    bool held = m_Files.count(File(device, inode)) != 0;
    // Only a mount of the file's own file system whose root is the file can have it bound.
    if (known && !held)
    {
        const MountNamespaces::Bound bound = m_pMounts->spaces.bound(device, path, failure);
        held = bound == MountNamespaces::Bound::YES;
        known = bound != MountNamespaces::Bound::UNKNOWN;
    }
    // A file held through an overlay that cannot tell it counts every file of its layers' file
    // systems as held, for this file's question.
    if (known && !held)
    {
        const OverlayHolders::Answer answer = m_pMounts->overlays.holds(device, inode, failure);
        held = answer == OverlayHolders::Answer::HELD;
        known = answer != OverlayHolders::Answer::UNKNOWN;
    }
    // Said once for as long as it stays the same, not at every look of a long copy.
    if (!m_Hidden.empty() && m_Hidden != m_ToldHidden)
    {
        Logger(FileSystemImpl::LOGGER_NAME)
            << 3 << "Passed over the processes whose files are hidden from the service (" << m_Hidden
            << ") in looking whether one holds " << path << endLine;
    }
    m_ToldHidden = m_Hidden;
    if (!known && failure != m_ToldFailure)
    {
        Logger(FileSystemImpl::LOGGER_NAME)
            << 4 << "Could not tell whether a process holds " << path << " (" << failure
            << "): removing it counts as freeing nothing" << endLine;
    }
    m_ToldFailure = known ? std::string() : failure;
    return !known || held;
}

} // namespace orv::velmora::system::swdownload::utils
