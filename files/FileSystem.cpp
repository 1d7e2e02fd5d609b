#include "files/FileSystem.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/api/IFlashDriver.h"
#include "files/FileSystemImpl.h"
#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckedFileReader;
using checksum::CheckSumData;
using checksum::CheckSumFileStream;
using checksum::CheckSumStream;
using checksum::HashesFile;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
using progress::ProgressRange;
using progress::ZuruAbortedException;
namespace common = orv::common::utils;

namespace
{
const char* const LOGGER_NAME = "orv.system.zuru.utils.fs";
constexpr uint64_t COPY_CHUNK = 1048576;
// The bytes one call of the kernel's copy moves, between two looks at the abort.
constexpr uint64_t KERNEL_COPY_PIECE = 4194304;
constexpr uint64_t FLASH_CHUNK = 16384;
// The mode of a copy that is not installed: readable by the unit's processes, written only by
// its owner, whatever the umask.
constexpr mode_t COPIED_FILE_MODE = 0644;

double percent(uint64_t done, uint64_t total)
{
    return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

// Where a copy writes: a folder taken as given and a name below it whose every step is
// opened without following a link. Destinations start at "/": a link planted anywhere on
// their way (a staging folder swapped for a link, say) stops the copy. Sources are read
// through the one reader of medium files, from "/" on as well.
struct Place
{
    std::string m_Folder;
    std::string m_Name;
};

Place destinationPlace(const std::string& path)
{
    Place place;
    LinkFreePath::splitRoot(path, place.m_Folder, place.m_Name);
    return place;
}

// Opens dst afresh for writing and reading back: its folders are made, whatever stood at its
// place is removed (a link as a link). The copy goes on when the removal fails; a file that
// is not there is the normal case. -1 when dst cannot be opened.
int createDestination(const Logger& logger, const std::string& dst)
{
    const Place place = destinationPlace(dst);
    std::string leaf;
    const FileDescriptor parent(LinkFreePath::openParent(place.m_Folder, place.m_Name, true, leaf));
    if (parent.get() < 0)
    {
        logger << 5 << "Could not open the folder of " << dst << " : " << std::strerror(errno) << endLine;
        return -1;
    }
    int removed = ::unlinkat(parent.get(), leaf.c_str(), 0);
    if (removed != 0 && errno == EISDIR)
    {
        removed = ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR);
    }
    if (removed != 0 && errno == ENOENT)
    {
        logger << 1 << "Could not remove file " << dst << ". File not present." << endLine;
    }
    else if (removed != 0)
    {
        logger << 4 << "Could not remove file " << dst << " : " << std::strerror(errno) << endLine;
    }
    const int fd =
        ::openat(parent.get(), leaf.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        const int error = errno;
        logger << 5 << "Could not create file " << dst << " : " << std::strerror(error) << endLine;
    }
    return fd;
}

bool writeAll(int fd, const uint8_t* pData, uint64_t count)
{
    for (uint64_t done = 0; done < count;)
    {
        const ssize_t result = ::write(fd, pData + done, count - done);
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result <= 0)
        {
            return false;
        }
        done += static_cast<uint64_t>(result);
    }
    return true;
}

// Starts writing count bytes at offset of fd out to its medium while the copy goes on, so the
// sync that makes an update step durable finds little left to write instead of all of it. A
// hint only: where the system has no such call, that sync writes everything.
void startWriteBack(int fd, uint64_t offset, uint64_t count)
{
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)count;
#endif
}

// What copyInKernel did: copied every byte, failed (logged), or found no such copy between
// these two files, with nothing written.
enum class KernelCopy
{
    DONE,
    FAILED,
    UNSUPPORTED
};

// Copies count bytes from the start of in to the start of out inside the kernel, without
// passing them through this process, in pieces with progress and the abort between them. A file
// shorter than count fails.
KernelCopy copyInKernel(int in, int out, uint64_t count, progress::IDownloadStatusTracker& tracker,
                        bool abortAllowed, const ProgressRange& range, const Logger& logger,
                        const std::string& src, const std::string& dst)
{
#ifdef __linux__
    for (uint64_t done = 0; done < count;)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        off64_t inOffset = static_cast<off64_t>(done);
        off64_t outOffset = inOffset;
        const ssize_t result =
            ::copy_file_range(in, &inOffset, out, &outOffset,
                              static_cast<std::size_t>(std::min(count - done, KERNEL_COPY_PIECE)), 0);
        if (result < 0 && errno == EINTR)
        {
            continue;
        }
        if (result < 0 && done == 0 &&
            (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF))
        {
            return KernelCopy::UNSUPPORTED;
        }
        if (result == 0)
        {
            logger << 5 << "Could not copy file " << src << " to " << dst
                   << " - FileReadError: the file ends before its record's size" << endLine;
            return KernelCopy::FAILED;
        }
        if (result < 0)
        {
            const int error = errno; // a full file system says so here
            logger << 5 << "Could not write " << dst << " : " << std::strerror(error) << endLine;
            return KernelCopy::FAILED;
        }
        if (count > KERNEL_COPY_PIECE)
        {
            // Worth it for a large file only: a small one costs more to start than the sync
            // at the step's end spends on it.
            startWriteBack(out, done, static_cast<uint64_t>(result));
        }
        done += static_cast<uint64_t>(result);
        tracker.updateProgress(range.map(percent(done, count)));
    }
    return KernelCopy::DONE;
