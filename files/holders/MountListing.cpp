#include "files/holders/MountListing.h"

#include "files/MountTable.h"
#include "foundation/DecimalText.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/openat2.h>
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
// The kernel's calls and records (linux/mount.h and linux/nsfs.h of 6.11 on; the C library's
// headers may be older).
#ifndef SYS_statmount
#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__) || defined(__i386__) || defined(__riscv)
constexpr long SYS_statmount = 457;
constexpr long SYS_listmount = 458;
#else
#error "statmount and listmount numbers unknown for this architecture"
#endif
#endif

struct MountIdRequest
{
    uint32_t size;
    uint32_t spare;
    uint64_t mntId;
    uint64_t param;
    uint64_t mntNsId;
};

// The fixed part of what statmount writes; its strings follow at STRINGS.
struct StatMount
{
    uint32_t size;
    uint32_t mntOpts;
    uint64_t mask;
    uint32_t sbDevMajor;
    uint32_t sbDevMinor;
    uint64_t sbMagic;
    uint32_t sbFlags;
    uint32_t fsType;
    uint64_t mntId;
    uint64_t mntParentId;
    uint32_t mntIdOld;
    uint32_t mntParentIdOld;
    uint64_t mntAttr;
    uint64_t mntPropagation;
    uint64_t mntPeerGroup;
    uint64_t mntMaster;
    uint64_t propagateFrom;
    uint32_t mntRoot;
    uint32_t mntPoint;
};
constexpr std::size_t STRINGS = 512;

constexpr uint64_t STATMOUNT_SB_BASIC = 0x1;
constexpr uint64_t STATMOUNT_MNT_BASIC = 0x2;
constexpr uint64_t STATMOUNT_MNT_ROOT = 0x8;
constexpr uint64_t STATMOUNT_MNT_POINT = 0x10;
constexpr uint64_t STATMOUNT_FS_TYPE = 0x20;
constexpr uint64_t STATMOUNT_MNT_OPTS = 0x80;
constexpr uint64_t LSMT_ROOT = ~0ULL;
constexpr unsigned long NS_GET_MNTNS_ID = _IOR(0xb7, 0x5, uint64_t);
constexpr unsigned STATX_MNT_ID_UNIQUE_MASK = 0x4000U;
#ifndef RESOLVE_CACHED
constexpr uint64_t RESOLVE_CACHED = 0x20; // Linux 5.12 on
#endif
#ifndef SYS_openat2
constexpr long SYS_openat2 = 437;
#endif
// How many times a walk through the lookup cache is taken before a step counts as not in it: a
// mount or an unmount that comes while it walks fails it (seen: one walk in 30 to 60 beside a loop of
// mounts), each try a few microseconds.
constexpr int CACHED_WALKS = 32;

// The string at offset of what statmount wrote into record (size bytes in all): empty where the
// kernel gave none or it does not end inside.
std::string stringAt(const std::vector<char>& record, std::size_t size, uint64_t given, uint64_t field,
                     uint32_t offset)
{
    if ((given & field) == 0 || size <= STRINGS || offset >= size - STRINGS)
    {
        return std::string();
    }
    const char* const pStart = record.data() + STRINGS + offset;
    const void* const pEnd = std::memchr(pStart, '\0', size - STRINGS - offset);
    return pEnd == nullptr ? std::string() : std::string(pStart, static_cast<const char*>(pEnd));
}

