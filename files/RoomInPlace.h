#ifndef KARVEX_FILES_ROOMINPLACE_H
#define KARVEX_FILES_ROOMINPLACE_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The one rule by which every way in place (a unit file written in its place, each file of a
 * folder copy on its own, the archive's second pass) and the archive's count judge room.
 *
 * A file of size bytes takes its data rounded to the block and, on a file system that maps a
 * file's blocks by extents, the blocks of its extent tree at worst: each block an extent of its
 * own, the inode holding four of them. Near a full disk ext4 gives a file its blocks as it is
 * written, and the tree blocks of a file split over the pieces of free room come out of the room
 * it tells. The names and attributes a way adds are taken before the old file goes, so the free
 * room told after that already holds them.
 *
 * The rule holds only where the free room a file system tells is what it gives: ext2/3/4 and
 * tmpfs (isModelled). A file system that copies on write tells more than it gives (its
 * metadata, a rename or a removal can take room), and a quota is not in what it tells: no old
 * file goes on the rule's word there.
 */
class RoomInPlace
{
public:
    RoomInPlace() = delete;

    /// The bytes a regular file of size bytes takes, blocks of block bytes, extents or not.
    static uint64_t fileBytes(uint64_t size, uint64_t block, bool extents);
    /// The block size of folder's file system (an open folder); 4096 where it tells none.
    static uint64_t blockSizeOf(int folder);
    /// fileBytes on the file system of folder (an open folder).
    static uint64_t fileBytesIn(int folder, uint64_t size);

    /// Whether folder's file system (an open folder) maps a file's blocks by a tree of them.
    static bool mapsByExtents(int folder);

    /// Whether folder's file system (an open folder) gives the free room it tells.
    static bool isModelled(int folder);
    /// The kind of folder's file system, for the log: "btrfs", "xfs", ... or its magic number.
    static std::string kindOf(int folder);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
