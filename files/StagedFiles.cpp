#include "files/StagedFiles.h"

#include "files/LinkFreePath.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_set>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::logging::endLine;
using orv::common::logging::Logger;
using orv::common::os::FileDescriptor;

namespace
{
// Staged names held by something else (a folder) that one create passes over before it gives up.
constexpr int MAX_HELD_NAMES = 100;
constexpr std::size_t MAX_STEM = 200;
constexpr std::size_t MAX_OPEN_FOLDERS = 64;
// A list of many targets goes to its file in pieces of this size.
constexpr std::size_t LIST_PIECE = 65536;
// Folders made for a copy are removed as deep as this below the outermost one (an archive's
// path holds at most 256 bytes, so 128 folders).
constexpr int MAX_MADE_DEPTH = 256;
// A staged folder's number is this plus its target's first number: no staged file's number (all
// below it), so a folder at a staged file's name stays something else's, passed over.
constexpr uint64_t FOLDER_NUMBERS = 1000000000000000000ull;
constexpr std::size_t FOLDER_DIGITS = 19;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// Where target lies, as LinkFreePath::openParent opens it: its last step that names an entry, in
// the folder before it (given with its last "/", empty for a name alone). A last "/" or "." step
// names no entry of its own, so "a/x/." and "a/x/" are x in "a/". A copy stages its target by
// this name and the leftovers of cut copies are looked for by it.
void placeOf(const std::string& target, std::string& folder, std::string& leaf)
{
    std::size_t end = target.size();
    while (end > 0 &&
           (target[end - 1] == '/' || (target[end - 1] == '.' && (end == 1 || target[end - 2] == '/'))))
    {
        --end;
    }
    const std::size_t slash = target.find_last_of('/', end == 0 ? 0 : end - 1);
    const std::size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    folder = target.substr(0, start);
    leaf = target.substr(start, end - start);
}

// Why what stands at leaf in folder cannot give way to a file put onto it: EBUSY for a mount
// point, ENOTEMPTY (or why it cannot be read) for a folder that holds something; 0 when it can.
int whyPlaceIsHeld(int folder, const std::string& leaf)
{
    struct statx seen = {};
    if (::statx(folder, leaf.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &seen) != 0)
    {
        return errno == ENOENT ? 0 : errno;
    }
    struct stat parent = {};
    const bool mountPoint = (seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                                ? (seen.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                                : ::fstat(folder, &parent) == 0 &&
                                      makedev(seen.stx_dev_major, seen.stx_dev_minor) != parent.st_dev;
    if (mountPoint)
    {
        return EBUSY;
    }
    return S_ISDIR(seen.stx_mode) && !isEmptyFolder(folder, leaf) ? errno : 0;
}

const char* const STAGED_OPEN = ".\"";
const char* const STAGED_CLOSE = "\".staged-";

// A staged name without its number: the same for every number, and for every target whose name
// begins with the same MAX_STEM bytes.
std::string stemOf(const std::string& leaf)
{
    return STAGED_OPEN + leaf.substr(0, MAX_STEM) + STAGED_CLOSE;
}

// The first number a target's staged name takes. A name whose stem it shares with no other
// target takes 0; a longer one, whose first MAX_STEM bytes other targets may share, a number of
// its whole name, so that each target of a copy has a staged name of its own, found again on
// the disk without any memory of it.
uint64_t firstNumberOf(const std::string& leaf)
{
    if (leaf.size() <= MAX_STEM)
    {
        return 0;
    }
    uint64_t hash = 14695981039346656037ull; // 64-bit FNV-1a
    for (const char c : leaf)
    {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash % 1000000000000000000ull; // room left to pass over held names
}

// Where the number at the end of name begins (name's size when it ends in no digit).
std::size_t numberStart(const std::string& name)
{
    const std::size_t last = name.find_last_not_of("0123456789");
    return last == std::string::npos ? 0 : last + 1;
}

// The files of a copy's list in its folder: no target's staged name (no target is named ""). The
// list is staged while the copy stages, becomes the commit's record before the first target is
// replaced, and is done once every target holds its new file.
const std::string STAGING_LIST = StagedFiles::nameOf("", 0);
const std::string COMMIT_RECORD = StagedFiles::nameOf("", 1);
const std::string DONE_LIST = StagedFiles::nameOf("", 2);

// Removes the folder name below parent with what it holds, never following a link: all of it (a
// file or link at name as itself), what a copy made whole itself; or, with onlyFolders, only where
// it holds nothing but folders, a tree made for files that went.
void removeTree(int parent, const std::string& name, bool onlyFolders, int depth = 0)
{
    const bool done = onlyFolders
                          ? ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTEMPTY
                          : ::unlinkat(parent, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM);
    if (done || depth >= MAX_MADE_DEPTH)
    {
        return;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* pDir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (pDir == nullptr)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return;
    }
    std::vector<std::string> entries;
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string entry = pEntry->d_name;
        if (entry == "." || entry == "..")
        {
            continue;
        }
        if (onlyFolders && pEntry->d_type != DT_DIR && pEntry->d_type != DT_UNKNOWN)
        {
            entries.clear();
            break; // something that is no folder stays, and so does this folder
        }
        entries.push_back(entry);
    }
    for (const std::string& entry : entries)
    {
        removeTree(::dirfd(pDir), entry, onlyFolders, depth + 1);
    }
    ::closedir(pDir);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void removeEmptyFolders(int parent, const std::string& name)
{
    removeTree(parent, name, true);
}

void removeAll(int parent, const std::string& name)
{
    removeTree(parent, name, false);
}

// Whether name, a staged name, has a staged folder's number.
bool isStagedFolderName(const std::string& name)
{
    return name.size() - numberStart(name) >= FOLDER_DIGITS;
}

// What stands at name in folder, not followed when it is a link.
struct Seen
{
    bool m_There = false;
    uint64_t m_Device = 0;
    uint64_t m_Inode = 0;
    mode_t m_Mode = 0;
};

Seen seenAt(int folder, const std::string& name)
{
    struct stat status = {};
    Seen seen;
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        seen = {true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                status.st_mode};
    }
    return seen;
}

// Removes the leftover name of a cut copy from folder (at path); a folder of that name stays.
void removeLeftover(int folder, const std::string& path, const std::string& name, const Logger& logger)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0 ||
        (errno == EISDIR && isStagedFolderName(name) &&
         (removeAll(folder, name), !seenAt(folder, name).m_There)))
    {
        logger << 2 << "Removed " << path << "/" << name << ", left by a copy cut short" << endLine;
    }
    else if (errno != EISDIR && errno != EPERM && errno != ENOENT)
    {
        const int error = errno;
        logger << 4 << "Could not remove the staged copy " << path << "/" << name << " : "
               << std::strerror(error) << endLine;
    }
}

// Removes every file of a staged name in the folder open at fd (owned here, at path) and in the
// folders below it, never following a link.
void removeStagedBelow(int fd, const std::string& path, const Logger& logger)
{
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr)
    {
        ::close(fd);
        return;
    }
    std::vector<std::string> leftovers;
    std::vector<std::string> folders;
    while (const dirent* pEntry = ::readdir(pDir))
    {
        const std::string name = pEntry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        struct stat status = {};
        if (StagedFiles::isStagedName(name))
        {
            leftovers.push_back(name);
        }
        else if (pEntry->d_type == DT_DIR ||
                 (pEntry->d_type == DT_UNKNOWN &&
                  ::fstatat(::dirfd(pDir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(status.st_mode)))
        {
            folders.push_back(name);
        }
    }
    // A copy into this folder cut short leaves its list here: what it replaced comes back first.
    if (std::any_of(leftovers.begin(), leftovers.end(),
                    [](const std::string& name)
                    { return name == STAGING_LIST || name == COMMIT_RECORD || name == DONE_LIST; }))
    {
        StagedFiles::recover(path, logger);
    }
    for (const std::string& name : leftovers)
    {
        if (seenAt(::dirfd(pDir), name).m_There)
        {
            removeLeftover(::dirfd(pDir), path, name, logger);
        }
    }
    for (const std::string& name : folders)
    {
        const int sub =
            ::openat(::dirfd(pDir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
        {
            removeStagedBelow(sub, path + "/" + name, logger);
        }
    }
    ::closedir(pDir);
}

// Opens the folder at path (a folder's path, "" for the working folder) without following a link.
int openFolderAt(const std::string& path, bool create)
{
    std::string root;
    std::string name;
    LinkFreePath::splitRoot(path.empty() ? "." : path, root, name);
    return LinkFreePath::openFolder(root, name, create);
}

void putUint(std::string& out, uint64_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index)
    {
        out += static_cast<char>((value >> (8 * index)) & 0xff);
    }
}

bool takeUint(const std::string& in, std::size_t& at, uint64_t& value, int bytes)
{
    if (in.size() - at < static_cast<std::size_t>(bytes))
    {
        return false;
    }
    value = 0;
    for (int index = 0; index < bytes; ++index)
    {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + index])) << (8 * index);
    }
    at += bytes;
    return true;
}