// What the kernel records of the mount of unique ID id in the namespace of ID nsId (0: the
// service's own), and the unique ID of its parent; false, errno set, where it cannot tell
// (ENOENT: it is gone).
bool statMount(uint64_t id, uint64_t nsId, MountListing::Mount& mount, uint64_t* pParent = nullptr)
{
    // One record a thread, grown as options need: a look asks for every mount of every namespace.
    thread_local std::vector<char> record(16384);
    for (;;)
    {
        MountIdRequest request = {sizeof request, 0, id,
                                  STATMOUNT_SB_BASIC | STATMOUNT_MNT_BASIC | STATMOUNT_MNT_ROOT |
                                      STATMOUNT_MNT_POINT | STATMOUNT_FS_TYPE | STATMOUNT_MNT_OPTS,
                                  nsId};
        if (::syscall(SYS_statmount, &request, record.data(), record.size(), 0) == 0)
        {
            break;
        }
        // Its options or paths do not fit: a larger record, up to a bound.
        if (errno != EOVERFLOW || record.size() >= (8U << 20))
        {
            return false;
        }
        record.resize(record.size() * 4);
    }
    StatMount fixed = {};
    std::memcpy(&fixed, record.data(), sizeof fixed);
    const std::size_t size = std::min<std::size_t>(fixed.size, record.size());
    constexpr uint64_t NEEDED =
        STATMOUNT_SB_BASIC | STATMOUNT_MNT_BASIC | STATMOUNT_MNT_ROOT | STATMOUNT_FS_TYPE;
    if ((fixed.mask & NEEDED) != NEEDED)
    {
        errno = ENOTSUP;
        return false;
    }
    mount.m_Id = fixed.mntIdOld;
    mount.m_Parent = fixed.mntParentIdOld;
    mount.m_Unique = fixed.mntId;
    mount.m_Namespace = nsId;
    mount.m_Device = static_cast<uint64_t>(makedev(fixed.sbDevMajor, fixed.sbDevMinor));
    mount.m_Type = stringAt(record, size, fixed.mask, STATMOUNT_FS_TYPE, fixed.fsType);
    mount.m_Root = stringAt(record, size, fixed.mask, STATMOUNT_MNT_ROOT, fixed.mntRoot);
    mount.m_Point = stringAt(record, size, fixed.mask, STATMOUNT_MNT_POINT, fixed.mntPoint);
    mount.m_Options = stringAt(record, size, fixed.mask, STATMOUNT_MNT_OPTS, fixed.mntOpts);
    if (pParent != nullptr)
    {
        *pParent = fixed.mntParentId;
    }
    return true;
}

// Adds the mounts below the mount of unique ID parent (LSMT_ROOT: the namespace's root) of the
// namespace of ID nsId, as the kernel lists them; false, errno set, where it cannot.
bool listBelow(uint64_t parent, uint64_t nsId, MountListing::Mounts& mounts)
{
    std::vector<uint64_t> ids(512);
    uint64_t last = 0;
    for (;;)
    {
        MountIdRequest request = {sizeof request, 0, parent, last, nsId};
        const long count = ::syscall(SYS_listmount, &request, ids.data(), ids.size(), 0);
        if (count < 0)
        {
            return false;
        }
        for (long index = 0; index < count; ++index)
        {
            MountListing::Mount mount;
            if (statMount(ids[static_cast<std::size_t>(index)], nsId, mount))
            {
                mounts.push_back(std::move(mount));
            }
            else if (errno != ENOENT) // one gone since it was listed holds nothing
            {
                return false;
            }
        }
        if (static_cast<std::size_t>(count) < ids.size())
        {
            return true;
        }
        last = ids.back();
    }
}

// The file systems the kernel serves itself: no other program answers for them. Any other type (FUSE,
// a network file system, autofs) is never looked into.
const char* const KERNEL_SERVED[] = {
    "ext2",    "ext3",     "ext4",       "xfs",       "btrfs",   "f2fs",     "jfs",    "reiserfs",
    "nilfs2",  "bcachefs", "zfs",        "tmpfs",     "ramfs",   "devtmpfs", "rootfs", "sysfs",
    "vfat",    "msdos",    "exfat",      "ntfs3",     "hfsplus", "squashfs", "erofs",  "iso9660",
    "udf",     "cramfs",   "romfs",      "hugetlbfs", "cgroup",  "cgroup2",  "devpts", "mqueue",
    "debugfs", "tracefs",  "securityfs", "pstore",    "bpf",     "configfs"};

bool failed(const std::string& what, std::string& failure)
{
    const int error = errno;
    failure = what + " : " + std::strerror(error);
    errno = error;
    return false;
}
} // namespace

