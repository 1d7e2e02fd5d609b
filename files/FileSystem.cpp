#include "files/FileSystem.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "devices/local/api/IFlashDriver.h"
#include "files/CheckedCopy.h"
#include "files/CopyChecker.h"
#include "files/FileSystemImpl.h"
#include "files/ForwardProgress.h"
#include "files/LinkFreePath.h"
#include "files/MediumReader.h"
#include "files/PathUtils.h"
#include "files/RoomInPlace.h"
#include "files/UnitFileCopy.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "files/staged/StagedFiles.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckedFileReader;
using checksum::CheckSumData;
using checksum::HashesFile;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
using progress::ProgressRange;
using progress::ZuruAbortedException;
namespace common = orv::common::utils;

namespace
{
constexpr uint64_t COPY_CHUNK = 1048576;
constexpr uint64_t FLASH_CHUNK = 16384;
// The mode of a copy that is not installed: readable by the unit's processes, written only by
// its owner, whatever the umask.
constexpr mode_t COPIED_FILE_MODE = 0644;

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

// Room for a staged folder: every file system a target lies in has the bytes of all of them
// free, beside the files they replace.
bool hasRoomToStage(const FileSystem::FreeSpace& freeSpace, const std::vector<std::string>& bases,
                    uint64_t bytes)
{
    return std::all_of(bases.begin(), bases.end(),
                       [&](const std::string& base) { return freeSpace(base) >= bytes; });
}

// The unchecked copy of FileSystem::copyFileUnchecked.
bool copyUnchecked(const std::string& src, const std::string& dst, uint64_t size,
                   progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange range,
                   bool accessible)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
    const FileDescriptor in(LinkFreePath::openForReading(src));
    if (in.get() < 0)
    {
        const std::string refusal = LinkFreePath::refusal(src, errno); // before the log touches errno
        logger << 5 << "Could not copy file " << src << " to " << dst << " - " << refusal << endLine;
        return false; // no empty destination for a source that cannot be read
    }
    const FileDescriptor out(FileSystemImpl::createDestination(dst));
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
        if (!FileSystemImpl::writeAll(out.get(), buffer.data(), static_cast<uint64_t>(count)))
        {
            return false;
        }
        done += static_cast<uint64_t>(count);
        tracker.updateProgress(range.map(FileSystemImpl::percent(done, size == 0 ? done : size)));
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
    const FileSystemImpl::HeldFiles held(FileSystemImpl::HeldFiles::When::FIRST_QUESTION);
    std::vector<uint8_t> buffer;
    return UnitFileCopy::copy(src, dst, record, tracker, abortAllowed, parent, COPIED_FILE_MODE, freeSpace,
                              held, buffer);
}

bool FileSystem::installFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                             ProgressRange parent, const FreeSpace& freeSpace)
{
    const FileSystemImpl::HeldFiles held(FileSystemImpl::HeldFiles::When::FIRST_QUESTION);
    std::vector<uint8_t> buffer;
    return UnitFileCopy::copy(src, dst, record, tracker, abortAllowed, parent, INSTALLED_FILE_MODE, freeSpace,
                              held, buffer);
}