void putText(std::string& out, const std::string& text)
{
    putUint(out, text.size(), 4);
    out += text;
}

bool takeText(const std::string& in, std::size_t& at, std::string& text)
{
    uint64_t size = 0;
    if (!takeUint(in, at, size, 4) || in.size() - at < size)
    {
        return false;
    }
    text.assign(in, at, size);
    at += size;
    return true;
}
} // namespace

/**
 * The list of a copy: what it staged (a file or link beside its target, by folder, target's
 * name, staged name, device and inode, so a staged file replaced by a later one of the same
 * target, or taken away, is known), the folders it made, and the folders whose mode it sets.
 * Kept in memory, or, for a copy of many targets, in a file of its folder (written in pieces,
 * read back in pieces), which the commit turns into its record.
 */
class StagedFiles::List
{
public:
    enum Kind : char
    {
        STAGED = 'F',
        MADE = 'D',
        MODE = 'M'
    };

    struct Record
    {
        char m_Kind = STAGED;
        std::string m_Folder; // a staged file's folder, or the folder made or given a mode
        std::string m_Leaf;
        std::string m_Name;
        uint64_t m_Device = 0;
        uint64_t m_Inode = 0;
        uint32_t m_OldMode = 0;
        uint32_t m_NewMode = 0;
    };

