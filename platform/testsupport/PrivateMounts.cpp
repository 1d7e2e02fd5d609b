/*
 * Gives tests mounts that the rest of the machine does not see, in two ways.
 * runWithPrivateMounts() forks, sets up the namespaces in the child and brings the outcome back as
 * an exit code; mountNamespaceOfItsOwn() moves the calling thread itself. Both make the mounts
 * private right after unshare, before a test mounts something.
 */
#include "platform/testsupport/PrivateMounts.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
// The child's exit code when the kernel refused the namespaces.
constexpr int NO_NAMESPACE = 77;

// The text must go in by a single write, as the kernel takes an id map whole; a short write counts
// as failure.
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}
} // namespace

std::string mountNamespaceOfItsOwn()
{
    static bool s_Done = false;
    if (s_Done)
    {
        return std::string();
    }
    if (::unshare(CLONE_NEWNS) != 0)
    {
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    }
    // A new namespace starts with copies of the mounts that may still share events with the
    // originals; without this a test's mount could spread back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        return std::string("the mounts cannot be made private: ") + std::strerror(errno);
    }
    s_Done = true;
    return std::string();
}

bool runWithPrivateMounts(const std::function<void()>& body, bool asRoot)
{
    // Read before the fork: in a new user namespace without a map, getuid() no longer gives the
    // real id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child < 0)
    {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        // True, as false would make the caller skip and the failure is already recorded.
        return true;
    }
    if (child == 0)
    {
        // The child is this process's only thread, as a new user namespace requires. Inside it
        // the test's user is root, with the right to mount in the new mount namespace.
        const bool namespaces =
            asRoot ? uid == 0 && ::unshare(CLONE_NEWNS) == 0
                   : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                         writeProcFile("/proc/self/setgroups", "deny") &&
                         writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                         writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        // The maps above are "0 1000 1" for user 1000: id 0 inside is 1000 outside, for one id.
        // Setgroups is denied first, or the kernel refuses the gid map to an unprivileged user.
        if (!namespaces || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            ::_exit(NO_NAMESPACE);
        }
        try
        {
            body();
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "thrown: " << error.what();
        }
        // _exit does not flush stdio, so failure messages still in the buffer would be lost.
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == NO_NAMESPACE)
    {
        return false;
    }
    // Death by a signal fails the test as well, since WIFEXITED is false then.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child with private mounts failed (its failures above), status " << status;
    return true;
}

void mountTmpfs(const std::string& folder, uint64_t bytes, uint64_t inodes)
{
    // For 1048576 bytes and 16 inodes this is "size=1048576,nr_inodes=16"; with 0 inodes the
    // second option is left out.
    const std::string options =
        "size=" + std::to_string(bytes) + (inodes == 0 ? "" : ",nr_inodes=" + std::to_string(inodes));
    ASSERT_EQ(0, ::mount("karvex-test", folder.c_str(), "tmpfs", 0, options.c_str()))
        << "mount tmpfs at " << folder << ": " << std::strerror(errno);
}

} // namespace orv::test
