#ifndef KARVEX_FILES_ARCHIVE_TARROOM_H
#define KARVEX_FILES_ARCHIVE_TARROOM_H

#include "files/FileSystem.h"
#include "files/RoomInPlace.h"
#include "files/staged/StagedFiles.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The room of an extraction, per file system. While it stages, whether a folder has room for an
 * entry beside its old file (freeSpace, asked once per folder while the remembered room lasts).
 * Once the room ran out, what the second pass will take and free, entry by entry, on the file
 * system of each entry's folder: bytes freed on one are room only on it.
 *
 * Once the room ran out, what was staged before keeps only its form (emptied, see TarGzProcessor)
 * and is counted first, as the second pass replaces every entry from the archive's first. What
 * the first pass holds until its end (the placeholders' blocks, the names they add to folders: a
 * bound, twice their bytes, as a folder indexed by hashes splits a full block in two halves, and
 * a block more; and the pieces the list of what was staged takes ahead, past those it took
 * already) must fit in the free room the file system itself tells when first seen.
 *
 * For the second pass the running sum of what it takes less what it frees is kept at its worst
 * point, in two forms:
 *   all  = data + a block for each folder it makes and each link too long to sit in its inode +
 *          the growth of the folders it writes in;
 *   data = data + that growth.
 * The growth of folders is a bound, not a sample: every name the second pass ever adds to a
 * folder (an entry's staged name, the whole name it takes once whole, and its own name, as if a
 * name removed never gave its room back) twice (half-full blocks after splits), the index blocks
 * over those, and a block for each run of entries in one folder. A file system whose folders take
 * no blocks (measured, foldersTakeBlocks) is charged nothing for folders, their names or their
 * growth. A folder staged whole that stands when the room is first read gives back what it takes
 * before the second pass, so only the folder the second pass makes anew is charged for it. As it counts,
 * all's worst must fit in the free room first seen there and the room the list of what was staged held
 * there then (taken ahead before the room ran out, it goes before the second pass). Once every
 * placeholder is made (they took the folders' and links' blocks and grew the folders by their names as
 * the entries will), data's worst must fit in the free room measured then and what the list holds
 * then: room another program took meanwhile fails the first pass there.
 *
 * The count bounds the second pass only on a file system that gives the free room it tells
 * (RoomInPlace::isModelled): one that copies on write tells more than it gives, and a quota is not
 * in what it tells. An entry counted on any other file system, or a quota met (EDQUOT) while the
 * first pass stages or counts, refuses the archive there, before any old file goes.
 */
class TarRoom
{
public:
    TarRoom(const orv::common::logging::Logger& logger, const FileSystem::FreeSpace& freeSpace);

    /// Whether folder has room to stage bytes more beside the old files.
    bool hasRoomToStage(const std::string& folder, uint64_t bytes);

    /// The room of the list of what was staged, as it stands when asked.
    using ListRoomNow = std::function<StagedFiles::ListRoom()>;

    /// From now on entries are counted; list tells the room of the list of what was staged.
    void startCounting(const ListRoomNow& list);

    /// What an entry counted in the first pass takes and frees.
    struct Counted
    {
        uint64_t m_Freed = 0;   // removing what stands at its place in the second pass frees
        uint64_t m_Data = 0;    // its data
        uint64_t m_Blocks = 0;  // blocks it makes: a link too long for its inode
        uint64_t m_Folders = 0; // folders it makes: a block each, where folders take blocks
        uint64_t m_Named = 0;   // its placeholder's name in its folder, until the first pass ends
        uint64_t m_Listed = 0;  // its placeholder's record in the list, until the first pass ends
        uint64_t m_Names = 0;   // the names the second pass adds to its folder for it
    };

    /**
     * The next entry of the second pass, its target in folder (open; diskPath is where it stands
     * on the disk now, path its name for the log, entry its name in the archive); sizes are
     * rounded here to the file system's block. std::runtime_error (logged) when it does not fit.
     */
    void count(int folder, const std::string& diskPath, const Counted& counted, const std::string& path,
               const std::string& entry);