    List(const Logger& logger, std::string folder) : m_Logger(logger), m_Folder(std::move(folder)) {}

    // The list found under name in the folder open at fd (taken), left by a copy cut short.
    List(const Logger& logger, std::string folder, int fd, const std::string& name)
        : m_Logger(logger), m_Folder(std::move(folder)), m_pFolder(std::make_unique<FileDescriptor>(fd)),
          m_Name(name)
    {
        m_pFile = std::make_unique<FileDescriptor>(
            ::openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    }

    bool inFile() const { return !m_Folder.empty() || m_pFolder; }
    const std::string& folder() const { return m_Folder; }

    bool empty() const { return m_Buffer.empty() && !m_pFile; }

    bool append(const Record& record)
    {
        m_Buffer += record.m_Kind;
        putText(m_Buffer, record.m_Folder);
        putText(m_Buffer, record.m_Leaf);
        putText(m_Buffer, record.m_Name);
        putUint(m_Buffer, record.m_Device, 8);
        putUint(m_Buffer, record.m_Inode, 8);
        putUint(m_Buffer, record.m_OldMode, 4);
        putUint(m_Buffer, record.m_NewMode, 4);
        return m_Buffer.size() < LIST_PIECE || !inFile() || flush();
    }

    // Every record in the order written; stops when use says false. False when the file cannot
    // be read whole.
    bool forEach(const std::function<bool(const Record&)>& use) const
    {
        std::string pending;
        if (m_pFile && m_pFile->get() >= 0)
        {
            std::string piece(LIST_PIECE, '\0');
            for (off_t offset = 0;;)
            {
                const ssize_t count = ::pread(m_pFile->get(), &piece[0], piece.size(), offset);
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
                offset += count;
                pending.append(piece, 0, static_cast<std::size_t>(count));
                if (!parse(pending, use))
                {
                    return true;
                }
            }
        }
        pending += m_Buffer;
        parse(pending, use);
        return true;
    }

    // Makes the list durable and turns it into the commit's record, durable too before any target
    // is replaced. What was staged needs no sync for it: the record only ever puts the old files
    // back, and those were durable before the copy began. False (logged) when it cannot.
    bool seal()
    {
        if (!flush() || ::fsync(m_pFile->get()) != 0)
        {
            return failed("write");
        }
        return rename(COMMIT_RECORD) && syncFolder();
    }

    // Every target holds its new file: the record becomes the list of old files to remove, and
    // is that on the disk before the first of them goes (a record found again would put back old
    // files that are gone).
    bool finish() { return rename(DONE_LIST) && syncFolder(); }

    // Removes the list's file and, unless the copy is in place, the folder made for it when that
    // holds nothing but empty folders now.
    void remove(bool committed)
    {
        if (m_pFolder && m_pFile)
        {
            ::unlinkat(m_pFolder->get(), m_Name.c_str(), 0);
        }
        m_pFile.reset();
        m_Buffer.clear();
        if (!m_MadeFolder.empty() && !committed)
        {
            std::string leaf;
            const FileDescriptor parent(LinkFreePath::openParent(m_MadeFolder, false, leaf));
            if (parent.get() >= 0)
            {
                removeEmptyFolders(parent.get(), leaf);
            }
            m_MadeFolder.clear();
        }
    }

private:
    // The records whole in pending, taken from its start; false when use said to stop.
    static bool parse(std::string& pending, const std::function<bool(const Record&)>& use)
    {
        std::size_t at = 0;
        for (;;)
        {
            std::size_t next = at;
            Record record;
            uint64_t oldMode = 0;
            uint64_t newMode = 0;
            if (pending.size() - next < 1)
            {
                break;
            }
            record.m_Kind = pending[next++];
            if (!takeText(pending, next, record.m_Folder) || !takeText(pending, next, record.m_Leaf) ||
                !takeText(pending, next, record.m_Name) || !takeUint(pending, next, record.m_Device, 8) ||
                !takeUint(pending, next, record.m_Inode, 8) || !takeUint(pending, next, oldMode, 4) ||
                !takeUint(pending, next, newMode, 4))
            {
                break; // the rest comes with the next piece
            }
            record.m_OldMode = static_cast<uint32_t>(oldMode);
            record.m_NewMode = static_cast<uint32_t>(newMode);
            at = next;
            if (!use(record))
            {
                return false;
            }
        }
        pending.erase(0, at);
        return true;
    }

    bool open()
    {
        if (!m_pFolder)
        {
            // The outermost folder of the list's way that is not there yet.
            for (std::string folder = m_Folder.substr(0, m_Folder.size() - 1); !folder.empty();)
            {
                struct stat status = {};
                if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT)
                {
                    break;
                }
                m_MadeFolder = folder;
                const std::size_t slash = folder.find_last_of('/');
                folder.erase(slash == std::string::npos ? 0 : slash);
            }
            auto pFolder = std::make_unique<FileDescriptor>(openFolderAt(m_Folder, true));
            if (pFolder->get() < 0)
            {
                return failed("open the folder of");
            }
            m_pFolder = std::move(pFolder);
        }
        if (!m_pFile)
        {
            m_Name = STAGING_LIST;
            m_pFile = std::make_unique<FileDescriptor>(::openat(
                m_pFolder->get(), m_Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (m_pFile->get() < 0)
            {
                return failed("create");
            }
        }
        return true;
    }

    bool flush()
    {
        if (!open())
        {
            return false;
        }
        // Written in order at the file's own offset, which no read of the list moves (pread).
        if (!FileSystemImpl::writeAll(m_pFile->get(), reinterpret_cast<const uint8_t*>(m_Buffer.data()),
                                      m_Buffer.size()))
        {
            return failed("write");
        }
        m_Buffer.clear();
        return true;
    }

    bool rename(const std::string& name)
    {
        if (::renameat(m_pFolder->get(), m_Name.c_str(), m_pFolder->get(), name.c_str()) != 0)
        {
            return failed("rename");
        }
        m_Name = name;
        return true;
    }

    bool syncFolder()
    {
        if (::fsync(m_pFolder->get()) != 0)
        {
            return failed("sync the folder of");
        }
        return true;
    }

    bool failed(const char* what)
    {
        const int error = errno;
        m_Logger << 5 << "Could not " << what << " the list of staged files " << m_Folder << m_Name << " : "
                 << std::strerror(error) << endLine;
        return false;
    }

    const Logger& m_Logger;
    std::string m_Folder; // ends in "/" unless empty
    std::unique_ptr<FileDescriptor> m_pFolder;
    std::unique_ptr<FileDescriptor> m_pFile;
    std::string m_Name;       // of the file in the folder
    std::string m_Buffer;     // records not in the file yet
    std::string m_MadeFolder; // the outermost folder made for the list, removed with it unless committed
};

namespace
{
std::string asFolder(std::string path)
{
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    return path;
}
} // namespace

namespace
{
// Removes what the copy itself put at name in folder (a staged folder with all it holds); false
// (errno set) when something stays.
bool removeOwn(int folder, const std::string& name)
{
    removeAll(folder, name);
    if (seenAt(folder, name).m_There)
    {
        errno = ENOTEMPTY;
        return false;
    }
    return true;
}

// Puts the staged file of record in its target's place in folder, changing places with what
// stands there; 0, or why it cannot. What it changed places with must be able to give way: a
// folder that holds something (come there since the place was made sure of) goes back.
int place(int folder, const std::string& stagedName, const std::string& target, bool wasFree, bool& tookFree)
{
    const char* const name = stagedName.c_str();
    const char* const leaf = target.c_str();
    // The likelier of the two first: a place free when the file was staged is free now.
    const bool free = wasFree;
    int placed = ::renameat2(folder, name, folder, leaf, free ? RENAME_NOREPLACE : RENAME_EXCHANGE);
    bool exchanged = !free && placed == 0;
    if (placed != 0 && errno == (free ? EEXIST : ENOENT))
    {
        placed = ::renameat2(folder, name, folder, leaf, free ? RENAME_EXCHANGE : RENAME_NOREPLACE);
        exchanged = free && placed == 0;
    }
    if (placed != 0)
    {
        return errno;
    }
    if (exchanged && S_ISDIR(seenAt(folder, stagedName).m_Mode) && !isEmptyFolder(folder, stagedName))
    {
        const int error = errno;
        ::renameat2(folder, name, folder, leaf, RENAME_EXCHANGE);
        return error;
    }
    // What came since to a place free then stays beside it now, for removeReplaced to find.
    tookFree = tookFree || (free && exchanged);
    return 0;
}
} // namespace

StagedFiles::StagedFiles(const Logger& logger) : m_Logger(logger), m_pList(std::make_unique<List>(logger, ""))
{
}

StagedFiles::StagedFiles(const Logger& logger, const std::string& listFolder)
    : m_Logger(logger),
      m_pList(std::make_unique<List>(logger, asFolder(listFolder.empty() ? "./" : listFolder)))
{
}

StagedFiles::~StagedFiles()
{
    discard();
}

std::string StagedFiles::nameOf(const std::string& leaf, uint64_t number)
{
    // A checksum list gives each name between double quotes and ends it at the next one, so no
    // listed name, and no step of one, holds a double quote: a name that holds one is never a
    // target, nor a folder on a target's way, of any list. Hidden, so what an interrupted copy
    // leaves is not taken for a file of the folder; short enough for any name the target may have.
    return stemOf(leaf) + std::to_string(number);
}

bool StagedFiles::isStagedName(const std::string& name)
{
    const std::string open = STAGED_OPEN;
    const std::string close = STAGED_CLOSE;
    const std::size_t number = numberStart(name);
    return number < name.size() && number >= open.size() + close.size() &&
           name.compare(0, open.size(), open) == 0 &&
           name.compare(number - close.size(), close.size(), close) == 0;
}

bool StagedFiles::hasStagedStep(const std::string& path)
{
    for (std::size_t start = 0; start <= path.size();)
    {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (isStagedName(path.substr(start, end - start)))
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void StagedFiles::removeLeftovers(const std::vector<std::string>& targets, const Logger& logger)
{
    // By folder: one target in it, to open it by, and the stems of all of them.
    std::map<std::string, std::pair<std::string, std::unordered_set<std::string>>> folders;
    for (const std::string& target : targets)
    {
        std::string path;
        std::string leaf;
        placeOf(target, path, leaf);
        if (!leaf.empty())
        {
            auto& folder = folders[path];
            folder.first = target;
            folder.second.insert(stemOf(leaf));
        }
    }
    for (const auto& [path, folder] : folders)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(folder.first, false, leaf));
        const int listed = parent.get() < 0 ? -1 : ::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0);
        DIR* pDir = listed < 0 ? nullptr : ::fdopendir(listed);
        if (pDir == nullptr)
        {
            if (listed >= 0)
            {
                ::close(listed);
            }
            continue; // a folder that is not there holds nothing
        }
        std::vector<std::string> leftovers;
        while (const dirent* pEntry = ::readdir(pDir))
        {
            const std::string name = pEntry->d_name;
            const std::size_t number = numberStart(name);
            if (number < name.size() && folder.second.count(name.substr(0, number)) != 0)
            {
                leftovers.push_back(name);
            }
        }
        ::closedir(pDir);
        for (const std::string& name : leftovers)
        {
            removeLeftover(parent.get(), path.empty() ? "." : path.substr(0, path.size() - 1), name, logger);
        }
    }
}

void StagedFiles::removeLeftoversBelow(const std::string& folder, const Logger& logger)
{
    const int fd = openFolderAt(folder, false);
    if (fd >= 0)
    {
        removeStagedBelow(fd, folder, logger);
    }
}

void StagedFiles::recover(const std::string& listFolder, const Logger& logger)
{
    const std::string folder = asFolder(listFolder.empty() ? "./" : listFolder);
    const FileDescriptor fd(openFolderAt(folder, false));
    if (fd.get() < 0)
    {
        return;
    }
    for (const std::string& name : {COMMIT_RECORD, STAGING_LIST, DONE_LIST})
    {
        const Seen seen = seenAt(fd.get(), name);
        if (!seen.m_There || !S_ISREG(seen.m_Mode))
        {
            continue;
        }
        StagedFiles staged(logger);
        staged.m_pList = std::make_unique<List>(logger, folder, ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), name);
        if (name == DONE_LIST)
        {
            logger << 3 << "Removing the old files a copy into " << folder << " replaced before a reset"
                   << endLine;
            staged.removeReplaced(true);
            staged.removeList(true);
        }
        else
        {
            logger << 3
                   << (name == COMMIT_RECORD ? "Putting back the files a copy into "
                                             : "Removing what a copy into ")
                   << folder
                   << (name == COMMIT_RECORD ? " had replaced when a reset cut it short"
                                             : " staged before a reset cut it short")
                   << endLine;
            staged.rollBack();
        }
    }
}

