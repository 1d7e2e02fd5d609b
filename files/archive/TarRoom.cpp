#include "files/archive/TarRoom.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;

namespace
{
// A file takes room in blocks of this size where its file system tells none.
constexpr uint64_t ROOM_BLOCK = 4096;
// No sum of sizes of one archive comes near it; kept there so the arithmetic cannot overflow.
constexpr uint64_t MAX_SUM = std::numeric_limits<int64_t>::max() / 4;

uint64_t roundedTo(uint64_t size, uint64_t block)
{
    size = std::min(size, MAX_SUM);
    return (size + block - 1) / block * block;
}

int64_t clamped(uint64_t value)
{
    return static_cast<int64_t>(std::min(value, MAX_SUM));
}

bool fits(int64_t worst, uint64_t room)
{
    return worst <= 0 || static_cast<uint64_t>(worst) <= room;
}
} // namespace

TarRoom::TarRoom(const Logger& logger, const FileSystem::FreeSpace& freeSpace)
    : m_Logger(logger), m_FreeSpace(freeSpace)
{
}

bool TarRoom::hasRoomToStage(const std::string& folder, uint64_t bytes)
{
    const uint64_t need = roundedTo(bytes, ROOM_BLOCK);
    if (folder != m_RoomFolder)
    {
        m_RoomFolder.clear(); // another folder, maybe of another file system
    }
    if (bytes == 0 || (!m_RoomFolder.empty() && m_RoomLeft >= need))
    {
        m_RoomLeft -= std::min(m_RoomLeft, need);
        return true;
    }
    const uint64_t free = m_FreeSpace(folder);
    if (free >= bytes)
    {
        m_RoomFolder = folder;
        m_RoomLeft = free - std::min(free, need);
        return true;
    }
    return false;
}

void TarRoom::startCounting(std::map<dev_t, StagedFiles::CommitRoom> commit)
{
    m_Commit = std::move(commit);
    m_RoomFolder.clear();
}

uint64_t TarRoom::blockSizeOf(int folder)
{
    struct statvfs system = {};
    return ::fstatvfs(folder, &system) == 0 && system.f_bsize > 0 ? static_cast<uint64_t>(system.f_bsize)
                                                                  : ROOM_BLOCK;
}

uint64_t TarRoom::nameBytes(const std::string& name, bool listed, const std::string& folderPath)
{
    // A folder entry: 8 bytes and the name rounded to 4; a record: both paths and a few bytes more.
    constexpr uint64_t RECORD = 32;
    return 8 + (name.size() + 3) / 4 * 4 + (listed ? folderPath.size() + name.size() + RECORD : 0);
}

void TarRoom::count(int folder, const std::string& diskPath, uint64_t freed, uint64_t data, uint64_t made,
                    uint64_t named, const std::string& path, const std::string& entry)
{
    struct stat status = {};
    const dev_t device = ::fstat(folder, &status) == 0 ? status.st_dev : 0;
    auto found = m_FileSystems.find(device);
    if (found == m_FileSystems.end())
    {
        FileSystemRoom room;
        room.m_Folder = diskPath;
        room.m_Block = blockSizeOf(folder);
        room.m_Free = m_FreeSpace(diskPath);
        const auto there = m_Commit.find(device);
        if (there != m_Commit.end())
        {
            room.m_Freed = there->second.m_Freed;
            room.m_Taken =
                roundedTo(2 * std::min(there->second.m_Names, MAX_SUM), room.m_Block) + room.m_Block;
        }
        found = m_FileSystems.emplace(device, room).first;
    }
    FileSystemRoom& room = found->second;
    const int64_t freedBytes = clamped(roundedTo(freed, room.m_Block));
    const int64_t dataBytes = clamped(roundedTo(data, room.m_Block));
    const int64_t madeBytes = clamped(std::min(made, MAX_SUM / room.m_Block) * room.m_Block);
    // The old file goes before the new one is written.
    room.m_Data += dataBytes - freedBytes;
    room.m_Named = std::min(room.m_Named + std::min(named, MAX_SUM), MAX_SUM);
    room.m_All += dataBytes + madeBytes - freedBytes;
    if (room.m_Data > room.m_WorstData)
    {
        room.m_WorstData = room.m_Data;
        room.m_WorstPath = path;
        room.m_WorstEntry = entry;
    }
    // The placeholders' names stay until the first pass ends, and folders keep what they took.
    room.m_WorstAll = std::max(room.m_WorstAll, room.m_All + clamped(roundedTo(room.m_Named, room.m_Block)));
    const uint64_t available = availableOf(room, room.m_Free);
    if (!fits(room.m_WorstAll, available))
    {
        // What the rest took before this entry, its old file's room given back.
        const int64_t before =
            room.m_All - dataBytes - madeBytes + clamped(roundedTo(room.m_Named, room.m_Block));
        refuse(static_cast<uint64_t>(dataBytes + madeBytes),
               before >= 0 ? available - std::min(available, static_cast<uint64_t>(before))
                           : available + static_cast<uint64_t>(-before),
               path, entry);
    }
}

void TarRoom::checkMeasured()
{
    for (const auto& fileSystem : m_FileSystems)
    {
        const FileSystemRoom& room = fileSystem.second;
        if (room.m_WorstData <= 0)
        {
            continue;
        }
        const uint64_t available = availableOf(room, m_FreeSpace(room.m_Folder));
        if (!fits(room.m_WorstData, available))
        {
            refuse(static_cast<uint64_t>(room.m_WorstData), available, room.m_WorstPath, room.m_WorstEntry);
        }
    }
}

uint64_t TarRoom::availableOf(const FileSystemRoom& room, uint64_t free)
{
    const uint64_t total = std::min(free, MAX_SUM) + std::min(room.m_Freed, MAX_SUM);
    return total - std::min(total, room.m_Taken);
}

void TarRoom::refuse(uint64_t bytes, uint64_t room, const std::string& path, const std::string& entry)
{
    m_Logger << 5 << "TarGzProcessor: the " << bytes << " bytes of " << path << " do not fit in the " << room
             << " bytes free once the old files before them are gone: nothing of the archive is "
             << "put in place" << endLine;
    throw std::runtime_error("no room for tar entry: " + entry);
}

} // namespace orv::velmora::system::swdownload::utils
