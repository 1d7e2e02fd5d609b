#include "files/FileSystemImpl.h"

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"
#include "files/LinkFreePath.h"
#include "files/RoomInPlace.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "files/elf/ElfHandle.h"
#include "files/elf/ElfSectionFinder.h"
#include "files/keys/KeyLocations.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using checksum::CheckSumData;
using checksum::CheckSumFileStream;
using checksum::HashesFile;
using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;
namespace common = orv::common::utils;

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

// What the attributes of the file leaf below parent (an open folder) may charge to its blocks that
// removing it does not free, on a file system that keeps attributes in blocks (ext2/3/4): nothing
// without attributes; else a unit for the block of attributes that files with the same ones share,
// and each value's length rounded up to the unit, as a value kept in an inode of its own (ext4's
// ea_inode) is shared by every file with an equal one and charged to each. Whether the file system
// keeps values so is not asked: any value may lie there, and taking them off where none does only
// credits less. Nothing where that cannot be told.
std::optional<uint64_t> attributeCharge(int parent, const std::string& leaf, uint64_t unit)
{
    // Asked through the folder's descriptor, the file itself neither opened nor followed.
    const std::string path = "/proc/self/fd/" + std::to_string(parent) + "/" + leaf;
    // The list can grow between asking its size and reading it.
    constexpr int READS = 4;
    std::string names;
    ssize_t size = -1;
    for (int read = 0; read < READS && size < 0; ++read)
    {
        size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0)
        {
            break;
        }
        names.assign(static_cast<std::size_t>(size), '\0');
        size = ::llistxattr(path.c_str(), &names[0], names.size());
        if (size < 0 && errno != ERANGE)
        {
            break;
        }
    }
    if (size == 0 || (size < 0 && errno == ENOTSUP))
    {
        return 0;
    }
    if (size < 0)
    {
        return std::nullopt;
    }
    names.resize(static_cast<std::size_t>(size));
    unit = std::max<uint64_t>(unit, 1);
    uint64_t charge = unit;
    for (std::size_t at = 0; at < names.size();)
    {
        const std::size_t end = std::min(names.find('\0', at), names.size());
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const ssize_t length = name.empty() ? 0 : ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (length < 0)
        {
            return std::nullopt;
        }
        charge += (static_cast<uint64_t>(length) + unit - 1) / unit * unit;
    }
    return charge;
}

// The allocated blocks (in bytes) of the regular file with one name at dst, its status in file,
// that its removal surely gives back on a file system that gives room in units: what removing it
// frees unless something holds it. 0 for anything else; a link on the way is never followed.
// Nothing where what its attributes charge cannot be told.
std::optional<uint64_t> blocksOfSoleName(int parent, const std::string& leaf, const RoomInPlace::Units& units,
                                         struct stat& file)
{
    if (parent < 0 || ::fstatat(parent, leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode) || file.st_nlink != 1)
    {
        return 0;
    }
    // st_blocks counts 512-byte units
    const uint64_t blocks = static_cast<uint64_t>(file.st_blocks) * 512;
    if (!units.m_AttributeBlocks || blocks == 0)
    {
        return blocks;
    }
    // What attributes charge to a file is shared with other files, and removing one of them may
    // free none of it: none is credited. An attribute the service may not list (a trusted one) is
    // charged too: a file's data takes no more than its size in whole units, so nothing past that
    // is credited either.
    const std::optional<uint64_t> charged = attributeCharge(parent, leaf, units.m_Unit);
    RoomInPlace::Units data = units;
    data.m_Map = false;
    const uint64_t most =
        RoomInPlace::fileBytes(static_cast<uint64_t>(std::max<off_t>(file.st_size, 0)), data);
    return charged ? std::optional<uint64_t>(std::min(blocks - std::min(blocks, *charged), most))
                   : std::nullopt;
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

uint64_t FileSystemImpl::bytesFreedByRemoving(const std::string& dst, const HeldFiles& held,
                                              const RoomInPlace::Units& units, CountedFile* pCounted)
{
    std::string leaf;
    const FileDescriptor parent(LinkFreePath::openParent(dst, false, leaf));
    struct stat file = {};
    const std::optional<uint64_t> blocks = blocksOfSoleName(parent.get(), leaf, units, file);
    // Only a file whose removal frees something otherwise is asked about: the question opens it.
    if (!blocks || *blocks == 0)
    {
        return 0;
    }
    const CountedFile counted{static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino)};
    if (held.holds(parent.get(), leaf, counted.m_Device, counted.m_Inode, dst))
    {
        return 0;
    }
    if (pCounted != nullptr)
    {
        *pCounted = counted;
    }
    return *blocks;
}

bool FileSystemImpl::removeForRoom(const std::string& dst, const HeldFiles& held, const CountedFile& counted)
{
    std::string leaf;
    const FileDescriptor parent(openDestinationFolder(dst, leaf));
    struct stat file = {};
    if (parent.get() < 0)
    {
        return false;
    }
    if (::fstatat(parent.get(), leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        file.st_nlink != 1 || static_cast<uint64_t>(file.st_dev) != counted.m_Device ||
        static_cast<uint64_t>(file.st_ino) != counted.m_Inode)
    {
        Logger(LOGGER_NAME) << 4 << "Could not remove file " << dst
                            << " for room: it is not the file of one name counted any more" << endLine;
        return false;
    }
    const HeldFiles::Removal removal =
        held.removeFreeing(parent.get(), leaf, counted.m_Device, counted.m_Inode, dst);
    return removal == HeldFiles::Removal::FREED || removal == HeldFiles::Removal::KEPT;
}

int FileSystemImpl::openNearest(std::string path)
{
    common::removeTrailingSlashes(path);
    for (;;)
    {
        const int fd = ::open(path.empty() ? "/" : path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR) || path.empty() || path == ".")
        {
            return fd;
        }
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "." : path.substr(0, slash);
    }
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

bool FileSystemImpl::umaskKeeps(mode_t mode)
{
    // Only the status shows the umask without changing it: umask() sets it for every thread.
    std::FILE* pStatus = std::fopen("/proc/self/status", "re");
    if (pStatus == nullptr)
    {
        return false;
    }
    char line[256];
    bool keeps = false;
    unsigned int mask = 0;
    while (std::fgets(line, sizeof line, pStatus) != nullptr)
    {
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
        {
            keeps = (mask & mode) == 0;
            break;
        }
    }
    std::fclose(pStatus);
    return keeps;
}

void FileSystemImpl::startWriteBack(int fd, uint64_t offset, uint64_t count)
{
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)count;
#endif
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