#else
    (void)in;
    (void)out;
    (void)count;
    (void)tracker;
    (void)abortAllowed;
    (void)range;
    (void)logger;
    (void)src;
    (void)dst;
    return KernelCopy::UNSUPPORTED;
#endif
}

// Peers on the unit read and run what was copied, but no process of the unit may replace
// it. Set on the copy's own descriptor, so it never reaches what a link points to.
void makeAccessible(int fd)
{
    ::fchmod(fd, INSTALLED_FILE_MODE);
}

void appendSlash(std::string& dir)
{
    if (dir.empty() || dir.back() != '/')
    {
        dir += '/';
    }
}

// path names a file below dir (which ends in "/"): it begins with dir, and its last step is a name.
bool isFileBelow(const std::string& path, const std::string& dir)
{
    const std::string leaf = path.substr(path.find_last_of('/') + 1);
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && !leaf.empty() &&
           leaf != "." && leaf != "..";
}

void removeLogged(const Logger& logger, const std::string& path)
{
    if (std::remove(path.c_str()) == 0)
    {
        return;
    }
    if (errno == ENOENT)
    {
        logger << 1 << "Could not remove subdir " << path << ". Directory not present." << endLine;
    }
    else
    {
        logger << 4 << "Could not remove subdir " << path << " : " << std::strerror(errno) << endLine;
    }
}