int StagedFiles::create(const std::string& target, bool* pAbsent)
{
    std::string folderPath;
    std::string leaf;
    const int folder = openFolder(target, true, folderPath, leaf);
    if (folder < 0)
    {
        m_Logger << 5 << "Could not open the folder of " << target << " : " << std::strerror(errno)
                 << endLine;
        return -1;
    }
    struct stat old = {};
    const int fd = stage(folder, folderPath, leaf, nullptr, &old);
    if (pAbsent != nullptr)
    {
        *pAbsent = old.st_mode == 0;
    }
    return fd;
}

int StagedFiles::createAt(int folder, const std::string& folderPath, const std::string& leaf)
{
    struct stat old = {};
    return stage(folder, folderPath, leaf, nullptr, &old);
}

bool StagedFiles::createLink(const std::string& target, const std::string& linkTarget)
{
    std::string folderPath;
    std::string leaf;
    const int folder = openFolder(target, true, folderPath, leaf);
    if (folder < 0)
    {
        m_Logger << 5 << "Could not create a link beside " << target << " : " << std::strerror(errno)
                 << endLine;
        return false;
    }
    struct stat old = {};
    return stage(folder, folderPath, leaf, &linkTarget, &old) >= 0;
}

bool StagedFiles::createLinkAt(int folder, const std::string& folderPath, const std::string& leaf,
                               const std::string& linkTarget)
{
    struct stat old = {};
    return stage(folder, folderPath, leaf, &linkTarget, &old) >= 0;
}

