/*
 * Runs a function in a forked child and carries its text back over a pipe, which the parent drains
 * to its end before it waits for the child: a child with more text than the pipe holds would
 * otherwise block in its write and never exit.
 */
#include "files/tests/LoggedChild.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

bool runLoggedChild(const std::function<int(std::string& log)>& body, std::string& log, int& status)
{
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // Text still buffered here would be copied into the child, and come out twice if body flushes
    // stdout.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(output[0]);
        std::string childLog;
        const int code = body(childLog);
        const bool written =
            ::write(output[1], childLog.data(), childLog.size()) == static_cast<ssize_t>(childLog.size());
        ::_exit(written ? code : 3);
    }
    // Kept before the close and the reads below can change errno; after a failed fork no writer is
    // left, so the loop ends at its first end of file.
    const int forkError = errno;
    ::close(output[1]);
    char chunk[4096];
    for (;;)
    {
        const ssize_t count = ::read(output[0], chunk, sizeof chunk);
        if (count > 0)
        {
            log.append(chunk, static_cast<std::size_t>(count));
        }
        else if (count == 0 || errno != EINTR)
        {
            break;
        }
    }
    ::close(output[0]);
    if (child < 0)
    {
        ADD_FAILURE() << "fork: " << std::strerror(forkError);
        return false;
    }
    if (::waitpid(child, &status, 0) != child)
    {
        ADD_FAILURE() << "wait for child " << child << ": " << std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace orv::test
