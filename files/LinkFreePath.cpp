/*
 * Walks a path from one folder descriptor to the next with openat, refusing symbolic links at each
 * step below the start folder. Names are split first, so one that leaves the folder fails with
 * EINVAL before anything is opened. Opening a file means walking to its parent and then opening
 * the last step relative to that; the whole-path variants first split off "/" or "." as the start.
 * Failures travel as -1 with errno until openMediumFile turns them into an exception.
 */
#include "files/LinkFreePath.h"

#include "files/PathUtils.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

namespace
{
int walk(const std::string& folder, const std::vector<std::string>& steps, std::size_t count, bool create)
{
    // With count 0 the start folder's own descriptor is the result.
    int current = LinkFreePath::openStart(folder);
    for (std::size_t index = 0; index < count && current >= 0; ++index)
    {
        // Takes ownership so that a folder is closed once the next one is open; the last
        // descriptor stays outside and passes to the caller.
        FileDescriptor parent(current);
        const char* step = steps[index].c_str();
        current = LinkFreePath::openStep(parent.get(), steps[index]);
        // EEXIST means the name appeared after the first try; the second openStep still refuses it
        // if it is a link or a file.
        if (create && current < 0 && errno == ENOENT &&
            (::mkdirat(parent.get(), step, INSTALLED_FOLDER_MODE) == 0 || errno == EEXIST))
        {
            current = LinkFreePath::openStep(parent.get(), steps[index]);
            // Whatever the umask took away: set on the folder's own descriptor.
            if (current >= 0)
            {
                ::fchmod(current, INSTALLED_FOLDER_MODE);
            }
        }
    }
    return current;
}
} // namespace

int LinkFreePath::openStart(const std::string& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int LinkFreePath::openStep(int folder, const std::string& step)
{
    return ::openat(folder, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int LinkFreePath::openFolder(const std::string& folder, const std::string& name, bool create)
{
    std::vector<std::string> steps;
    if (!splitStepsInFolder(name, steps))
    {
        errno = EINVAL;
        return -1;
    }
    return walk(folder, steps, steps.size(), create);
}

int LinkFreePath::openParent(const std::string& folder, const std::string& name, bool create,
                             std::string& leaf)
{
    std::vector<std::string> steps;
    if (!splitStepsInFolder(name, steps) || steps.empty())
    {
        errno = EINVAL;
        return -1;
    }
    leaf = steps.back();
    // One step short of the full name: for "a/b/c" the walk opens a and b, and leaf is "c".
    return walk(folder, steps, steps.size() - 1, create);
}

int LinkFreePath::openFile(const std::string& folder, const std::string& name, int flags, mode_t mode)
{
    std::string leaf;
    const FileDescriptor parent(openParent(folder, name, false, leaf));
    if (parent.get() < 0)
    {
        return -1;
    }
    // The kind of what stands at leaf is not checked here, unlike in openRegular; mode takes
    // effect when flags create the file.
    return ::openat(parent.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int LinkFreePath::openForReading(const std::string& folder, const std::string& name)
{
    std::string leaf;
    const FileDescriptor parent(openParent(folder, name, false, leaf));
    if (parent.get() < 0)
    {
        return -1;
    }
    return openRegular(parent.get(), leaf);
}

int LinkFreePath::openRegular(int folder, const std::string& leaf)
{
    // Looked at first without opening it: opening a pipe or a device can block or act.
    struct stat seen = {};
    if (::fstatat(folder, leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return -1;
    }
    if (!S_ISREG(seen.st_mode))
    {
        // These codes choose the wording in refusal, so a pipe, socket or device shares EINVAL.
        errno = S_ISLNK(seen.st_mode) ? ELOOP : S_ISDIR(seen.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Non-blocking to the end of the open, in case the name was swapped since it was looked at.
    const int fd = ::openat(folder, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened = {};
    if (fd < 0)
    {
        return -1;
    }
    int error = 0;
    // The device and inode must match what was looked at before, as another regular file could
    // have taken the name. F_SETFL without O_NONBLOCK then clears that flag, so the caller gets an
    // ordinary descriptor. The error is kept aside because close may change errno.
    if (::fstat(fd, &opened) != 0)
    {
        error = errno;
    }
    else if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    {
        error = EINVAL;
    }
    else if (::fcntl(fd, F_SETFL, O_RDONLY) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int LinkFreePath::openParent(const std::string& path, bool create, std::string& leaf)
{
    std::string folder;
    std::string name;
    splitRoot(path, folder, name);
    return openParent(folder, name, create, leaf);
}

int LinkFreePath::openForReading(const std::string& path)
{
    std::string folder;
    std::string name;
    splitRoot(path, folder, name);
    return openForReading(folder, name);
}

int LinkFreePath::openMediumFile(const std::string& path)
{
    const int fd = openForReading(path);
    if (fd < 0)
    {
        throw std::runtime_error(refusal(path, errno));
    }
    return fd;
}

void LinkFreePath::checkMediumFile(const std::string& path)
{
    // The descriptor is closed again at once; a refusal shows as the exception openMediumFile
    // throws.
    const FileDescriptor file(openMediumFile(path));
}

std::string LinkFreePath::refusal(const std::string& path, int error)
{
    const char* why = nullptr;
    // A name that leaves the folder fails with the same EINVAL as a pipe does, so the path is
    // checked again to tell them apart, and 0 stands for the former.
    switch (staysInFolder(path) ? error : 0)
    {
    case 0:
        why = "its name leaves the folder";
        break;
    case ELOOP:
    case ENOTDIR:
        why = "a symbolic link or a file stands where a folder or file is expected";
        break;
    case EISDIR:
        why = "it is a folder, not a regular file";
        break;
    case EINVAL:
        why = "it is not a regular file";
        break;
    default:
        why = std::strerror(error);
        break;
    }
    return "cannot read " + path + ": " + why;
}

void LinkFreePath::splitRoot(const std::string& path, std::string& folder, std::string& name)
{
    const bool absolute = !path.empty() && path[0] == '/';
    folder = absolute ? "/" : ".";
    // "/a/b" becomes "/" and "a/b", while "a/b" becomes "." and "a/b", so the name is relative to
    // its start folder.
    name = absolute ? path.substr(1) : path;
}

} // namespace orv::velmora::system::swdownload::utils
