#include "files/holders/MountNamespaces.h"

#include "files/holders/ProcessNamespaces.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
// The kernel's walk through the mount namespaces, in the order they were made (Linux 6.12 on): each
// answers a descriptor of the next (or the one before), ENOENT past the last.
constexpr unsigned long NS_IO = 0xb7;
struct MountNamespaceInfo
{
    uint32_t m_Size;
    uint32_t m_Mounts;
    uint64_t m_Id;
};
constexpr unsigned long NS_MNT_GET_NEXT = _IOR(NS_IO, 11, MountNamespaceInfo);
constexpr unsigned long NS_MNT_GET_PREV = _IOR(NS_IO, 12, MountNamespaceInfo);
// At most this many namespaces a look: more are a kernel that walks in a circle.
constexpr std::size_t MOST_NAMESPACES = 1U << 20;
// The last name of path; empty where it ends in none.
std::string lastName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a mount's root names a file or folder removed since it was mounted: the kernel shows it
// so.
bool isRemoved(const std::string& root)
{
    static const std::string REMOVED = "//deleted";
    return root.size() >= REMOVED.size() &&
           root.compare(root.size() - REMOVED.size(), REMOVED.size(), REMOVED) == 0;
}

// Whether path lies in the folder point (or is it); both absolute.
bool liesIn(const std::string& path, const std::string& point)
{
    return point == "/" || (path.compare(0, point.size(), point) == 0 &&
                            (path.size() == point.size() || path[point.size()] == '/'));
}

} // namespace

void MountNamespaces::clear()
{
    m_Unlisted.clear();
    m_Spaces.clear();
    m_ByNamespace.clear();
    m_ById.clear();
}

