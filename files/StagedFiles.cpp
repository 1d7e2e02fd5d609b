#include "files/StagedFiles.h"

#include "files/LinkFreePath.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
// A record holds at most three paths; more pending bytes than this without a whole one is no list.
constexpr std::size_t MAX_RECORD = 3 * (PATH_MAX + 1) + 64;
// Folders below a removed one are removed as deep as this (an archive's path holds at most 256
// bytes, so 128 folders).
constexpr int MAX_DEPTH = 256;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a staged name holds, told by the range its number lies in: a new file or link, a new
// folder, an old file kept aside while the commit runs, a new file whole and checked whose old
// file was removed for room, a placeholder of a copy that only counts its room, and a new file
// not whole yet whose old file may be removed for room (it stands for its target meanwhile).
constexpr uint64_t RANGE = 1000000000000000000ull;
enum NameKind : uint64_t
{
    NEW_FILE = 0,
    NEW_FOLDER = 1,
    KEPT = 2,
    WHOLE = 3,
    PLACEHOLDER = 4,
    REPLACING = 5,
};

const char* const STAGED_OPEN = ".\"";
const char* const STAGED_CLOSE = "\".staged-";

// A staged name without its number: the same for every number, and for every target whose name
// begins with the same MAX_STEM bytes.
std::string stemOf(const std::string& leaf)
{
    return STAGED_OPEN + leaf.substr(0, MAX_STEM) + STAGED_CLOSE;
}

// The first number of a target's names in a range. A name whose stem it shares with no other
// target takes 0; a longer one, whose first MAX_STEM bytes other targets may share, a number of
// its whole name, so that each target of a copy has names of its own, found again on the disk
// without any memory of them. Room is left below the next range to pass over held names.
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
    return hash % (RANGE - MAX_HELD_NAMES);
}

std::string nameIn(NameKind kind, const std::string& leaf)
{
    return StagedFiles::nameOf(leaf, kind * RANGE + firstNumberOf(leaf));
}

// Where the number at the end of name begins (name's size when it ends in no digit).
std::size_t numberStart(const std::string& name)
{
    const std::size_t last = name.find_last_not_of("0123456789");
    return last == std::string::npos ? 0 : last + 1;
}

// The number of a staged name; UINT64_MAX for one too long to be any of ours.
uint64_t numberOf(const std::string& name)
{
    uint64_t number = 0;
    for (std::size_t at = numberStart(name); at < name.size(); ++at)
    {
        const auto digit = static_cast<uint64_t>(name[at] - '0');
        if (number > (UINT64_MAX - digit) / 10)
        {
            return UINT64_MAX;
        }
        number = number * 10 + digit;
    }
    return number;
}

NameKind kindOf(const std::string& name)
{
    const uint64_t kind = numberOf(name) / RANGE;
    return kind <= REPLACING ? static_cast<NameKind>(kind) : NEW_FILE;
}

// The target a staged name stands for, where the name tells it whole (a target name of at most
// MAX_STEM bytes); empty otherwise.
std::string leafOf(const std::string& name)
{
    const std::size_t number = numberStart(name);
    const std::size_t open = std::strlen(STAGED_OPEN);
    const std::size_t close = std::strlen(STAGED_CLOSE);
    if (numberOf(name) % RANGE >= MAX_HELD_NAMES || number < open + close)
    {
        return std::string();
    }
    return name.substr(open, number - close - open);
}

// The files of a copy's list in its folder: no target's staged name (no target is named ""). The
// list is staged while the copy stages, becomes the commit's record before the first target is
// replaced, and is done once every target holds its new file.
const std::string STAGING_LIST = StagedFiles::nameOf("", 0);
const std::string COMMIT_RECORD = StagedFiles::nameOf("", 1);
const std::string DONE_LIST = StagedFiles::nameOf("", 2);

bool isListName(const std::string& name)
{
    return name == STAGING_LIST || name == COMMIT_RECORD || name == DONE_LIST;
}