bool isRealDirectory(const std::string& path)
{
    struct stat status = {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void removeTree(const Logger& logger, const std::string& path)
{
    // A link is removed as a link; what it points to stays.
    if (isRealDirectory(path))
    {
        if (DIR* pDir = ::opendir(path.c_str()))
        {
            while (const dirent* pEntry = ::readdir(pDir))
            {
                const std::string name = pEntry->d_name;
                if (name == "." || name == "..")
                {
                    continue;
                }
                const std::string full = path + "/" + name;
                if (isRealDirectory(full))
                {
                    removeTree(logger, full);
                }
                else
                {
                    removeLogged(logger, full);
                }
            }
            ::closedir(pDir);
        }
    }
    removeLogged(logger, path);
}

uint64_t sumFileSizes(const std::vector<std::string>& paths)
{
    uint64_t total = 0;
    for (std::string path : paths)
    {
        FileSystemImpl::collapseSlashes(path);
        total += static_cast<uint64_t>(getFileSize(path));
    }
    return total;
}
} // namespace

namespace
{
// Shares of one checked copy in its caller's range: the check of the whole source before the
// copy (CheckReadData with checkAhead only), the copy, and the check of the copy after writing
// (CheckWrittenData). A check so takes about one eleventh of the copy's progress.
struct CopyRanges
{
    ProgressRange m_Read;
    ProgressRange m_Copy;
    ProgressRange m_Check;
};

CopyRanges copyRanges(const CheckSumData& record, bool checkAhead, ProgressRange parent)
{
    const uint64_t fileSize = record.getFileSize();
    const uint64_t unit = std::max<uint64_t>(fileSize / 10, 1);
    const uint64_t readPart = checkAhead && record.isCheckReadData() ? unit : 0;
    const uint64_t writtenPart = record.isCheckWrittenData() ? unit : 0;
    const uint64_t total = fileSize + readPart + writtenPart;
    return {ProgressRange(total, 0, unit, parent), ProgressRange(total, readPart, fileSize, parent),
            ProgressRange(total, readPart + fileSize, unit, parent)};
}

// Hands the record's bytes of in to use in pieces of at most 1 MiB, reading them in windows of
// whole blocks (at most 4 MiB, getCheckBufferSize) through buffer, which the caller may keep
// for the next file. With check every window is compared with its checksums as it is read, so
// each piece handed on was checked. Nothing past the record's size is read. A file shorter
// than its record, a read error and a mismatch are thrown, and so is the abort, asked before
// each piece when allowed. False when use says so.
bool forEachPiece(CheckSumStream& in, const CheckSumData& record, bool check, std::vector<uint8_t>& buffer,
                  progress::IDownloadStatusTracker& tracker, bool abortAllowed, const ProgressRange& range,
                  const std::function<bool(const uint8_t*, uint64_t)>& use)
{
    const uint64_t fileSize = record.getFileSize();
    const uint64_t window = getCheckBufferSize(record);
    if (fileSize > 0 && window == 0)
    {
        throw std::runtime_error("FileReadError: checksum size 0"); // no window without a block size
    }
    if (buffer.size() < window)
    {
        buffer.resize(window);
    }
    for (uint64_t offset = 0; offset < fileSize;)
    {
        const uint64_t count = check ? in.readAndCheck(offset, buffer.data(), window, record)
                                     : in.read(offset, buffer.data(), window, record);
        for (uint64_t piece = 0; piece < count; piece += COPY_CHUNK)
        {
            if (abortAllowed && tracker.isAborted())
            {
                throw ZuruAbortedException();
            }
            const uint64_t length = std::min(COPY_CHUNK, count - piece);
            if (!use(buffer.data() + piece, length))
            {
                return false;
            }
            tracker.updateProgress(range.map(percent(offset + piece + length, fileSize)));
        }
        offset += count;
    }
    return true;
}

// The checked copy of copyFile, installFile and copyHashDir. The record's bytes of the medium
// file src are read once, from one descriptor, into the file create opens. A staged copy
// (without checkAhead) takes its target's place only once it passed, so the kernel copies the
// bytes straight into it and the copy is then checked as written, through the descriptor that
// wrote it, under either check type: what is installed is what was checked. Where the kernel
// cannot copy between the two files, and for a copy written in its target's place (checkAhead:
// no old bytes to fall back on), this process copies: create is asked only once the first window
// of src was read (and checked), so a source that cannot be read touches nothing; CheckReadData
// checks every window as it is copied, with checkAhead the whole source before as well;
// CheckWrittenData reads the copy back through the descriptor that wrote it. mode is set on the
// copy's own descriptor once it passed. A write that fails is logged with why.
bool copyChecked(const std::string& src, const std::string& dst, const CheckSumData& record,
                 progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                 mode_t mode, bool checkAhead, const std::function<int()>& create,
                 std::vector<uint8_t>& buffer)
{
    Logger logger(LOGGER_NAME);
    const CopyRanges ranges = copyRanges(record, checkAhead, parent);
    const auto none = [](const uint8_t*, uint64_t) { return true; };

    logger << 1 << "FileSystem::copyFile(): read check file, abort is "
           << (abortAllowed ? "allowed" : "not allowed") << endLine;
    std::unique_ptr<FileDescriptor> pOut;
    bool inKernel = false;
    try
    {
        const FileDescriptor source(LinkFreePath::openMediumFile(src));
        if (!checkAhead && source.get() >= 0)
        {
            pOut = std::make_unique<FileDescriptor>(create());
            if (pOut->get() < 0)
            {
                return false; // create said why
            }
            // Under CheckReadData the check of the copy takes the second half of its share.
            const KernelCopy copied = copyInKernel(
                source.get(), pOut->get(), record.getFileSize(), tracker, abortAllowed,
                record.isCheckReadData() ? ProgressRange(uint64_t{2}, 0, 1, ranges.m_Copy) : ranges.m_Copy,
                logger, src, dst);
            if (copied == KernelCopy::FAILED)
            {
                return false;
            }
            inKernel = copied == KernelCopy::DONE;
        }
        if (!inKernel)
        {
            CheckSumFileStream in(source.get() < 0 ? -1 : ::fcntl(source.get(), F_DUPFD_CLOEXEC, 0));
            if (checkAhead && record.isCheckReadData())
            {
                forEachPiece(in, record, true, buffer, tracker, abortAllowed, ranges.m_Read, none);
            }
            const auto write = [&](const uint8_t* pData, uint64_t count)
            {
                if (!pOut)
                {
                    pOut = std::make_unique<FileDescriptor>(create());
                }
                if (pOut->get() < 0)
                {
                    return false; // create said why
                }
                if (!writeAll(pOut->get(), pData, count))
                {
                    const int error = errno; // a full file system says so here
                    logger << 5 << "Could not write " << dst << " : " << std::strerror(error) << endLine;
                    return false;
                }
                return true;
            };
            if (!forEachPiece(in, record, record.isCheckReadData(), buffer, tracker, abortAllowed,
                              ranges.m_Copy, write))
            {
                return false;
            }
            if (!pOut)
            {
                pOut = std::make_unique<FileDescriptor>(create()); // an empty file has no piece
            }
            if (pOut->get() < 0)
            {
                return false;
            }
        }
    }
    catch (const std::runtime_error& error)
    {
        logger << 5 << "Could not copy file " << src << " to " << dst << " - " << error.what() << endLine;
        return false;
    }
    catch (const std::out_of_range& error)
    {
        logger << 5 << "Could not copy file " << src << " to " << dst << " - " << error.what() << endLine;
        return false;
    }
    // Under CheckReadData only a copy the kernel made is checked here: the other one was
    // checked as it was read.
    if (record.isCheckWrittenData() || (inKernel && record.isCheckReadData()))
    {
        logger << 1 << "FileSystem::copyFile(): check file after writing" << endLine;
        try
        {
            CheckSumFileStream written(::fcntl(pOut->get(), F_DUPFD_CLOEXEC, 0));
            forEachPiece(written, record, true, buffer, tracker, false,
                         record.isCheckReadData() ? ProgressRange(uint64_t{2}, 1, 1, ranges.m_Copy)
                                                  : ranges.m_Check,
                         none);
        }
        catch (const std::exception& error)
        {
            if (record.isCheckReadData())
            {
                // What the medium gave did not match: said as a check while copying says it.
                logger << 5 << "Could not copy file " << src << " to " << dst << " - " << error.what()
                       << endLine;
            }
            return false; // a mismatch after writing is the caller's to report
        }
    }
    ::fchmod(pOut->get(), mode);
    return true;
}

// Whether the folder name below parent is empty; false with errno set (ENOTEMPTY when it holds
// something) otherwise. A link is never followed.
bool isEmptyFolder(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    bool empty = true;
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string entry = pEntry->d_name;
        if (entry != "." && entry != "..")
        {
            empty = false;
            break;
        }
    }
    ::closedir(pDir);
    if (!empty)
    {
        errno = ENOTEMPTY;
    }
    return empty;
}

/**
 * The new files of a folder copy, each beside its target under a name of its own (same folder,
 * so same file system: the rename onto the target replaces it whole, never half). What is
 * still staged when this ends, by a failure or an abort, is removed together with the folders
 * made for it, so every target keeps what it had. A staged name is never one of listed, the
 * targets of the whole copy, so no staged file takes or removes the place of another target.
 */
class StagedFiles
{
public:
    explicit StagedFiles(const Logger& logger, const std::unordered_set<std::string>& listed = noTargets())
        : m_Logger(logger), m_Listed(listed)
    {
    }
    ~StagedFiles() { discard(); }
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    /**
     * A new empty file beside target, made exclusively and without following a link, open for
     * reading and writing, readable by nobody else until its mode is set; -1 (logged) when it
     * cannot be made. An empty folder standing at the target's place stays until the copy is
     * put in place (commit); one that holds something fails the copy now, so nothing is
     * staged. With pAbsent, it is told whether nothing stood at the target's place.
     */
    int create(const std::string& target, bool* pAbsent = nullptr)
    {
        std::string leaf;
        const int folder = openFolder(target, true, leaf);
        if (folder < 0)
        {
            m_Logger << 5 << "Could not open the folder of " << target << " : " << std::strerror(errno)
                     << endLine;
            return -1;
        }
        struct stat status = {};
        const bool there = ::fstatat(folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (pAbsent != nullptr)
        {
            *pAbsent = !there && errno == ENOENT;
        }
        if (there && S_ISDIR(status.st_mode) && !isEmptyFolder(folder, leaf))
        {
            const int error = errno;
            m_Logger << 5 << "Could not remove file " << target << " : " << std::strerror(error) << endLine;
            return -1;
        }
        // Hidden and marked, so that what an interrupted copy leaves is never taken for a file
        // of the folder; short enough for any name the target may have. The names of a target
        // are the same in every copy: one that a copy cut short by a reset left behind is
        // removed (as itself, a link too) when the target is copied again. Only a target named
        // twice in one copy, or a name that is listed itself, takes the next number.
        const std::string stem = "." + leaf.substr(0, MAX_STEM) + ".staged-";
        const std::string folderPath = target.substr(0, target.find_last_of('/') + 1);
        for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt)
        {
            const std::string name = stem + std::to_string(attempt);
            const std::string path = folderPath + name;
            if (m_Listed.count(path) != 0 || !m_Names.insert(path).second)
            {
                continue; // a target of this copy, or staged by it already
            }
            ::unlinkat(folder, name.c_str(), 0);
            const int fd =
                ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                m_Files.push_back({target, name});
                return fd;
            }
            if (errno != EEXIST)
            {
                break;
            }
        }
        m_Logger << 5 << "Could not create a file beside " << target << " : " << std::strerror(errno)
                 << endLine;
        return -1;
    }

    /// Renames the staged files onto their targets in their order; false (logged) at the first that fails.
    bool commit()
    {
        std::size_t renamed = 0;
        for (; renamed < m_Files.size(); ++renamed)
        {
            const File& file = m_Files[renamed];
            std::string leaf;
            const int folder = openFolder(file.m_Target, false, leaf);
            bool placed = folder >= 0 && ::renameat(folder, file.m_Name.c_str(), folder, leaf.c_str()) == 0;
            if (!placed && folder >= 0 && errno == EISDIR &&
                ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0)
            {
                // The empty folder that stood there gives way only now, as its copy takes its place.
                placed = ::renameat(folder, file.m_Name.c_str(), folder, leaf.c_str()) == 0;
            }
            if (!placed)
            {
                const int error = errno;
                m_Logger << 5 << "Could not put the checked copy of " << file.m_Target
                         << " in its place : " << std::strerror(error) << endLine;
                break;
            }
        }
        const bool all = renamed == m_Files.size();
        m_Files.erase(m_Files.begin(), m_Files.begin() + static_cast<std::ptrdiff_t>(renamed));
        if (all)
        {
            m_MadeFolders.clear(); // they hold what was copied now
        }
        return all;
    }

    /// Removes every file still staged and, where they are empty, the folders made for them.
    void discard()
    {
        for (const File& file : m_Files)
        {
            std::string leaf;
            const int folder = openFolder(file.m_Target, false, leaf);
            if (folder < 0 || ::unlinkat(folder, file.m_Name.c_str(), 0) != 0)
            {
                m_Logger << 4 << "Could not remove the staged copy " << file.m_Name << " of " << file.m_Target
                         << " : " << std::strerror(errno) << endLine;
            }
        }
        m_Files.clear();
        m_Folders.clear();
        for (auto made = m_MadeFolders.rbegin(); made != m_MadeFolders.rend(); ++made)
        {
            const Place place = destinationPlace(*made);
            std::string leaf;
            const FileDescriptor parent(LinkFreePath::openParent(place.m_Folder, place.m_Name, false, leaf));
            if (parent.get() >= 0)
            {
                ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR); // one that holds something stays
            }
        }
        m_MadeFolders.clear();
    }