int StagedFiles::stage(int folder, const std::string& folderPath, const std::string& leaf,
                       const std::string* pLinkTarget, struct stat* pOld)
{
    // An empty folder standing at the target's place gives way at the commit; one that holds
    // something never will, so nothing is staged for it.
    if (::fstatat(folder, leaf.c_str(), pOld, AT_SYMLINK_NOFOLLOW) != 0)
    {
        *pOld = {};
    }
    else if (S_ISDIR(pOld->st_mode) && !isEmptyFolder(folder, leaf))
    {
        const int error = errno;
        m_Logger << 4 << "Could not remove file " << folderPath << leaf << " : " << std::strerror(error)
                 << endLine;
        return -1;
    }
    // Leftovers of cut copies went before this copy began, so a file or link at one of the
    // target's staged names is this copy's own, of an earlier entry for the same target: the
    // later one replaces it. A name that something else holds (a folder) is passed over, and
    // only those count to the limit.
    const std::string target = folderPath + leaf;
    const uint64_t first = firstNumberOf(leaf);
    int held = 0;
    int replaced = 0; // bounds a name that keeps coming back
    for (uint64_t number = first;;)
    {
        const std::string name = nameOf(leaf, number);
        int fd = -1;
        if (pLinkTarget != nullptr)
        {
            fd = ::symlinkat(pLinkTarget->c_str(), folder, name.c_str()) == 0 ? 0 : -1;
        }
        else
        {
            fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd >= 0)
        {
            struct stat status = {};
            const Seen made = pLinkTarget != nullptr ? seenAt(folder, name)
                              : ::fstat(fd, &status) == 0
                                  ? Seen{true, static_cast<uint64_t>(status.st_dev),
                                         static_cast<uint64_t>(status.st_ino), status.st_mode}
                                  : Seen();
            List::Record record;
            record.m_Folder = folderPath;
            record.m_Leaf = leaf;
            record.m_Name = name;
            record.m_Device = made.m_Device;
            record.m_Inode = made.m_Inode;
            record.m_OldMode = pOld->st_mode; // 0: nothing stood at the target's place
            if (made.m_There && m_pList->append(record))
            {
                return fd;
            }
            if (pLinkTarget == nullptr)
            {
                ::close(fd);
            }
            ::unlinkat(folder, name.c_str(), 0);
            m_Logger << 5 << "Could not create a file beside " << target << " : it could not be listed"
                     << endLine;
            return -1;
        }
        const int error = errno;
        if (error != EEXIST)
        {
            m_Logger << 5 << "Could not create a " << (pLinkTarget != nullptr ? "link" : "file") << " beside "
                     << target << " : " << std::strerror(error) << endLine;
            return -1;
        }
        const Seen there = seenAt(folder, name);
        if (there.m_There && !S_ISDIR(there.m_Mode) && ++replaced < MAX_HELD_NAMES &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
        {
            continue; // an earlier file of the same target: this one takes its name
        }
        if (++held == MAX_HELD_NAMES)
        {
            m_Logger << 5 << "Could not create a file beside " << target << " : " << MAX_HELD_NAMES
                     << " of its staged names, " << nameOf(leaf, first) << " to " << name
                     << ", are held by folders" << endLine;
            return -1;
        }
        ++number;
    }
}

int StagedFiles::createFolderAt(int folder, const std::string& folderPath, const std::string& leaf)
{
    const std::string name = nameOf(leaf, FOLDER_NUMBERS + firstNumberOf(leaf));
    struct stat old = {};
    if (::fstatat(folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0)
    {
        errno = EEXIST;
    }
    else if (::mkdirat(folder, name.c_str(), 0700) == 0)
    {
        const int fd = ::openat(folder, name.c_str(), FOLDER_FLAGS);
        struct stat made = {};
        List::Record record;
        record.m_Folder = folderPath;
        record.m_Leaf = leaf;
        record.m_Name = name;
        if (fd >= 0 && ::fstat(fd, &made) == 0)
        {
            record.m_Device = static_cast<uint64_t>(made.st_dev);
            record.m_Inode = static_cast<uint64_t>(made.st_ino);
            if (m_pList->append(record))
            {
                return fd;
            }
        }
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        errno = error;
    }
    const int error = errno;
    m_Logger << 5 << "Could not create a folder beside " << folderPath << leaf << " : "
             << std::strerror(error) << endLine;
    return -1;
}

int StagedFiles::openStagedFolderAt(int folder, const std::string& leaf)
{
    return ::openat(folder, nameOf(leaf, FOLDER_NUMBERS + firstNumberOf(leaf)).c_str(), FOLDER_FLAGS);
}

StagedFiles::Staged StagedFiles::stagedAt(int folder, const std::string& leaf)
{
    uint64_t number = firstNumberOf(leaf);
    for (int held = 0; held < MAX_HELD_NAMES; ++held, ++number)
    {
        const Seen seen = seenAt(folder, nameOf(leaf, number));
        if (!seen.m_There)
        {
            return Staged::NOTHING;
        }
        if (!S_ISDIR(seen.m_Mode))
        {
            return S_ISLNK(seen.m_Mode) ? Staged::LINK : Staged::FILE;
        }
    }
    return Staged::NOTHING;
}

void StagedFiles::noteMissingFolders(std::string folder)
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
    for (auto made = missing.rbegin(); made != missing.rend(); ++made)
    {
        noteMadeFolder(*made);
    }
}

void StagedFiles::noteMadeFolder(const std::string& folder)
{
    List::Record record;
    record.m_Kind = List::MADE;
    record.m_Folder = folder;
    m_pList->append(record);
}

void StagedFiles::setModeOnCommit(int fd, const std::string& folder, mode_t mode)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
    {
        return;
    }
    List::Record record;
    record.m_Kind = List::MODE;
    record.m_Folder = folder;
    record.m_OldMode = status.st_mode & 07777;
    record.m_NewMode = mode & 07777;
    m_pList->append(record);
}

