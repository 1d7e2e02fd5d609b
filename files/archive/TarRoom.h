#ifndef KARVEX_FILES_ARCHIVE_TARROOM_H
#define KARVEX_FILES_ARCHIVE_TARROOM_H

#include "files/FileSystem.h"
#include "files/StagedFiles.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>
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
 * For each file system the running sum of what the second pass takes less what it frees is kept
 * at its worst point, in two forms:
 *   all  = data + a block for each folder it makes and each link too long to sit in its inode;
 *   data = data alone.
 * As it counts, all's worst must fit in the free room first seen there plus what the first commit
 * frees there, less what it takes. Once every placeholder is made (they took the folders' and
 * links' blocks and grew the folders as the entries will, and give them back when they go),
 * data's worst must fit in the free room measured then, with the same from the commit.
 *
 * What the first commit takes: the names it adds to folders, twice (a folder indexed by hashes
 * splits a full block in two halves), and a block for the first name added before any left.
 */
class TarRoom
{
public:
    TarRoom(const orv::common::logging::Logger& logger, const FileSystem::FreeSpace& freeSpace);

    /// Whether folder has room to stage bytes more beside the old files.
    bool hasRoomToStage(const std::string& folder, uint64_t bytes);

    /// From now on entries are counted; commit: what the first commit frees and takes on each file
    /// system.
    void startCounting(std::map<dev_t, StagedFiles::CommitRoom> commit);

    /**
     * The next entry of the second pass, its target in folder (open; diskPath is where it stands
     * on the disk now, path its name for the log): removing what stands there frees freed, its
     * data take data bytes (both rounded here to the file system's block) and what it makes
     * takes made more blocks; its placeholder's names take named bytes now, in its folder and in
     * the list of what was staged. std::runtime_error (logged) when that does not fit.
     */
    void count(int folder, const std::string& diskPath, uint64_t freed, uint64_t data, uint64_t made,
               uint64_t named, const std::string& path, const std::string& entry);

    /// What a name takes in a folder and, where listed, in a list of what was staged in folderPath.
    static uint64_t nameBytes(const std::string& name, bool listed, const std::string& folderPath);

    /// Once every placeholder is made: measures each file system's free room again and checks what
    /// the second pass takes fits there. std::runtime_error (logged) when it does not.
    void checkMeasured();

    /// The block size of folder's file system.
    static uint64_t blockSizeOf(int folder);

private:
    struct FileSystemRoom
    {
        std::string m_Folder; // a folder on it, as it stands on the disk
        uint64_t m_Block = 0; // its block size
        uint64_t m_Free = 0;  // free when first seen
        uint64_t m_Freed = 0; // what the first commit frees there
        uint64_t m_Taken = 0; // what it takes there
        uint64_t m_Named = 0; // what the placeholders' names took
        int64_t m_All = 0;    // running sums, and their worst points
        int64_t m_Data = 0;
        int64_t m_WorstAll = 0;
        int64_t m_WorstData = 0;
        std::string m_WorstPath; // the entry at data's worst point, path and name
        std::string m_WorstEntry;
    };

    void refuse(uint64_t bytes, uint64_t room, const std::string& path, const std::string& entry);
    // The room of a file system whose free room is free.
    static uint64_t availableOf(const FileSystemRoom& room, uint64_t free);

    const orv::common::logging::Logger& m_Logger;
    FileSystem::FreeSpace m_FreeSpace;
    std::string m_RoomFolder; // the folder whose room is remembered; empty: none
    uint64_t m_RoomLeft = 0;  // its free bytes as last asked, less what was staged since
    std::map<dev_t, StagedFiles::CommitRoom> m_Commit;
    std::map<dev_t, FileSystemRoom> m_FileSystems;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