bool isThere(int folder, const std::string& name, struct stat* pStatus = nullptr)
{
    struct stat status = {};
    return ::fstatat(folder, name.c_str(), pStatus != nullptr ? pStatus : &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the folder name below parent is empty; false with errno set (ENOTEMPTY when it holds
// something) otherwise. A link is never followed.
bool isEmptyFolder(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), FOLDER_FLAGS);
    DIR* pDir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (pDir == nullptr)
    {
        const int error = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        errno = error;
        return false;
    }
    bool empty = true;
    while (const dirent* pEntry = ::readdir(pDir))
    {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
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

} // namespace

int StagedFiles::whyPlaceIsHeld(int folder, const std::string& leaf)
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

namespace
{

// Removes name below parent, never following a link, and tells whether it is gone: all of it (a
// file or link as itself, a folder with all it holds: what a copy made whole itself), or, with
// onlyFolders, a folder only where it holds nothing but folders (a tree made for files that
// went). Each entry goes as it is read, so memory does not grow with the folder; a pass that
// removed something reads the folder again for what the removals moved past the reader.
bool removeTree(int parent, const std::string& name, bool onlyFolders, int depth = 0)
{
    if (onlyFolders ? ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0
                    : ::unlinkat(parent, name.c_str(), 0) == 0)
    {
        return true;
    }
    if (errno == ENOENT)
    {
        return true;
    }
    if ((onlyFolders ? errno != ENOTEMPTY && errno != EEXIST : errno != EISDIR && errno != EPERM) ||
        depth >= MAX_DEPTH)
    {
        return false;
    }
    const int fd = ::openat(parent, name.c_str(), FOLDER_FLAGS);
    DIR* pDir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (pDir == nullptr)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return false;
    }
    for (bool removed = true; removed;)
    {
        removed = false;
        ::rewinddir(pDir);
        while (const dirent* pEntry = ::readdir(pDir))
        {
            const char* const entry = pEntry->d_name;
            if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0)
            {
                continue;
            }
            if (onlyFolders && pEntry->d_type != DT_DIR && pEntry->d_type != DT_UNKNOWN)
            {
                ::closedir(pDir);
                return false; // something that is no folder stays, and so does this folder
            }
            removed = removeTree(::dirfd(pDir), entry, onlyFolders, depth + 1) || removed;
        }
    }
    ::closedir(pDir);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool removeAll(int parent, const std::string& name)
{
    return removeTree(parent, name, false);
}

void removeEmptyFolders(int parent, const std::string& name)
{
    removeTree(parent, name, true);
}

// Opens the folder at path (a folder's path, "" for the working folder) without following a link.
int openFolderAt(const std::string& path, bool create)
{
    std::string root;
    std::string name;
    LinkFreePath::splitRoot(path.empty() ? "." : path, root, name);
    return LinkFreePath::openFolder(root, name, create);
}

std::string asFolder(std::string path)
{
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    return path;
}

// Puts the old file kept at kept back in the place of leaf in folder, over what the commit put
// there; false (errno set) when it cannot. Nothing kept is nothing to do.
bool putBack(int folder, const std::string& kept, const std::string& leaf, bool& wasKept)
{
    struct stat old = {};
    wasKept = isThere(folder, kept, &old);
    if (!wasKept)
    {
        return true;
    }
    if (S_ISDIR(old.st_mode))
    {
        // An empty folder moved aside: what took its place goes first.
        struct stat now = {};
        if (isThere(folder, leaf, &now) && !S_ISDIR(now.st_mode) && ::unlinkat(folder, leaf.c_str(), 0) != 0)
        {
            return false;
        }
        return ::renameat2(folder, kept.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0;
    }
    // Over the new file; where the target still is the kept file itself, the rename does nothing.
    if (::renameat(folder, kept.c_str(), folder, leaf.c_str()) != 0)
    {
        return false;
    }
    return ::unlinkat(folder, kept.c_str(), 0) == 0 || errno == ENOENT;
}

// A new file's name whose old file may be gone for room (REPLACING): where its target has no file,
// it is all that tells of it. Before a copy it is emptied, so it takes no room, and kept until a
// copy puts a file there; at the give-up the target is named, and it goes. True when it was dealt
// with so; false where the target has a file (the cut came before the old file went) or the name
// holds no regular file: it goes as any leftover.
bool standsForRemovedFile(int folder, const std::string& path, const std::string& name,
                          const std::string& leaf, const Logger& logger, StagedFiles::Sweep sweep)
{
    struct stat status = {};
    if ((!leaf.empty() && isThere(folder, leaf)) || !isThere(folder, name, &status) ||
        !S_ISREG(status.st_mode))
    {
        return false;
    }
    // A name too long for the staged name to tell it whole is named by its staged name.
    const std::string target = leaf.empty() ? "The target of " + path + "/" + name : path + "/" + leaf;
    if (sweep == StagedFiles::Sweep::GIVE_UP)
    {
        logger << 5 << target << (leaf.empty() ? " may be left" : " is left")
               << " with no file: its old one was removed for room before its new one came whole" << endLine;
        return false;
    }
    const FileDescriptor marker(
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marker.get() < 0 || ::fstat(marker.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_size > 0 && ::ftruncate(marker.get(), 0) != 0))
    {
        return false;
    }
    logger << 4 << target << (leaf.empty() ? " may have" : " has")
           << " no file: the copy that was to put it there was cut short" << endLine;
    return true;
}

// Removes the leftover name of a cut copy from folder (at path), as its kind says: an old file
// kept aside, or a whole new copy whose old file was removed for room, goes back to a place found
// empty (leaf, where it is known); everything else of a staged name goes (a folder stays unless
// a copy made it whole).
void removeLeftover(int folder, const std::string& path, const std::string& name, const std::string& leaf,
                    const Logger& logger, StagedFiles::Sweep sweep)
{
    const NameKind kind = kindOf(name);
    const std::string target = path + "/" + leaf;
    if (kind == REPLACING && standsForRemovedFile(folder, path, name, leaf, logger, sweep))
    {
        return;
    }
    if ((kind == KEPT || kind == WHOLE) && !leaf.empty() && !isThere(folder, leaf) &&
        ::renameat2(folder, name.c_str(), folder, leaf.c_str(), RENAME_NOREPLACE) == 0)
    {
        logger << 3
               << (kind == KEPT
                       ? "Put back " + target + ", kept aside by a copy cut short"
                       : "Put " + target + " in place: its whole copy was cut short before it took its place")
               << endLine;
        return;
    }
    struct stat status = {};
    if (!isThere(folder, name, &status))
    {
        return;
    }
    bool removed = false;
    if (!S_ISDIR(status.st_mode))
    {
        removed = ::unlinkat(folder, name.c_str(), 0) == 0;
    }
    else if (kind == NEW_FOLDER || kind == PLACEHOLDER)
    {
        removed = removeAll(folder, name);
    }
    else if (kind == KEPT)
    {
        removed = removeTree(folder, name, true);
    }
    else
    {
        return; // a folder at a staged file's name is something else's
    }
    if (!removed)
    {
        const int error = errno;
        logger << 4 << "Could not remove the staged copy " << path << "/" << name << " : "
               << std::strerror(error) << endLine;
        return;
    }
    logger << 2 << "Removed " << path << "/" << name << ", left by a copy cut short" << endLine;
    if (kind == NEW_FILE && !leaf.empty() && !isThere(folder, leaf))
    {
        logger << 4 << target << " has no file: the copy that was to put it there was cut short" << endLine;
    }
}

// A list that cannot be read whole (errno says why) is kept with every file it names.
void unreadable(const Logger& logger, const std::string& list)
{
    const int error = errno;
    logger << 5 << "Could not read the list of staged files " << list << " : " << std::strerror(error)
           << ": it is kept, and so is every file it names" << endLine;
    errno = error;
}

bool parseOctal(const std::string& text, mode_t& mode)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("01234567") != std::string::npos)
    {
        return false;
    }
    mode = static_cast<mode_t>(std::stoul(text, nullptr, 8));
    return mode <= 07777;
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}
} // namespace