bool FileSystem::copyHashDir(const std::string& src, std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                             const FreeSpace& freeSpace)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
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
    // folder, and one that is not stops the copy before anything is written. Targets are compared
    // without their "." steps: a file listed under two spellings is one target, staged once per
    // entry and replaced in list order, as a file listed twice.
    std::string destination = dst;
    FileSystemImpl::collapseSlashes(destination);
    dropDotSteps(destination);
    std::string stagedDestination = destination;
    FileSystemImpl::mapPath(stagedDestination);
    std::vector<std::string> targets;
    std::vector<std::string> bases;
    for (const HashesFile::Entry& entry : entries)
    {
        const std::string& from = entry.first;
        std::string to = from;
        to.replace(0, std::min(source.size(), to.size()), dst);
        FileSystemImpl::collapseSlashes(to);
        dropDotSteps(to);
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
    }

    // Each file is read once into a new file beside its target, and checked; the
    // targets are replaced only once the whole folder passed. Without room for that, each file
    // replaces its target as soon as it passed its own check, copied as copyFile copies it:
    // beside its target where that has room, else in its place. What cut copies left beside the
    // targets goes first: the room is judged as for an uncut copy.
    for (const std::string& base : bases)
    {
        if (!StagedFiles::recover(base, logger))
        {
            logger << 5 << "FileSystem::copyHashDir(): " << dst << " keeps its files: what a copy cut short "
                   << "left in " << base << " cannot be put back" << endLine;
            return false;
        }
    }
    StagedFiles::removeLeftovers(targets, logger);
    const bool whole = hasRoomToStage(freeSpace, bases, sizes);
    const std::string refusal = "FileSystem::copyHashDir(): " + dst + " is not copied without room - ";
    // Where the files would replace their targets one by one for room, a quota met or a file system
    // whose room cannot be counted refuses the whole copy before any target changes: the file system
    // of every target's folder is judged, once each, a mount inside the destination too.
    const auto refused = [&](int roomError)
    {
        std::set<std::string> folders;
        std::set<dev_t> judged;
        for (const std::string& target : targets)
        {
            const std::string folder = target.substr(0, target.find_last_of('/'));
            if (!folders.insert(folder).second)
            {
                continue;
            }
            const FileDescriptor nearest(FileSystemImpl::openNearest(folder));
            struct stat status = {};
            if (nearest.get() >= 0 && ::fstat(nearest.get(), &status) == 0 &&
                !judged.insert(status.st_dev).second)
            {
                continue;
            }
            // The line names the folder: the destination may lie on another file system.
            if (UnitFileCopy::refusedInPlace(logger, refusal, folder, roomError, nullptr, true))
            {
                return true;
            }
        }
        return false;
    };
    if (!whole)
    {
        if (refused(0))
        {
            return false;
        }
        logger << 4 << "FileSystem::copyHashDir(): no room to stage the " << sizes << " bytes of " << dst
               << " beside its files: each file replaces its target once it passed its own check" << endLine;
    }
    // The list of what is staged, and the commit's record, lie with the first target.
    StagedFiles staged(logger, bases.empty() ? destination : bases.front());
    std::vector<uint8_t> buffer; // one window for every file of the folder
    // At most one listing of the mounts a second for the files written in their places, and none for
    // a folder that never needs it.
    const FileSystemImpl::HeldFiles held(FileSystemImpl::HeldFiles::When::FIRST_QUESTION);
    ForwardProgress progress(tracker);
    int roomError = 0; // why staging together found no room
    // Staged together, the copies the kernel made are checked on another core while the next files
    // are copied; none is put in place before every check passed (finish).
    CopyChecker checker;
    // The medium's files in turn: those of one folder without a walk each.
    MediumReader medium;
    // Each file in turn, its progress a share of range; together, staged beside its target, else
    // replacing it as copyFile does.
    const auto copyEach = [&](bool together, const ProgressRange& range)
    {
        bool ok = true;
        uint64_t done = 0;
        for (std::size_t index = 0; index < entries.size(); ++index)
        {
            if (abortAllowed && tracker.isAborted())
            {
                throw ZuruAbortedException();
            }
            if (together && checker.failed())
            {
                return false; // a copy did not pass: none is put in place
            }
            const std::string& from = entries[index].first;
            const std::string& to = targets[index];
            const uint64_t size = entries[index].second.getFileSize();
            const ProgressRange share(total, done, size, range);
            done += size;
            logger << 1 << "copy source '" << from << "' to  dest '" << to << "'" << endLine;
            bool copied = false;
            if (together)
            {
                CheckedCopy copy(from, to, entries[index].second, progress, abortAllowed, share,
                                 INSTALLED_FILE_MODE, buffer);
                copy.checkOn(checker);
                copy.readThrough(medium);
                copied = copy.staged([&staged, &to] { return staged.create(to); });
                roomError = copied ? 0 : copy.roomError();
            }
            else
            {
                copied = UnitFileCopy::copy(from, to, entries[index].second, progress, abortAllowed, share,
                                            INSTALLED_FILE_MODE, freeSpace, held, buffer, true);
            }
            if (!copied)
            {
                logger << 5 << "FAILED copyFile '" << from << "' to  dest '" << to << "'" << endLine;
                ok = false;
                if (together)
                {
                    break;
                }
            }
        }
        return ok;
    };
    // No target changed when the way changes: what was staged goes, and each file replaces its target
    // on its own, from the first, in what is left of the progress.
    const auto eachOnItsOwn = [&](int error, const std::string& why)
    {
        staged.discard();
        if (refused(error))
        {
            return false;
        }
        logger << 4 << "FileSystem::copyHashDir(): " << why
               << ": each file replaces its target once it passed its own check" << endLine;
        return copyEach(false, progress.rest(ProgressRange(0.0, 1.0)));
    };
    bool ok = copyEach(whole, ProgressRange(0.0, 1.0));
    // A copy that failed its check ends the copy as a check inline did, whatever came after it.
    std::string failedFrom;
    std::string failedTo;
    const bool checked = !whole || checker.finish(&failedFrom, &failedTo);
    if (!checked)
    {
        logger << 5 << "FAILED copyFile '" << failedFrom << "' to  dest '" << failedTo << "'" << endLine;
    }
    ok = ok && checked;
    if (whole && ok)
    {
        ok = staged.commit();
        const int error = errno;
        if (!ok && staged.ranOutOfRoom())
        {
            ok = eachOnItsOwn(error == EDQUOT ? EDQUOT : 0,
                              "no room to put the staged files of " + dst + " in place");
        }
    }
    else if (whole && roomError != 0 && checked)
    {
        ok = eachOnItsOwn(roomError, "no room to stage the files of " + dst + " beside their targets : " +
                                         std::strerror(roomError) + ": what was staged goes");
    }
    else if (whole)
    {
        logger << 5 << "FileSystem::copyHashDir(): " << dst << " keeps its files: not every file of "
               << source << " passed" << endLine;
    }
    staged.discard();
    progress.updateProgress(100.0);
    return ok;
}