bool MountNamespaces::readOwn(std::string& failure)
{
    struct stat name = {};
    if (::stat("/proc/thread-self/ns/mnt", &name) != 0)
    {
        failure = std::string("/proc/thread-self/ns/mnt : ") + std::strerror(errno);
        return false;
    }
    Space own;
    own.m_NsDevice = static_cast<uint64_t>(name.st_dev);
    own.m_NsInode = static_cast<uint64_t>(name.st_ino);
    std::string why;
    if (!MountListing::listOwn(own.m_Mounts, why))
    {
        // Where the kernel does not list it (or not to the service), its table, where the
        // service's root is its namespace's.
        const FileDescriptor self(::open("/proc/thread-self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string through;
        own.m_Mounts.clear();
        if (self.get() < 0 || !MountListing::listThrough(self.get(), own.m_Mounts, through))
        {
            failure = "the service's mount namespace mnt:[" + std::to_string(name.st_ino) +
                      "] cannot be listed whole: " + why +
                      "; /proc/thread-self/mountinfo: " + (self.get() < 0 ? std::strerror(errno) : through);
            return false;
        }
    }
    clear();
    m_ByNamespace.emplace(std::make_pair(own.m_NsDevice, own.m_NsInode), 0);
    for (std::size_t index = 0; index < own.m_Mounts.size(); ++index)
    {
        m_ById.emplace(own.m_Mounts[index].m_Id, std::make_pair(std::size_t(0), index));
    }
    m_Spaces.push_back(std::move(own));
    return true;
}

bool MountNamespaces::mayOverEveryNamespace(int capability)
{
    // The inode of the first user namespace, the machine's own (the kernel's PROC_USER_INIT_INO).
    constexpr ino_t FIRST_USER_NAMESPACE = 0xEFFFFFFDU;
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    struct stat users = {};
    return ::syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0 &&
           ::stat("/proc/thread-self/ns/user", &users) == 0 && users.st_ino == FIRST_USER_NAMESPACE;
}

void MountNamespaces::add(Space space)
{
    const std::size_t index = m_Spaces.size();
    for (std::size_t at = 0; at < space.m_Mounts.size(); ++at)
    {
        m_ById.emplace(space.m_Mounts[at].m_Id, std::make_pair(index, at));
    }
    m_ByNamespace.emplace(std::make_pair(space.m_NsDevice, space.m_NsInode), index);
    m_Spaces.push_back(std::move(space));
}

bool MountNamespaces::readEvery(std::string& why)
{
    // The kernel's walk passes over the namespaces the caller has no right over: only one with that
    // right over every namespace sees them all.
    if (!mayOverEveryNamespace(CAP_SYS_ADMIN))
    {
        why = "the service may not administer every mount namespace";
        return false;
    }
    // A namespace whose last holder goes while the walk stands on it leaves the kernel's list, and the
    // step from it may end the walk short: the walk then begins again from the service's own, past
    // what it listed, at most MOST_NAMESPACES times.
    std::size_t restarts = 0;
    for (const unsigned long step : {NS_MNT_GET_NEXT, NS_MNT_GET_PREV})
    {
        for (Walk walk = Walk::AGAIN; walk == Walk::AGAIN;)
        {
            if (restarts++ == MOST_NAMESPACES)
            {
                why = "the kernel's list of mount namespaces kept changing under the walk";
                return false;
            }
            walk = walkOnce(step, why);
            if (walk == Walk::FAILED)
            {
                return false;
            }
        }
        restarts = 0;
    }
    return true;
}

MountNamespaces::Walk MountNamespaces::walkOnce(unsigned long step, std::string& why)
{
    auto current = std::make_unique<FileDescriptor>(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (current->get() < 0)
    {
        why = std::string("/proc/thread-self/ns/mnt : ") + std::strerror(errno);
        return Walk::FAILED;
    }
    bool own = true;
    for (std::size_t walked = 0;; ++walked)
    {
        if (walked == MOST_NAMESPACES)
        {
            why = "the kernel lists more than " + std::to_string(MOST_NAMESPACES) + " mount namespaces";
            return Walk::FAILED;
        }
        const int next = ::ioctl(current->get(), step, nullptr);
        if (next < 0 && errno == ENOENT)
        {
            // Past the last, or the one it stood on went.
            MountListing::Mounts left;
            std::string cannot;
            return !own && !MountListing::listOther(current->get(), left, cannot) && errno == ENOENT
                       ? Walk::AGAIN
                       : Walk::DONE;
        }
        if (next < 0)
        {
            why = std::string("the kernel does not list the mount namespaces to the service: ") +
                  std::strerror(errno);
            return Walk::FAILED;
        }
        current = std::make_unique<FileDescriptor>(next);
        own = false;
        struct stat name = {};
        if (::fstat(next, &name) != 0)
        {
            why = std::string("a mount namespace : ") + std::strerror(errno);
            return Walk::FAILED;
        }
        Space space;
        space.m_NsDevice = static_cast<uint64_t>(name.st_dev);
        space.m_NsInode = static_cast<uint64_t>(name.st_ino);
        if (m_ByNamespace.count(std::make_pair(space.m_NsDevice, space.m_NsInode)) != 0)
        {
            continue;
        }
        std::string cannot;
        if (!MountListing::listOther(next, space.m_Mounts, cannot))
        {
            // One whose last holder went meanwhile has no mount left.
            if (errno == ENOENT)
            {
                continue;
            }
            why = "the mount namespace mnt:[" + std::to_string(name.st_ino) + "] cannot be listed: " + cannot;
            return Walk::FAILED;
        }
        add(std::move(space));
    }
}

MountNamespaces::Read MountNamespaces::readThread(int folder, const std::string& task, pid_t pid, pid_t tid,
                                                  std::string& failure)
{
    const auto lost = [&failure, pid, tid]
    {
        const int error = errno;
        // A thread that ended, or is ending, has no namespace left to show.
        if (error == ENOENT || error == ESRCH || error == EINVAL)
        {
            return Read::READ;
        }
        if (error == EACCES || error == EPERM)
        {
            return Read::HIDDEN;
        }
        failure = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                  "/ns/mnt : " + std::strerror(error);
        return Read::FAILED;
    };
    struct stat name = {};
    const std::string nsPath = task + "/ns/mnt";
    if (::fstatat(folder, nsPath.c_str(), &name, 0) != 0)
    {
        return lost();
    }
    const auto key = std::make_pair(static_cast<uint64_t>(name.st_dev), static_cast<uint64_t>(name.st_ino));
    const auto known = m_ByNamespace.find(key);
    if (known != m_ByNamespace.end())
    {
        m_Spaces[known->second].m_Threads.emplace_back(pid, tid);
        return Read::READ;
    }
    Space space;
    space.m_NsDevice = key.first;
    space.m_NsInode = key.second;
    std::string why;
    const FileDescriptor ns(::openat(folder, nsPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (ns.get() < 0)
    {
        return lost();
    }
    if (m_Unlisted.count(key) != 0 || !MountListing::listOther(ns.get(), space.m_Mounts, why))
    {
        // Where the kernel does not list it to the service (it says ENOENT then, as for one that went
        // with its last process), its table through a thread whose root is its namespace's; one
        // thread's chroot leaves mounts out, another's may not. A thread that ended shows nothing.
        std::string through;
        space.m_Mounts.clear();
        const FileDescriptor taskFolder(::openat(folder, task.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (taskFolder.get() < 0 || !MountListing::listThrough(taskFolder.get(), space.m_Mounts, through))
        {
            if (errno == ENOENT || errno == ESRCH || errno == EINVAL)
            {
                return Read::READ;
            }
            m_Unlisted.emplace(key, "the mount namespace mnt:[" + std::to_string(key.second) + "] of /proc/" +
                                        std::to_string(pid) + " cannot be listed whole: " + why + "; " +
                                        through);
            return Read::READ;
        }
    }
    m_Unlisted.erase(key);
    space.m_Threads.emplace_back(pid, tid);
    add(std::move(space));
    return Read::READ;
}

bool MountNamespaces::allListed(std::string& failure) const
{
    if (m_Unlisted.empty())
    {
        return true;
    }
    failure = m_Unlisted.begin()->second;
    return false;
}

std::string MountNamespaces::whereIs(std::size_t index, const Mount& mount) const
{
    const std::string point =
        mount.m_Point.empty() ? "(mount " + std::to_string(mount.m_Id) + ")" : mount.m_Point;
    const Space& space = m_Spaces[index];
    if (index == 0)
    {
        return point;
    }
    if (space.m_Threads.empty())
    {
        return point + " of the mount namespace mnt:[" + std::to_string(space.m_NsInode) + "]";
    }
    return "/proc/" + std::to_string(space.m_Threads.front().first) + "/root" + (point == "/" ? "/" : point);
}

const MountNamespaces::Mount* MountNamespaces::byId(uint64_t id) const
{
    const auto found = m_ById.find(id);
    return found == m_ById.end() ? nullptr : &m_Spaces[found->second.first].m_Mounts[found->second.second];
}

MountNamespaces::Bound MountNamespaces::bound(uint64_t device, uint64_t inode, const std::string& path,
                                              std::string& why) const
{
    const std::string leaf = lastName(path);
    std::vector<std::pair<std::size_t, const Mount*>> candidates;
    std::vector<std::pair<std::size_t, const Mount*>> removed;
    for (std::size_t index = 0; index < m_Spaces.size(); ++index)
    {
        for (const Mount& mount : m_Spaces[index].m_Mounts)
        {
            if (mount.m_Device != device || mount.m_Root == "/")
            {
                continue;
            }
            if (isRemoved(mount.m_Root))
            {
                removed.emplace_back(index, &mount);
            }
            else if (lastName(mount.m_Root) == leaf)
            {
                candidates.emplace_back(index, &mount);
            }
        }
    }
    std::string unknown;
    const Bound byName = candidates.empty() ? Bound::NO : named(candidates, device, path, unknown);
    if (byName == Bound::YES)
    {
        return Bound::YES;
    }
    // Held by any mount is held, whatever another cannot tell.
    Bound answer = byName;
    for (const auto& [index, pMount] : removed)
    {
        std::string cannot;
        const Bound byRoot = reached(index, *pMount, device, inode, cannot);
        if (byRoot == Bound::YES)
        {
            return Bound::YES;
        }
        if (byRoot == Bound::UNKNOWN && answer != Bound::UNKNOWN)
        {
            answer = Bound::UNKNOWN;
            unknown = cannot;
        }
    }
    if (answer == Bound::UNKNOWN)
    {
        why = unknown;
    }
    return answer;
}

MountNamespaces::Bound
MountNamespaces::named(const std::vector<std::pair<std::size_t, const Mount*>>& candidates, uint64_t device,
                       const std::string& path, std::string& why) const
{
    const std::string leaf = lastName(path);
    // The file's own path in its file system: its folder's, as the service's own mount of it shows
    // it, below that mount's root.
    std::string own;
    std::string cannot;
    const std::string::size_type slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statx status = {};
    char text[4096];
    ssize_t length = -1;
    if (folder.get() < 0 ||
        ::statx(folder.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0 ||
        (length = ::readlink(("/proc/self/fd/" + std::to_string(folder.get())).c_str(), text, sizeof text)) <=
            0 ||
        static_cast<std::size_t>(length) >= sizeof text)
    {
        cannot = folderPath + " : " + std::strerror(errno);
    }
    else
    {
        const Mount* const pMount = (status.stx_mask & STATX_MNT_ID) != 0 ? byId(status.stx_mnt_id) : nullptr;
        const std::string shown(text, static_cast<std::size_t>(length));
        if (pMount == nullptr || pMount->m_Device != device)
        {
            cannot = "its folder's mount is not listed";
        }
        else if (pMount->m_Point.empty() || shown.empty() || shown[0] != '/' ||
                 !liesIn(shown, pMount->m_Point))
        {
            cannot = "its folder's mount lies outside the service's root";
        }
        else
        {
            const std::string below = shown.substr(pMount->m_Point == "/" ? 0 : pMount->m_Point.size());
            own = pMount->m_Root == "/" ? below : pMount->m_Root + below;
            own = (own.empty() || own == "/" ? "" : own) + "/" + leaf;
        }
    }
    for (const auto& [index, pMount] : candidates)
    {
        if (own.empty())
        {
            why = "a file named " + leaf + " of its file system is bound at " + whereIs(index, *pMount) +
                  ", and its own path there cannot be told (" + cannot + ")";
            return Bound::UNKNOWN;
        }
        // One unmounted since the look, or gone with its namespace's last process, holds nothing.
        if (pMount->m_Root == own && MountListing::stillMounted(*pMount))
        {
            return Bound::YES;
        }
    }
    return Bound::NO;
}

MountNamespaces::Bound MountNamespaces::reached(std::size_t index, const Mount& mount, uint64_t device,
                                                uint64_t inode, std::string& why) const
{
    // One unmounted since the look, or gone with its namespace, holds nothing.
    if (!MountListing::stillMounted(mount))
    {
        return Bound::NO;
    }
    std::string cannot;
    const int root = rootOf(index, cannot);
    const FileDescriptor bound(root < 0 ? -1 : MountListing::reach(root, mount, cannot));
    if (bound.get() < 0)
    {
        if (!MountListing::stillMounted(mount))
        {
            return Bound::NO;
        }
        why = "a removed file of its file system is bound at " + whereIs(index, mount) +
              ", which cannot be reached (" + cannot + ")";
        return Bound::UNKNOWN;
    }
    struct statx status = {};
    const bool told =
        ::statx(bound.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_NLINK, &status) == 0;
    if (!told || (status.stx_mask & (STATX_INO | STATX_NLINK)) != (STATX_INO | STATX_NLINK))
    {
        why = "a removed file of its file system is bound at " + whereIs(index, mount) +
              ", which cannot be told (" + (told ? "no inode or link count" : std::strerror(errno)) + ")";
        return Bound::UNKNOWN;
    }
    // A file of no name is none that has one: only the bound file itself is held there.
    if (status.stx_nlink == 0)
    {
        return Bound::NO;
    }
    if (static_cast<uint64_t>(makedev(status.stx_dev_major, status.stx_dev_minor)) == device &&
        status.stx_ino == inode)
    {
        return Bound::YES;
    }
    return Bound::NO;
}

int MountNamespaces::rootOf(std::size_t index, std::string& why) const
{
    const Space& space = m_Spaces[index];
    if (!space.m_RootSought)
    {
        space.m_RootSought = true;
        int root = -1;
        if (index == 0)
        {
            // The service's own listing gives its points as its root reaches them.
            root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            space.m_NoRoot = root < 0 ? std::string("/ : ") + std::strerror(errno) : std::string();
        }
        else
        {
            // Another's, as its namespace's root reaches them: a thread's root proven to be that, by
            // the mount it is, never by its path.
            const auto isRoot = [&space](int fd) { return MountListing::isRootOf(fd, space.m_Mounts); };
            for (const auto& [pid, tid] : space.m_Threads)
            {
                const std::string path =
                    "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/root";
                root = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root >= 0 && !isRoot(root))
                {
                    ::close(root);
                    root = -1;
                }
                if (root >= 0)
                {
                    break;
                }
            }
            if (root < 0)
            {
                root = ProcessNamespaces::rootIn(space.m_NsDevice, space.m_NsInode, isRoot);
            }
            space.m_NoRoot = root < 0 ? "no thread the service sees in its namespace has its namespace's root"
                                      : std::string();
        }
        space.m_pRoot = root < 0 ? nullptr : std::make_shared<const FileDescriptor>(root);
    }
    why = space.m_NoRoot;
    return space.m_pRoot ? space.m_pRoot->get() : -1;
}

} // namespace orv::velmora::system::swdownload::utils
