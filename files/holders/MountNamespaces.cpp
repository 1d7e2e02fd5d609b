#include "files/holders/MountNamespaces.h"

#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
// The last name of path; empty where it ends in none.
std::string lastName(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether path lies in the folder point (or is it); both absolute.
bool liesIn(const std::string& path, const std::string& point)
{
    return point == "/" || (path.compare(0, point.size(), point) == 0 &&
                            (path.size() == point.size() || path[point.size()] == '/'));
}

// Opens name in the folder open as folder for its place only, following no link of any kind; the
// mount on it, if any, is entered. -1, errno set, where it cannot.
int openName(int folder, const std::string& name)
{
    open_how how = {};
    how.flags = O_PATH | O_CLOEXEC; // a link, the last name too, is refused (ELOOP)
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    while ((fd = static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how))) < 0 &&
           (errno == EINTR || errno == EAGAIN))
    {
    }
    return fd;
}

std::string errorText(int error)
{
    return error == ELOOP ? "a symbolic link on the way" : std::strerror(error);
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
    const std::size_t index = m_Spaces.size();
    for (std::size_t at = 0; at < space.m_Mounts.size(); ++at)
    {
        m_ById.emplace(space.m_Mounts[at].m_Id, std::make_pair(index, at));
    }
    m_ByNamespace.emplace(key, index);
    m_Spaces.push_back(std::move(space));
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
    if (index == 0 || space.m_Threads.empty())
    {
        return point;
    }
    return "/proc/" + std::to_string(space.m_Threads.front().first) + "/root" + (point == "/" ? "/" : point);
}

const MountNamespaces::Mount* MountNamespaces::byId(uint64_t id) const
{
    const auto found = m_ById.find(id);
    return found == m_ById.end() ? nullptr : &m_Spaces[found->second.first].m_Mounts[found->second.second];
}

const MountNamespaces::Mount* MountNamespaces::byOldId(std::size_t index, uint64_t oldId) const
{
    const std::vector<Mount>& mounts = m_Spaces[index].m_Mounts;
    const auto found = std::find_if(mounts.begin(), mounts.end(),
                                    [oldId](const Mount& mount) { return mount.m_Id == oldId; });
    return found == mounts.end() ? nullptr : &*found;
}

bool MountNamespaces::mayLookInto(const Mount& mount, const OverlayOk& overlayOk)
{
    if (mount.m_Type == "overlay")
    {
        return overlayOk && overlayOk(mount);
    }
    return MountListing::isKernelServed(mount.m_Type);
}

int MountNamespaces::rootOf(std::size_t index, const OverlayOk& overlayOk, std::string& why) const
{
    const Space& space = m_Spaces[index];
    // The root mount stands on the namespace's topmost one, which a listing of another namespace
    // (or a table) does not show.
    const auto isRootMount = [&space](const Mount& mount)
    {
        const auto parent =
            std::find_if(space.m_Mounts.begin(), space.m_Mounts.end(),
                         [&mount](const Mount& other) { return other.m_Id == mount.m_Parent; });
        return mount.m_Id != mount.m_Parent &&
               (parent == space.m_Mounts.end() || parent->m_Parent == parent->m_Id);
    };
    std::vector<std::string> roots;
    if (index == 0)
    {
        roots.emplace_back("/");
    }
    for (const auto& [pid, tid] : space.m_Threads)
    {
        roots.push_back("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/root");
    }
    why = "no process of it has its root at the namespace's root";
    for (const std::string& root : roots)
    {
        const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
        {
            continue; // ended meanwhile
        }
        FileDescriptor owned(fd);
        uint64_t oldId = 0;
        const Mount* const pMount = MountListing::oldIdOf(fd, oldId) ? byOldId(index, oldId) : nullptr;
        struct statx status = {};
        // Its own file system answers the stat: only one the kernel serves is asked.
        if (pMount == nullptr || !isRootMount(*pMount) || !mayLookInto(*pMount, overlayOk) ||
            ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &status) != 0 ||
            (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
            (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
        {
            continue;
        }
        return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

int MountNamespaces::reach(std::size_t index, const std::string& path, const OverlayOk& overlayOk,
                           const Mount*& on, std::string& why) const
{
    on = nullptr;
    if (path.empty() || path[0] != '/')
    {
        why = "it is not a path from a root";
        return -1;
    }
    auto current = std::make_unique<FileDescriptor>(rootOf(index, overlayOk, why));
    if (current->get() < 0)
    {
        return -1;
    }
    std::string::size_type start = 1;
    while (start <= path.size())
    {
        const std::string::size_type end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
        {
            continue;
        }
        if (name == "..")
        {
            why = "it steps up (..)";
            return -1;
        }
        uint64_t oldId = 0;
        const Mount* const pMount =
            MountListing::oldIdOf(current->get(), oldId) ? byOldId(index, oldId) : nullptr;
        if (pMount == nullptr)
        {
            why = "it passes a mount its namespace does not list";
            return -1;
        }
        if (!mayLookInto(*pMount, overlayOk))
        {
            why = "it passes a folder of " + pMount->m_Type +
                  (pMount->m_Type == "proc" ? "" : ", not looked into");
            return -1;
        }
        const int next = openName(current->get(), name);
        if (next < 0)
        {
            why = errorText(errno);
            return -1;
        }
        current = std::make_unique<FileDescriptor>(next);
    }
    uint64_t oldId = 0;
    on = MountListing::oldIdOf(current->get(), oldId) ? byOldId(index, oldId) : nullptr;
    if (on == nullptr)
    {
        why = "it reaches a mount its namespace does not list";
        return -1;
    }
    return ::fcntl(current->get(), F_DUPFD_CLOEXEC, 0);
}

MountNamespaces::Bound MountNamespaces::bound(uint64_t device, const std::string& path,
                                              std::string& why) const
{
    const std::string leaf = lastName(path);
    std::vector<std::pair<std::size_t, const Mount*>> candidates;
    for (std::size_t index = 0; index < m_Spaces.size(); ++index)
    {
        for (const Mount& mount : m_Spaces[index].m_Mounts)
        {
            if (mount.m_Device == device && mount.m_Root != "/" && lastName(mount.m_Root) == leaf)
            {
                candidates.emplace_back(index, &mount);
            }
        }
    }
    if (candidates.empty())
    {
        return Bound::NO;
    }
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

} // namespace orv::velmora::system::swdownload::utils
