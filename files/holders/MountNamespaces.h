#ifndef KARVEX_FILES_HOLDERS_MOUNTNAMESPACES_H
#define KARVEX_FILES_HOLDERS_MOUNTNAMESPACES_H

#include "files/holders/MountListing.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::common::os
{
class FileDescriptor;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The mount namespaces of a look, each listed whole as the kernel records it (MountListing): the
 * service's own and every other one the kernel lists, or, where it lists them not, every one a
 * thread the service sees is in, read once each. No file system is asked, so no look waits on
 * another program: the only paths walked are the points of mounts whose bound file was removed,
 * through the kernel's lookup cache alone (MountListing::reach), each from a root found for its
 * namespace once a look. Questions about one look come one at a time (bound keeps those roots).
 */
class MountNamespaces
{
public:
    using Mount = MountListing::Mount;

    /// Forgets the last look.
    void clear();

    /// Forgets the last look and lists the service's own namespace (index 0); false, with failure,
    /// where it cannot be listed whole.
    bool readOwn(std::string& failure);

    /**
     * Lists every other namespace the kernel lists (NS_MNT_GET_NEXT and NS_MNT_GET_PREV from the
     * service's own, Linux 6.12 on), also one no process is in; one gone meanwhile holds nothing.
     * False, with why, where the kernel does not list them to the service: readThread then.
     */
    bool readEvery(std::string& why);

    /// How reading a thread's namespace went.
    enum class Read
    {
        READ,   // listed, or listed before, or the thread ended meanwhile
        HIDDEN, // the kernel does not let the service look at it
        FAILED, // it cannot be listed whole: failure says why
    };
    /**
     * Notes the thread tid of process pid, whose /proc folder is task below folder ("TID" below
     * /proc/PID/task, or "." for /proc/PID itself), in its mount namespace, and lists that
     * namespace where it is one not listed yet: as the kernel lists it, or where it lists it not to
     * the service, through the thread's table where the thread's root is its namespace's (else
     * allListed tells, unless another thread of it lists it).
     */
    Read readThread(int folder, const std::string& task, pid_t pid, pid_t tid, std::string& failure);

    /// Once every thread was noted: false, with why, where a namespace could be listed whole through
    /// none of its threads.
    bool allListed(std::string& failure) const;

    /// Whether the service has capability in its effective set, in the machine's first user
    /// namespace: a right over the namespaces of every process (in one of its own, the right reaches
    /// only that namespace's).
    static bool mayOverEveryNamespace(int capability);

    /// How many namespaces were listed, the service's own first.
    std::size_t count() const { return m_Spaces.size(); }
    /// The mounts of namespace index.
    const std::vector<Mount>& mountsOf(std::size_t index) const { return m_Spaces[index].m_Mounts; }
    /// Where a mount of namespace index is, for a log line ("/proc/PID/root/POINT" for another).
    std::string whereIs(std::size_t index, const Mount& mount) const;

    /// The mount of a unique ID, in any namespace; nullptr where no namespace listed it.
    const Mount* byId(uint64_t id) const;

    /// How a file stands with respect to the files bound at mount points.
    enum class Bound
    {
        NO,
        YES,
        UNKNOWN,
    };
    /**
     * Whether the file of device and inode at path (its only name, in the service's namespace) is
     * bound at a mount point of any namespace: a mount of its file system whose root is the file's
     * own path there, or whose root was removed (the kernel shows it ending in "//deleted") and is
     * this file, bound through a second name since gone. Such a mount is reached at its point, from
     * the service's root in its own namespace, in another from the root of a thread of it that is
     * that namespace's root; what it reaches tells: a file of no name is no file that has one, any
     * other file is held where it is this one. UNKNOWN, with why, where a mount of a removed root
     * cannot be reached (another mount covers it, a step to it is not in the kernel's lookup cache,
     * no thread of its namespace has its root), or where the file's own path cannot be told and a
     * mount's root ends in its name. A mount unmounted since the look holds nothing.
     */
    Bound bound(uint64_t device, uint64_t inode, const std::string& path, std::string& why) const;

private:
    struct Space
    {
        uint64_t m_NsDevice = 0;
        uint64_t m_NsInode = 0;
        std::vector<Mount> m_Mounts;
        std::vector<std::pair<pid_t, pid_t>> m_Threads; // seen in it, for the log and to reach it
        // The root its points are reached from, once sought: nullptr where none was found (why).
        mutable bool m_RootSought = false;
        mutable std::shared_ptr<const orv::common::os::FileDescriptor> m_pRoot;
        mutable std::string m_NoRoot;
    };
    // Adds a namespace listed as mounts under its key, with the thread seen in it where one was.
    void add(Space space);
    // One walk of the kernel's list by step from the service's own namespace, listing each one not
    // listed yet: AGAIN where it ended on a namespace gone meanwhile (why set where FAILED).
    enum class Walk
    {
        DONE,
        AGAIN,
        FAILED,
    };
    Walk walkOnce(unsigned long step, std::string& why);

    // Whether a mount of device whose root ends in the last name of path is the file's own path.
    Bound named(const std::vector<std::pair<std::size_t, const Mount*>>& candidates, uint64_t device,
                const std::string& path, std::string& why) const;
    // Whether mount, of namespace index and of a removed root of device, is the file of inode,
    // reached at its point.
    Bound reached(std::size_t index, const Mount& mount, uint64_t device, uint64_t inode,
                  std::string& why) const;
    // The root the points of namespace index are relative to (the service's own for its own, else a
    // thread's that is the namespace's root), found once a look; -1, with why, where none is.
    int rootOf(std::size_t index, std::string& why) const;

    std::vector<Space> m_Spaces;
    std::map<std::pair<uint64_t, uint64_t>, std::size_t> m_ByNamespace;       // by ns/mnt's device, inode
    std::unordered_map<uint64_t, std::pair<std::size_t, std::size_t>> m_ById; // namespace, index
    // The namespaces not listed whole through any thread yet, and why.
    std::map<std::pair<uint64_t, uint64_t>, std::string> m_Unlisted;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