private:
    static const std::unordered_set<std::string>& noTargets()
    {
        static const std::unordered_set<std::string> none;
        return none;
    }

    static constexpr int MAX_ATTEMPTS = 100;
    static constexpr std::size_t MAX_STEM = 200;
    static constexpr std::size_t MAX_OPEN_FOLDERS = 64;

    struct File
    {
        std::string m_Target;
        std::string m_Name; // in the target's folder
    };

    // The folder of target (a file's path with a folder, as isFileBelow takes it), opened
    // without following a link (with create, missing folders are made and noted) and kept open
    // for the other files of the same folder; its descriptor stays owned here. leaf is
    // target's name in it.
    int openFolder(const std::string& target, bool create, std::string& leaf)
    {
        const std::string folder = target.substr(0, target.find_last_of('/'));
        const auto found = m_Folders.find(folder);
        if (found != m_Folders.end())
        {
            leaf = target.substr(folder.size() + 1);
            return found->second->get();
        }
        if (create)
        {
            noteMissingFolders(folder);
        }
        const Place place = destinationPlace(target);
        auto pFolder = std::make_unique<FileDescriptor>(
            LinkFreePath::openParent(place.m_Folder, place.m_Name, create, leaf));
        const int fd = pFolder->get();
        if (fd >= 0)
        {
            if (m_Folders.size() >= MAX_OPEN_FOLDERS)
            {
                m_Folders.clear();
            }
            m_Folders[folder] = std::move(pFolder);
        }
        return fd;
    }

    // The folders on the way to folder, itself included, that are not there yet, outermost
    // first: a discard removes them.
    void noteMissingFolders(std::string folder)
    {
        std::vector<std::string> missing;
        while (!folder.empty())
        {
            struct stat status = {};
            if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT)
            {
                break;
            }
            missing.push_back(folder);
            const std::size_t slash = folder.find_last_of('/');
            folder.erase(slash == std::string::npos ? 0 : slash);
        }
        m_MadeFolders.insert(m_MadeFolders.end(), missing.rbegin(), missing.rend());
    }

    const Logger& m_Logger;
    const std::unordered_set<std::string>& m_Listed;
    std::vector<File> m_Files;
    std::vector<std::string> m_MadeFolders;
    std::map<std::string, std::unique_ptr<FileDescriptor>> m_Folders;
    std::unordered_set<std::string> m_Names; // every staged path this copy made, committed or not
};

