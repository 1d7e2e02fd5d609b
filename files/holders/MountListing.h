#ifndef KARVEX_FILES_HOLDERS_MOUNTLISTING_H
#define KARVEX_FILES_HOLDERS_MOUNTLISTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The mounts of a mount namespace as the kernel records them (listmount and statmount), listed
 * whole: no table text is read and no path walked, so no file system is asked, whatever serves it.
 * Each mount is known by its ID and its file system's device, type, root and options. A mount's own
 * root can then be reached along its point through the kernel's lookup cache alone (reach).
 */
class MountListing
{
public:
    MountListing() = delete;

    /// One mount as the kernel records it.
    struct Mount
    {
        uint64_t m_Id = 0;        // its ID, as /proc (mountinfo, fdinfo) and statx's STATX_MNT_ID show it
        uint64_t m_Parent = 0;    // the ID of the mount it is mounted on (its own for a topmost one)
        uint64_t m_Device = 0;    // its file system's, as st_dev tells it for a file on it
        std::string m_Type;       // "ext4", "overlay", "fuse", ...
        std::string m_Root;       // the folder or file of its file system mounted, as a path there
        std::string m_Point;      // where, as the lister's root (or the namespace's) reaches it; may be ""
        std::string m_Options;    // its file system's own options, as the kernel shows them (escaped)
        uint64_t m_Unique = 0;    // its unique ID (statx's STATX_MNT_ID_UNIQUE); 0 where not told
        uint64_t m_Namespace = 0; // the ID of its namespace, where the kernel listed it; 0: the service's
    };
    using Mounts = std::vector<Mount>;

    /**
     * Lists every mount of the service's own mount namespace, from its topmost mount, so a service
     * that runs chrooted lists those outside its root too. False, with why in failure, where the
     * kernel cannot list it whole (no such calls, not permitted).
     */
    static bool listOwn(Mounts& mounts, std::string& failure);

    /**
     * Lists every mount of the mount namespace of the namespace file open as ns
     * (/proc/PID/task/TID/ns/mnt). False, with why in failure and errno kept, where it cannot
     * (EPERM: the service may not list it).
     */
    static bool listOther(int ns, Mounts& mounts, std::string& failure);

    /**
     * Lists the mounts of the mount namespace of the thread whose /proc folder is task
     * (/proc/PID/task/TID), as its mountinfo shows them below its root, where that root is its
     * namespace's: the root of a mount mounted on none that the table lists. False, with why, where
     * the table cannot be read or the thread's root is not its namespace's (a chroot): the table
     * then leaves mounts out.
     */
    static bool listThrough(int task, Mounts& mounts, std::string& failure);

    /// Whether mount, as a listing gave it, is still mounted; true where that cannot be told.
    static bool stillMounted(const Mount& mount);

    /// Whether root (a descriptor of a folder, O_PATH too) is the root of the namespace whose mounts
    /// are listed, the one their points are relative to: the root of a mount listed at "/", as the
    /// kernel tells the mount's ID (unique where the listing has them) and marks a mount's root, never
    /// by a path's text. Its file system is not asked.
    static bool isRootOf(int root, const Mounts& mounts);

    /**
     * A descriptor (O_PATH, the caller closes it) of the root of mount, reached from root (the
     * folder its point is relative to, as the listing gave it) along that point through the kernel's
     * lookup cache alone: a mount point and its every folder above are always in it, so no file
     * system is asked and the walk never waits on a program that serves one. The descriptor is the
     * mount's own (its ID and a mount's root), never what stands at its point. -1, with why, where it
     * cannot be reached: its point not told or with a ".." step, a step not in the cache or a link,
     * another mount over it, or it is gone.
     */
    static int reach(int root, const Mount& mount, std::string& why);

    /// Whether the kernel serves a file system of type itself, so that looking into its folders
    /// waits on no other program: not FUSE, a network file system or autofs (nor an overlay, whose
    /// layers may lie on such).
    static bool isKernelServed(const std::string& type);

    /// The ID /proc shows of the mount that fd (any descriptor, O_PATH too) was opened through, as
    /// /proc/self/fdinfo tells it: the file's own file system is not asked.
    /// False, errno set, where it cannot be told.
    static bool oldIdOf(int fd, uint64_t& oldId);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