bool StagedFiles::commit()
{
    if (m_pList->empty())
    {
        return true;
    }
    // The record of a copy of many targets is durable before the first target is replaced: a start
    // after a reset inside the commit puts the old files back.
    if (m_pList->inFile() && !m_pList->seal())
    {
        rollBack();
        return false;
    }
    // Every place that held something is made sure of before the first one is taken, so that one
    // that cannot give way is found before anything changes; a place found held later puts back
    // what was replaced.
    bool tookFree = false; // a place free when its file was staged held something by the commit
    bool ok = true;
    const auto refuse = [&](const List::Record& record, int error)
    {
        m_Logger << 5 << "Could not put the checked copy of " << record.m_Folder << record.m_Leaf
                 << " in its place : " << std::strerror(error) << endLine;
        ok = false;
        return false;
    };
    const auto unreadable = [&]
    {
        m_Logger << 5 << "Could not read the list of staged files in " << m_pList->folder() << endLine;
        ok = false;
    };
    if (!m_pList->forEach(
            [&](const List::Record& record)
            {
                // A place that was free when the file was staged is made sure of by the rename
                // itself, which never replaces what came there since without looking at it.
                if (record.m_Kind != List::STAGED || record.m_OldMode == 0)
                {
                    return true;
                }
                const int folder = openListedFolder(record.m_Folder);
                const int error = folder < 0 ? errno : whyPlaceIsHeld(folder, record.m_Leaf);
                return error == 0 || refuse(record, error);
            }))
    {
        unreadable();
    }
    // Each staged file changes places with what stood at its target, which stays beside it under
    // the staged name until every target holds its new file.
    if (ok && !m_pList->forEach(
                  [&](const List::Record& record)
                  {
                      if (record.m_Kind != List::STAGED)
                      {
                          return true;
                      }
                      const int folder = openListedFolder(record.m_Folder);
                      if (folder < 0)
                      {
                          return refuse(record, errno);
                      }
                      const Seen staged = seenAt(folder, record.m_Name);
                      if (!staged.m_There || staged.m_Inode != record.m_Inode ||
                          staged.m_Device != record.m_Device)
                      {
                          return true; // a later file of the same target took its name
                      }
                      const int error =
                          place(folder, record.m_Name, record.m_Leaf, record.m_OldMode == 0, tookFree);
                      if (error != 0)
                      {
                          return refuse(record, error);
                      }
                      KARVEX_FAILPOINT("staged.placed");
                      return true;
                  }))
    {
        unreadable();
    }
    if (!ok)
    {
        rollBack();
        return false;
    }
    m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind == List::MODE)
            {
                const FileDescriptor folder(openFolderAt(record.m_Folder, false));
                if (folder.get() >= 0)
                {
                    ::fchmod(folder.get(), record.m_NewMode);
                }
            }
            return true;
        });
    if (m_pList->inFile() && !m_pList->finish())
    {
        rollBack();
        return false;
    }
    removeReplaced(tookFree);
    removeList(true);
    return true;
}

