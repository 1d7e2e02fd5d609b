#include "files/tests/OwnPidNamespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
// The exit codes of a process that found no namespaces and of one whose test failed.
constexpr int NO_NAMESPACE = 177;
constexpr int FAILED = 178;

// The wait status of child, once it ended.
int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// Runs body in a child with the namespaces of flags of its own (a mount namespace always), where
// it is the first process of a PID namespace of its own if flags say so, with a proc mounted at
// /proc with procOptions where they are given.
bool runInNamespaces(int flags, const char* pProcOptions, const std::function<int()>& body, int& result)
{
    result = -1;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
    {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return true;
    }
    if (child == 0)
    {
        // Only the processes it starts from now on are in a new PID namespace.
        if (::unshare(CLONE_NEWNS | flags) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            ::_exit(NO_NAMESPACE);
        }
        const pid_t first = (flags & CLONE_NEWPID) != 0 ? ::fork() : 0;
        if (first == 0)
        {
            if (pProcOptions != nullptr &&
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, pProcOptions) != 0)
            {
                ::_exit(NO_NAMESPACE);
            }
            int returned = FAILED;
            try
            {
                returned = body();
            }
            catch (const std::exception& error)
            {
                ADD_FAILURE() << "thrown: " << error.what();
            }
            std::fflush(stdout);
            ::_exit(::testing::Test::HasFailure() ? FAILED : returned);
        }
        const int status = first < 0 ? 0 : waitFor(first);
        ::_exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : FAILED);
    }
    const int status = waitFor(child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == NO_NAMESPACE)
    {
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 100)
    {
        ADD_FAILURE() << "the process in namespaces of its own failed (its failures above), status "
                      << status;
        return true;
    }
    result = WEXITSTATUS(status);
    return true;
}
} // namespace

bool runInPidNamespaceOfItsOwn(const std::function<int()>& body, int& result, bool ownProc)
{
    return runInNamespaces(CLONE_NEWPID, ownProc ? "" : nullptr, body, result);
}

bool runWithProcOfItsOwn(const std::string& procOptions, const std::function<int()>& body, int& result)
{
    return runInNamespaces(0, procOptions.c_str(), body, result);
}

} // namespace orv::test
