#include "files/RoomInPlace.h"

#include "files/KernelLines.h"
#include "files/MountTable.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
constexpr uint64_t DEFAULT_BLOCK = 4096;
// No sum of sizes comes near it; kept there so the arithmetic cannot overflow.
constexpr uint64_t MAX_BYTES = std::numeric_limits<int64_t>::max() / 4;
// An extent tree: the inode holds this many entries; a block of it holds an entry of this size
// each after a header of one.
constexpr uint64_t EXTENTS_IN_INODE = 4;
constexpr uint64_t EXTENT_ENTRY = 12;

constexpr long EXT_MAGIC = 0xEF53;
constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;

// Where the kernel tells whether tmpfs gives huge pages whatever a mount says, and their size.
const char* const SHMEM_ENABLED = "/sys/kernel/mm/transparent_hugepage/shmem_enabled";
const char* const HUGE_PAGE_SIZE = "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

struct Kind
{
    long m_Magic;
    const char* m_Name;
};
constexpr Kind KINDS[] = {{EXT_MAGIC, "ext4"},       {TMPFS_MAGIC_NUMBER, "tmpfs"},
                          {0x9123683E, "btrfs"},     {0x58465342, "xfs"},
                          {0x794C7630, "overlayfs"}, {0xF2F52010, "f2fs"},
                          {0x2FC12FC1, "zfs"},       {0x6969, "nfs"},
                          {0x4d44, "vfat"},          {0x858458f6, "ramfs"},
                          {0x65735546, "fuse"},      {0x24051905, "ubifs"},
                          {0x73717368, "squashfs"},  {0x72b6, "jffs2"}};

long magicOf(int folder)
{
    struct statfs info = {};
    return ::fstatfs(folder, &info) == 0 ? static_cast<long>(info.f_type) : 0;
}

// The first line of a file of the kernel's; empty where it cannot be read.
std::string firstLineOf(const char* path)
{
    std::string first;
    KernelLines::forEach(AT_FDCWD, path,
                         [&first](const std::string& line)
                         {
                             first = line;
                             return false;
                         });
    return first;
}

// The size of the huge pages the tmpfs of device gives its files; the page where it gives none;
// 0 where that cannot be told.
uint64_t hugePageOf(uint64_t device, uint64_t page)
{
    const std::string global = firstLineOf(SHMEM_ENABLED);
    bool huge = global.find("[force]") != std::string::npos;
    if (!huge && global.find("[deny]") == std::string::npos)
    {
        MountTable::Mount mount;
        if (!MountTable::find(device, mount))
        {
            return 0;
        }
        std::string value;
        huge = MountTable::hasOption(mount.m_Options, "huge", &value) && value != "never";
    }
    if (!huge)
    {
        return page;
    }
    const std::string size = firstLineOf(HUGE_PAGE_SIZE);
    uint64_t bytes = 0;
    for (const char c : size)
    {
        if (c < '0' || c > '9' || bytes > MAX_BYTES / 10)
        {
            return 0;
        }
        bytes = bytes * 10 + static_cast<uint64_t>(c - '0');
    }
    return std::max(bytes, page);
}

// What the file system of folder gives a file of one byte: an unnamed file made there and given its
// room, gone again when closed. 0, errno set, where none can be made.
uint64_t measuredUnit(int folder)
{
    const FileDescriptor probe(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (probe.get() < 0)
    {
        return 0;
    }
    // A file whose blocks are mapped without extents takes none ahead: its byte is written, and the
    // room the file system holds for it tells as much.
    int given = ::fallocate(probe.get(), 0, 0, 1);
    if (given != 0 && errno == EOPNOTSUPP)
    {
        const char byte = 0;
        given = ::pwrite(probe.get(), &byte, 1, 0) == 1 ? 0 : -1;
    }
    struct stat status = {};
    if (given != 0 || ::fstat(probe.get(), &status) != 0)
    {
        return 0;
    }
    // st_blocks counts 512-byte units
    return static_cast<uint64_t>(status.st_blocks) * 512;
}
} // namespace

