#include "files/tests/Container.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
// The exit code of a process that was given no namespace of its own or no root in the overlay.
constexpr int NO_NAMESPACE = 177;

// The wait status of child, once it ended.
int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}
} // namespace

std::unique_ptr<Container> Container::start(const Layers& layers, const std::string& root,
                                            const std::string& held, bool mapped, std::string& whyNot)
{
    const std::string options =
        "lowerdir=" + layers.m_Lower + ",upperdir=" + layers.m_Upper + ",workdir=" + layers.m_Work;
    if (::mount("overlay", root.c_str(), "overlay", 0, options.c_str()) != 0)
    {
        whyNot = "no overlay to be had here (" + options + " at " + root + ": " + std::strerror(errno) + ")";
        return nullptr;
    }
    auto pProcess = std::make_unique<PipedChild>(
        [root, held, mapped]
        {
            // Only the processes it starts from now on are in the new PID namespace: the first of
            // them is the container's.
            if (::unshare(CLONE_NEWPID) != 0)
            {
                ::_exit(NO_NAMESPACE);
            }
            const pid_t first = ::fork();
            if (first == 0)
            {
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 ||
                    ::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0)
                {
                    ::_exit(NO_NAMESPACE);
                }
                holdFile(held, mapped);
            }
            const int status = first < 0 ? 0 : waitFor(first);
            ::_exit(first > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        });
    if (!pProcess->exchange())
    {
        const int status = pProcess->wait();
        EXPECT_EQ(0, ::umount2(root.c_str(), MNT_DETACH)) << root << ": " << std::strerror(errno);
        if (WIFEXITED(status) && WEXITSTATUS(status) == NO_NAMESPACE)
        {
            whyNot = "no mount and PID namespace of its own with a root in an overlay to be had here";
            return nullptr;
        }
        ADD_FAILURE() << "the container's process could not hold " << held << ", status " << status;
        whyNot = "the container failed";
        return nullptr;
    }
    return std::unique_ptr<Container>(new Container(root, std::move(pProcess)));
}

Container::Container(std::string root, std::unique_ptr<PipedChild> pProcess)
    : m_Root(std::move(root)), m_pProcess(std::move(pProcess))
{
}

Container::~Container()
{
    const int status = m_pProcess->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the container's process failed, status " << status;
    EXPECT_EQ(0, ::umount2(m_Root.c_str(), MNT_DETACH)) << m_Root << ": " << std::strerror(errno);
}

} // namespace orv::test
