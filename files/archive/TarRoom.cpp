#include "files/archive/TarRoom.h"

#include "files/FolderEntries.h"
#include "files/RoomInPlace.h"
#include "files/staged/StagedList.h"
#include "files/staged/StagedNames.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
// A file takes room in blocks of this size where its file system tells none.
constexpr uint64_t ROOM_BLOCK = 4096;
// The list of staged files takes its room ahead in pieces of this size.
constexpr uint64_t LIST_PIECE = StagedList::PIECE;
// An index entry of a folder indexed by hashes: its hash and its block.
constexpr uint64_t INDEX_ENTRY = 8;
// No sum of sizes of one archive comes near it; kept there so the arithmetic cannot overflow.
constexpr uint64_t MAX_SUM = std::numeric_limits<int64_t>::max() / 4;

uint64_t roundedTo(uint64_t size, uint64_t block)
{
    size = std::min(size, MAX_SUM);
    return (size + block - 1) / block * block;
}

uint64_t capped(uint64_t value)
{
    return std::min(value, MAX_SUM);
}

int64_t clamped(uint64_t value)
{
    return static_cast<int64_t>(capped(value));
}

bool fits(int64_t worst, uint64_t room)
{
    return worst <= 0 || static_cast<uint64_t>(worst) <= room;
}