uint64_t RoomInPlace::fileBytes(uint64_t size, const Units& units)
{
    const uint64_t unit = std::max<uint64_t>(units.m_Unit, 1);
    size = std::min(size, MAX_BYTES);
    const uint64_t pieces = (size + unit - 1) / unit;
    uint64_t total = pieces;
    if (units.m_Map && units.m_Block > EXTENT_ENTRY * 2)
    {
        // Every level of the tree holds the entries of the one below in blocks, until the inode
        // holds them: at worst each unit an extent of its own, as free room split in pieces gives,
        // and each block of the tree a unit of its own.
        const uint64_t perBlock = units.m_Block / EXTENT_ENTRY - 1;
        for (uint64_t entries = pieces; entries > EXTENTS_IN_INODE;)
        {
            entries = (entries + perBlock - 1) / perBlock;
            total += entries;
        }
    }
    return std::min(total, MAX_BYTES / unit) * unit;
}

uint64_t RoomInPlace::blockSizeOf(int folder)
{
    struct statvfs system = {};
    return ::fstatvfs(folder, &system) == 0 && system.f_bsize > 0 ? uint64_t(system.f_bsize) : DEFAULT_BLOCK;
}

bool RoomInPlace::isModelled(int folder, Units* pUnits)
{
    struct statfs system = {};
    struct stat status = {};
    if (::fstatfs(folder, &system) != 0 || ::fstat(folder, &status) != 0 || system.f_blocks == 0 ||
        system.f_bsize <= 0)
    {
        return false;
    }
    const long magic = static_cast<long>(system.f_type);
    if (magic != EXT_MAGIC && magic != TMPFS_MAGIC_NUMBER)
    {
        return false;
    }
    Units units;
    units.m_Block = static_cast<uint64_t>(system.f_bsize);
    units.m_Map = magic == EXT_MAGIC;
    units.m_AttributeBlocks = magic == EXT_MAGIC;
    if (magic == TMPFS_MAGIC_NUMBER)
    {
        // A huge page is given where the kernel has one at hand, a page where not: its mount tells
        // which it may give.
        units.m_Unit = hugePageOf(static_cast<uint64_t>(status.st_dev), units.m_Block);
    }
    else
    {
        // Measured, whatever the file system's block: a cluster of blocks is given whole. A full
        // disk gives no room to measure: every file's blocks there are whole clusters, so the
        // largest power of two that divides the folder's own is one at least.
        units.m_Unit = measuredUnit(folder);
        const uint64_t folderBytes = static_cast<uint64_t>(status.st_blocks) * 512;
        if (units.m_Unit == 0 && (errno == ENOSPC || errno == EDQUOT) && S_ISDIR(status.st_mode))
        {
            units.m_Unit = folderBytes & (~folderBytes + 1);
        }
    }
    if (units.m_Unit == 0)
    {
        return false;
    }
    units.m_Unit = std::max(units.m_Unit, units.m_Block);
    if (pUnits != nullptr)
    {
        *pUnits = units;
    }
    return true;
}

std::string RoomInPlace::kindOf(int folder)
{
    const long magic = magicOf(folder);
    struct stat status = {};
    MountTable::Mount mount;
    // ext2, ext3 and ext4 share one magic number: the mount tells which.
    if (magic == EXT_MAGIC && ::fstat(folder, &status) == 0 &&
        MountTable::find(static_cast<uint64_t>(status.st_dev), mount) &&
        mount.m_Type.compare(0, 3, "ext") == 0)
    {
        return mount.m_Type;
    }
    for (const Kind& kind : KINDS)
    {
        if (static_cast<unsigned long>(kind.m_Magic) == static_cast<unsigned long>(magic))
        {
            return kind.m_Name;
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(magic));
    return text;
}

std::optional<uint64_t> RoomInPlace::freeBytes(int folder)
{
    struct statvfs system = {};
    if (::fstatvfs(folder, &system) != 0)
    {
        return std::nullopt;
    }
    if (system.f_blocks == 0)
    {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(system.f_bavail) * system.f_frsize;
}

} // namespace orv::velmora::system::swdownload::utils
