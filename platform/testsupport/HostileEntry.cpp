/*
 * Makes the file system entries that readers of a medium are tested against. A test goes through
 * all(), labels its cases with name() and calls make() for each kind. make() first clears the
 * path, then creates the entry with the one system call that suits the kind, and reports that
 * call's success.
 */
#include "platform/testsupport/HostileEntry.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace orv::test
{

const std::vector<HostileEntry::Kind>& HostileEntry::all()
{
    static const std::vector<Kind> KINDS = {FIFO, LINK_OUTSIDE, LINK_FOLDER, DEVICE_NODE, SOCKET};
    return KINDS;
}

const char* HostileEntry::name(Kind kind)
{
    switch (kind)
    {
    case FIFO:
        return "a pipe";
    case LINK_OUTSIDE:
        return "a link to a file outside";
    case LINK_FOLDER:
        return "a link to a folder";
    case DEVICE_NODE:
        return "a device node";
    case SOCKET:
        return "a socket";
    }
    return "?";
}

bool HostileEntry::make(Kind kind, const std::string& path, const std::string& outsideFile,
                        const std::string& outsideFolder)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    // The calls below refuse a name that exists. A link standing there is removed itself, not what
    // it points at.
    std::filesystem::remove_all(path, ignored);
    switch (kind)
    {
    case FIFO:
        return ::mkfifo(path.c_str(), 0644) == 0;
    case LINK_OUTSIDE:
        return ::symlink(outsideFile.c_str(), path.c_str()) == 0;
    case LINK_FOLDER:
        return ::symlink(outsideFolder.c_str(), path.c_str()) == 0;
    case DEVICE_NODE:
        return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    case SOCKET:
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
        {
            // Thrown rather than returned as false, which a caller takes as a reason to skip. The
            // terminating zero must fit too, hence >= above.
            throw std::runtime_error("socket path too long: " + path);
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound =
            fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        // Closing the descriptor leaves the socket's name in the file system, and that entry is
        // what the reader meets.
        if (fd >= 0)
        {
            ::close(fd);
        }
        return bound;
    }
    }
    return false;
}

} // namespace orv::test