bool MountListing::listOwn(Mounts& mounts, std::string& failure)
{
    // The mount of the service's root, and up from it to the topmost one (its own parent): that
    // one's mounts are all the namespace's, also those a chroot leaves out of reach.
    struct statx root = {};
    if (::statx(AT_FDCWD, "/", AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_MNT_ID_UNIQUE_MASK, &root) != 0)
    {
        return failed("/", failure);
    }
    if ((root.stx_mask & STATX_MNT_ID_UNIQUE_MASK) == 0)
    {
        errno = ENOSYS;
        return failed("/ (its mount's unique ID)", failure);
    }
    Mount top;
    uint64_t id = root.stx_mnt_id;
    for (std::size_t depth = 0;; ++depth)
    {
        uint64_t parent = 0;
        if (!statMount(id, 0, top, &parent))
        {
            return failed("statmount of mount " + std::to_string(id), failure);
        }
        if (parent == id)
        {
            break;
        }
        if (depth > 4096)
        {
            errno = ELOOP;
            return failed("statmount of mount " + std::to_string(id), failure);
        }
        id = parent;
    }
    const std::size_t before = mounts.size();
    mounts.push_back(top);
    if (!listBelow(id, 0, mounts))
    {
        mounts.resize(before);
        return failed("listmount below mount " + std::to_string(id), failure);
    }
    return true;
}

bool MountListing::listOther(int ns, Mounts& mounts, std::string& failure)
{
    uint64_t nsId = 0;
    if (::ioctl(ns, NS_GET_MNTNS_ID, &nsId) != 0)
    {
        return failed("its namespace's ID", failure);
    }
    const std::size_t before = mounts.size();
    if (!listBelow(LSMT_ROOT, nsId, mounts))
    {
        mounts.resize(before);
        return failed("listmount", failure);
    }
    return true;
}

