#ifndef KARVEX_FILES_ROOMINPLACE_H
#define KARVEX_FILES_ROOMINPLACE_H

#include <cstdint>
#include <optional>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The one rule by which every way in place (a unit file written in its place, each file of a
 * folder copy on its own, the archive's second pass) and the archive's count judge room.
 *
 * A file system gives room in a unit of its own: a block, a cluster of blocks (ext4's bigalloc), a
 * huge page (a tmpfs that uses them). A file of size bytes takes its data rounded to that unit and,
 * on a file system that keeps a map of each file's blocks in blocks of their own (ext2/3/4: an
 * extent tree or indirect blocks), the blocks of that map at worst: each unit an extent of its
 * own, the inode holding four of them, each block of the map a unit. The extent tree at worst
 * holds more blocks than indirect blocks ever take, so it bounds both. Near a full disk ext4 gives
 * a file its blocks as it is written, and the map of a file split over the pieces of free room
 * comes out of the room it tells. The names and attributes a way adds are taken before the old
 * file goes, so the free room told after that already holds them.
 *
 * The rule holds only where the free room a file system tells is what it gives and a limit is
 * told: ext2/3/4 and tmpfs of a size (isModelled), the unit it gives room in measured. A file
 * system that copies on write tells more than it gives (its metadata, a rename or a removal can
 * take room), one without a limit tells no room at all, and a quota is not in what it tells: no
 * old file goes on the rule's word there.
 */
class RoomInPlace
{
public:
    RoomInPlace() = delete;

    /// How a file system gives room.
    struct Units
    {
        uint64_t m_Block = 4096;        // its block: what its folders and maps hold their entries in
        uint64_t m_Unit = 4096;         // what it gives a file's data and each of its blocks at least
        bool m_Map = false;             // it keeps a map of each file's blocks in blocks of their own
        bool m_AttributeBlocks = false; // it keeps the attributes an inode cannot hold in a block that
                                        // files with the same attributes share
    };

    /// The bytes a regular file of size bytes takes on a file system that gives room in units.
    static uint64_t fileBytes(uint64_t size, const Units& units);
    /// The block size of folder's file system (an open folder); 4096 where it tells none.
    static uint64_t blockSizeOf(int folder);

    /**
     * Whether folder's file system (an open folder) gives the free room it tells, and, where it
     * does, units: how it gives it. On ext2/3/4 measured there: an unnamed file of one byte made in
     * folder and given its room shows the unit, and goes again at once; where the disk is full, the
     * largest power of two that divides the folder's own blocks (whole clusters). A tmpfs gives a
     * huge page where its mount allows them, else a page. False where the unit cannot be told.
     */
    static bool isModelled(int folder, Units* pUnits = nullptr);
    /// The kind of folder's file system, for the log: "ext3", "btrfs", ... or its magic number.
    static std::string kindOf(int folder);

    /// The bytes folder's file system tells free for this process: UINT64_MAX where it tells no
    /// limit (a tmpfs of size 0, a ramfs); nothing where it cannot be asked.
    static std::optional<uint64_t> freeBytes(int folder);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