void FileSystem::removeCutCopiesOfFile(const std::string& dst)
{
    std::string target = dst;
    FileSystemImpl::collapseSlashes(target);
    StagedFiles::removeLeftovers({target}, Logger(FileSystemImpl::LOGGER_NAME), StagedFiles::Sweep::GIVE_UP);
}

void FileSystem::removeCutCopiesOfFolder(const std::string& dst)
{
    const Logger logger(FileSystemImpl::LOGGER_NAME);
    std::string destination = dst;
    FileSystemImpl::collapseSlashes(destination);
    appendSlash(destination);
    std::string staged = destination;
    FileSystemImpl::mapPath(staged);
    // The sweep puts back what a commit cut short had replaced before anything else goes.
    StagedFiles::removeLeftoversBelow(destination, logger, StagedFiles::Sweep::GIVE_UP);
    if (staged != destination)
    {
        StagedFiles::removeLeftoversBelow(staged, logger, StagedFiles::Sweep::GIVE_UP);
    }
}

uint64_t FileSystem::freeSpace(const std::string& folder)
{
    // The folder may be made by the copy itself: ask the nearest one that is there. Where nothing
    // tells, or no limit is told, staging is tried: without room it fails with every target as it was.
    const FileDescriptor nearest(FileSystemImpl::openNearest(folder));
    return nearest.get() < 0
               ? std::numeric_limits<uint64_t>::max()
               : RoomInPlace::freeBytes(nearest.get()).value_or(std::numeric_limits<uint64_t>::max());
}

void FileSystem::checkHashDir(const std::string& dir, const CheckSumData& record,
                              progress::IDownloadStatusTracker& tracker)
{
    FileSystemImpl::checkHashDir(dir, dir, record, tracker);
}

bool FileSystem::clearDir(const std::string& dir, const std::set<std::string>& kept)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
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
    removeTree(Logger(FileSystemImpl::LOGGER_NAME), path);
}

void FileSystem::writeFileToFlash(device::IFlashDriver& adapter, progress::IDownloadStatusTracker& tracker,
                                  CheckedFileReader& reader, uint32_t address, uint32_t total)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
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
        tracker.updateProgress(FileSystemImpl::percent(done, total));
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