bool MountListing::listThrough(int task, Mounts& mounts, std::string& failure)
{
    const FileDescriptor root(::openat(task, "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
    uint64_t rootId = 0;
    if (root.get() < 0 || !oldIdOf(root.get(), rootId))
    {
        return failed("root", failure);
    }
    Mounts table;
    if (!MountTable::forEachIn(task, "mountinfo",
                               [&table](const MountTable::Mount& line)
                               {
                                   Mount mount;
                                   mount.m_Id = line.m_Id;
                                   mount.m_Parent = line.m_Parent;
                                   mount.m_Device = line.m_Device;
                                   mount.m_Type = line.m_Type;
                                   mount.m_Root = line.m_Root;
                                   mount.m_Point = line.m_MountPoint;
                                   mount.m_Options = line.m_Options;
                                   table.push_back(std::move(mount));
                                   return true;
                               }))
    {
        return failed("mountinfo", failure);
    }
    // Its root is its namespace's where it is the root of a mount that stands on no mount the table
    // lists (the namespace's own first one, which no table shows) and the table shows it at "/".
    const auto listed = [&table](uint64_t id) {
        return std::any_of(table.begin(), table.end(), [id](const Mount& mount) { return mount.m_Id == id; });
    };
    const auto rootMount = std::find_if(table.begin(), table.end(),
                                        [rootId](const Mount& mount) { return mount.m_Id == rootId; });
    struct statx status = {};
    if (rootMount == table.end() || rootMount->m_Point != "/" || listed(rootMount->m_Parent) ||
        !isKernelServed(rootMount->m_Type) ||
        ::statx(root.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &status) !=
            0 ||
        (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)
    {
        failure = "its root is not its namespace's root";
        errno = EXDEV;
        return false;
    }
    mounts.insert(mounts.end(), table.begin(), table.end());
    return true;
}

bool MountListing::stillMounted(const Mount& mount)
{
    if (mount.m_Unique == 0)
    {
        return true;
    }
    Mount now;
    return statMount(mount.m_Unique, mount.m_Namespace, now) || errno != ENOENT;
}

namespace
{
// The ID of the mount that fd was opened through, as a listing of kind tells them (its unique ID
// where unique), and whether fd is that mount's root; false, errno set, where the kernel cannot tell.
// Only the mount's ID is asked for, so the file system answers from what the kernel has.
bool mountOf(int fd, bool unique, uint64_t& id, bool& isRoot)
{
    const unsigned wanted = unique ? STATX_MNT_ID_UNIQUE_MASK : STATX_MNT_ID;
    struct statx status = {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, wanted, &status) != 0)
    {
        return false;
    }
    if ((status.stx_mask & wanted) == 0 || (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
    {
        errno = ENOTSUP;
        return false;
    }
    id = status.stx_mnt_id;
    isRoot = (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

// Whether a listing tells unique IDs: statmount does, a table read through a thread does not.
bool hasUniqueIds(const MountListing::Mounts& mounts)
{
    return !mounts.empty() && mounts.front().m_Unique != 0;
}
} // namespace

bool MountListing::isRootOf(int root, const Mounts& mounts)
{
    const bool unique = hasUniqueIds(mounts);
    uint64_t id = 0;
    bool isRoot = false;
    if (!mountOf(root, unique, id, isRoot) || !isRoot)
    {
        return false;
    }
    return std::any_of(mounts.begin(), mounts.end(),
                       [unique, id](const Mount& mount)
                       { return (unique ? mount.m_Unique : mount.m_Id) == id && mount.m_Point == "/"; });
}

int MountListing::reach(int root, const Mount& mount, std::string& why)
{
    const std::string& point = mount.m_Point;
    if (point.empty() || point[0] != '/')
    {
        why = "its point is not told";
        return -1;
    }
    // A ".." step is refused even though the walk stays in root: the point is a path the kernel
    // made, and one with such a step is none it made.
    for (std::string::size_type start = 1; start <= point.size();)
    {
        const std::string::size_type end = std::min(point.find('/', start), point.size());
        if (point.compare(start, end - start, "..") == 0)
        {
            why = "its point has a \"..\" step";
            return -1;
        }
        start = end + 1;
    }
    // Only from the lookup cache, no link followed: a step the kernel would ask a file system for
    // fails (EAGAIN) instead of waiting for its answer. So does a walk that a mount, an unmount or a
    // rename anywhere on the machine met as it went (a container starting or ending beside the
    // service, say): the walk is taken again, a bounded number of times, none of them asking a file
    // system either.
    open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_CACHED;
    const std::string below = point == "/" ? "." : point.substr(1);
    int fd = -1;
    for (int walk = 0; walk < CACHED_WALKS; ++walk)
    {
        fd = static_cast<int>(::syscall(SYS_openat2, root, below.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN)
        {
            break;
        }
    }
    if (fd < 0)
    {
        why = errno == EAGAIN  ? "a step to it is not in the kernel's lookup cache"
              : errno == ELOOP ? "a step to it is a link"
                               : std::string("its point : ") + std::strerror(errno);
        return -1;
    }
    const bool unique = mount.m_Unique != 0;
    uint64_t id = 0;
    bool isRoot = false;
    if (!mountOf(fd, unique, id, isRoot))
    {
        why = std::string("its point's mount : ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!isRoot || id != (unique ? mount.m_Unique : mount.m_Id))
    {
        why = "another mount stands at its point, or it is gone";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool MountListing::isKernelServed(const std::string& type)
{
    return std::any_of(std::begin(KERNEL_SERVED), std::end(KERNEL_SERVED),
                       [&type](const char* pType) { return type == pType; });
}

bool MountListing::oldIdOf(int fd, uint64_t& oldId)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    const FileDescriptor info(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (info.get() < 0)
    {
        return false;
    }
    char text[4096];
    ssize_t count = 0;
    while ((count = ::read(info.get(), text, sizeof text - 1)) < 0 && errno == EINTR)
    {
    }
    if (count < 0)
    {
        return false;
    }
    const std::string lines(text, static_cast<std::size_t>(count));
    const std::string::size_type at = lines.find("\nmnt_id:");
    std::string::size_type pos = at == std::string::npos ? at : lines.find_first_not_of(" \t", at + 8);
    if (pos == std::string::npos || scanDecimal(lines, pos, UINT64_MAX, oldId) != DecimalScan::FITS)
    {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