void StagedFiles::removeReplaced(bool all)
{
    m_pList->forEach(
        [&](const List::Record& record)
        {
            // Where nothing stood when the file was staged nothing was put aside, unless
            // something came there since (all).
            if (record.m_Kind != List::STAGED || (record.m_OldMode == 0 && !all))
            {
                return true;
            }
            const int folder = openListedFolder(record.m_Folder);
            const Seen old = folder < 0 ? Seen() : seenAt(folder, record.m_Name);
            if (old.m_There && (old.m_Inode != record.m_Inode || old.m_Device != record.m_Device))
            {
                ::unlinkat(folder, record.m_Name.c_str(), S_ISDIR(old.m_Mode) ? AT_REMOVEDIR : 0);
            }
            return true;
        });
}

void StagedFiles::rollBack()
{
    m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind != List::STAGED)
            {
                return true;
            }
            const int folder = openListedFolder(record.m_Folder);
            if (folder < 0)
            {
                return true;
            }
            const char* const name = record.m_Name.c_str();
            const char* const leaf = record.m_Leaf.c_str();
            const Seen target = seenAt(folder, record.m_Leaf);
            if (target.m_There && target.m_Inode == record.m_Inode && target.m_Device == record.m_Device)
            {
                // The new file is in place: what stood there before comes back, or nothing did.
                if (seenAt(folder, record.m_Name).m_There
                        ? ::renameat2(folder, name, folder, leaf, RENAME_EXCHANGE) == 0 &&
                              removeOwn(folder, record.m_Name)
                        : removeOwn(folder, record.m_Leaf))
                {
                    m_Logger << 3 << "Put back " << record.m_Folder << record.m_Leaf << endLine;
                }
                else
                {
                    const int error = errno;
                    m_Logger << 5 << "Could not put back " << record.m_Folder << record.m_Leaf << " : "
                             << std::strerror(error) << endLine;
                }
                return true;
            }
            const Seen staged = seenAt(folder, record.m_Name);
            if (staged.m_There && staged.m_Inode == record.m_Inode && staged.m_Device == record.m_Device &&
                !removeOwn(folder, record.m_Name))
            {
                const int error = errno;
                m_Logger << 4 << "Could not remove the staged copy " << record.m_Name << " of "
                         << record.m_Folder << record.m_Leaf << " : " << std::strerror(error) << endLine;
            }
            return true;
        });
    m_Folders.clear();
    m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind == List::MADE)
            {
                std::string leaf;
                const FileDescriptor parent(LinkFreePath::openParent(record.m_Folder, false, leaf));
                if (parent.get() >= 0)
                {
                    removeEmptyFolders(parent.get(), leaf); // one that holds something stays
                }
            }
            else if (record.m_Kind == List::MODE)
            {
                const FileDescriptor folder(openFolderAt(record.m_Folder, false));
                if (folder.get() >= 0)
                {
                    ::fchmod(folder.get(), record.m_OldMode);
                }
            }
            return true;
        });
    removeList(false);
}