    /// What a name takes in a folder.
    static uint64_t nameBytes(const std::string& name);
    /// What a placeholder's record takes in the list of what was staged, at most.
    static uint64_t recordBytes(const std::string& folderPath, const std::string& name);
    /// What the second pass adds to a folder for the entry leaf: its staged name, the whole name it
    /// is renamed to once whole, and its own name; a folder only its own.
    static uint64_t secondPassNames(const std::string& leaf, bool folder);

    /// Whether the folders of folder's file system take blocks as names are added to them (a file
    /// system that keeps folders in memory takes none): told by what such a folder holds, measured
    /// once per file system; true where it cannot be told.
    bool foldersTakeBlocks(int folder);

    /// Once every placeholder is made: measures each file system's free room again and checks what
    /// the second pass takes fits there, with the room the list holds, which goes before that pass.
    /// std::runtime_error (logged) when it does not.
    void checkMeasured();

    /// The room of a file system found full while it counts (error ENOSPC or EDQUOT making a
    /// placeholder or noting it): throws std::runtime_error, logged as any entry that does not fit,
    /// or as refuseQuota where a quota was met.
    [[noreturn]] void refuseFull(int folder, int error, uint64_t bytes, const std::string& path,
                                 const std::string& entry);
    /// A quota was met (why: where, for the log): no count bounds what it leaves, so the archive
    /// is refused. Throws std::runtime_error, logged.
    [[noreturn]] void refuseQuota(const std::string& why);

    /// The free bytes of folder's file system, as it tells them now; 0 where it cannot be asked.
    static uint64_t freeOf(int folder);

    /// How the file system of folder (open) gives room, as counted: measured once per file system.
    /// False (logged as an archive refused, the name of its file system told) where the count cannot
    /// bound what the second pass takes there (RoomInPlace::isModelled).
    bool unitsOf(int folder, const std::string& path, RoomInPlace::Units& units);

private:
    struct FileSystemRoom
    {
        std::string m_Folder; // a folder on it, as it stands on the disk
        dev_t m_Device = 0;
        RoomInPlace::Units m_Units; // how it gives room: each block it takes is charged a unit
        bool m_FoldersTakeBlocks = true;
        uint64_t m_Free = 0;  // free when first seen
        uint64_t m_List = 0;  // what the list held there then: it goes before the second pass
        uint64_t m_Real = 0;  // free then as the file system tells it
        uint64_t m_Named = 0; // what the placeholders' names took
        uint64_t m_Held = 0;  // the placeholders' blocks
        uint64_t m_Listed = 0;
        uint64_t m_Names = 0; // the names the second pass adds, and the runs of entries it adds them in
        uint64_t m_Runs = 0;
        int64_t m_All = 0; // running sums without the folders' growth, and their worst points with it
        int64_t m_Data = 0;
        int64_t m_WorstAll = 0;
        int64_t m_WorstData = 0;
        std::string m_WorstPath; // the entry at data's worst point, path and name
        std::string m_WorstEntry;
    };

    [[noreturn]] void refuse(uint64_t bytes, uint64_t room, const std::string& path,
                             const std::string& entry);
    // What blocks of a file system take there, each given a unit of its own.
    static uint64_t unitsFor(const FileSystemRoom& room, uint64_t blocks);
    // What the second pass's names grow the folders of a file system by, at most.
    static uint64_t growthOf(const FileSystemRoom& room);
    // What the first pass holds there until it ends.
    uint64_t heldOf(const FileSystemRoom& room) const;
    // The room the list of what was staged holds on the file system of device, as list tells it.
    static uint64_t listOn(dev_t device, const StagedFiles::ListRoom& list);

    const orv::common::logging::Logger& m_Logger;
    FileSystem::FreeSpace m_FreeSpace;
    std::string m_RoomFolder;     // the folder whose room is remembered; empty: none
    uint64_t m_RoomLeft = 0;      // its free bytes as last asked, less what was staged since
    ListRoomNow m_ListNow;        // the room of the list of what was staged, as it stands
    StagedFiles::ListRoom m_List; // the same as counting began
    std::map<dev_t, FileSystemRoom> m_FileSystems;
    std::map<dev_t, bool> m_FoldersTakeBlocks;   // as measured, per file system
    std::map<dev_t, RoomInPlace::Units> m_Units; // as measured, per file system
    std::string m_LastFolder; // the folder of the entry counted last, as it stands on the disk
};

} // namespace orv::velmora::system::swdownload::utils

#endif
