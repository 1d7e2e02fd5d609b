#include "files/FolderEntries.h"

#include "files/LinkFreePath.h"
#include "files/staged/StagedNames.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// Folders below a removed one are removed as deep as this (an archive's path holds at most 256
// bytes, so 128 folders).
constexpr int MAX_DEPTH = 256;
constexpr int FOLDER_FLAGS = FolderEntries::FOLDER_FLAGS;

// What removeTree takes away.
enum class Take
{
    ALL,          // a file or link as itself, a folder with all it holds: what a copy made whole
    FOLDERS,      // a folder only where it holds nothing but folders: a tree made for files that went
    MADE_FOLDERS, // the same where it holds staged names too: a tree a copy made, what it staged there
};

// Removes name below parent, never following a link, as take says, and tells whether it is gone.
// Each entry goes as it is read, so memory does not grow with the folder; a pass that removed
// something reads the folder again for what the removals moved past the reader.
bool removeTree(int parent, const std::string& name, Take take, int depth)
{
    const bool onlyFolders = take != Take::ALL;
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
            // Nothing else stands at a staged name in a folder a copy made: that copy's, or a cut one's.
            const Take inner =
                take == Take::MADE_FOLDERS && StagedNames::isStagedName(entry) ? Take::ALL : take;
            if (inner != Take::ALL && pEntry->d_type != DT_DIR && pEntry->d_type != DT_UNKNOWN)
            {
                ::closedir(pDir);
                return false; // something that is no folder stays, and so does this folder
            }
            removed = removeTree(::dirfd(pDir), entry, inner, depth + 1) || removed;
        }
    }
    ::closedir(pDir);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void visitTree(int parent, const std::string& name, const std::string& below, int depth,
               const FolderEntries::Visit& visit)
{
    const int fd = depth > MAX_DEPTH ? -1 : ::openat(parent, name.c_str(), FOLDER_FLAGS);
    // Closed however the walk ends: visit may throw.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(fd < 0 ? nullptr : ::fdopendir(fd), &::closedir);
    if (!folder)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        return;
    }
    while (const dirent* pEntry = ::readdir(folder.get()))
    {
        const std::string entry = pEntry->d_name;
        struct stat seen = {};
        if (entry == "." || entry == ".." ||
            ::fstatat(::dirfd(folder.get()), entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        {
            continue;
        }
        visit(::dirfd(folder.get()), below, entry, seen);
        if (S_ISDIR(seen.st_mode))
        {
            visitTree(::dirfd(folder.get()), entry, below + entry + "/", depth + 1, visit);
        }
    }
}

} // namespace