uint64_t StagedFiles::bytesFreedByCommit(const FileSystemImpl::HeldFiles& held)
{
    uint64_t freed = 0;
    m_pList->forEach(
        [&](const List::Record& record)
        {
            // Only the target's last staged file counts, so a target staged twice counts once.
            if (record.m_Kind != List::STAGED || !S_ISREG(record.m_OldMode))
            {
                return true;
            }
            const int folder = openListedFolder(record.m_Folder);
            const Seen staged = folder < 0 ? Seen() : seenAt(folder, record.m_Name);
            if (staged.m_There && staged.m_Inode == record.m_Inode && staged.m_Device == record.m_Device)
            {
                freed += FileSystemImpl::bytesFreedByRemoving(record.m_Folder + record.m_Leaf, held);
            }
            return true;
        });
    return freed;
}

void StagedFiles::discard()
{
    if (!m_pList->empty())
    {
        rollBack();
    }
    m_Folders.clear();
}

void StagedFiles::removeList(bool committed)
{
    m_pList->remove(committed);
}

int StagedFiles::openFolder(const std::string& target, bool create, std::string& folderPath,
                            std::string& leaf)
{
    placeOf(target, folderPath, leaf);
    if (create && folderPath.size() > 1 && m_Folders.count(folderPath) == 0)
    {
        noteMissingFolders(folderPath.substr(0, folderPath.size() - 1));
    }
    return openListedFolder(folderPath, create);
}

int StagedFiles::openListedFolder(const std::string& folderPath, bool create)
{
    const auto found = m_Folders.find(folderPath);
    if (found != m_Folders.end())
    {
        return found->second->get();
    }
    auto pFolder = std::make_unique<FileDescriptor>(openFolderAt(folderPath, create));
    const int fd = pFolder->get();
    if (fd >= 0)
    {
        if (m_Folders.size() >= MAX_OPEN_FOLDERS)
        {
            m_Folders.clear();
        }
        m_Folders[folderPath] = std::move(pFolder);
    }
    return fd;
}

} // namespace orv::velmora::system::swdownload::utils
