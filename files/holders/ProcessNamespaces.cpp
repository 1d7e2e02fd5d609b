#include "files/holders/ProcessNamespaces.h"

#include "files/MountTable.h"
#include "files/holders/MountNamespaces.h"
#include "foundation/DecimalText.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{

// How reading a process from /proc went.
enum class Look
{
    READ,   // its namespaces are listed, or it ended meanwhile
    FAILED, // /proc could not tell
};

// Look::FAILED, with why (errno) on path in failure.
Look failureAt(const std::string& path, std::string& failure)
{
    failure = path + " : " + std::strerror(errno);
    return Look::FAILED;
}

// What a /proc entry of a process that could not be read (errno) says: nothing where the process
// ended while it was looked at; a process the kernel hides from the service may be in a namespace
// of its own.
Look failedAt(const std::string& path, std::string& failure)
{
    if (errno == ENOENT || errno == ESRCH)
    {
        return Look::READ;
    }
    return failureAt(path, failure);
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

// Whether the process whose /proc folder is process may have a thread besides its main one: /proc
// counts a process's threads in the links of its "task" folder, two of its own and one per thread.
// True where it cannot tell.
bool mayHaveOtherThreads(int process)
{
    struct stat task = {};
    return ::fstatat(process, "task", &task, 0) != 0 || task.st_nlink != 3;
}

// Lists the mount namespace of every thread of the process whose /proc folder is process (at path,
// of id pid), each namespace once: a file bound, or an overlay mounted, only there holds files as
// one in the service's own does, and one thread may be in a namespace of its own (it unshared it),
// or be the only one left in it (the main thread ended). A thread that ended meanwhile shows
// nothing (another one of its namespace may).
Look readNamespaces(int process, pid_t pid, const std::string& path, MountNamespaces& spaces,
                    std::string& failure)
{
    // A process of one thread shows that thread's namespace itself.
    if (!mayHaveOtherThreads(process))
    {
        switch (spaces.readThread(process, ".", pid, pid, failure))
        {
        case MountNamespaces::Read::READ:
            return Look::READ;
        case MountNamespaces::Read::HIDDEN:
            failure = path + " : the kernel hides its mount namespace from the service";
            return Look::FAILED;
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
        switch (spaces.readThread(threads.fd(), pName, pid, tid, failure))
        {
        case MountNamespaces::Read::READ:
            break;
        case MountNamespaces::Read::HIDDEN:
            failure = path + "/task/" + pName + " : the kernel hides its mount namespace from the service";
            return Look::FAILED;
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
    if ((!ptraceable && value != "invisible" && value != "2") ||
        MountNamespaces::mayOverEveryNamespace(CAP_SYS_PTRACE))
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

// Whether the entry at path below folder (a /proc folder of a process or a thread) is in the mount
// namespace of ns/mnt device and inode.
bool isIn(int folder, const std::string& path, uint64_t nsDevice, uint64_t nsInode)
{
    struct stat name = {};
    return ::fstatat(folder, (path + "/ns/mnt").c_str(), &name, 0) == 0 &&
           static_cast<uint64_t>(name.st_dev) == nsDevice && static_cast<uint64_t>(name.st_ino) == nsInode;
}

// The root of the entry at path below folder, where it is one isRoot takes; else -1.
int rootAt(int folder, const std::string& path, const std::function<bool(int root)>& isRoot)
{
    const int root = ::openat(folder, (path + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0 && !isRoot(root))
    {
        ::close(root);
        return -1;
    }
    return root;
}

} // namespace

int ProcessNamespaces::rootIn(uint64_t nsDevice, uint64_t nsInode,
                              const std::function<bool(int root)>& isRoot)
{
    Listing processes(AT_FDCWD, "/proc");
    if (processes.fd() < 0)
    {
        return -1;
    }
    while (const char* const pName = processes.next())
    {
        pid_t pid = 0;
        if (!idOf(pName, pid))
        {
            continue;
        }
        // Ended, hidden or elsewhere: the next one may be in it.
        const FileDescriptor process(::openat(processes.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process.get() < 0)
        {
            continue;
        }
        const int root =
            isIn(process.get(), ".", nsDevice, nsInode) ? rootAt(process.get(), ".", isRoot) : -1;
        if (root >= 0)
        {
            return root;
        }
        if (!mayHaveOtherThreads(process.get()))
        {
            continue;
        }
        // A thread may have a namespace of its own, or a root of its own, apart from its process's.
        Listing threads(process.get(), "task");
        while (const char* const pTask = threads.fd() < 0 ? nullptr : threads.next())
        {
            pid_t tid = 0;
            const int taskRoot =
                idOf(pTask, tid) && tid != pid && isIn(threads.fd(), pTask, nsDevice, nsInode)
                    ? rootAt(threads.fd(), pTask, isRoot)
                    : -1;
            if (taskRoot >= 0)
            {
                return taskRoot;
            }
        }
    }
    return -1;
}

bool ProcessNamespaces::read(MountNamespaces& spaces, std::string& failure)
{
    Listing processes(AT_FDCWD, "/proc");
    struct statfs system = {};
    if (processes.fd() < 0 || ::fstatfs(processes.fd(), &system) != 0)
    {
        return failureAt("/proc", failure) == Look::READ;
    }
    if (system.f_type != PROC_SUPER_MAGIC)
    {
        failure = "/proc : no proc file system mounted";
        return false;
    }
    if (!seesEveryProcess(processes.fd(), failure) || !showsEveryProcess(processes.fd(), failure))
    {
        return false;
    }
    while (const char* const pName = processes.next())
    {
        pid_t pid = 0;
        if (!idOf(pName, pid))
        {
            continue; // not a process
        }
        const std::string path = std::string("/proc/") + pName;
        const FileDescriptor process(::openat(processes.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const Look look = process.get() < 0 ? failedAt(path, failure)
                                            : readNamespaces(process.get(), pid, path, spaces, failure);
        if (look == Look::FAILED)
        {
            return false;
        }
    }
    if (errno != 0)
    {
        return failureAt("/proc", failure) == Look::READ;
    }
    return spaces.allListed(failure);
}

} // namespace orv::velmora::system::swdownload::utils