// Room for a staged folder: every file system a target lies in has the bytes of all of them
// free, beside the files they replace.
bool hasRoomToStage(const FileSystem::FreeSpace& freeSpace, const std::vector<std::string>& bases,
                    uint64_t bytes)
{
    return std::all_of(bases.begin(), bases.end(),
                       [&](const std::string& base) { return freeSpace(base) >= bytes; });
}

// The checked copy of copyFile and installFile, and of each file of a folder without room to
// stage it whole: staged beside dst and renamed onto it only once it passed its check, so a
// failure or an abort leaves dst as it was and takes the staged copy (and the folders made for
// it) away; the source is read once. Where dst's file system has no
// room for the copy beside the old file, dst is removed and written directly, as before staging,
// the whole source checked before anything is written. listed are the targets of the folder
// the copy belongs to, which no staged name may take.
bool copyUnitFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                  progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                  mode_t mode, const FileSystem::FreeSpace& freeSpace, std::vector<uint8_t>& buffer,
                  const std::unordered_set<std::string>& listed)
{
    Logger logger(LOGGER_NAME);
    const uint64_t size = record.getFileSize();
    const std::size_t slash = dst.find_last_of('/');
    if (freeSpace(slash == std::string::npos ? "." : dst.substr(0, slash)) < size)
    {
        logger << 4 << "FileSystem::copyFile(): no room to stage the " << size << " bytes of " << dst
               << " beside the old file: it is written in its place" << endLine;
        return copyChecked(
            src, dst, record, tracker, abortAllowed, parent, mode, true,
            [&dst] { return createDestination(Logger(LOGGER_NAME), dst); }, buffer);
    }
    StagedFiles staged(logger, listed);
    const auto create = [&]
    {
        bool absent = false;
        const int fd = staged.create(dst, &absent);
        if (absent)
        {
            logger << 1 << "Could not remove file " << dst << ". File not present." << endLine;
        }
        return fd;
    };
    return copyChecked(src, dst, record, tracker, abortAllowed, parent, mode, false, create, buffer) &&
           staged.commit();
}

