// The mount namespaces as the kernel lists them, every one, and the service's own whole from its
// topmost mount, also where the service runs chrooted; where the kernel lists a namespace not to the
// service, through a thread whose root is its namespace's.
#include "files/holders/MountNamespaces.h"

#include "files/tests/HeldFileChild.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::MountNamespaces;
namespace fs = std::filesystem;

// Where the kernel lists the mount namespaces themselves, every one is read: also one that no
// process is in any more, kept only by a descriptor of it, with a file bound there.
TEST(MountNamespacesTest, EveryNamespaceTheKernelListsIsReadAlsoOneNoProcessIsIn)
{
    TemporaryDirectory tmp;
    const std::string marker = "marker-" + std::to_string(::getpid()) + ".bin";
    const std::string file = tmp.write(marker, "bound");
    const std::string point = tmp.write("point", "");
    orv::test::PipedChild binder(
        [&]
        {
            char byte = 0;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(file.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(0);
        });
    if (!binder.exchange())
    {
        GTEST_SKIP() << "no mount namespace of its own to be had here";
    }
    const FileDescriptor kept(
        ::open(("/proc/" + std::to_string(binder.pid()) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_LE(0, kept.get()) << std::strerror(errno);
    binder.wait();
    MountNamespaces spaces;
    std::string failure;
    ASSERT_TRUE(spaces.readOwn(failure)) << failure;
    if (!spaces.readEvery(failure))
    {
        GTEST_SKIP() << failure;
    }
    bool found = false;
    for (std::size_t index = 1; index < spaces.count(); ++index)
    {
        for (const MountNamespaces::Mount& mount : spaces.mountsOf(index))
        {
            const std::string& root = mount.m_Root;
            found = found || (root.size() >= marker.size() &&
                              root.compare(root.size() - marker.size(), marker.size(), marker) == 0);
        }
    }
    EXPECT_TRUE(found) << "the namespace kept by a descriptor alone was not listed among " << spaces.count();
}

// A service chrooted below a mount point still lists the mounts outside its root, a bound file's
// among them.
TEST(MountNamespacesTest, AChrootedServiceListsItsNamespaceWhole)
{
    const bool ran = orv::test::runWithPrivateMounts(
        []
        {
            TemporaryDirectory tmp;
            const std::string jail = tmp.file("jail");
            const std::string outside = tmp.file("outside");
            fs::create_directories(jail);
            fs::create_directories(outside);
            orv::test::mountTmpfs(outside, 1 << 20);
            TemporaryDirectory::writeAt(outside + "/file.bin", "held");
            TemporaryDirectory::writeAt(tmp.file("point"), "");
            ASSERT_EQ(0, ::mount((outside + "/file.bin").c_str(), tmp.file("point").c_str(), nullptr, MS_BIND,
                                 nullptr));
            // /proc stays reachable inside, as a service's root gives it.
            fs::create_directories(jail + "/proc");
            ASSERT_EQ(0, ::mount("/proc", (jail + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr));
            ASSERT_EQ(0, ::chroot(jail.c_str()));
            ASSERT_EQ(0, ::chdir("/"));
            MountNamespaces spaces;
            std::string failure;
            ASSERT_TRUE(spaces.readOwn(failure)) << failure;
            const auto& mounts = spaces.mountsOf(0);
            EXPECT_TRUE(std::any_of(mounts.begin(), mounts.end(),
                                    [](const MountNamespaces::Mount& mount)
                                    { return mount.m_Root == "/file.bin" && mount.m_Type == "tmpfs"; }));
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace of its own to be had here";
    }
}

// Where the kernel lists a namespace not to the service (a service that is not root, the namespaces
// root made), its table is read through a thread whose root is its namespace's; a namespace whose
// only process runs chrooted shows only what lies below its root, so it counts as not listed whole,
// and says why. The service's own is read so too.
TEST(MountNamespacesTest, ANamespaceTheKernelListsNotToTheServiceIsReadThroughAThreadAtItsRoot)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "root makes the namespaces";
    }
    TemporaryDirectory tmp;
    const std::string jail = tmp.file("jail");
    fs::create_directories(jail);
    constexpr uid_t NOBODY = 65534;
    // A namespace root makes, whose one process then runs as another user, chrooted or not.
    const auto inNamespace = [&jail](bool chrooted)
    {
        return [&jail, chrooted]
        {
            char byte = 0;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                (chrooted && ::chroot(jail.c_str()) != 0) || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 ||
                ::prctl(PR_SET_DUMPABLE, 1) != 0 || ::read(STDIN_FILENO, &byte, 1) != 1 ||
                ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(0);
        };
    };
    orv::test::PipedChild plain(inNamespace(false));
    orv::test::PipedChild chrooted(inNamespace(true));
    if (!plain.exchange() || !chrooted.exchange())
    {
        GTEST_SKIP() << "no mount namespace of its own to be had here";
    }
    // The service's side, as that user too: what it found, as text, through a pipe.
    int verdict[2] = {-1, -1};
    ASSERT_EQ(0, ::pipe(verdict));
    const pid_t service = ::fork();
    ASSERT_LE(0, service);
    if (service == 0)
    {
        ::close(verdict[0]);
        std::string said;
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
        {
            said = "cannot become another user";
        }
        MountNamespaces spaces;
        std::string failure;
        const FileDescriptor proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (said.empty() && !spaces.readOwn(failure))
        {
            said = "its own namespace: " + failure;
        }
        for (const pid_t pid : {plain.pid(), chrooted.pid()})
        {
            if (said.empty() && spaces.readThread(proc.get(), std::to_string(pid), pid, pid, failure) !=
                                    MountNamespaces::Read::READ)
            {
                said = "namespace of " + std::to_string(pid) + ": " + failure;
            }
            if (said.empty() && pid == plain.pid() && (spaces.count() != 2 || !spaces.allListed(failure)))
            {
                said = "the plain namespace not listed: " + failure;
            }
        }
        if (said.empty())
        {
            said = spaces.count() == 2 && !spaces.allListed(failure) ? failure
                                                                     : "the chrooted one counts as whole";
        }
        const bool written =
            ::write(verdict[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(verdict[1]);
    std::string said;
    char chunk[4096];
    for (ssize_t count; (count = ::read(verdict[0], chunk, sizeof chunk)) > 0;)
    {
        said.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(verdict[0]);
    int status = 0;
    ASSERT_EQ(service, ::waitpid(service, &status, 0));
    EXPECT_NE(std::string::npos, said.find("cannot be listed whole")) << said;
    EXPECT_NE(std::string::npos, said.find("its root is not its namespace's root")) << said;
    EXPECT_NE(std::string::npos, said.find("/proc/" + std::to_string(chrooted.pid()))) << said;
}
