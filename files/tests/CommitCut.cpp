#include "files/tests/CommitCut.h"

#include "foundation/FailPoints.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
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

bool cutAt(const std::string& point, int hit, const std::function<void()>& work)
{
#ifdef KARVEX_FAILPOINTS
    const pid_t child = ::fork();
    if (child < 0)
    {
        return false;
    }
    if (child == 0)
    {
        ::setenv("KARVEX_FAILPOINT", (point + ":" + std::to_string(hit)).c_str(), 1);
        orv::common::utils::FailPoints::reset();
        work();
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = -1;
    do
    {
        ended = ::waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    return ended == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#else
    (void)point;
    (void)hit;
    (void)work;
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
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace orv::test
