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
#include "foundation/DecimalText.h"
#include "foundation/TextUtils.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/time/Clock.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gelf.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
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
using orv::common::time::Clock;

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

// How reading a process's files from /proc went.
enum class Look
{
    READ,   // its files are in the snapshot, or it ended meanwhile
    HIDDEN, // the kernel shows the service none of its files (one more privileged than it)
    FAILED, // /proc could not tell
};

// Look::FAILED, with why (errno) on path in failure.
Look failureAt(const std::string& path, std::string& failure)
{
    failure = path + " : " + std::strerror(errno);
    return Look::FAILED;
}

// What a /proc entry of a process that could not be read (errno) says: nothing where the process
// ended (or closed that descriptor) while it was looked at.
Look failedAt(const std::string& path, std::string& failure)
{
    if (errno == ENOENT || errno == ESRCH)
    {
        return Look::READ;
    }
    return errno == EACCES || errno == EPERM ? Look::HIDDEN : failureAt(path, failure);
}

// The entries of a folder of /proc, read as readdir reads them.
class Listing
{
public:
    // The folder name below parent; fd() is -1, errno set, where it cannot be opened.
    Listing(int parent, const char* name)
    {
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_pDir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (fd >= 0 && m_pDir == nullptr)
        {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    ~Listing()
    {
        if (m_pDir != nullptr)
        {
            ::closedir(m_pDir);
        }
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    int fd() const { return m_pDir == nullptr ? -1 : ::dirfd(m_pDir); }

    // The next name, "." and ".." included; nullptr at the end (errno 0) or where the folder cannot
    // be read (errno says why).
    const char* next()
    {
        errno = 0;
        const dirent* const pEntry = ::readdir(m_pDir);
        return pEntry == nullptr ? nullptr : pEntry->d_name;
    }

private:
    DIR* m_pDir;
};

using File = FileSystemImpl::HeldFiles::File;
using Files = FileSystemImpl::HeldFiles::Files;

// Adds the files that the descriptors of the thread or process whose /proc folder is task (at
// path) refer to; listed tells whether it has any.
Look readDescriptors(int task, const std::string& path, Files& files, std::string& failure, bool& listed)
{
    Listing descriptors(task, "fd");
    if (descriptors.fd() < 0)
    {
        return failedAt(path + "/fd", failure);
    }
    while (const char* const pName = descriptors.next())
    {
        if (pName[0] == '.')
        {
            continue;
        }
        listed = true;
        // stat follows the link to the open file itself and gives its device and inode; nothing
        // is opened. Only a regular file's removal frees room: sockets, pipes and devices, often
        // most of a process's descriptors, are not kept.
        struct stat held = {};
        if (::fstatat(descriptors.fd(), pName, &held, 0) == 0)
        {
            if (S_ISREG(held.st_mode))
            {
                files.emplace(static_cast<uint64_t>(held.st_dev), static_cast<uint64_t>(held.st_ino));
            }
            continue;
        }
        const Look look = failedAt(path + "/fd/" + pName, failure);
        if (look != Look::READ)
        {
            return look;
        }
    }
    return errno == 0 ? Look::READ : failedAt(path + "/fd", failure);
}

// The file of the maps line in text from start to end, from its device and inode columns
// ("MAJOR:MINOR INODE", hexadecimal and decimal, as the kernel writes them); false for a mapping
// of no file (inode 0) or a line that does not read so.
bool mappedFile(const std::string& text, std::string::size_type start, std::string::size_type end, File& file)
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
    const std::string::size_type colon = text.find(':', start);
    const std::string::size_type space = text.find(' ', start);
    const auto isHex = [&text](std::string::size_type from, std::string::size_type to)
    {
        return to > from && to - from <= 8 &&
               std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    if (space >= end || colon >= space || !isHex(start, colon) || !isHex(colon + 1, space))
    {
        return false;
    }
    std::string::size_type pos = space + 1;
    uint64_t inode = 0;
    if (scanDecimal(text, pos, UINT64_MAX, inode) != DecimalScan::FITS || inode == 0 ||
        (pos != end && text[pos] != ' '))
    {
        return false;
    }
    const unsigned majorNumber = asciiHexToBin(&text[start], static_cast<unsigned>(colon - start));
    const unsigned minorNumber = asciiHexToBin(&text[colon + 1], static_cast<unsigned>(space - colon - 1));
    file = File(static_cast<uint64_t>(makedev(majorNumber, minorNumber)), inode);
    return true;
}

// Adds the files that the mappings of the thread or process whose /proc folder is task (at path)
// are of: a program running from a file maps it. mapped tells whether it has any mapping.
Look readMappings(int task, const std::string& path, Files& files, std::string& failure, bool& mapped)
{
    const FileDescriptor maps(::openat(task, "maps", O_RDONLY | O_CLOEXEC));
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
            return Look::READ;
        }
        mapped = true;
        pending.append(chunk, static_cast<std::size_t>(count));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
        {
            File file;
            if (mappedFile(pending, start, end, file))
            {
                files.insert(file);
            }
        }
        pending.erase(0, start);
    }
}

// The id that a name of /proc's process or thread folders stands for; false for another name.
bool idOf(const char* pName, pid_t& id)
{
    const std::string name(pName);
    std::string::size_type pos = 0;
    uint64_t value = 0;
    if (scanDecimal(name, pos, INT32_MAX, value) != DecimalScan::FITS || pos != name.size())
    {
        return false;
    }
    id = static_cast<pid_t>(value);
    return true;
}

// Whether the thread named tid shares the descriptor table of its process's main thread (of id
// pid, 0 where the ids cannot be compared), as the kernel compares them: neither is touched.
// False where it cannot tell (kcmp not there or not permitted, the thread gone): its descriptors
// are read then.
bool sharesDescriptors(pid_t pid, const char* tid)
{
    pid_t thread = 0;
    return pid != 0 && idOf(tid, thread) && ::syscall(SYS_kcmp, pid, thread, KCMP_FILES, 0, 0) == 0;
}

// Adds what the threads other than the main one (pid) of the process whose /proc folder is process
// (at path) hold: the descriptors of each whose table is not the main thread's (every one's where
// mainListed is false: the main thread lists none), their mappings where mappings says. Threads
// share one memory, so the first thread with mappings shows them all; a thread that unshared its
// descriptor table holds files the main thread's list does not show. compare: whether /proc's
// ids can be given to kcmp (showsOwnIds).
Look readThreads(int process, const char* pid, const std::string& path, bool mainListed, bool mappings,
                 bool compare, Files& files, std::string& failure)
{
    Listing threads(process, "task");
    if (threads.fd() < 0)
    {
        return failedAt(path + "/task", failure);
    }
    pid_t leader = 0;
    if (!compare || !idOf(pid, leader))
    {
        leader = 0;
    }
    while (const char* const pName = threads.next())
    {
        if (pName[0] < '0' || pName[0] > '9' || std::strcmp(pName, pid) == 0)
        {
            continue;
        }
        const bool descriptors = !mainListed || !sharesDescriptors(leader, pName);
        if (!descriptors && !mappings)
        {
            continue;
        }
        const std::string threadPath = path + "/task/" + pName;
        const FileDescriptor thread(::openat(threads.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Look look = Look::READ;
        if (thread.get() < 0)
        {
            look = failedAt(threadPath, failure);
        }
        else
        {
            bool listed = false;
            if (descriptors)
            {
                look = readDescriptors(thread.get(), threadPath, files, failure, listed);
            }
            if (look == Look::READ && mappings)
            {
                bool mapped = false;
                look = readMappings(thread.get(), threadPath, files, failure, mapped);
                mappings = !mapped;
            }
        }
        if (look != Look::READ)
        {
            return look;
        }
    }
    return errno == 0 ? Look::READ : failedAt(path + "/task", failure);
}

// Whether the process whose /proc folder is process may have a thread besides its main one: /proc
// counts a process's threads in the links of its "task" folder, two of its own and one per thread.
// True where it cannot tell.
bool mayHaveOtherThreads(int process)
{
    struct stat task = {};
    return ::fstatat(process, "task", &task, 0) != 0 || task.st_nlink != 3;
}

// Adds the files that the process whose /proc folder is process (at path, of id pid) holds. The
// lists of its main thread are empty for a kernel thread and for a process whose main thread
// ended while others run on (they went with it): its other threads' are read then. A thread with
// a descriptor table of its own is read in any case. compare: as readThreads.
Look readProcess(int process, const char* pid, const std::string& path, bool compare, Files& files,
                 std::string& failure)
{
    bool listed = false;
    bool mapped = false;
    Look look = readDescriptors(process, path, files, failure, listed);
    if (look == Look::READ)
    {
        look = readMappings(process, path, files, failure, mapped);
    }
    if (look == Look::READ && (!listed || !mapped || mayHaveOtherThreads(process)))
    {
        look = readThreads(process, pid, path, listed, !mapped, compare, files, failure);
    }
    return look;
}

// Whether the process ids that /proc shows are those of this process's own namespace, as kcmp
// takes them: /proc/self names this process.
bool showsOwnIds(int proc)
{
    char self[32] = {};
    const ssize_t length = ::readlinkat(proc, "self", self, sizeof self - 1);
    return length > 0 && std::to_string(::getpid()) == std::string(self, static_cast<std::size_t>(length));
}

// Adds the files that any process, this one included, holds open or mapped, as /proc lists the
// descriptors and mappings of every process. Nothing opens a file for it, so no process can
// notice the look or be made to wait by it; failure says why where /proc cannot tell. A process
// whose files the kernel hides from the service is passed over and named in hidden: the
// machine's supervisor can be one, and counting it as unknown would leave no copy in place.
Look readProcesses(Files& files, std::string& failure, std::string& hidden, std::size_t& processCount)
{
    Listing processes(AT_FDCWD, "/proc");
    struct statfs system = {};
    if (processes.fd() < 0 || ::fstatfs(processes.fd(), &system) != 0)
    {
        return failureAt("/proc", failure);
    }
    if (system.f_type != PROC_SUPER_MAGIC)
    {
        failure = "/proc : no proc file system mounted";
        return Look::FAILED;
    }
    const bool compare = showsOwnIds(processes.fd());
    while (const char* const pName = processes.next())
    {
        if (pName[0] < '0' || pName[0] > '9')
        {
            continue; // not a process
        }
        ++processCount;
        const std::string path = std::string("/proc/") + pName;
        const FileDescriptor process(::openat(processes.fd(), pName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Look look = Look::READ;
        if (process.get() < 0)
        {
            look = failedAt(path, failure);
        }
        else
        {
            look = readProcess(process.get(), pName, path, compare, files, failure);
        }
        if (look == Look::HIDDEN)
        {
            hidden += (hidden.empty() ? "" : " ") + std::string(pName);
        }
        else if (look == Look::FAILED)
        {
            return look;
        }
    }
    return errno == 0 ? Look::READ : failureAt("/proc", failure);
}

// The allocated blocks (in bytes) of the regular file with one name at dst, its status in file:
// what removing it frees unless a process holds it. 0 for anything else; a link on the way is
// never followed.
uint64_t blocksOfSoleName(const std::string& dst, struct stat& file)
{
    std::string leaf;
    const FileDescriptor parent(LinkFreePath::openParent(dst, false, leaf));
    if (parent.get() < 0 || ::fstatat(parent.get(), leaf.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode) || file.st_nlink != 1)
    {
        return 0;
    }
    // st_blocks counts 512-byte units
    return static_cast<uint64_t>(file.st_blocks) * 512;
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

FileSystemImpl::HeldFiles::HeldFiles() : HeldFiles(When::NOW) {}

FileSystemImpl::HeldFiles::HeldFiles(When when)
{
    if (when == When::NOW)
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        lookIfOld();
    }
}

void FileSystemImpl::HeldFiles::lookIfOld() const
{
    const uint64_t now = Clock::getMonotonicMillis();
    if (m_Looked && now - m_LookedAt <= LOOK_AGE_MS)
    {
        return;
    }
    m_Files.clear();
    m_Failure.clear();
    m_Hidden.clear();
    std::size_t processes = 0;
    m_Known = readProcesses(m_Files, m_Failure, m_Hidden, processes) == Look::READ;
    // Its age counts from when it began: a file opened during the look may be missing from it.
    m_LookedAt = now;
    m_Looked = true;
    Logger(LOGGER_NAME) << 1 << "Looked through /proc for the files that processes hold: " << processes
                        << " processes, " << m_Files.size() << " files" << endLine;
}

std::size_t FileSystemImpl::HeldFiles::FileHash::operator()(const File& file) const
{
    return std::hash<uint64_t>()(file.first * 0x9E3779B97F4A7C15ULL ^ file.second);
}

bool FileSystemImpl::HeldFiles::holds(uint64_t device, uint64_t inode, const std::string& path) const
{
    const std::lock_guard<std::mutex> lock(m_Lock);
    lookIfOld();
    // Said once for as long as it stays the same, not at every look of a long copy.
    if (!m_Hidden.empty() && m_Hidden != m_ToldHidden)
    {
        Logger(LOGGER_NAME) << 3 << "Passed over the processes whose files are hidden from the service ("
                            << m_Hidden << ") in looking whether one holds " << path << endLine;
    }
    m_ToldHidden = m_Hidden;
    if (!m_Known && m_Failure != m_ToldFailure)
    {
        Logger(LOGGER_NAME) << 4 << "Could not tell whether a process holds " << path << " (" << m_Failure
                            << "): removing it counts as freeing nothing" << endLine;
    }
    m_ToldFailure = m_Known ? std::string() : m_Failure;
    return !m_Known || m_Files.count(File(device, inode)) != 0;
}

uint64_t FileSystemImpl::bytesFreedByRemoving(const std::string& dst, const HeldFiles& held)
{
    struct stat file = {};
    const uint64_t blocks = blocksOfSoleName(dst, file);
    // A file that a process holds open or mapped (a program running from it) gives its blocks
    // back only when that process lets it go. A look through /proc takes milliseconds: none is
    // asked for a file whose removal frees nothing anyway.
    return blocks == 0 ||
                   held.holds(static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino), dst)
               ? 0
               : blocks;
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
