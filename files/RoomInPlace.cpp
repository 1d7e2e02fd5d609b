#include "files/RoomInPlace.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace orv::velmora::system::swdownload::utils
{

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
} // namespace

uint64_t RoomInPlace::fileBytes(uint64_t size, uint64_t block, bool extents)
{
    block = std::max<uint64_t>(block, 1);
    size = std::min(size, MAX_BYTES);
    const uint64_t blocks = (size + block - 1) / block;
    uint64_t total = blocks;
    if (extents && block > EXTENT_ENTRY * 2)
    {
        // Every level of the tree holds the entries of the one below in blocks, until the inode
        // holds them: at worst each block an extent of its own, as free room split in pieces gives.
        const uint64_t perBlock = block / EXTENT_ENTRY - 1;
        for (uint64_t entries = blocks; entries > EXTENTS_IN_INODE;)
        {
            entries = (entries + perBlock - 1) / perBlock;
            total += entries;
        }
    }
    return std::min(total, MAX_BYTES / block) * block;
}

uint64_t RoomInPlace::blockSizeOf(int folder)
{
    struct statvfs system = {};
    return ::fstatvfs(folder, &system) == 0 && system.f_bsize > 0 ? uint64_t(system.f_bsize) : DEFAULT_BLOCK;
}

uint64_t RoomInPlace::fileBytesIn(int folder, uint64_t size)
{
    return fileBytes(size, blockSizeOf(folder), mapsByExtents(folder));
}

bool RoomInPlace::mapsByExtents(int folder)
{
    return magicOf(folder) == EXT_MAGIC;
}

bool RoomInPlace::isModelled(int folder)
{
    const long magic = magicOf(folder);
    return magic == EXT_MAGIC || magic == TMPFS_MAGIC_NUMBER;
}

std::string RoomInPlace::kindOf(int folder)
{
    const long magic = magicOf(folder);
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

} // namespace orv::velmora::system::swdownload::utils