// The unchecked copy of FileSystem::copyFileUnchecked.
bool copyUnchecked(const std::string& src, const std::string& dst, uint64_t size,
                   progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange range,
                   bool accessible)
{
    Logger logger(LOGGER_NAME);
    const FileDescriptor in(LinkFreePath::openForReading(src));
    if (in.get() < 0)
    {
        const std::string refusal = LinkFreePath::refusal(src, errno); // before the log touches errno
        logger << 5 << "Could not copy file " << src << " to " << dst << " - " << refusal << endLine;
        return false; // no empty destination for a source that cannot be read
    }
    const FileDescriptor out(createDestination(logger, dst));
    if (out.get() < 0)
    {
        return false;
    }
    if (size == 0)
    {
        struct stat status = {};
        size = ::fstat(in.get(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    }
    std::vector<uint8_t> buffer(COPY_CHUNK);
    uint64_t done = 0;
    for (;;)
    {
        const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            return false;
        }
        if (count == 0)
        {
            break;
        }
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        if (!writeAll(out.get(), buffer.data(), static_cast<uint64_t>(count)))
        {
            return false;
        }
        done += static_cast<uint64_t>(count);
        tracker.updateProgress(range.map(percent(done, size == 0 ? done : size)));
    }
    if (done != size)
    {
        return false;
    }
    if (accessible)
    {
        makeAccessible(out.get());
    }
    return true;
}
} // namespace

bool FileSystem::copyFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                          progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                          const FreeSpace& freeSpace)
{
    std::vector<uint8_t> buffer;
    return copyUnitFile(src, dst, record, tracker, abortAllowed, parent, COPIED_FILE_MODE, freeSpace, buffer,
                        {});
}

bool FileSystem::installFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                             ProgressRange parent, const FreeSpace& freeSpace)
{
    std::vector<uint8_t> buffer;
    return copyUnitFile(src, dst, record, tracker, abortAllowed, parent, INSTALLED_FILE_MODE, freeSpace,
                        buffer, {});
}