bool FolderEntries::isThere(int folder, const std::string& name, struct stat* pStatus)
{
    struct stat status = {};
    return ::fstatat(folder, name.c_str(), pStatus != nullptr ? pStatus : &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderEntries::isEmptyFolder(int parent, const std::string& name)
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

int FolderEntries::whyPlaceIsHeld(int folder, const std::string& leaf)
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

bool FolderEntries::removeAll(int parent, const std::string& name)
{
    return removeTree(parent, name, Take::ALL, 0);
}

bool FolderEntries::removeEmptyFolders(int parent, const std::string& name)
{
    return removeTree(parent, name, Take::FOLDERS, 0);
}

bool FolderEntries::removeMadeFolder(int parent, const std::string& name)
{
    return removeTree(parent, name, Take::MADE_FOLDERS, 0);
}

int FolderEntries::openFolderAt(const std::string& path, bool create)
{
    std::string root;
    std::string name;
    LinkFreePath::splitRoot(path.empty() ? "." : path, root, name);
    return LinkFreePath::openFolder(root, name, create);
}

void FolderEntries::visitBelow(int parent, const std::string& name, const Visit& visit)
{
    visitTree(parent, name, "", 0, visit);
}

std::string FolderEntries::asFolder(std::string path)
{
    if (!path.empty() && path.back() != '/')
    {
        path += '/';
    }
    return path;
}

int FolderEntries::openEmptied(int folder, const std::string& name)
{
    // Opened without blocking, so a pipe standing there is only looked at.
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status = {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        (status.st_size == 0 || ::ftruncate(fd, 0) == 0) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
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

std::string FolderEntries::freeStagedName(int folder, StagedNames::Kind kind, const std::string& leaf)
{
    uint64_t number = kind * StagedNames::RANGE + StagedNames::firstNumberOf(leaf);
    for (int held = 0; held < StagedNames::MAX_HELD_NAMES; ++held, ++number)
    {
        std::string name = StagedNames::nameOf(leaf, number);
        if (!isThere(folder, name))
        {
            return name;
        }
    }
    return std::string();
}

std::string FolderEntries::secondNameIn(int folder, const std::string& name, const struct stat& seen,
                                        StagedNames::Kind kind)
{
    if (seen.st_nlink < 2 || S_ISDIR(seen.st_mode) || !StagedNames::isStagedName(name))
    {
        return std::string();
    }
    const uint64_t place = StagedNames::numberOf(name) % StagedNames::RANGE;
    const uint64_t reach = StagedNames::MAX_HELD_NAMES - 1;
    const std::string stem = name.substr(0, StagedNames::numberStart(name));
    const uint64_t first = place > reach ? place - reach : 0;
    for (uint64_t at = first; at <= place + reach && at < StagedNames::RANGE; ++at)
    {
        const std::string other = stem + std::to_string(kind * StagedNames::RANGE + at);
        struct stat status = {};
        if (other != name && isThere(folder, other, &status) && status.st_dev == seen.st_dev &&
            status.st_ino == seen.st_ino)
        {
            return other;
        }
    }
    return std::string();
}

bool FolderEntries::keepsNoSecondName(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK;
}

std::string FolderEntries::stagedFileName(int folder, StagedNames::Kind kind, const std::string& leaf,
                                          struct stat* pStatus)
{
    uint64_t number = kind * StagedNames::RANGE + StagedNames::firstNumberOf(leaf);
    for (int held = 0; held < StagedNames::MAX_HELD_NAMES; ++held, ++number)
    {
        struct stat seen = {};
        std::string name = StagedNames::nameOf(leaf, number);
        if (!isThere(folder, name, &seen))
        {
            break;
        }
        if (!S_ISDIR(seen.st_mode))
        {
            if (pStatus != nullptr)
            {
                *pStatus = seen;
            }
            return name;
        }
    }
    return std::string();
}

int FolderEntries::createTelling(int folder, const std::string& name, const std::string& leaf)
{
    constexpr int NAMED = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (leaf.size() <= StagedNames::MAX_STEM)
    {
        return ::openat(folder, name.c_str(), NAMED, 0600);
    }
    const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    {
        return -1;
    }
    const int fd = unnamed >= 0 ? unnamed : ::openat(folder, name.c_str(), NAMED, 0600);
    if (fd < 0)
    {
        return -1;
    }
    // A file system that keeps no attributes cannot tell it: the give-up names such a target by its
    // staged name.
    bool made = noteTarget(fd, leaf) || errno == ENOTSUP;
    if (made && unnamed >= 0)
    {
        // Through the process's own link to it; without /proc, by the descriptor itself, which
        // needs the right to find any file.
        const std::string own = "/proc/self/fd/" + std::to_string(fd);
        made = ::linkat(AT_FDCWD, own.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               (errno == ENOENT && ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0);
    }
    if (!made)
    {
        const int error = errno;
        ::close(fd);
        if (unnamed < 0)
        {
            ::unlinkat(folder, name.c_str(), 0);
        }
        errno = error;
        return -1;
    }
    return fd;
}

int FolderEntries::replaceStanding(int folder, const std::string& name, const std::string& leaf,
                                   const std::string* pLinkTarget)
{
    const std::string spare = StagedNames::inRange(name, StagedNames::NEW_FILE);
    const int fd = pLinkTarget != nullptr
                       ? (::symlinkat(pLinkTarget->c_str(), folder, spare.c_str()) == 0 ? 0 : -1)
                       : createTelling(folder, spare, leaf);
    if (fd < 0)
    {
        return -1;
    }
    if (::renameat(folder, spare.c_str(), folder, name.c_str()) != 0)
    {
        const int error = errno;
        if (fd > 0)
        {
            ::close(fd);
        }
        ::unlinkat(folder, spare.c_str(), 0);
        errno = error;
        return -1;
    }
    return fd;
}

void FolderEntries::keepAsMarker(int folder, const std::string& name, const std::string& leaf)
{
    // A whole name taken ahead as a second name of it goes first: left alone with what was not
    // whole, it would read as a whole copy. Where it cannot go, both stay for a later sweep.
    struct stat status = {};
    if (isThere(folder, name, &status) && status.st_nlink > 1)
    {
        const std::string whole = secondNameIn(folder, name, status, StagedNames::WHOLE);
        if (!whole.empty() && ::unlinkat(folder, whole.c_str(), 0) != 0)
        {
            return;
        }
    }
    const int marker = openEmptied(folder, name);
    if (marker >= 0)
    {
        ::close(marker);
        return;
    }
    const int replaced = replaceStanding(folder, name, leaf);
    if (replaced >= 0)
    {
        ::close(replaced);
    }
}

bool FolderEntries::noteTarget(int fd, const std::string& leaf)
{
    // On the disk with the file, as the name is once its folder is synced.
    return leaf.size() <= StagedNames::MAX_STEM ||
           (::fsetxattr(fd, StagedNames::TARGET_ATTRIBUTE, leaf.data(), leaf.size(), 0) == 0 &&
            ::fsync(fd) == 0);
}

bool FolderEntries::forgetTarget(int folder, const std::string& leaf)
{
    if (leaf.size() <= StagedNames::MAX_STEM)
    {
        return true;
    }
    // Only a regular file holds it: a device or a pipe at the place is never opened, nor a link
    // followed. Looked at before it is taken off, so a file without it is never written to.
    struct stat status = {};
    if (!isThere(folder, leaf, &status))
    {
        return errno == ENOENT;
    }
    if (!S_ISREG(status.st_mode))
    {
        return true;
    }
    const int fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool gone = fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                                  (::fgetxattr(fd, StagedNames::TARGET_ATTRIBUTE, nullptr, 0) < 0 &&
                                   (errno == ENODATA || errno == ENOTSUP)) ||
                                  ::fremovexattr(fd, StagedNames::TARGET_ATTRIBUTE) == 0 ||
                                  errno == ENODATA || errno == ENOTSUP);
    const int error = errno;
    if (fd >= 0)
    {
        ::close(fd);
    }
    errno = error;
    return gone || error == ELOOP || error == ENOENT;
}

std::string FolderEntries::notedTarget(int folder, const std::string& name)
{
    // Only a regular file is opened for it (a link holds no attribute of its own, and a device
    // is never opened).
    struct stat status = {};
    if (!isThere(folder, name, &status) || !S_ISREG(status.st_mode))
    {
        return std::string();
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return std::string();
    }
    char leaf[NAME_MAX + 1];
    const ssize_t size = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                             ? ::fgetxattr(fd, StagedNames::TARGET_ATTRIBUTE, leaf, sizeof(leaf))
                             : -1;
    ::close(fd);
    if (size <= 0)
    {
        return std::string();
    }
    const std::string noted(leaf, static_cast<std::size_t>(size));
    // Only a name of a step of its own, whose staged names this is, is taken for the target.
    const bool aStep = noted.find_first_of(std::string("/\0", 2)) == std::string::npos && noted != "." &&
                       noted != ".." && !StagedNames::isStagedName(noted);
    return aStep && StagedNames::isNameOf(name, noted) ? noted : std::string();
}

} // namespace orv::velmora::system::swdownload::utils
