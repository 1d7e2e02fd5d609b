/*
 * Wraps POSIX calls that list, create, test and remove paths, and reports failure as false.
 * findFiles runs findIn, which reads a whole directory through listDirectory before matching its
 * names and calls itself for sub-directories. recursiveRmDir first settles what the path itself
 * is, then hands a real directory to removeEntry, which works from open descriptors instead of
 * joined paths. No state is kept between calls.
 */
#include "platform/common/utils/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::common::utils
{

namespace
{
enum class EntryType
{
    Directory,
    Other
};

struct Entry
{
    std::string name;
    EntryType type;
};

// Lists a directory without following symbolic links: a link is never a directory here.
bool listDirectory(const std::string& path, std::vector<Entry>& entries)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
    {
        return false;
    }
    // The descriptor belongs to dir and is released by closedir, so it must not be closed
    // separately.
    const int dirFd = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir))
    {
        const std::string name(entry->d_name);
        if (name == "." || name == "..")
        {
            continue;
        }
        bool isDir = entry->d_type == DT_DIR;
        // Some file systems do not fill in d_type, so the entry itself is examined; one that
        // cannot be examined counts as Other.
        if (entry->d_type == DT_UNKNOWN)
        {
            struct stat info;
            isDir = ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back(Entry{name, isDir ? EntryType::Directory : EntryType::Other});
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes listings repeatable. The comparison is by bytes:
    // "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && directory.back() == '/')
    {
        return directory + name;
    }
    return directory + "/" + name;
}

// False means nothing was listed, which covers both an unreadable directory and one without a
// match. An unreadable sub-directory is passed over and the search goes on.
bool findIn(const std::string& directory, const std::string& pattern, std::vector<std::string>& result,
            bool recursive, bool directoriesOnly)
{
    std::vector<Entry> entries;
    if (!listDirectory(directory, entries))
    {
        return false;
    }
    bool found = false;
    for (const Entry& entry : entries)
    {
        const std::string path = joinPath(directory, entry.name);
        const bool isDir = entry.type == EntryType::Directory;
        // With flags 0, a leading dot is not special, so "*" also matches hidden names.
        const bool matches = ::fnmatch(pattern.c_str(), entry.name.c_str(), 0) == 0;
        // A recursive listing without directoriesOnly names files only, so that every entry
        // it yields can be handled as a file.
        const bool wanted = directoriesOnly ? isDir : (!recursive || !isDir);
        if (matches && wanted)
        {
            result.push_back(path);
            found = true;
        }
        // Descent does not depend on the directory's own name matching: "*.log" still searches
        // inside "data". A listed directory comes before its content.
        if (recursive && isDir && findIn(path, pattern, result, recursive, directoriesOnly))
        {
            found = true;
        }
    }
    return found;
}

// Removes the entry name below parentFd; a directory is emptied first. O_NOFOLLOW and
// unlinkat keep every step inside the tree even when an entry is swapped for a link.
bool removeEntry(int parentFd, const char* name)
{
    // Opening doubles as the type test: a file or link fails with ENOTDIR or ELOOP and is unlinked
    // by name. On other errors, such as missing permission, the entry stays.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOTDIR || errno == ELOOP)
        {
            return ::unlinkat(parentFd, name, 0) == 0;
        }
        return false;
    }
    // On success dir owns fd, and closedir closes both; only a failed fdopendir leaves fd to be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* entry = ::readdir(dir))
    {
        const std::string child(entry->d_name);
        if (child == "." || child == "..")
        {
            continue;
        }
        if (!removeEntry(fd, entry->d_name))
        {
            // One failure does not stop the loop, so the siblings are still removed, but this
            // directory then stays and the failure reaches the caller.
            ok = false;
        }
    }
    ::closedir(dir);
    if (!ok)
    {
        return false;
    }
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}
} // namespace

bool fileExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool isFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool findFiles(const std::string& directory, const std::string& pattern, std::vector<std::string>& result,
               bool recursive, bool directoriesOnly)
{
    return findIn(directory, pattern, result, recursive, directoriesOnly);
}

bool mkdir(const std::string& path)
{
    if (path.empty())
    {
        return false;
    }
    // For "a/b/c" this creates "a" and "a/b". Starting at position 1 skips the slash of an
    // absolute path.
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
    {
        const std::string parent = path.substr(0, slash);
        // A failing parent only ends the loop; the mkdir of the full path below decides the
        // result.
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
        {
            break;
        }
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    {
        return false;
    }
    // EEXIST is also reported when a file has the name, so the type must be checked.
    return isDirectory(path);
}

bool recursiveRmDir(const std::string& path)
{
    std::string target(path);
    // A trailing slash would make the kernel follow a final symbolic link.
    removeTrailingSlashes(target);
    struct stat info;
    if (target.empty() || target == "/" || ::lstat(target.c_str(), &info) != 0)
    {
        return false;
    }
    if (S_ISLNK(info.st_mode))
    {
        return ::unlink(target.c_str()) == 0;
    }
    // removeEntry would unlink a plain file, so it is refused here.
    if (!S_ISDIR(info.st_mode))
    {
        return false;
    }
    return removeEntry(AT_FDCWD, target.c_str());
}

// An existing file at the target is replaced; a move to another file system fails.
bool renameFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

void removeTrailingSlashes(std::string& path)
{
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
}

bool setEnvironmentVariable(const std::string& name, const std::string& value)
{
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

} // namespace orv::common::utils
