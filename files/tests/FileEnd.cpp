/*
 * Takes a kernel handle for a file while its path still leads to it, then polls with that handle
 * until the file system no longer finds the file. The constructor must run before the last name is
 * removed, and waitEnded() after it.
 */
#include "files/tests/FileEnd.h"

#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace orv::test
{

using orv::common::os::FileDescriptor;

FileEnd::FileEnd(const std::string& path, const std::string& mounted) : m_Path(path), m_Mounted(mounted)
{
    std::vector<unsigned char> handle(sizeof(file_handle) + MAX_HANDLE_SZ);
    file_handle* const pHandle = reinterpret_cast<file_handle*>(handle.data());
    // The call reads this as the room for the handle bytes and overwrites it with their real
    // length.
    pHandle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), pHandle, &mountId, 0) == 0)
    {
        // Kept only on success, so an empty m_Handle tells waitEnded() that there is nothing to
        // poll.
        m_Handle = std::move(handle);
    }
}

bool FileEnd::waitEnded(std::string& why) const
{
    if (m_Handle.empty())
    {
        return true;
    }
    const FileDescriptor mounted(::open(m_Mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mounted.get() < 0)
    {
        why = "open " + m_Mounted + ": " + std::strerror(errno);
        return false;
    }
    // A copy, because the call takes a non-const pointer and this method is const.
    std::vector<unsigned char> handle = m_Handle;
    file_handle* const pHandle = reinterpret_cast<file_handle*>(handle.data());
    std::chrono::milliseconds pause(1);
    std::chrono::milliseconds waited(0);
    for (;;)
    {
        // Opened while it lives, the look is the last to refer to it when all else let go
        // meanwhile: closed, it ends the file here.
        const int fd = ::open_by_handle_at(mounted.get(), pHandle, O_PATH | O_CLOEXEC);
        if (fd < 0 && (errno == ESTALE || errno == EPERM || errno == EOPNOTSUPP))
        {
            return true; // gone, or this process may not ask
        }
        if (fd < 0)
        {
            why = "open the old file of " + m_Path + " by its handle: " + std::strerror(errno);
            return false;
        }
        ::close(fd);
        // Counts only the sleeps: 1 to 256 ms add up to 511, then 116 more of 256 reach 30207,
        // where it gives up after one last look.
        if (waited >= std::chrono::seconds(30))
        {
            why = "something kept the old file of " + m_Path + " for 30 s past its last name";
            return false;
        }
        std::this_thread::sleep_for(pause);
        waited += pause;
        pause = std::min(pause * 2, std::chrono::milliseconds(256));
    }
}

} // namespace orv::test