bool FileSystem::copyHashDir(const std::string& src, std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                             const FreeSpace& freeSpace)
{
    Logger logger(LOGGER_NAME);
    std::string source = src;
    FileSystemImpl::collapseSlashes(source);
    appendSlash(source);
    logger << 1 << "FileSystem::copyHashDir " << source << " to " << dst << endLine;
    appendSlash(dst);

    const std::vector<HashesFile::Entry> entries = HashesFile(source, record, tracker).getEntries();
    uint64_t sizes = 0;
    for (const HashesFile::Entry& entry : entries)
    {
        sizes += entry.second.getFileSize();
    }
    const uint64_t total = std::max<uint64_t>(sizes, 1);
    logger << 1 << "copy " << entries.size() << " files with " << total << " bytes." << endLine;

    // Names come from the medium: every target is a file below the destination or its staging
    // folder, and one that is not stops the copy before anything is written.
    std::string destination = dst;
    FileSystemImpl::collapseSlashes(destination);
    std::string stagedDestination = destination;
    FileSystemImpl::mapPath(stagedDestination);
    std::vector<std::string> targets;
    std::unordered_set<std::string> listed;
    std::vector<std::string> bases;
    for (const HashesFile::Entry& entry : entries)
    {
        const std::string& from = entry.first;
        std::string to = from;
        to.replace(0, std::min(source.size(), to.size()), dst);
        FileSystemImpl::collapseSlashes(to);
        FileSystemImpl::mapPath(to);
        const bool below = isFileBelow(to, destination);
        if (from.compare(0, source.size(), source) != 0 || !staysInFolder(to) ||
            !(below || isFileBelow(to, stagedDestination)))
        {
            logger << 5 << "FileSystem::copyHashDir(): refusing to copy '" << from << "' to '" << to
                   << "' outside '" << dst << "'" << endLine;
            return false;
        }
        const std::string& base = below ? destination : stagedDestination;
        if (std::find(bases.begin(), bases.end(), base) == bases.end())
        {
            bases.push_back(base);
        }
        targets.push_back(to);
        listed.insert(to);
    }

    // Each file is read once into a new file beside its target, and checked; the
    // targets are replaced only once the whole folder passed. Without room for that, each file
    // replaces its target as soon as it passed its own check, copied as copyFile copies it:
    // beside its target where that has room, else in its place.
    const bool whole = hasRoomToStage(freeSpace, bases, sizes);
    if (!whole)
    {
        logger << 4 << "FileSystem::copyHashDir(): no room to stage the " << sizes << " bytes of " << dst
               << " beside its files: each file replaces its target once it passed its own check" << endLine;
    }
    StagedFiles staged(logger, listed);
    std::vector<uint8_t> buffer; // one window for every file of the folder
    bool ok = true;
    uint64_t done = 0;
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        const std::string& from = entries[index].first;
        const std::string& to = targets[index];
        const uint64_t size = entries[index].second.getFileSize();
        const ProgressRange range(total, done, size);
        done += size;
        logger << 1 << "copy source '" << from << "' to  dest '" << to << "'" << endLine;
        const bool copied =
            whole ? copyChecked(
                        from, to, entries[index].second, tracker, abortAllowed, range, INSTALLED_FILE_MODE,
                        false, [&staged, &to] { return staged.create(to); }, buffer)
                  : copyUnitFile(from, to, entries[index].second, tracker, abortAllowed, range,
                                 INSTALLED_FILE_MODE, freeSpace, buffer, listed);
        if (!copied)
        {
            logger << 5 << "FAILED copyFile '" << from << "' to  dest '" << to << "'" << endLine;
            ok = false;
            if (whole)
            {
                break;
            }
        }
    }
    if (whole && ok)
    {
        ok = staged.commit();
    }
    else if (whole)
    {
        logger << 5 << "FileSystem::copyHashDir(): " << dst << " keeps its files: not every file of "
               << source << " passed" << endLine;
    }
    staged.discard();
    tracker.updateProgress(100.0);
    return ok;
}

uint64_t FileSystem::freeSpace(const std::string& folder)
{
    // The folder may be made by the copy itself: ask the nearest one that is there.
    std::string path = folder;
    common::removeTrailingSlashes(path);
    for (;;)
    {
        struct statvfs info = {};
        if (::statvfs(path.empty() ? "/" : path.c_str(), &info) == 0)
        {
            return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || path.empty() || path == ".")
        {
            // Staging is tried then: without room it fails with every target as it was.
            return std::numeric_limits<uint64_t>::max();
        }
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "." : path.substr(0, slash);
    }
}

void FileSystem::checkHashDir(const std::string& dir, const CheckSumData& record,
                              progress::IDownloadStatusTracker& tracker)
{
    FileSystemImpl::checkHashDir(dir, dir, record, tracker);
}