/**
 * The list of a copy: what it staged (a file, link or folder beside its target: folder, target's
 * name, staged name and whether something stood at the target), the folders it made, the folders
 * whose mode it sets and the placeholders of a copy that counts its room. Each record is its kind
 * and its fields, each ended by a zero byte. Kept in memory, or, for a copy of many targets, in a
 * file of its folder (written in pieces, read back in pieces), which the commit turns into its
 * record.
 */
class StagedFiles::List
{
public:
    enum Kind : char
    {
        STAGED = 'F',
        MADE = 'D',
        MODE = 'M',
        PLACEHOLDER = 'P'
    };

    struct Record
    {
        char m_Kind = STAGED;
        std::string m_Folder; // a staged file's folder, or the folder made or given a mode
        std::string m_Leaf;
        std::string m_Name;
        bool m_Old = false; // something stood at the target's place when its file was staged
        mode_t m_OldMode = 0;
        mode_t m_NewMode = 0;
    };

    List(const Logger& logger, std::string folder) : m_Logger(logger), m_Folder(std::move(folder)) {}

    // The list found under name in the folder open at fd (taken), left by a copy cut short.
    List(const Logger& logger, std::string folder, int fd, const std::string& name)
        : m_Logger(logger), m_Folder(std::move(folder)), m_pFolder(std::make_unique<FileDescriptor>(fd)),
          m_Name(name)
    {
        m_pFile = std::make_unique<FileDescriptor>(
            ::openat(fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        m_OpenError = errno;
        m_Sealed = name != STAGING_LIST;
    }

    bool inFile() const { return !m_Folder.empty() || m_pFolder; }
    const std::string& folder() const { return m_Folder; }
    std::string path() const { return m_Folder + m_Name; }
    bool empty() const { return m_Buffer.empty() && !m_pFile; }
    // The commit began: the places of targets may hold new files.
    bool committing() const { return m_Committing || m_Name == COMMIT_RECORD; }
    void beginCommit() { m_Committing = true; }

    bool append(const Record& record)
    {
        const std::string extra = record.m_Kind == MODE
                                      ? octal(record.m_OldMode) + " " + octal(record.m_NewMode)
                                  : record.m_Kind == STAGED ? (record.m_Old ? "1" : "0")
                                                            : "";
        m_Buffer += record.m_Kind;
        for (const std::string* pField : {&record.m_Folder, &record.m_Leaf, &record.m_Name, &extra})
        {
            m_Buffer += *pField;
            m_Buffer += '\0';
        }
        return m_Buffer.size() < LIST_PIECE || !inFile() || flush();
    }

    /**
     * Every record in the order written; stops when use says false. False (errno set) when a sealed
     * list (the commit's record, or the list of kept files to remove) cannot be read whole: a read
     * error, or a record that is none. A list never sealed (the staging list) was never synced: a
     * power cut may leave it cut in a record, or ending in zero bytes or in what is no record. It is
     * read up to the first thing that is no whole record, and the rest is passed over (logged once):
     * what it names was only staged, and the sweep removes any staged name.
     */
    bool forEach(const std::function<bool(const Record&)>& use) const
    {
        std::string pending;
        bool more = true;
        uint64_t taken = 0; // bytes put into pending so far
        const auto cut = [&](int error)
        {
            errno = error;
            return !m_Sealed && passOver(taken - pending.size(), error);
        };
        if (m_pFile && m_pFile->get() >= 0)
        {
            std::string piece(LIST_PIECE, '\0');
            for (off_t offset = 0; more;)
            {
                const ssize_t count = ::pread(m_pFile->get(), &piece[0], piece.size(), offset);
                if (count < 0 && errno == EINTR)
                {
                    continue;
                }
                if (count < 0)
                {
                    return cut(errno);
                }
                if (count == 0)
                {
                    break;
                }
                offset += count;
                taken += static_cast<uint64_t>(count);
                pending.append(piece, 0, static_cast<std::size_t>(count));
                if (!parse(pending, use, more))
                {
                    return cut(EBADMSG);
                }
            }
        }
        else if (m_pFile)
        {
            return cut(m_OpenError); // found, but it cannot be opened
        }
        pending += m_Buffer;
        taken += m_Buffer.size();
        if (more && !parse(pending, use, more))
        {
            return cut(EBADMSG);
        }
        if (more && !pending.empty())
        {
            return cut(ENODATA);
        }
        return true;
    }

    // Makes the list durable and turns it into the commit's record, durable too before any target
    // is replaced. False (logged) when it cannot.
    bool seal()
    {
        if (!flush() || ::fsync(m_pFile->get()) != 0)
        {
            return failed("write");
        }
        m_Sealed = true;
        return rename(COMMIT_RECORD) && syncFolder();
    }

    // Every target holds its new file: the record becomes the list of kept old files to remove,
    // and is that on the disk before the first of them goes (a record found again would put back
    // old files that are gone).
    bool finish() { return rename(DONE_LIST) && syncFolder(); }

    // Removes the list's file and, unless the copy is in place, the folder made for it when that
    // holds nothing but empty folders now.
    void remove(bool committed)
    {
        if (m_pFolder && m_pFile)
        {
            ::unlinkat(m_pFolder->get(), m_Name.c_str(), 0);
        }
        forget();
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

    // Lets the list's file be, as it is: for a later try where it cannot be read now.
    void forget()
    {
        m_pFile.reset();
        m_Buffer.clear();
    }

private:
    // Passes over what of a list never sealed cannot be read, from byte at on, once per list; true.
    bool passOver(uint64_t at, int error) const
    {
        if (!m_PassedOver)
        {
            m_PassedOver = true;
            m_Logger << 4 << "The list of staged files " << path()
                     << " was never sealed and cannot be read from byte " << at << " on : "
                     << (error == ENODATA ? std::string("a record cut short") : std::strerror(error))
                     << ": that part is passed over, and what it staged goes by its staged names" << endLine;
        }
        return true;
    }

    // The records whole in pending, taken from its start; more says false once use said to stop.
    // False (errno EBADMSG) when pending holds what is no record.
    static bool parse(std::string& pending, const std::function<bool(const Record&)>& use, bool& more)
    {
        std::size_t at = 0;
        while (at < pending.size() && more)
        {
            std::string fields[4];
            std::size_t next = at + 1;
            std::size_t count = 0;
            for (std::size_t end = 0; count < 4 && (end = pending.find('\0', next)) != std::string::npos;
                 ++count)
            {
                fields[count].assign(pending, next, end - next);
                next = end + 1;
            }
            if (count < 4 && pending.size() - at <= MAX_RECORD)
            {
                break; // the rest comes with the next piece
            }
            Record record;
            record.m_Kind = pending[at];
            record.m_Folder = fields[0];
            record.m_Leaf = fields[1];
            record.m_Name = fields[2];
            record.m_Old = fields[3] == "1";
            const std::size_t space = fields[3].find(' ');
            const bool good =
                count == 4 && ((record.m_Kind == MADE && !record.m_Folder.empty()) ||
                               (record.m_Kind == STAGED && (fields[3] == "1" || fields[3] == "0") &&
                                StagedFiles::isStagedName(record.m_Name) && !record.m_Leaf.empty() &&
                                record.m_Leaf.find('/') == std::string::npos) ||
                               (record.m_Kind == PLACEHOLDER && StagedFiles::isStagedName(record.m_Name)) ||
                               (record.m_Kind == MODE && space != std::string::npos &&
                                parseOctal(fields[3].substr(0, space), record.m_OldMode) &&
                                parseOctal(fields[3].substr(space + 1), record.m_NewMode)));
            if (!good)
            {
                pending.erase(0, at);
                errno = EBADMSG;
                return false;
            }
            at = next;
            more = use(record);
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
        KARVEX_FAILPOINT("staged.listWritten");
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
    bool m_Committing = false;
    // Synced and renamed to the commit's record (or found so): read strictly from then on.
    bool m_Sealed = false;
    int m_OpenError = 0;
    mutable bool m_PassedOver = false;
};

namespace
{
// Removes every file of a staged name in the folder open at fd (owned here, at path) and in the
// folders below it, never following a link, as each is read. A cut copy's list here is recovered
// first; false when one cannot be read (nothing here or below is removed then).
bool removeStagedBelow(int fd, const std::string& path, const Logger& logger, StagedFiles::Sweep sweep)
{
    DIR* pDir = ::fdopendir(fd);
    if (pDir == nullptr)
    {
        ::close(fd);
        return true;
    }
    bool ok = true;
    const auto listed = {STAGING_LIST, COMMIT_RECORD, DONE_LIST};
    if (std::any_of(listed.begin(), listed.end(),
                    [fd](const std::string& name) { return isThere(fd, name); }) &&
        !StagedFiles::recover(path, logger))
    {
        ::closedir(pDir);
        return false;
    }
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
            if (!isListName(name))
            {
                removeLeftover(::dirfd(pDir), path, name, leafOf(name), logger, sweep);
            }
        }
        else if (pEntry->d_type == DT_DIR ||
                 (pEntry->d_type == DT_UNKNOWN && isThere(::dirfd(pDir), name, &status) &&
                  S_ISDIR(status.st_mode)))
        {
            const int sub = ::openat(::dirfd(pDir), name.c_str(), FOLDER_FLAGS);
            if (sub >= 0)
            {
                ok = removeStagedBelow(sub, path + "/" + name, logger, sweep) && ok;
            }
        }
    }
    ::closedir(pDir);
    return ok;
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

std::string StagedFiles::placeholderName(const std::string& leaf)
{
    return nameIn(PLACEHOLDER, leaf);
}

void StagedFiles::removeLeftovers(const std::vector<std::string>& targets, const Logger& logger, Sweep sweep)
{
    // By folder: one target in it, to open it by, and the stems of all of them with their names.
    struct Folder
    {
        std::string m_Target;
        std::map<std::string, std::string> m_Leaves; // by stem; empty where targets share one
    };
    std::map<std::string, Folder> folders;
    for (const std::string& target : targets)
    {
        std::string path;
        std::string leaf;
        placeOf(target, path, leaf);
        if (!leaf.empty())
        {
            Folder& folder = folders[path];
            folder.m_Target = target;
            const auto inserted = folder.m_Leaves.emplace(stemOf(leaf), leaf);
            if (!inserted.second && inserted.first->second != leaf)
            {
                inserted.first->second.clear();
            }
        }
    }
    for (const auto& [path, folder] : folders)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(folder.m_Target, false, leaf));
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
        while (const dirent* pEntry = ::readdir(pDir))
        {
            const std::string name = pEntry->d_name;
            const std::size_t number = numberStart(name);
            const auto found =
                number < name.size() ? folder.m_Leaves.find(name.substr(0, number)) : folder.m_Leaves.end();
            if (found != folder.m_Leaves.end())
            {
                // A kept or whole copy goes back only to the place of the target it was named for.
                const std::string& stemLeaf = found->second;
                const bool exact = !stemLeaf.empty() && numberOf(name) % RANGE == firstNumberOf(stemLeaf);
                removeLeftover(parent.get(), path.empty() ? "." : path.substr(0, path.size() - 1), name,
                               exact ? stemLeaf : leafOf(name), logger, sweep);
            }
        }
        ::closedir(pDir);
    }
}

bool StagedFiles::removeLeftoversBelow(const std::string& folder, const Logger& logger, Sweep sweep)
{
    // Paths below it are joined with one "/".
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    const int fd = openFolderAt(path, false);
    return fd < 0 || removeStagedBelow(fd, path, logger, sweep);
}

bool StagedFiles::recover(const std::string& listFolder, const Logger& logger)
{
    const std::string folder = asFolder(listFolder.empty() ? "./" : listFolder);
    const FileDescriptor fd(openFolderAt(folder, false));
    if (fd.get() < 0)
    {
        return true;
    }
    bool ok = true;
    for (const std::string& name : {COMMIT_RECORD, STAGING_LIST, DONE_LIST})
    {
        struct stat status = {};
        if (!isThere(fd.get(), name, &status) || !S_ISREG(status.st_mode))
        {
            continue;
        }
        StagedFiles staged(logger);
        staged.m_pList = std::make_unique<List>(logger, folder, ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), name);
        if (name == DONE_LIST)
        {
            logger << 3 << "Removing the old files a copy into " << folder << " kept aside before a reset"
                   << endLine;
            if (staged.removeKept())
            {
                staged.m_pList->remove(true);
            }
            else
            {
                unreadable(logger, staged.m_pList->path());
                staged.m_pList->forget();
                ok = false;
            }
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
            ok = staged.rollBack() && ok;
        }
    }
    return ok;
}

namespace
{
// The file at name in folder, opened and emptied where it is a regular file of one name (a marker
// an earlier sweep left for a target whose old file is gone): taken over as it stands, so no moment
// passes without a name for the target. -1 (errno EEXIST) otherwise.
int takeOver(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        ::ftruncate(fd, 0) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    {
        return fd;
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}
} // namespace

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
    return stage(folder, folderPath, leaf, nullptr, pAbsent);
}

int StagedFiles::createAt(int folder, const std::string& folderPath, const std::string& leaf)
{
    return stage(folder, folderPath, leaf, nullptr, nullptr);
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
    return stage(folder, folderPath, leaf, &linkTarget, nullptr) >= 0;
}

bool StagedFiles::createLinkAt(int folder, const std::string& folderPath, const std::string& leaf,
                               const std::string& linkTarget)
{
    return stage(folder, folderPath, leaf, &linkTarget, nullptr) >= 0;
}

int StagedFiles::stage(int folder, const std::string& folderPath, const std::string& leaf,
                       const std::string* pLinkTarget, bool* pAbsent)
{
    // An empty folder standing at the target's place gives way at the commit; one that holds
    // something never will, so nothing is staged for it.
    struct stat old = {};
    const bool there = isThere(folder, leaf, &old);
    if (pAbsent != nullptr)
    {
        *pAbsent = !there;
    }
    if (there && S_ISDIR(old.st_mode) && !isEmptyFolder(folder, leaf))
    {
        const int error = errno;
        m_Logger << 4 << "Could not remove file " << folderPath << leaf << " : " << std::strerror(error)
                 << endLine;
        return -1;
    }
    noteFileSystem(folder);
    // Leftovers of cut copies went before this copy began, so a file or link at one of the
    // target's staged names is this copy's own, of an earlier entry for the same target: the
    // later one replaces it under the same name and record. A name that something else holds (a
    // folder) is passed over, and only those count to the limit.
    const std::string target = folderPath + leaf;
    const uint64_t first = (m_OldFilesGone ? REPLACING * RANGE : 0) + firstNumberOf(leaf);
    int held = 0;
    int replaced = 0; // bounds a name that keeps coming back
    for (uint64_t number = first;;)
    {
        const std::string name = nameOf(leaf, number);
        int fd =
            pLinkTarget != nullptr
                ? (::symlinkat(pLinkTarget->c_str(), folder, name.c_str()) == 0 ? 0 : -1)
                : ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && m_OldFilesGone && pLinkTarget == nullptr)
        {
            fd = takeOver(folder, name);
        }
        // The name stands for the target on the disk before its old file may go for room.
        if (fd >= 0 && m_OldFilesGone && ::fsync(folder) != 0)
        {
            const int error = errno;
            if (pLinkTarget == nullptr)
            {
                ::close(fd);
            }
            m_Logger << 5 << "Could not create a file beside " << target << " : " << std::strerror(error)
                     << endLine;
            return -1;
        }
        if (fd >= 0)
        {
            List::Record record;
            record.m_Folder = folderPath;
            record.m_Leaf = leaf;
            record.m_Name = name;
            record.m_Old = there;
            if (replaced > 0 || m_pList->append(record))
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
        struct stat seen = {};
        if (isThere(folder, name, &seen) && !S_ISDIR(seen.st_mode) && replaced < MAX_HELD_NAMES &&
            ::unlinkat(folder, name.c_str(), 0) == 0)
        {
            ++replaced; // an earlier file of the same target: this one takes its name
            continue;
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
    const std::string name = nameIn(NEW_FOLDER, leaf);
    if (isThere(folder, leaf))
    {
        errno = EEXIST;
    }
    else if (::mkdirat(folder, name.c_str(), 0700) == 0)
    {
        const int fd = ::openat(folder, name.c_str(), FOLDER_FLAGS);
        List::Record record;
        record.m_Folder = folderPath;
        record.m_Leaf = leaf;
        record.m_Name = name;
        if (fd >= 0 && m_pList->append(record))
        {
            noteFileSystem(folder);
            return fd;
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
    return ::openat(folder, stagedFolderName(leaf).c_str(), FOLDER_FLAGS);
}

std::string StagedFiles::stagedFolderName(const std::string& leaf)
{
    return nameIn(NEW_FOLDER, leaf);
}

StagedFiles::Staged StagedFiles::stagedAt(int folder, const std::string& leaf, uint64_t* pSize)
{
    uint64_t number = firstNumberOf(leaf);
    for (int held = 0; held < MAX_HELD_NAMES; ++held, ++number)
    {
        struct stat seen = {};
        if (!isThere(folder, nameOf(leaf, number), &seen))
        {
            return Staged::NOTHING;
        }
        if (!S_ISDIR(seen.st_mode))
        {
            if (pSize != nullptr)
            {
                *pSize = static_cast<uint64_t>(seen.st_size);
            }
            return S_ISLNK(seen.st_mode) ? Staged::LINK : Staged::FILE;
        }
    }
    return Staged::NOTHING;
}

void StagedFiles::notePlaceholder(const std::string& folderPath, const std::string& name)
{
    List::Record record;
    record.m_Kind = List::PLACEHOLDER;
    record.m_Folder = folderPath;
    record.m_Name = name;
    m_pList->append(record);
}

void StagedFiles::removePlaceholders()
{
    m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind == List::PLACEHOLDER)
            {
                removeListed(record.m_Folder, record.m_Name);
            }
            return true;
        });
}

void StagedFiles::removeListed(const std::string& folderPath, const std::string& name)
{
    const int folder = openListedFolder(folderPath);
    if (folder >= 0)
    {
        removeAll(folder, name);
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

void StagedFiles::noteFileSystem(int folder)
{
    struct stat status = {};
    if (m_pList->inFile() && ::fstat(folder, &status) == 0 && m_FileSystems.count(status.st_dev) == 0)
    {
        m_FileSystems[status.st_dev] = std::make_unique<FileDescriptor>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    }
}

bool StagedFiles::syncStaged()
{
    int error = 0;
    std::string what;
    if (m_pList->inFile())
    {
        // One sync of each file system beats one per file, for a copy of many.
        for (const auto& fileSystem : m_FileSystems)
        {
            if (::syncfs(fileSystem.second->get()) != 0 && error == 0)
            {
                error = errno;
                what = m_pList->folder();
            }
        }
    }
    else if (!m_pList->forEach(
                 [&](const List::Record& record)
                 {
                     if (record.m_Kind != List::STAGED)
                     {
                         return true;
                     }
                     const int folder = openListedFolder(record.m_Folder);
                     const FileDescriptor staged(
                         folder < 0 ? -1
                                    : ::openat(folder, record.m_Name.c_str(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                     // A link is whole in its inode, which the rename's own journal entry carries.
                     if ((staged.get() < 0 && errno != ELOOP && errno != ENOENT) ||
                         (staged.get() >= 0 && ::fdatasync(staged.get()) != 0))
                     {
                         error = errno;
                         what = record.m_Folder + record.m_Name;
                         return false;
                     }
                     return true;
                 }))
    {
        error = errno;
    }
    if (error != 0)
    {
        m_Logger << 5 << "Could not put the staged files of " << what
                 << " on the disk : " << std::strerror(error) << endLine;
        return false;
    }
    return true;
}

bool StagedFiles::commit(const std::function<void(const std::string&)>& placed)
{
    if (m_pList->empty())
    {
        return true;
    }
    // No target changes before every staged file's data is on the disk, and the record of a copy
    // of many targets with it: a start after a power cut inside the commit finds each target's old
    // file or its whole new one, and the record to put the old ones back.
    if (!syncStaged() || (m_pList->inFile() && !m_pList->seal()))
    {
        rollBack();
        return false;
    }
    m_pList->beginCommit();
    bool ok = true;
    const auto refuse = [&](const List::Record& record, int error)
    {
        m_Logger << 5 << "Could not put the checked copy of " << record.m_Folder << record.m_Leaf
                 << " in its place : " << std::strerror(error) << endLine;
        ok = false;
        return false;
    };
    const auto cutRead = [&]
    {
        const int error = errno;
        m_Logger << 5 << "Could not read the list of staged files " << m_pList->path() << " : "
                 << std::strerror(error) << endLine;
        ok = false;
    };
    // Every place that held something is made sure of before the first one is taken, so that one
    // that cannot give way is found before anything changes.
    if (!m_pList->forEach(
            [&](const List::Record& record)
            {
                if (record.m_Kind != List::STAGED || !record.m_Old)
                {
                    return true;
                }
                const int folder = openListedFolder(record.m_Folder);
                const int error = folder < 0 ? errno : whyPlaceIsHeld(folder, record.m_Leaf);
                return error == 0 || refuse(record, error);
            }))
    {
        cutRead();
    }
    // Each target's old file is kept under a name of its own (its second name; an empty folder, or
    // a file of a file system that keeps no second name, is moved there), then the new one is
    // renamed over the target: a reader finds the old file or the new one.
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
                      const char* const name = record.m_Name.c_str();
                      const char* const leaf = record.m_Leaf.c_str();
                      if (!isThere(folder, record.m_Name))
                      {
                          return true; // a later entry of the target took its place before the commit
                      }
                      if (record.m_Old && !m_OldFilesGone)
                      {
                          const std::string kept = nameIn(KEPT, record.m_Leaf);
                          struct stat old = {};
                          if (!isThere(folder, record.m_Leaf, &old))
                          {
                              return refuse(record, errno); // the place changed since
                          }
                          // What stands at the kept name is a leftover, as every staged name before the copy.
                          if (::unlinkat(folder, kept.c_str(), 0) != 0 && errno == EISDIR)
                          {
                              removeEmptyFolders(folder, kept);
                          }
                          bool moved = S_ISDIR(old.st_mode);
                          if (!moved && ::linkat(folder, leaf, folder, kept.c_str(), 0) != 0)
                          {
                              moved = errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK;
                              if (!moved)
                              {
                                  return refuse(record, errno);
                              }
                          }
                          if (moved && ::renameat2(folder, leaf, folder, kept.c_str(), RENAME_NOREPLACE) != 0)
                          {
                              return refuse(record, errno);
                          }
                          if (::renameat2(folder, name, folder, leaf, moved ? RENAME_NOREPLACE : 0) != 0)
                          {
                              const int error = errno;
                              bool wasKept = false;
                              putBack(folder, kept, record.m_Leaf, wasKept);
                              return refuse(record, error);
                          }
                      }
                      else if (m_OldFilesGone)
                      {
                          // Whole under a name of its own first, and that on the disk before its
                          // place is taken: a reset before then leaves it to the next sweep to put in
                          // place, whatever stood there when it was staged.
                          const std::string whole = nameIn(WHOLE, record.m_Leaf);
                          if (::renameat2(folder, name, folder, whole.c_str(), RENAME_NOREPLACE) != 0)
                          {
                              return refuse(record, errno);
                          }
                          if (::fsync(folder) != 0)
                          {
                              const int error = errno;
                              ::renameat2(folder, whole.c_str(), folder, name, RENAME_NOREPLACE);
                              return refuse(record, error);
                          }
                          KARVEX_FAILPOINT("staged.whole");
                          if (::renameat2(folder, whole.c_str(), folder, leaf, RENAME_NOREPLACE) != 0)
                          {
                              const int error = errno;
                              ::renameat2(folder, whole.c_str(), folder, name, RENAME_NOREPLACE);
                              return refuse(record, error);
                          }
                      }
                      else if (::renameat2(folder, name, folder, leaf, RENAME_NOREPLACE) != 0)
                      {
                          return refuse(record, errno);
                      }
                      else
                      {
                          // A name an earlier sweep kept for this target while it had no file has
                          // done its work.
                          ::unlinkat(folder, nameIn(REPLACING, record.m_Leaf).c_str(), 0);
                      }
                      KARVEX_FAILPOINT("staged.placed");
                      if (placed)
                      {
                          placed(record.m_Folder + record.m_Leaf);
                      }
                      return true;
                  }))
    {
        cutRead();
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
    // Every target's new name is on the disk before the record says done.
    if (m_pList->inFile() && (!syncStaged() || !m_pList->finish()))
    {
        rollBack();
        return false;
    }
    KARVEX_FAILPOINT("staged.done");
    removeKept();
    m_pList->remove(true);
    return true;
}

bool StagedFiles::removeKept()
{
    return m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind == List::STAGED && record.m_Old)
            {
                const int folder = openListedFolder(record.m_Folder);
                const std::string kept = nameIn(KEPT, record.m_Leaf);
                if (folder >= 0 && ::unlinkat(folder, kept.c_str(), 0) != 0 && errno == EISDIR)
                {
                    removeEmptyFolders(folder, kept);
                }
            }
            return true;
        });
}

bool StagedFiles::rollBack()
{
    const bool committing = m_pList->committing();
    // Nothing is acted on before the whole list was read: half a list would put back half a copy.
    if (!m_pList->forEach([](const List::Record&) { return true; }) ||
        !m_pList->forEach(
            [&](const List::Record& record)
            {
                if (record.m_Kind == List::PLACEHOLDER)
                {
                    removeListed(record.m_Folder, record.m_Name);
                    return true;
                }
                if (record.m_Kind != List::STAGED)
                {
                    return true;
                }
                const int folder = openListedFolder(record.m_Folder);
                if (folder < 0)
                {
                    return true;
                }
                const std::string path = record.m_Folder + record.m_Leaf;
                bool stillStaged = isThere(folder, record.m_Name);
                if (record.m_Old)
                {
                    // A kept old file means its target was replaced: it goes back.
                    bool wasKept = false;
                    if (!putBack(folder, nameIn(KEPT, record.m_Leaf), record.m_Leaf, wasKept))
                    {
                        const int error = errno;
                        m_Logger << 5 << "Could not put back " << path << " : " << std::strerror(error)
                                 << endLine;
                    }
                    else if (wasKept)
                    {
                        m_Logger << 3 << "Put back " << path << endLine;
                        KARVEX_FAILPOINT("staged.putBack");
                    }
                }
                else if (struct stat placed = {};
                         committing && !stillStaged && isThere(folder, record.m_Leaf, &placed) &&
                         S_ISDIR(placed.st_mode) == (kindOf(record.m_Name) == NEW_FOLDER))
                {
                    // Nothing stood there: what the commit put there goes, a folder with all it holds.
                    // Only what is of the kind it staged: where a later entry of the archive took
                    // the place of a folder it brought, that entry's file is its own record's.
                    if (removeAll(folder, record.m_Leaf))
                    {
                        m_Logger << 3 << "Put back " << path << endLine;
                    }
                    else
                    {
                        const int error = errno;
                        m_Logger << 5 << "Could not put back " << path << " : " << std::strerror(error)
                                 << endLine;
                    }
                }
                if (stillStaged && !removeAll(folder, record.m_Name))
                {
                    const int error = errno;
                    m_Logger << 4 << "Could not remove the staged copy " << record.m_Name << " of " << path
                             << " : " << std::strerror(error) << endLine;
                }
                return true;
            }))
    {
        unreadable(m_Logger, m_pList->path());
        m_pList->forget();
        return false;
    }
    m_Folders.clear();
    // Folders made for the copy go, emptiest first as they were made outermost first; those that
    // hold the list go once it is gone.
    const std::string listFolder = m_pList->folder();
    std::vector<std::string> holdingList;
    m_pList->forEach(
        [&](const List::Record& record)
        {
            if (record.m_Kind == List::MADE)
            {
                if (!listFolder.empty() &&
                    listFolder.compare(0, record.m_Folder.size() + 1, asFolder(record.m_Folder)) == 0)
                {
                    holdingList.push_back(record.m_Folder);
                    return true;
                }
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
    m_pList->remove(false);
    for (const std::string& made : holdingList)
    {
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(made, false, leaf));
        if (parent.get() >= 0)
        {
            removeEmptyFolders(parent.get(), leaf);
        }
    }
    return true;
}

uint64_t StagedFiles::bytesFreedByCommit(const FileSystemImpl::HeldFiles& held)
{
    uint64_t freed = 0;
    m_pList->forEach(
        [&](const List::Record& record)
        {
            // One record a target, however often it was staged.
            if (record.m_Kind == List::STAGED && record.m_Old)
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

int StagedFiles::openFolder(const std::string& target, bool create, std::string& folderPath,
                            std::string& leaf)
{
    placeOf(target, folderPath, leaf);
    if (create && folderPath.size() > 1 && m_Folders.count(folderPath) == 0)
    {
        // The folders on the way that are not there yet are noted before they are made.
        std::vector<std::string> missing;
        for (std::string folder = folderPath.substr(0, folderPath.size() - 1); !folder.empty();)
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
