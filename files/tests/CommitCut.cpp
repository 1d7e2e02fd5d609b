/*
 * Forks a child that arms a kill point through its environment, runs the work, and reports a cut
 * only if SIGKILL ended it. Where the caller wants to look at the state while descriptors are
 * still open, a second process sharing the child's descriptor table outlives it and is ended
 * afterwards. Without KARVEX_FAILPOINTS the cut functions return false and the work is not run.
 */
#include "files/tests/CommitCut.h"

#include "foundation/FailPoints.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

bool commitsCanBeCut()
{
#ifdef KARVEX_FAILPOINTS
    return true;
#else
    return false;
#endif
}

bool cutInCommit(int hit, const std::function<void()>& work)
{
    return cutAt("staged.placed", hit, work);
}

#ifdef KARVEX_FAILPOINTS
namespace
{
pid_t waitFor(pid_t child, int& status)
{
    pid_t ended = -1;
    do
    {
        ended = ::waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    return ended;
}

// A process that shares the calling one's descriptor table, a child of the caller's parent (the test):
// every descriptor the caller has, and opens later, stays open once the caller ended, until the test
// ends this one. Its pid, or -1 where it cannot be made.
pid_t keepDescriptorsOf()
{
    // Without CLONE_VM the new process gets a copy of the memory, so a null stack lets it go on as
    // after a fork. CLONE_PARENT makes it the test's child, which is why the test can wait for it.
    const long keeper =
        ::syscall(SYS_clone, CLONE_FILES | CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (keeper == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
        {
            ::pause();
        }
    }
    return static_cast<pid_t>(keeper);
}

bool runCut(const std::string& point, int hit, const std::function<void()>& work,
            const std::function<void()>* pWhileOpen)
{
    int keeperPipe[2] = {-1, -1};
    if (pWhileOpen != nullptr && ::pipe2(keeperPipe, O_CLOEXEC) != 0)
    {
        return false;
    }
    const pid_t child = ::fork();
    // The variable is set in the child alone, so the test's own environment stays as it was. Point
    // "staged.placed" and hit 2 give "staged.placed:2".
    if (child == 0)
    {
        ::setenv("KARVEX_FAILPOINT", (point + ":" + std::to_string(hit)).c_str(), 1);
        orv::common::utils::FailPoints::reset();
        if (pWhileOpen != nullptr)
        {
            // Started before work, as the kill can come at any moment in it and leaves no chance
            // to do so later.
            const pid_t keeper = keepDescriptorsOf();
            if (keeper < 0 || ::write(keeperPipe[1], &keeper, sizeof(keeper)) != sizeof(keeper))
            {
                ::_exit(1);
            }
            ::close(keeperPipe[0]);
            ::close(keeperPipe[1]);
        }
        work();
        ::_exit(0);
    }
    pid_t keeper = -1;
    // The parent's write end is closed first; otherwise the read would block forever if the child
    // ended without sending a pid.
    if (pWhileOpen != nullptr)
    {
        ::close(keeperPipe[1]);
        if (child > 0 && ::read(keeperPipe[0], &keeper, sizeof(keeper)) != sizeof(keeper))
        {
            keeper = -1;
        }
        ::close(keeperPipe[0]);
    }
    int status = 0;
    const bool cut = child > 0 && waitFor(child, status) == child && WIFSIGNALED(status) &&
                     WTERMSIG(status) == SIGKILL && (pWhileOpen == nullptr || keeper > 0);
    // Its descriptors close as it ends, once it is waited for; also where whileOpen throws.
    const auto endKeeper = [&keeper]
    {
        // The check matters: kill with pid -1 would signal every process the caller may signal.
        if (keeper > 0)
        {
            int ended = 0;
            ::kill(keeper, SIGKILL);
            waitFor(keeper, ended);
            keeper = -1;
        }
    };
    if (cut && pWhileOpen != nullptr)
    {
        try
        {
            (*pWhileOpen)();
        }
        catch (...)
        {
            endKeeper();
            throw;
        }
    }
    // Also needed where work ended without a cut, since the keeper is still running then.
    endKeeper();
    return cut;
}
} // namespace
#endif

bool cutAt(const std::string& point, int hit, const std::function<void()>& work)
{
#ifdef KARVEX_FAILPOINTS
    return runCut(point, hit, work, nullptr);
#else
    (void)point;
    (void)hit;
    (void)work;
    return false;
#endif
}

bool cutAt(const std::string& point, int hit, const std::function<void()>& work,
           const std::function<void()>& whileOpen)
{
#ifdef KARVEX_FAILPOINTS
    return runCut(point, hit, work, &whileOpen);
#else
    (void)point;
    (void)hit;
    (void)work;
    (void)whileOpen;
    return false;
#endif
}

bool setImmutable(const std::string& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The other flags are kept as read; if reading failed, ok is false and nothing is written
    // back.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace orv::test