bool FileSystem::clearDir(const std::string& dir, const std::set<std::string>& kept)
{
    Logger logger(LOGGER_NAME);
    std::string path = dir;
    if (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    // Listed entries carry no final "/": a kept text that ends in one keeps that folder alone,
    // not its neighbours whose names merely begin alike.
    const auto isKept = [&kept](const std::string& entry)
    {
        const std::string folder = entry + "/";
        return std::any_of(kept.begin(), kept.end(),
                           [&entry, &folder](const std::string& prefix) {
                               return entry.compare(0, prefix.size(), prefix) == 0 ||
                                      folder.compare(0, prefix.size(), prefix) == 0;
                           });
    };
    bool ok = true;
    std::vector<std::string> dirs;
    if (common::findFiles(path, "*", dirs, false, true))
    {
        for (const std::string& entry : dirs)
        {
            if (!isKept(entry) && !common::recursiveRmDir(entry))
            {
                logger << 5 << "FileSystem::clearDir(): Failed to remove directory '" << entry << "'"
                       << endLine;
                ok = false;
                break;
            }
        }
    }
    std::vector<std::string> files;
    if (ok && common::findFiles(path, "*", files, false, false))
    {
        for (const std::string& entry : files)
        {
            if (!isKept(entry) && !common::deleteFile(entry))
            {
                logger << 5 << "FileSystem::clearDir(): Failed to remove file '" << entry << "'" << endLine;
                ok = false;
                break;
            }
        }
    }
    ::sync();
    return ok;
}

void FileSystem::removeDirRecursive(const std::string& path)
{
    removeTree(Logger(LOGGER_NAME), path);
}

void FileSystem::writeFileToFlash(device::IFlashDriver& adapter, progress::IDownloadStatusTracker& tracker,
                                  CheckedFileReader& reader, uint32_t address, uint32_t total)
{
    Logger logger(LOGGER_NAME);
    // A write outside the erased area would destroy its neighbours; nothing is written then.
    if (!adapter.isInRange(address, total))
    {
        logger << 5 << "FileSystem::writeFileToFlash(): " << total << " bytes at 0x" << std::hex << address
               << std::dec << " are outside the flash" << endLine;
        throw std::runtime_error("flash area outside the flash");
    }
    // The flash takes only data at an even memory address. The reader's window starts at a
    // multiple of the record's block size, which may be odd, so a piece can lie anywhere:
    // every piece goes through this word buffer. The pieces themselves are even in length
    // up to the last, so every program starts at an even flash address.
    std::vector<uint16_t> words(FLASH_CHUNK / 2);
    uint64_t written = 0;
    uint64_t count = FLASH_CHUNK;
    const uint8_t* pData = reader.read(count);
    while (count > 0)
    {
        if (count > total - written)
        {
            logger << 5 << "FileSystem::writeFileToFlash(): data longer than the " << total
                   << " bytes of the flash area at 0x" << std::hex << address << std::dec << endLine;
            throw std::runtime_error("flash data longer than its area");
        }
        const uint32_t at = address + static_cast<uint32_t>(written);
        std::memcpy(words.data(), pData, count);
        if (!adapter.program(at, words.data(), static_cast<uint32_t>(count)))
        {
            logger << 5 << "FileSystem::writeFileToFlash(): programming " << count << " bytes at 0x"
                   << std::hex << at << std::dec << " failed" << endLine;
            throw std::runtime_error("programming the flash failed");
        }
        written += count;
        tracker.updateProgress(static_cast<double>(written) * 20.0 / total + 80.0);
        pData = reader.read(count);
    }
}

bool FileSystem::copyDir(const std::string& src, std::string& dst, uint64_t total,
                         progress::IDownloadStatusTracker& tracker, bool abortAllowed)
{
    appendSlash(dst);
    std::vector<std::string> files;
    common::findFiles(src, "*", files, true, false);
    if (total == 0)
    {
        total = std::max<uint64_t>(sumFileSizes(files), 1);
    }
    bool ok = true;
    uint64_t done = 0;
    for (const std::string& file : files)
    {
        tracker.updateProgress(percent(done, total));
        std::string target = file;
        target.replace(0, std::min(src.size(), target.size()), dst);
        FileSystemImpl::collapseSlashes(target);
        FileSystemImpl::mapPath(target);
        const uint64_t size = static_cast<uint64_t>(getFileSize(file));
        if (!copyUnchecked(file, target, size, tracker, abortAllowed, ProgressRange(total, done, size), true))
        {
            ok = false;
        }
        done += size;
    }
    tracker.updateProgress(100.0);
    return ok;
}

bool FileSystem::copyFileUnchecked(const std::string& src, const std::string& dst, uint64_t size,
                                   progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                                   ProgressRange range)
{
    return copyUnchecked(src, dst, size, tracker, abortAllowed, range, false);
}

uint64_t FileSystem::getDirSize(const std::string& dir)
{
    std::string path = dir;
    common::removeTrailingSlashes(path);
    if (!common::isDirectory(path))
    {
        throw std::runtime_error("Cannot determine size of a non-existent directory!");
    }
    std::vector<std::string> entries;
    common::findFiles(path, "*", entries, true, false);
    std::vector<std::string> files;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(files),
                 [](const std::string& entry) { return common::isFile(entry); });
    return sumFileSizes(files);
}

void FileSystem::collapseSlashes(std::string& path)
{
    FileSystemImpl::collapseSlashes(path);
}

std::string readVersionSection(const std::string& path)
{
    return FileSystemImpl::readSectionFromELFFile(path, ".orvversion");
}

std::string readJVersionSection(const std::string& path)
{
    return FileSystemImpl::readSectionFromELFFile(path, ".orvjversion");
}

} // namespace orv::velmora::system::swdownload::utils
