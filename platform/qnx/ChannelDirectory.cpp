/*
 * Maps channel names to socket paths and prepares a directory that belongs to this user alone.
 * Both socketPath and ensureExists ask getPath, which reads the environment anew, so changing the
 * variable between calls moves the directory. Only ensureExists touches the file system.
 */
#include "platform/qnx/ChannelDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace orv::qnx
{

std::string ChannelDirectory::getPath()
{
    const char* value = std::getenv(ENVIRONMENT_VARIABLE);
    // A variable set to nothing counts as unset.
    std::string path = value != nullptr && *value != '\0' ? value : DEFAULT_PATH;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}

std::string ChannelDirectory::socketPath(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
    {
        throw std::invalid_argument("invalid channel name \"" + name + "\"");
    }
    const std::string path = getPath() + "/" + name;
    // An equal length is refused too, because the terminating null must fit; connectTo copies it
    // along with the path.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
    {
        throw std::invalid_argument("channel path too long: " + path);
    }
    return path;
}

void ChannelDirectory::ensureExists()
{
    const std::string path = getPath();
    // For "/tmp/orv-ipc" this tries "/tmp", then the whole path, as substr(0, npos) takes
    // everything.
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
        {
            throw std::system_error(errno, std::generic_category(), "mkdir " + part);
        }
        if (slash == std::string::npos)
        {
            break;
        }
    }
    struct stat info = {};
    // lstat does not follow a link, so a link in the directory's place is refused as ENOTDIR.
    if (::lstat(path.c_str(), &info) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "stat " + path);
    }
    if (!S_ISDIR(info.st_mode))
    {
        throw std::system_error(ENOTDIR, std::generic_category(), "channel directory " + path);
    }
    // Nobody else may place or reach our sockets.
    if (info.st_uid != ::geteuid())
    {
        throw std::system_error(EPERM, std::generic_category(), "channel directory not ours: " + path);
    }
    // mkdir leaves the mode of an existing directory alone, so it is narrowed here.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "chmod " + path);
    }
}

} // namespace orv::qnx