// What room is left of room once before is taken (before may be negative: room given back).
uint64_t leftOf(uint64_t room, int64_t before)
{
    return before >= 0 ? room - std::min(room, static_cast<uint64_t>(before))
                       : room + static_cast<uint64_t>(-before);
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

void TarRoom::startCounting(const ListRoomNow& list)
{
    m_ListNow = list;
    m_List = list();
    m_RoomFolder.clear();
}

uint64_t TarRoom::listOn(dev_t device, const StagedFiles::ListRoom& list)
{
    // Its room taken ahead is held whole: the file holds at least that much.
    return list.m_Listed && list.m_Device == device ? capped(list.m_Allocated) : 0;
}

uint64_t TarRoom::freeOf(int folder)
{
    return capped(RoomInPlace::freeBytes(folder).value_or(0));
}

bool TarRoom::unitsOf(int folder, const std::string& path, RoomInPlace::Units& units)
{
    struct stat status = {};
    if (::fstat(folder, &status) != 0)
    {
        return false;
    }
    const auto found = m_Units.find(status.st_dev);
    if (found != m_Units.end())
    {
        units = found->second;
        return true;
    }
    // Where the free room told is not what the file system gives, or the unit it gives room in
    // cannot be told, no old file goes on the count's word.
    if (!RoomInPlace::isModelled(folder, &units))
    {
        m_Logger << 5 << "TarGzProcessor: no room to stage the archive, and the room of the file system ("
                 << RoomInPlace::kindOf(folder) << ") that holds " << path
                 << " cannot be counted: nothing of the archive is put in place" << endLine;
        return false;
    }
    m_Units[status.st_dev] = units;
    return true;
}

uint64_t TarRoom::nameBytes(const std::string& name)
{
    // A folder entry: 8 bytes and the name rounded to 4.
    return 8 + (name.size() + 3) / 4 * 4;
}

uint64_t TarRoom::recordBytes(const std::string& folderPath, const std::string& name)
{
    // Its kind, its fields each ended by a zero byte, and its length and checksum.
    constexpr uint64_t RECORD = 32;
    return folderPath.size() + name.size() + RECORD;
}

uint64_t TarRoom::secondPassNames(const std::string& leaf, bool folder)
{
    // A file or link is made under a staged name, renamed to its whole name once whole, then onto
    // its own name.
    return nameBytes(leaf) + (folder ? 0
                                     : nameBytes(StagedNames::nameIn(StagedNames::REPLACING, leaf)) +
                                           nameBytes(StagedNames::nameIn(StagedNames::WHOLE, leaf)));
}

namespace
{
// Adds names to a folder of the file system of folder, under a name every sweep removes, until they
// hold more than any inode holds in itself, and tells whether the folder took blocks for them.
bool measureFolderBlocks(int folder)
{
    constexpr int NAMES = 64;
    const std::string probe = StagedNames::nameIn(StagedNames::PLACEHOLDER, "");
    FolderEntries::removeAll(folder, probe); // what a cut probe left
    if (::mkdirat(folder, probe.c_str(), 0700) != 0)
    {
        return true;
    }
    const FileDescriptor inside(::openat(folder, probe.c_str(), FolderEntries::FOLDER_FLAGS));
    bool takes = true;
    if (inside.get() >= 0)
    {
        const FileDescriptor file(::openat(inside.get(), "0", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        int made = file.get() >= 0 ? 1 : 0;
        for (; made > 0 && made < NAMES; ++made)
        {
            const std::string name = std::to_string(made) + std::string(200, 'n');
            if (::linkat(inside.get(), "0", inside.get(), name.c_str(), 0) != 0)
            {
                break;
            }
        }
        struct stat status = {};
        takes = made < NAMES || ::fstat(inside.get(), &status) != 0 || status.st_blocks > 0;
    }
    FolderEntries::removeAll(folder, probe);
    return takes;
}
} // namespace

bool TarRoom::foldersTakeBlocks(int folder)
{
    struct stat status = {};
    if (::fstat(folder, &status) != 0)
    {
        return true;
    }
    const auto found = m_FoldersTakeBlocks.find(status.st_dev);
    if (found != m_FoldersTakeBlocks.end())
    {
        return found->second;
    }
    // A folder that took a block tells it at once.
    const bool takes = status.st_blocks > 0 || measureFolderBlocks(folder);
    m_FoldersTakeBlocks[status.st_dev] = takes;
    return takes;
}

uint64_t TarRoom::unitsFor(const FileSystemRoom& room, uint64_t blocks)
{
    const uint64_t unit = std::max<uint64_t>(room.m_Units.m_Unit, 1);
    return capped(std::min(blocks, MAX_SUM / unit) * unit);
}

uint64_t TarRoom::growthOf(const FileSystemRoom& room)
{
    if (room.m_Runs == 0 || !room.m_FoldersTakeBlocks)
    {
        return 0;
    }
    const uint64_t block = room.m_Units.m_Block;
    // Each folder's blocks, its bytes rounded up, summed: the whole rounded up and a block for each
    // run of entries after the first.
    const uint64_t leaves =
        roundedTo(2 * capped(room.m_Names), block) / block + std::min(room.m_Runs, MAX_SUM / block) - 1;
    // Index blocks hold their entries half full at worst, as leaves do.
    const uint64_t index = leaves > 1 ? roundedTo(2 * INDEX_ENTRY * leaves, block) / block : 0;
    // Each block a unit of its own: a folder grows block by block, and each may take a new one.
    return unitsFor(room, leaves + index);
}

uint64_t TarRoom::heldOf(const FileSystemRoom& room) const
{
    // The list takes its room a piece at a time, ahead, or, once it takes none ahead, as its
    // records need it, a unit at a time: what its records need past what it took. A piece is given
    // in whole units where a unit is larger.
    const uint64_t unit = room.m_Units.m_Unit;
    const uint64_t piece = m_List.m_Ahead ? std::max(LIST_PIECE, unit) : unit;
    uint64_t list = room.m_Listed > 0 ? (room.m_Listed / piece + 1) * piece : 0;
    if (m_List.m_Listed && room.m_Device == m_List.m_Device && room.m_Listed > 0)
    {
        // Written as they are, its records up to what it took lie in blocks it holds whole.
        const uint64_t taken =
            m_List.m_Ahead ? m_List.m_Allocated : roundedTo(m_List.m_Allocated, room.m_Units.m_Block);
        const uint64_t reach = roundedTo(capped(m_List.m_Size) + capped(room.m_Listed), piece);
        list = reach - std::min(reach, taken);
    }
    const uint64_t block = room.m_Units.m_Block;
    const uint64_t named = room.m_Named > 0 && room.m_FoldersTakeBlocks
                               ? unitsFor(room, roundedTo(2 * capped(room.m_Named), block) / block + 1)
                               : 0;
    return capped(room.m_Held + capped(list) + named);
}

void TarRoom::count(int folder, const std::string& diskPath, const Counted& counted, const std::string& path,
                    const std::string& entry)
{
    struct stat status = {};
    const dev_t device = ::fstat(folder, &status) == 0 ? status.st_dev : 0;
    auto found = m_FileSystems.find(device);
    if (found == m_FileSystems.end())
    {
        FileSystemRoom room;
        if (!unitsOf(folder, path, room.m_Units))
        {
            throw std::runtime_error("no room for tar entry: " + entry);
        }
        room.m_Folder = diskPath;
        room.m_Device = device;
        room.m_Free = m_FreeSpace(diskPath);
        // Asked with the free room: the list can give back room it took ahead, which is free room then.
        room.m_List = m_ListNow ? listOn(device, m_ListNow()) : 0;
        room.m_Real = freeOf(folder);
        room.m_FoldersTakeBlocks = foldersTakeBlocks(folder);
        found = m_FileSystems.emplace(device, room).first;
    }
    FileSystemRoom& room = found->second;
    const int64_t freedBytes = clamped(roundedTo(counted.m_Freed, room.m_Units.m_Block));
    const int64_t dataBytes = clamped(RoomInPlace::fileBytes(counted.m_Data, room.m_Units));
    const uint64_t blocks = capped(counted.m_Blocks + (room.m_FoldersTakeBlocks ? counted.m_Folders : 0));
    const int64_t madeBytes = clamped(unitsFor(room, blocks));
    const uint64_t grownBefore = growthOf(room);
    const uint64_t heldBefore = heldOf(room);
    if (counted.m_Names > 0)
    {
        room.m_Runs += diskPath != m_LastFolder ? 1 : 0;
        room.m_Names = capped(room.m_Names + capped(counted.m_Names));
    }
    m_LastFolder = diskPath;
    const int64_t grown = clamped(growthOf(room));
    // The old file goes before the new one is written.
    room.m_Data += dataBytes - freedBytes;
    room.m_All += dataBytes + madeBytes - freedBytes;
    room.m_Named = capped(room.m_Named + capped(counted.m_Named));
    room.m_Held = capped(room.m_Held + static_cast<uint64_t>(madeBytes));
    room.m_Listed = capped(room.m_Listed + capped(counted.m_Listed));
    if (room.m_Data + grown > room.m_WorstData)
    {
        room.m_WorstData = room.m_Data + grown;
        room.m_WorstPath = path;
        room.m_WorstEntry = entry;
    }
    // The placeholders' names stay until the first pass ends, and folders keep what they took.
    const int64_t named =
        room.m_FoldersTakeBlocks
            ? clamped(unitsFor(room, roundedTo(room.m_Named, room.m_Units.m_Block) / room.m_Units.m_Block))
            : 0;
    room.m_WorstAll = std::max(room.m_WorstAll, room.m_All + grown + named);
    const int64_t takes = dataBytes + madeBytes + grown - clamped(grownBefore);
    // The list goes, with all its room, before the second pass.
    const uint64_t available = capped(capped(room.m_Free) + room.m_List);
    if (!fits(room.m_WorstAll, available))
    {
        // What the rest took before this entry, its old file's room given back.
        refuse(static_cast<uint64_t>(takes), leftOf(available, room.m_All + grown + named - takes), path,
               entry);
    }
    // Nothing is freed before the second pass: what the first pass holds until it ends must fit
    // in the room the file system has.
    const uint64_t held = heldOf(room);
    if (held > room.m_Real)
    {
        refuse(held - heldBefore, room.m_Real - std::min(room.m_Real, heldBefore), path, entry);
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
        const uint64_t available =
            capped(capped(m_FreeSpace(room.m_Folder)) + (m_ListNow ? listOn(room.m_Device, m_ListNow()) : 0));
        if (!fits(room.m_WorstData, available))
        {
            refuse(static_cast<uint64_t>(room.m_WorstData), available, room.m_WorstPath, room.m_WorstEntry);
        }
    }
}

void TarRoom::refuseFull(int folder, int error, uint64_t bytes, const std::string& path,
                         const std::string& entry)
{
    if (error == EDQUOT)
    {
        refuseQuota("no room for the placeholder of " + path + ": " + std::strerror(error));
    }
    refuse(bytes, freeOf(folder), path, entry);
}

void TarRoom::refuseQuota(const std::string& why)
{
    m_Logger
        << 5 << "TarGzProcessor: " << why
        << ": a quota is not in the free room its file system tells: nothing of the archive is put in place"
        << endLine;
    throw std::runtime_error(why);
}

void TarRoom::refuse(uint64_t bytes, uint64_t room, const std::string& path, const std::string& entry)
{
    m_Logger << 5 << "TarGzProcessor: the " << bytes << " bytes of " << path << " do not fit in the " << room
             << " bytes free once the old files before them are gone: nothing of the archive is "
             << "put in place" << endLine;
    throw std::runtime_error("no room for tar entry: " + entry);
}

} // namespace orv::velmora::system::swdownload::utils
