#include "files/FileSystem.h"

#include "control/IDownloadStatusTracker.h"
#include "control/ZuruAbortedException.h"
#include "devices/local/FlashDriverAdapter.h"
#include "files/FileSystemImpl.h"
#include "files/PathUtils.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/utils/FileUtils.h"
#include "platform/common/utils/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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

// The copy goes on whatever happens here; a file that is not there is the normal case.
void removeDestination(const Logger& logger, const std::string& dst)
{
    if (std::remove(dst.c_str()) == 0)
    {
        return;
    }
    if (errno == ENOENT)
    {
        logger << 1 << "Could not remove file " << dst << ". File not present." << endLine;
    }
    else
    {
        logger << 4 << "Could not remove file " << dst << " : " << std::strerror(errno) << endLine;
    }
}

void prepareDestination(const Logger& logger, const std::string& dst)
{
    common::mkdir(common::dirname('/', dst, false));
    removeDestination(logger, dst);
}

// Peers on the unit rely on the wide-open mode; a link never passes it on to its target.
void makeAccessible(const std::string& path)
{
    ::fchmodat(AT_FDCWD, path.c_str(), 0777, AT_SYMLINK_NOFOLLOW);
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

bool hasParentStep(const std::string& path)
{
    return ("/" + path + "/").find("/../") != std::string::npos;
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

bool FileSystem::copyFile(const std::string& src, const std::string& dst, const CheckSumData& record,
                          progress::IDownloadStatusTracker& tracker, bool abortAllowed, ProgressRange parent)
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
    try
    {
        // Under CheckReadData this checks the whole source before the destination is touched.
        CheckedFileReader reader(std::make_unique<CheckSumFileStream>(src), record, tracker, readRange,
                                 abortAllowed);
        prepareDestination(logger, dst);
        std::ofstream out(dst, std::ios::binary | std::ios::trunc);
        if (!out)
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
            out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(count));
            done += count;
            tracker.updateProgress(copyRange.map(percent(done, fileSize)));
            pData = reader.read(count);
        }
        out.close();
        if (done != fileSize || out.fail())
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
    if (!checkWritten)
    {
        return true;
    }
    logger << 1 << "FileSystem::copyFile(): check file after writing" << endLine;
    CheckSumFileStream written(dst);
    return readAndCheckFile(written, record, tracker, checkRange, false);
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
    std::vector<std::string> paths;
    for (const HashesFile::Entry& entry : entries)
    {
        paths.push_back(entry.first);
    }
    const uint64_t total = std::max<uint64_t>(sumFileSizes(paths), 1);
    logger << 1 << "copy " << entries.size() << " files with " << total << " bytes." << endLine;

    // Names come from the medium: every target stays below the destination or its staging folder.
    std::string destination = dst;
    FileSystemImpl::collapseSlashes(destination);
    std::string stagedDestination = destination;
    FileSystemImpl::mapPath(stagedDestination);

    bool ok = true;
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
        const uint64_t size = entry.second.getFileSize();
        const ProgressRange range(total, done, size);
        done += size;
        if (from.compare(0, source.size(), source) != 0 || hasParentStep(to) ||
            !(isBelow(to, destination) || isBelow(to, stagedDestination)))
        {
            logger << 5 << "FileSystem::copyHashDir(): refusing to copy '" << from << "' to '" << to
                   << "' outside '" << dst << "'" << endLine;
            ok = false;
            continue;
        }
        logger << 1 << "copy source '" << from << "' to  dest '" << to << "'" << endLine;
        if (!copyFile(from, to, entry.second, tracker, abortAllowed, range))
        {
            logger << 5 << "FAILED copyFile '" << from << "' to  dest '" << to << "'" << endLine;
            ok = false;
        }
        makeAccessible(to);
    }
    tracker.updateProgress(100.0);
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
    const auto isKept = [&kept](const std::string& entry)
    {
        return std::any_of(kept.begin(), kept.end(),
                           [&entry](const std::string& prefix)
                           { return entry.compare(0, prefix.size(), prefix) == 0; });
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

void FileSystem::writeFileToFlash(device::FlashDriverAdapter& adapter,
                                  progress::IDownloadStatusTracker& tracker, CheckedFileReader& reader,
                                  uint32_t address, uint32_t total)
{
    Logger logger(LOGGER_NAME);
    // A write outside the erased area would destroy its neighbours; nothing is written then.
    if (!adapter.isInRange(address, total))
    {
        logger << 5 << "FileSystem::writeFileToFlash(): " << total << " bytes at 0x" << std::hex << address
               << std::dec << " are outside the flash" << endLine;
        throw std::runtime_error("flash area outside the flash");
    }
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
        if (!adapter.program(at, pData, static_cast<uint32_t>(count)))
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
        if (!copyFileUnchecked(file, target, size, tracker, abortAllowed, ProgressRange(total, done, size)))
        {
            ok = false;
        }
        done += size;
        makeAccessible(target);
    }
    tracker.updateProgress(100.0);
    return ok;
}

bool FileSystem::copyFileUnchecked(const std::string& src, const std::string& dst, uint64_t size,
                                   progress::IDownloadStatusTracker& tracker, bool abortAllowed,
                                   ProgressRange range)
{
    Logger logger(LOGGER_NAME);
    prepareDestination(logger, dst);
    std::ifstream in(src, std::ios::binary);
    if (!in)
    {
        return false; // no empty destination for a source that is not there
    }
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        return false;
    }
    if (size == 0)
    {
        size = static_cast<uint64_t>(getFileSize(src));
    }
    std::vector<char> buffer(COPY_CHUNK);
    uint64_t done = 0;
    while (in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<uint64_t>(in.gcount());
        if (count == 0)
        {
            break;
        }
        if (abortAllowed && tracker.isAborted())
        {
            throw ZuruAbortedException();
        }
        out.write(buffer.data(), static_cast<std::streamsize>(count));
        done += count;
        tracker.updateProgress(range.map(percent(done, size == 0 ? done : size)));
    }
    out.close();
    return done == size && !in.bad() && !out.fail();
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
