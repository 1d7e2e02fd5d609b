#ifndef KARVEX_FILES_FILESYSTEMIMPL_H
#define KARVEX_FILES_FILESYSTEMIMPL_H

#include "files/RoomInPlace.h"
#include "files/holders/HeldFiles.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::utils
{

/// The file-system steps behind FileSystem; stateless.
class FileSystemImpl
{
public:
    FileSystemImpl() = delete;

    /// The name of every file-system operation's logger.
    static const char* const LOGGER_NAME;

    /// Turns every run of "/" into one "/", in place.
    static void collapseSlashes(std::string& path);

    /**
     * Checks every file listed in listDir's "hashes.txt" (protected by record) at the same
     * place below checkDir: its bytes, and its end exactly at its record's size, found through
     * the descriptor that read them. std::runtime_error at the first file that does not match.
     */
    static void checkHashDir(const std::string& checkDir, const std::string& listDir,
                             const checksum::CheckSumData& record, progress::IDownloadStatusTracker& tracker);

    /**
     * Opens dst afresh for writing and reading back: its folders are made, whatever stood at its
     * place is removed (removeDestination). The copy goes on when the removal fails; a file that
     * is not there is the normal case. -1 (logged) when dst cannot be opened.
     */
    static int createDestination(const std::string& dst);

    /**
     * Removes what stands at dst's place (a file, a link as a link, an empty folder), its folders
     * made first. False (logged) when something stays there; a file that is not there is the
     * normal case (logged at level 1).
     */
    static bool removeDestination(const std::string& dst);

    /// What keeps a removed file's blocks, under the name the copies ask it by.
    using HeldFiles = utils::HeldFiles;

    /// The old file a count credited with room, as the kernel knows it.
    struct CountedFile
    {
        uint64_t m_Device = 0;
        uint64_t m_Inode = 0;
    };

    /**
     * The bytes removing what stands at dst's place surely frees now: a regular file's allocated
     * blocks (a sparse file's written ones), where its file system may keep attributes outside the
     * inode (ext2/3/4) no more than its size in whole units, less a unit for a block of attributes
     * that other files share and each value's length in whole units for an inode of its own that
     * files with an equal value share (any attribute may lie there; nothing where a value's length
     * cannot be told); nothing for a file with another name (a hard link) or one that something
     * else keeps once its name goes (an open of it anywhere, a mount of it), as held tells; nothing
     * for anything else. A link on the way is never followed. held is asked only about a file whose
     * removal frees something otherwise. units: how dst's file system gives room
     * (RoomInPlace::isModelled), as its caller measured it. pCounted, where given, is told the file
     * credited (left as it was where none is).
     */
    static uint64_t bytesFreedByRemoving(const std::string& dst, const HeldFiles& held,
                                         const RoomInPlace::Units& units, CountedFile* pCounted = nullptr);

    /**
     * Removes the old file at dst that a way in place credited with room (bytesFreedByRemoving, which
     * told counted): the regular file of one name goes only where it is still the file counted and
     * nothing keeps its blocks, as held tells under the lease that answers it, and is emptied once its
     * name is gone. False (logged) where it stays: held since the count, another file at its name, or
     * not removable. True also where it went but keeps its blocks (a name it gained meanwhile,
     * logged): the free room told after tells whether the copy still fits.
     */
    static bool removeForRoom(const std::string& dst, const HeldFiles& held, const CountedFile& counted);

    /// What stands nearest to path (path itself, or the folder above it nearest to it that stands),
    /// opened only to ask about its file system; -1 (errno set) when nothing on the way can be. A
    /// folder a copy makes itself is so asked about by the one it will lie in.
    static int openNearest(std::string path);

    /// Writes all count bytes; false when a write fails (errno says why).
    static bool writeAll(int fd, const uint8_t* pData, uint64_t count);

    /// Whether the process's umask leaves every bit of mode (read from the kernel's status of this
    /// process, as it is now): a file made with mode then has it, with no call to set it after. False
    /// where the umask cannot be read.
    static bool umaskKeeps(mode_t mode);

    /// A file of at least this many bytes has its data started out to its medium as it is written
    /// (startWriteBack): the disk works while the rest is copied and checked. A smaller one costs
    /// more to start than the sync at its step's end spends on it.
    static constexpr uint64_t WRITE_BACK_LEAST = 262144;

    /// Starts writing count bytes at offset of fd out to its medium and returns at once, so the sync
    /// that makes a step durable finds little left to write instead of all of it. A hint only:
    /// where the system has no such call, that sync writes everything.
    static void startWriteBack(int fd, uint64_t offset, uint64_t count);

    /// done of total in percent.
    static double percent(uint64_t done, uint64_t total)
    {
        return static_cast<double>(done) / static_cast<double>(total) * 100.0;
    }

    /// Redirects destinations that cannot be written during an update into their staging folders.
    static void mapPath(std::string& path);
    /// The same with the staging folders behind prefix instead of the internal path prefix.
    static void mapPath(std::string& path, const std::string& prefix);

    /**
     * The bytes of the first section named section; empty when there is none or when its
     * place in the file is out of bounds. std::runtime_error when the file cannot be opened
     * or the ELF library cannot start on it. 32- and 64-bit files.
     */
    static std::string readSectionFromELFFile(const std::string& file, const char* section);
};

} // namespace orv::velmora::system::swdownload::utils

#endif
