/*
 * Streams a text file to a callback line by line and parses the device number pairs such lines
 * hold. Bytes gather in a pending string until a newline completes a line, so a line may span
 * several reads. A callback that stops the reading early still counts as success; a failed open or
 * read does not.
 */
#include "files/KernelLines.h"

#include "foundation/DecimalText.h"
#include "platform/common/os/FileDescriptor.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

bool KernelLines::forEach(int folder, const std::string& path,
                          const std::function<bool(const std::string&)>& each)
{
    const FileDescriptor file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
    {
        return false;
    }
    std::string pending;
    char chunk[4096];
    for (;;)
    {
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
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
            if (!pending.empty())
            {
                each(pending);
            }
            return true;
        }
        pending.append(chunk, static_cast<std::size_t>(count));
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
        {
            if (!each(pending.substr(start, end - start)))
            {
                return true;
            }
        }
        // Keeps the unfinished tail for the next chunk: after "ab\ncd" start is 3, so "ab" has
        // been handed out and "cd" waits.
        pending.erase(0, start);
    }
}

bool KernelLines::scanDevice(const std::string& text, std::string::size_type& pos, unsigned& majorNumber,
                             unsigned& minorNumber)
{
    uint64_t first = 0;
    uint64_t second = 0;
    // The UINT32_MAX limit lets the casts below lose no digits, and the outputs are written once
    // both numbers have been read.
    if (scanDecimal(text, pos, UINT32_MAX, first) != DecimalScan::FITS || pos >= text.size() ||
        text[pos] != ':')
    {
        return false;
    }
    ++pos;
    if (scanDecimal(text, pos, UINT32_MAX, second) != DecimalScan::FITS)
    {
        return false;
    }
    majorNumber = static_cast<unsigned>(first);
    minorNumber = static_cast<unsigned>(second);
    return true;
}

} // namespace orv::velmora::system::swdownload::utils
