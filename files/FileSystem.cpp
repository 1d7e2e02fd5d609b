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
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckedFileReader;
using checksum::CheckSumData;
using checksum::CheckSumFileStream;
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
constexpr uint64_t FLASH_CHUNK = 16384;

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

// Opens dst afresh for writing: its folders are made, whatever stood at its place is
// removed (a link as a link). The copy goes on when the removal fails; a file that is not
// there is the normal case. -1 when dst cannot be opened.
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
    return ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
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

bool isBelow(const std::string& path, const std::string& dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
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
// The checked copy of FileSystem::copyFile. With accessible the copy gets its installed mode
// once it has succeeded; with checked the caller has checked the whole source against record
// already, and only the windows read for the copy are checked again.
bool copyChecked(const std::string& src, const std::string& dst, const CheckSumData& record,
                 progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent,
                 bool accessible, bool checked = false)
{
    Logger logger(LOGGER_NAME);
    const uint64_t fileSize = record.getFileSize();
    const uint64_t unit = std::max<uint64_t>(fileSize / 10, 1);
    const bool checkRead = record.isCheckReadData();
    const bool checkWritten = record.isCheckWrittenData();
    const uint64_t total = fileSize + ((checkRead || checkWritten) ? unit : 0);
    const uint64_t readPart = checkRead ? unit : 0;
    const uint64_t writtenPart = checkWritten ? fileSize : 0;
    const ProgressRange readRange(total, 0, unit, parent);
    const ProgressRange copyRange(total, readPart, fileSize, parent);
    const ProgressRange checkRange(total, readPart + writtenPart, unit, parent);

    logger << 1 << "FileSystem::copyFile(): read check file, abort is "
           << (abortAllowed ? "allowed" : "not allowed") << endLine;
    std::unique_ptr<FileDescriptor> pOut;
    try
    {
        // Nothing at the destination is touched for a source that cannot be read.
        const int in = LinkFreePath::openMediumFile(src);
        // Under CheckReadData this checks the whole source before the destination is touched.
        CheckedFileReader reader(std::make_unique<CheckSumFileStream>(in), record, tracker, readRange,
                                 abortAllowed, !checked);
        pOut = std::make_unique<FileDescriptor>(createDestination(logger, dst));
        if (pOut->get() < 0)
        {
            return false;
        }
        uint64_t done = 0;
        uint64_t count = COPY_CHUNK;
        const uint8_t* pData = reader.read(count);
        while (count > 0)
        {
            if (abortAllowed && tracker.isAborted())
            {
                throw ZuruAbortedException();
            }
            if (!writeAll(pOut->get(), pData, count))
            {
                return false;
            }
            done += count;
            tracker.updateProgress(copyRange.map(percent(done, fileSize)));
            pData = reader.read(count);
        }
        if (done != fileSize)
        {
            return false;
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
    if (checkWritten)
    {
        logger << 1 << "FileSystem::copyFile(): check file after writing" << endLine;
        CheckSumFileStream written(LinkFreePath::openForReading(dst));
        if (!readAndCheckFile(written, record, tracker, checkRange, false))
        {
            return false;
        }
    }
    if (accessible)
    {
        makeAccessible(pOut->get());
    }
    return true;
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
                          progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent)
{
    return copyChecked(src, dst, record, tracker, abortAllowed, parent, false);
}

bool FileSystem::installFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                             ProgressRange parent)
{
    return copyChecked(src, dst, record, tracker, abortAllowed, parent, true);
}

bool FileSystem::copyHashDir(const std::string& src, std::string& dst, const CheckSumData& record,
                             progress::IDownloadStatusTracker& tracker, bool abortAllowed)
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

    // Names come from the medium: every target stays below the destination or its staging folder.
    std::string destination = dst;
    FileSystemImpl::collapseSlashes(destination);
    std::string stagedDestination = destination;
    FileSystemImpl::mapPath(stagedDestination);

    // The whole folder is checked before its first file is written: a tampered folder leaves
    // the destination as it was, never half replaced.
    std::vector<std::string> targets;
    uint64_t done = 0;
    for (const HashesFile::Entry& entry : entries)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        const std::string& from = entry.first;
        std::string to = from;
        to.replace(0, std::min(source.size(), to.size()), dst);
        FileSystemImpl::collapseSlashes(to);
        FileSystemImpl::mapPath(to);
        if (from.compare(0, source.size(), source) != 0 || !staysInFolder(to) ||
            !(isBelow(to, destination) || isBelow(to, stagedDestination)))
        {
            logger << 5 << "FileSystem::copyHashDir(): refusing to copy '" << from << "' to '" << to
                   << "' outside '" << dst << "'" << endLine;
            return false;
        }
        const uint64_t size = entry.second.getFileSize();
        const ProgressRange range(2 * total, done, size);
        done += size;
        const int in = LinkFreePath::openForReading(from);
        if (in < 0)
        {
            const std::string refusal = LinkFreePath::refusal(from, errno); // before the log touches errno
            logger << 5 << "FileSystem::copyHashDir(): " << refusal << endLine;
            return false;
        }
        CheckSumFileStream stream(in);
        if (!readAndCheckFile(stream, entry.second, tracker, range, abortAllowed))
        {
            if (abortAllowed && tracker.isAborted())
            {
                throw ZuruAbortedException();
            }
            logger << 5 << "FileSystem::copyHashDir(): '" << from << "' does not match its record" << endLine;
            return false;
        }
        targets.push_back(to);
    }

    bool ok = true;
    done = 0;
    for (std::size_t index = 0; index < entries.size(); ++index)
    {
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        const std::string& from = entries[index].first;
        const std::string& to = targets[index];
        const uint64_t size = entries[index].second.getFileSize();
        const ProgressRange range(2 * total, total + done, size);
        done += size;
        logger << 1 << "copy source '" << from << "' to  dest '" << to << "'" << endLine;
        if (!copyChecked(from, to, entries[index].second, tracker, abortAllowed, range, true, true))
        {
            logger << 5 << "FAILED copyFile '" << from << "' to  dest '" << to << "'" << endLine;
            ok = false;
        }
    }
    if (entries.empty())
    {
        tracker.updateProgress(100.0); // the files' ranges end there already
    }
    return ok;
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
