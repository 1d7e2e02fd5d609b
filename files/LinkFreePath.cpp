#include "files/LinkFreePath.h"

#include "files/PathUtils.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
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
    int current = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t index = 0; index < count && current >= 0; ++index)
    {
        FileDescriptor parent(current);
        const char* step = steps[index].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        current = ::openat(parent.get(), step, flags);
        if (create && current < 0 && errno == ENOENT &&
            (::mkdirat(parent.get(), step, INSTALLED_FOLDER_MODE) == 0 || errno == EEXIST))
        {
            current = ::openat(parent.get(), step, flags);
        }
    }
    return current;
}
} // namespace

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
    return ::openat(parent.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int LinkFreePath::openForReading(const std::string& folder, const std::string& name)
{
    const int fd = openFile(folder, name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
    {
        return -1;
    }
    struct stat status = {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular || ::fcntl(fd, F_SETFL, O_RDONLY) != 0)
    {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

void LinkFreePath::splitRoot(const std::string& path, std::string& folder, std::string& name)
{
    const bool absolute = !path.empty() && path[0] == '/';
    folder = absolute ? "/" : ".";
    name = absolute ? path.substr(1) : path;
}

} // namespace orv::velmora::system::swdownload::utils
