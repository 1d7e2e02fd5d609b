#ifndef KARVEX_FILES_FILESYSTEM_H
#define KARVEX_FILES_FILESYSTEM_H

#include "control/api/progress/ProgressRange.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
class CheckedFileReader;
} // namespace orv::velmora::system::swdownload::checksum

namespace orv::velmora::system::swdownload::device
{
class IFlashDriver;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * The file-system operations the rest of the service calls; stateless. Copies report their
 * progress into the caller's range; with abortAllowed the user's abort leaves them with
 * ZuruAbortedException, which no operation here catches.
 */
class FileSystem
{
public:
    FileSystem() = delete;

    /// Removes what copies of the file dst (copyFile, installFile) cut short by a reset left, at
    /// the give-up of its module: a target whose old file went for room before its copy came whole
    /// is named in the log (level 5).
    static void removeCutCopiesOfFile(const std::string& dst);

    /// Removes what copies of a folder to dst (copyHashDir, or an archive unpacked there) cut short
    /// by a reset left, below dst and below the folder where its files are copied (mapPath), as
    /// removeCutCopiesOfFile does; a copy cut short inside its commit first gets every target back
    /// what it had.
    static void removeCutCopiesOfFolder(const std::string& dst);

    /// Free bytes of the file system that holds folder (or would hold it, once made).
    using FreeSpace = std::function<uint64_t(const std::string& folder)>;

    /**
     * Copies the record's bytes of src (one descriptor, nothing past its FileSize) to dst
     * under record's check: the copy is made in a new file beside dst, reading src once, and
     * checked as written through the descriptor that wrote it (where the kernel cannot copy
     * between the two files, CheckReadData checks every window as this process copies it); it
     * is renamed onto dst only once it passed, so a
     * failure or an abort leaves dst as it was; it gets mode 0644, set on its own descriptor.
     * Where dst's file system has no room for the copy beside the old file (freeSpace tells),
     * dst is written directly, once the whole source passed a check ahead (unless the record
     * says skip): a copy that fails before leaves dst as it was, one that fails or is aborted
     * after leaves no file at dst. Where it has no room even once the old file is gone, the
     * copy fails before dst is touched. What copies of dst cut short by a reset left beside it
     * is removed before the room is judged. False when the source cannot be read, is shorter
     * than its record, does not match, does not fit, or dst cannot be written (logged with why).
     */
    static bool copyFile(const std::string& src, const std::string& dst, const checksum::CheckSumData& record,
                         progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                         progress::ProgressRange parent, const FreeSpace& freeSpace = &FileSystem::freeSpace);

    /// As copyFile, and the copy then gets its installed mode (INSTALLED_FILE_MODE), set on its
    /// own descriptor before it takes dst's place.
    static bool installFile(const std::string& src, const std::string& dst,
                            const checksum::CheckSumData& record, progress::IDownloadStatusTracker& tracker,
                            bool abortAllowed, progress::ProgressRange parent,
                            const FreeSpace& freeSpace = &FileSystem::freeSpace);

    /**
     * Copies every file that src's "hashes.txt" lists to the same place below dst (a "/" is
     * appended to dst when missing), staged where mapPath says; files of dst the list does not
     * name stay. Each file is read once and checked as its record says into a new file beside
     * its target; only when every file passed are they renamed onto their targets, so a
     * failure or an abort leaves every target as it was; what stands at a target's place (an
     * empty folder) goes only then. No staged name is one a list can name. Where the destination's
     * file system has no room for the whole folder beside the old one (freeSpace tells), each
     * file is copied as copyFile copies it and replaces its target as soon as it passed (written
     * in its place where it has no room beside it; whether anything keeps an old file's blocks is
     * asked of the kernel, its mounts listed at most once a second for the whole folder), and the
     * others are still copied after a failed one. Errors reading the list are thrown.
     */
    static bool copyHashDir(const std::string& src, std::string& dst, const checksum::CheckSumData& record,
                            progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                            const FreeSpace& freeSpace = &FileSystem::freeSpace);

    /// Free bytes the service may use in folder's file system (of the nearest folder that exists).
    static uint64_t freeSpace(const std::string& folder);

    /// Checks every file that dir's "hashes.txt" lists, its bytes and its end at the record's
    /// size; std::runtime_error at the first bad one.
    static void checkHashDir(const std::string& dir, const checksum::CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker);

    /// Removes everything directly in dir whose path does not begin with one of kept (a
    /// folder's path taken with a final "/", so "d/keep/" keeps the folder "d/keep" only).
    static bool clearDir(const std::string& dir, const std::set<std::string>& kept);

    /// Removes path with its content; symbolic links are removed, never followed. Only logs failures.
    static void removeDirRecursive(const std::string& path);

    /**
     * Programs the reader's bytes into the flash from address on, 16 KiB at a time, with
     * progress from 80 to 100. std::runtime_error when the data does not fit the total bytes
     * at address inside the flash, or when a program step fails.
     */
    static void writeFileToFlash(device::IFlashDriver& adapter, progress::IDownloadStatusTracker& tracker,
                                 checksum::CheckedFileReader& reader, uint32_t address, uint32_t total);

    /// Copies every file below src to the same place below dst, unchecked; total 0 = count the bytes.
    static bool copyDir(const std::string& src, std::string& dst, uint64_t total,
                        progress::IDownloadStatusTracker& tracker, bool abortAllowed);

    /// Copies one file unchecked; size 0 = the source's size.
    static bool copyFileUnchecked(const std::string& src, const std::string& dst, uint64_t size,
                                  progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                                  progress::ProgressRange range);

    /// Bytes of all files below dir; std::runtime_error when dir is no directory.
    static uint64_t getDirSize(const std::string& dir);

    /// Turns every run of "/" into one "/", in place.
    static void collapseSlashes(std::string& path);
};

/// The text of the ELF section ".orvversion" of path; empty when it has none.
std::string readVersionSection(const std::string& path);
/// The text of the ELF section ".orvjversion" of path; empty when it has none.
std::string readJVersionSection(const std::string& path);

} // namespace orv::velmora::system::swdownload::utils

#endif
