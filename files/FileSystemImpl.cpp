#include "files/FileSystemImpl.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "files/LinkFreePath.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "files/elf/ElfHandle.h"
#include "files/elf/ElfSectionFinder.h"
#include "files/keys/KeyLocations.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gelf.h>
#include <linux/magic.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;
using checksum::CheckSumFileStream;
using checksum::HashesFile;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
// Reads exactly size bytes at offset; fewer when the file ends or a read fails.
uint64_t readFully(int fd, std::string& target, uint64_t size)
{
    uint64_t done = 0;
    while (done < size)
    {
        const ssize_t count = ::read(fd, &target[done], size - done);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            break;
        }
        done += static_cast<uint64_t>(count);
    }
    return done;
}
} // namespace

const char* const FileSystemImpl::LOGGER_NAME = "orv.system.zuru.utils.fs";

namespace
{
// Opens the folder of dst (made where missing) without following a link; -1 (logged) when it
// cannot be opened. leaf is dst's name in it.
int openDestinationFolder(const std::string& dst, std::string& leaf)
{
    const int fd = LinkFreePath::openParent(dst, true, leaf);
    if (fd < 0)
    {
        const int error = errno;
        Logger(FileSystemImpl::LOGGER_NAME)
            << 5 << "Could not open the folder of " << dst << " : " << std::strerror(error) << endLine;
    }
    return fd;
}

// Removes what stands at leaf below parent, as removeDestination says.
bool removeAt(int parent, const std::string& leaf, const std::string& dst)
{
    Logger logger(FileSystemImpl::LOGGER_NAME);
    int removed = ::unlinkat(parent, leaf.c_str(), 0);
    if (removed != 0 && errno == EISDIR)
    {
        removed = ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
    }
    if (removed != 0 && errno == ENOENT)
    {
        logger << 1 << "Could not remove file " << dst << ". File not present." << endLine;
        return true;
    }
    if (removed != 0)
    {
        logger << 4 << "Could not remove file " << dst << " : " << std::strerror(errno) << endLine;
        return false;
    }
    return true;
}

// What /proc says of the processes that hold a file.
enum class Holders
{
    NONE,    // no process holds it
    SOME,    // a process holds it open or mapped
    HIDDEN,  // the kernel shows the service none of a process's files (one more privileged than it)
    UNKNOWN, // /proc could not tell
};

// Holders::UNKNOWN, with why (errno) on path in failure.
Holders unknownAt(const std::string& path, std::string& failure)
{
    failure = path + " : " + std::strerror(errno);
    return Holders::UNKNOWN;
}

// What a /proc entry of a process that could not be read (errno) says: nothing where the process
// ended (or closed that descriptor) while it was looked at.
Holders failedAt(const std::string& path, std::string& failure)
{
    if (errno == ENOENT || errno == ESRCH)
    {
        return Holders::NONE;
    }
    return errno == EACCES || errno == EPERM ? Holders::HIDDEN : unknownAt(path, failure);
}

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

// The entries of the folder name below parent; null with errno set when it cannot be opened.
Directory openDirectory(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (fd >= 0 && pDir == nullptr)
    {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return Directory(pDir, &::closedir);
}

// Whether a descriptor of the process whose /proc folder is process (at path) refers to file.
Holders descriptorsHolding(int process, const std::string& path, const struct stat& file,
                           std::string& failure)
{
    const Directory descriptors = openDirectory(process, "fd");
    if (!descriptors)
    {
        return failedAt(path + "/fd", failure);
    }
    const int folder = ::dirfd(descriptors.get());
    for (errno = 0; const dirent* pEntry = ::readdir(descriptors.get()); errno = 0)
    {
        if (pEntry->d_name[0] == '.')
        {
            continue;
        }
        // stat follows the link to the open file itself and gives its device and inode; nothing
        // is opened.
        struct stat held = {};
        if (::fstatat(folder, pEntry->d_name, &held, 0) != 0)
        {
            const Holders found = failedAt(path + "/fd/" + pEntry->d_name, failure);
            if (found != Holders::NONE)
            {
                return found;
            }
        }
        else if (held.st_dev == file.st_dev && held.st_ino == file.st_ino)
        {
            return Holders::SOME;
        }
    }
    return errno == 0 ? Holders::NONE : failedAt(path + "/fd", failure);
}

// Whether the maps line in text from start to end is of the file whose device and inode
// columns read key ("MAJOR:MINOR INODE", as the kernel writes them).
bool mapsLineIs(const std::string& text, std::string::size_type start, std::string::size_type end,
                const std::string& key)
{
    // The columns before: the address range, the permissions and the offset.
    for (int column = 0; column < 3; ++column)
    {
        start = text.find(' ', start);
        if (start >= end)
        {
            return false;
        }
        ++start;
    }
    return end - start >= key.size() && text.compare(start, key.size(), key) == 0 &&
           (end - start == key.size() || text[start + key.size()] == ' ');
}

// Whether a mapping of the process whose /proc folder is process (at path) is of the file
// whose maps columns read key: a program running from the file maps it.
Holders mappingsHolding(int process, const std::string& path, const std::string& key, std::string& failure)
{
    const FileDescriptor maps(::openat(process, "maps", O_RDONLY | O_CLOEXEC));
    if (maps.get() < 0)
    {
        return failedAt(path + "/maps", failure);
    }
    std::string pending;
    char chunk[16384];
    for (;;)
    {
        const ssize_t count = ::read(maps.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            return failedAt(path + "/maps", failure);
        }
        if (count == 0)
        {
            return Holders::NONE;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
        {
            if (mapsLineIs(pending, start, end, key))
            {
                return Holders::SOME;
            }
        }
        pending.erase(0, start);
    }
}

// Whether any process, this one included, holds file open or mapped, as /proc lists the
// descriptors and mappings of every process. Nothing opens the file for it, so no process can
// notice the look or be made to wait by it; failure says why where /proc cannot tell. A process
// whose files the kernel hides from the service is passed over and named in hidden: the
// machine's supervisor can be one, and counting it as unknown would leave no copy in place.
Holders processesHolding(const struct stat& file, std::string& failure, std::string& hidden)
{
    const Directory processes(::opendir("/proc"), &::closedir);
    if (!processes)
    {
        return unknownAt("/proc", failure);
    }
    struct statfs system = {};
    if (::fstatfs(::dirfd(processes.get()), &system) != 0)
    {
        return unknownAt("/proc", failure);
    }
    if (system.f_type != PROC_SUPER_MAGIC)
    {
        failure = "/proc : no proc file system mounted";
        return Holders::UNKNOWN;
    }
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x %llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    const int folder = ::dirfd(processes.get());
    for (errno = 0; const dirent* pEntry = ::readdir(processes.get()); errno = 0)
    {
        if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9')
        {
            continue; // not a process
        }
        const std::string path = std::string("/proc/") + pEntry->d_name;
        const FileDescriptor process(::openat(folder, pEntry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Holders found = Holders::NONE;
        if (process.get() < 0)
        {
            found = failedAt(path, failure);
        }
        else
        {
            found = descriptorsHolding(process.get(), path, file, failure);
            if (found == Holders::NONE)
            {
                found = mappingsHolding(process.get(), path, key, failure);
            }
        }
        if (found == Holders::HIDDEN)
        {
            hidden += (hidden.empty() ? "" : " ") + std::string(pEntry->d_name);
        }
        else if (found != Holders::NONE)
        {
            return found;
        }
    }
    return errno == 0 ? Holders::NONE : unknownAt("/proc", failure);
}
} // namespace

int FileSystemImpl::createDestination(const std::string& dst)
{
    std::string leaf;
    const FileDescriptor parent(openDestinationFolder(dst, leaf));
    if (parent.get() < 0)
    {
        return -1;
    }
    removeAt(parent.get(), leaf, dst);
    const int fd =
        ::openat(parent.get(), leaf.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        const int error = errno;
        Logger(LOGGER_NAME) << 5 << "Could not create file " << dst << " : " << std::strerror(error)
                            << endLine;
    }
    return fd;
}

bool FileSystemImpl::removeDestination(const std::string& dst)
{
    std::string leaf;
    const FileDescriptor parent(openDestinationFolder(dst, leaf));
    return parent.get() >= 0 && removeAt(parent.get(), leaf, dst);
}

uint64_t FileSystemImpl::bytesFreedByRemoving(const std::string& dst)
{
    std::string leaf;
    const FileDescriptor parent(LinkFreePath::openParent(dst, false, leaf));
    struct stat status = {};
    if (parent.get() < 0 || ::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_nlink != 1)
    {
        return 0;
    }
    // A file that a process holds open or mapped (a program running from it) gives its blocks
    // back only when that process lets it go.
    std::string failure;
    std::string hidden;
    const Holders holders = processesHolding(status, failure, hidden);
    if (!hidden.empty())
    {
        Logger(LOGGER_NAME) << 3 << "Passed over the processes whose files are hidden from the service ("
                            << hidden << ") in looking whether one holds " << dst << endLine;
    }
    if (holders == Holders::UNKNOWN)
    {
        Logger(LOGGER_NAME) << 4 << "Could not tell whether a process holds " << dst << " (" << failure
                            << "): removing it counts as freeing nothing" << endLine;
    }
    // st_blocks counts 512-byte units
    return holders == Holders::NONE ? static_cast<uint64_t>(status.st_blocks) * 512 : 0;
}

bool FileSystemImpl::writeAll(int fd, const uint8_t* pData, uint64_t count)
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

void FileSystemImpl::collapseSlashes(std::string& path)
{
    const auto end = std::unique(path.begin(), path.end(),
                                 [](char left, char right) { return left == '/' && right == '/'; });
    path.erase(end, path.end());
}

void FileSystemImpl::checkHashDir(const std::string& checkDir, const std::string& listDir,
                                  const CheckSumData& record, progress::IDownloadStatusTracker& tracker)
{
    Logger logger(LOGGER_NAME);
    std::string dir = listDir + "/";
    collapseSlashes(dir);
    logger << 1 << "checkHashDir"
           << "FileSystemImpl::checkHashDir for " << dir << endLine;
    const std::vector<HashesFile::Entry> entries = HashesFile(dir, record, tracker).getEntries();
    logger << 2 << "checkHashDir"
           << " Checking " << entries.size() << " files." << endLine;
    std::string base = checkDir;
    if (base.empty() || base.back() != '/')
    {
        base += '/';
    }
    for (const HashesFile::Entry& entry : entries)
    {
        std::string path = entry.first;
        path.replace(0, std::min(dir.size(), path.size()), base);
        collapseSlashes(path);
        logger << 2 << "checkHashDir"
               << " Check " << path << endLine;
        // Through the reader of medium files: no link on the way, nothing that blocks. A checked
        // file may be run by its name later (a script's tools): it passes only when it ends at
        // its record's size, so nothing after the signed bytes passes with them.
        CheckSumFileStream stream(LinkFreePath::openForReading(path));
        const uint64_t size = entry.second.getFileSize();
        bool good =
            readAndCheckFile(stream, entry.second, tracker, progress::ProgressRange(0.0, 0.001), false);
        if (good && !stream.endsAt(size))
        {
            logger << 5 << "checkHashDir"
                   << " File " << path << " does not end at its record's size of " << size << " bytes"
                   << endLine;
            good = false;
        }
        if (!good)
        {
            logger << 5 << "checkHashDir"
                   << "Checksum test error for file: " << path << endLine;
            throw std::runtime_error("Checksum test error for file " + path);
        }
    }
    tracker.updateProgress(100.0);
}

void FileSystemImpl::mapPath(std::string& path)
{
    mapPath(path, api::getInternalPathPrefix());
}

void FileSystemImpl::mapPath(std::string& path, const std::string& prefix)
{
    const std::pair<const char*, const char*> rules[] = {
        {"/j9/", "/orv/tmp/j9/"},
        {"/orv/hmi/", "/orv/tmp/hmi/"},
        {KeyLocations::finalKeyStorage, KeyLocations::tempKeyStorage},
    };
    for (const auto& rule : rules)
    {
        const std::string from = prefix + rule.first;
        if (path.compare(0, from.size(), from) == 0)
        {
            path.replace(0, from.size(), prefix + rule.second);
        }
    }
}

std::string FileSystemImpl::readSectionFromELFFile(const std::string& file, const char* section)
{
    Logger logger(LOGGER_NAME);
    const char* const self = "readSectionFromELFFile";
    logger << 1 << self << "(\"" << file << "\", \"" << section << "\")" << endLine;
    // The path comes from an information file an update installed: a pipe or a device named
    // there must neither block the reader nor be read.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened = {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        throw std::runtime_error("file couldn't be opened");
    }
    if (elf_version(EV_CURRENT) == EV_NONE)
    {
        throw std::runtime_error("couldn't init elf library");
    }
    ElfHandle elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
    if (elf.get() == nullptr)
    {
        throw std::runtime_error("couldn't not allocate ELF cookie");
    }
    if (ElfSectionFinder::findNameTable(elf.get()) == 0)
    {
        logger << 3 << self << " Section SHT_STRTAB of ELF Header from " << file
               << " could not be found or its index is 0." << endLine;
    }
    const std::optional<ElfSection> found = ElfSectionFinder::find(elf.get(), section);
    if (!found)
    {
        logger << 4 << self << " Could not find " << section << " in " << file << "!" << endLine;
        return std::string();
    }
    // Offset and size come from the file: they must describe bytes the file really has
    // before anything is allocated for them.
    struct stat status = {};
    const uint64_t fileSize =
        ::fstat(fd.get(), &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    if (found->m_Offset > fileSize || ::lseek(fd.get(), static_cast<off_t>(found->m_Offset), SEEK_SET) !=
                                          static_cast<off_t>(found->m_Offset))
    {
        logger << 5 << self << " found " << section << " in " << file << ", but can't seek to "
               << found->m_Offset << "!" << endLine;
        return std::string();
    }
    if (found->m_Size > fileSize - found->m_Offset)
    {
        logger << 5 << self << " found " << section << " in " << file << ", but can't read " << found->m_Size
               << " bytes at " << found->m_Offset << "!" << endLine;
        return std::string();
    }
    std::string content(found->m_Size, '\0');
    if (readFully(fd.get(), content, found->m_Size) != found->m_Size)
    {
        logger << 5 << self << " found " << section << " in " << file << ", but can't read " << found->m_Size
               << " bytes at " << found->m_Offset << "!" << endLine;
        return std::string();
    }
    logger << 1 << self << " found " << section << " in " << file << ": " << content << endLine;
    return content;
}

} // namespace orv::velmora::system::swdownload::utils
