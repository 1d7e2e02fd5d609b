/*
 * Changes a payload file the way each Tampering asks for. tamper() turns the kind into open flags
 * and a start offset for writeInto(), which opens the file and has writeAt() put down all the
 * bytes. Failures become test failures here, so callers get no result to check.
 */
#include "platform/testsupport/MediumTampering.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
// pwrite may take fewer bytes than asked: the loop goes on at offset + done until all are down. A
// count of 0 ends it as a failure, or it could spin for good.
bool writeAt(int fd, const std::string& bytes, off_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t count =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

void writeInto(const std::string& path, int flags, const std::string& bytes, bool append)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return;
    }
    const off_t offset = append ? ::lseek(fd, 0, SEEK_END) : 0;
    if (offset < 0 || !writeAt(fd, bytes, offset))
    {
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    }
    ::close(fd);
}
} // namespace

const char* nameOf(Tampering how)
{
    switch (how)
    {
    case Tampering::Tail:
        return "Tail";
    case Tampering::InPlace:
        return "InPlace";
    case Tampering::Renamed:
        return "Renamed";
    }
    return "Unknown";
}

void tamper(const std::string& path, Tampering how, const std::string& bytes)
{
    switch (how)
    {
    case Tampering::Tail:
        // Without O_CREAT a missing file fails the test, and without O_TRUNC old bytes stay: 4
        // bytes written in place over a file of 10 leave its last 6.
        writeInto(path, O_WRONLY, bytes, true);
        return;
    case Tampering::InPlace:
        writeInto(path, O_WRONLY, bytes, false);
        return;
    case Tampering::Renamed:
    {
        // Staged in the same folder, since rename cannot cross file systems. A reader that already
        // has the old file open keeps the old bytes.
        const std::string staged = path + ".tampered";
        writeInto(staged, O_WRONLY | O_CREAT | O_TRUNC, bytes, false);
        if (std::rename(staged.c_str(), path.c_str()) != 0)
        {
            ADD_FAILURE() << "cannot rename over " << path << ": " << std::strerror(errno);
        }
        return;
    }
    }
}

} // namespace orv::test
