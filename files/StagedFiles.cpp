#include "files/StagedFiles.h"

#include "files/LinkFreePath.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// Why what stands at leaf in folder cannot give way to a file renamed onto it: EBUSY for a mount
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

// Where the number at the end of name begins (name's size when it ends in no digit).
std::size_t numberStart(const std::string& name)
{
    const std::size_t last = name.find_last_not_of("0123456789");
    return last == std::string::npos ? 0 : last + 1;
}

// Removes the leftover name of a cut copy from folder (at path); a folder of that name stays.
void removeLeftover(int folder, const std::string& path, const std::string& name, const Logger& logger)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0)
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

// Removes every file of a staged name in the folder open at fd (owned here, at path) and, with
// below, in the folders below it, never following a link.
void removeStagedBelow(int fd, const std::string& path, const Logger& logger, bool below = true)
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
    for (const std::string& name : leftovers)
    {
        removeLeftover(::dirfd(pDir), path, name, logger);
    }
    if (!below)
    {
        folders.clear();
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

} // namespace

StagedFiles::StagedFiles(const Logger& logger) : m_Logger(logger) {}

std::string StagedFiles::nameOf(const std::string& leaf, int number)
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
    std::string root;
    std::string name;
    LinkFreePath::splitRoot(folder, root, name);
    const int fd = LinkFreePath::openFolder(root, name, false);
    if (fd >= 0)
    {
        removeStagedBelow(fd, folder, logger);
    }
}

void StagedFiles::removeLeftoversIn(int fd, const std::string& path, const Logger& logger)
{
    const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listed >= 0)
    {
        removeStagedBelow(listed, path, logger, false);
    }
}

StagedFiles::~StagedFiles()
{
    discard();
}

int StagedFiles::create(const std::string& target, bool* pAbsent)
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
        m_Logger << 4 << "Could not remove file " << target << " : " << std::strerror(error) << endLine;
        return -1;
    }
    // The names of a target are the same in every copy: one that a copy cut short by a reset
    // left behind is removed (as itself, a link too) when the target is copied again. Only a
    // target whose name begins as one staged before in this copy takes the next number; a name
    // that something else holds (a folder) is passed over, and only those count to the limit.
    std::string folderPath;
    placeOf(target, folderPath, leaf);
    int& next = m_NextNumbers[folderPath + stemOf(leaf)];
    int held = 0;
    for (int number = next;; ++number)
    {
        const std::string name = nameOf(leaf, number);
        ::unlinkat(folder, name.c_str(), 0);
        const int fd =
            ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            next = number + 1;
            m_Files.push_back({target, name});
            return fd;
        }
        const int error = errno;
        if (error != EEXIST)
        {
            m_Logger << 5 << "Could not create a file beside " << target << " : " << std::strerror(error)
                     << endLine;
            return -1;
        }
        if (++held == MAX_HELD_NAMES)
        {
            m_Logger << 5 << "Could not create a file beside " << target << " : " << MAX_HELD_NAMES
                     << " of its staged names, " << nameOf(leaf, next) << " to " << name
                     << ", are held by folders" << endLine;
            return -1;
        }
    }
}

bool StagedFiles::createLink(const std::string& target, const std::string& linkTarget)
{
    const int fd = create(target);
    if (fd < 0)
    {
        return false;
    }
    ::close(fd);
    // The name create took for this target becomes the link.
    const std::string name = m_Files.back().m_Name;
    std::string leaf;
    const int folder = openFolder(target, false, leaf);
    if (folder >= 0 && ::unlinkat(folder, name.c_str(), 0) == 0 &&
        ::symlinkat(linkTarget.c_str(), folder, name.c_str()) == 0)
    {
        return true;
    }
    const int error = errno;
    m_Logger << 5 << "Could not create a link beside " << target << " : " << std::strerror(error) << endLine;
    if (folder >= 0)
    {
        ::unlinkat(folder, name.c_str(), 0);
    }
    m_Files.pop_back();
    return false;
}

bool StagedFiles::commit()
{
    // Every target's place is made sure of before the first rename: one that cannot give way
    // found midway would leave the targets before it replaced and those after it not.
    for (const File& file : m_Files)
    {
        std::string leaf;
        const int folder = openFolder(file.m_Target, false, leaf);
        const int error = folder < 0 ? errno : whyPlaceIsHeld(folder, leaf);
        if (error != 0)
        {
            m_Logger << 5 << "Could not put the checked copy of " << file.m_Target
                     << " in its place : " << std::strerror(error) << endLine;
            return false;
        }
    }
    std::size_t renamed = 0;
    for (; renamed < m_Files.size(); ++renamed)
    {
        const File& file = m_Files[renamed];
        std::string leaf;
        const int folder = openFolder(file.m_Target, false, leaf);
        bool placed = folder >= 0 && ::renameat(folder, file.m_Name.c_str(), folder, leaf.c_str()) == 0;
        if (!placed && folder >= 0 && errno == EISDIR && ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0)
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

void StagedFiles::discard()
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
        std::string leaf;
        const FileDescriptor parent(LinkFreePath::openParent(*made, false, leaf));
        if (parent.get() >= 0)
        {
            ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR); // one that holds something stays
        }
    }
    m_MadeFolders.clear();
}

int StagedFiles::openFolder(const std::string& target, bool create, std::string& leaf)
{
    std::string folder;
    placeOf(target, folder, leaf);
    const auto found = m_Folders.find(folder);
    if (found != m_Folders.end())
    {
        return found->second->get();
    }
    if (create && folder.size() > 1)
    {
        noteMissingFolders(folder.substr(0, folder.size() - 1));
    }
    std::string opened;
    auto pFolder = std::make_unique<FileDescriptor>(LinkFreePath::openParent(target, create, opened));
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
    m_MadeFolders.insert(m_MadeFolders.end(), missing.rbegin(), missing.rend());
}

} // namespace orv::velmora::system::swdownload::utils
