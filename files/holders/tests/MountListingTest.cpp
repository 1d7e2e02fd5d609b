// A mount's own root is reached at its point from its namespace's root, as the kernel tells mounts
// apart (by unique IDs where statmount listed them, by their IDs where a thread's table did), never
// by a path's text: a covered point, or a point with a ".." step, reaches nothing; and it is reached
// while mounts come and go elsewhere on the machine.
#include "files/holders/MountListing.h"

#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::MountListing;
namespace fs = std::filesystem;

namespace
{
// The mount listed at point; nullptr where none is.
const MountListing::Mount* mountAt(const MountListing::Mounts& mounts, const std::string& point)
{
    for (const MountListing::Mount& mount : mounts)
    {
        if (mount.m_Point == point)
        {
            return &mount;
        }
    }
    return nullptr;
}
} // namespace

// A file bound at a point, and the same file bound at a point whose folder another mount then covers
// (with a file of its own at the point's name), in the test's own mount namespace: listed either way,
// the first is reached, its descriptor the bound file; the covered one, and the first named with a
// ".." step, are not. The test's root is its namespace's root, a folder below it is none.
TEST(MountListingTest, AMountIsReachedAtItsPointOnlyWhereItStandsThere)
{
    std::string whyNot = orv::test::mountNamespaceOfItsOwn();
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    TemporaryDirectory tmp;
    const std::string file = tmp.write("file.bin", "bound");
    const std::string open = tmp.write("open/point", "");
    const std::string covered = tmp.write("cover/point", "");
    ASSERT_EQ(0, ::mount(file.c_str(), open.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    ASSERT_EQ(0, ::mount(file.c_str(), covered.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    ASSERT_EQ(0, ::mount("karvex-cover", tmp.file("cover").c_str(), "tmpfs", 0, "size=64k"))
        << std::strerror(errno);
    TemporaryDirectory::writeAt(covered, "the cover's own");
    struct stat bound = {};
    ASSERT_EQ(0, ::stat(file.c_str(), &bound));
    const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor below(::open(tmp.getPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor self(::open("/proc/thread-self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const bool unique : {true, false})
    {
        SCOPED_TRACE(unique ? "listed by statmount" : "listed through the thread's table");
        MountListing::Mounts mounts;
        // The thread's table is read only where its root is its namespace's.
        if (!MountListing::listThrough(self.get(), mounts, whyNot))
        {
            GTEST_SKIP() << "the test's root is not its namespace's: " << whyNot;
        }
        if (unique)
        {
            mounts.clear();
            if (!MountListing::listOwn(mounts, whyNot))
            {
                continue; // a kernel without statmount
            }
        }
        EXPECT_TRUE(MountListing::isRootOf(root.get(), mounts));
        EXPECT_FALSE(MountListing::isRootOf(below.get(), mounts));
        const MountListing::Mount* const pOpen = mountAt(mounts, open);
        const MountListing::Mount* const pCovered = mountAt(mounts, covered);
        ASSERT_TRUE(pOpen != nullptr && pCovered != nullptr) << "the binds are not listed";
        EXPECT_EQ(unique, pOpen->m_Unique != 0);
        std::string why;
        const FileDescriptor reached(MountListing::reach(root.get(), *pOpen, why));
        struct stat status = {};
        ASSERT_LE(0, reached.get()) << why;
        ASSERT_EQ(0, ::fstat(reached.get(), &status));
        EXPECT_EQ(bound.st_ino, status.st_ino);
        EXPECT_EQ(bound.st_dev, status.st_dev);
        why.clear();
        EXPECT_EQ(-1, MountListing::reach(root.get(), *pCovered, why));
        EXPECT_NE(std::string::npos, why.find("another mount stands at its point")) << why;
        MountListing::Mount stepped = *pOpen;
        stepped.m_Point = tmp.file("open/../open/point");
        why.clear();
        EXPECT_EQ(-1, MountListing::reach(root.get(), stepped, why));
        EXPECT_NE(std::string::npos, why.find("\"..\" step")) << why;
    }
    EXPECT_EQ(0, ::umount2(tmp.file("cover").c_str(), MNT_DETACH));
    EXPECT_EQ(0, ::umount2(covered.c_str(), MNT_DETACH));
    EXPECT_EQ(0, ::umount2(open.c_str(), MNT_DETACH));
}

// A walk through the kernel's lookup cache that a mount or an unmount meets as it goes fails, in
// any namespace: one in 30 to 60 beside a process that mounts and unmounts a tmpfs in a loop in a
// namespace of its own, as a container that starts and ends does. A mount that stands at its point
// is still reached every time, 20,000 times in a row.
TEST(MountListingTest, AMountIsReachedWhileMountsComeAndGoElsewhere)
{
    std::string whyNot = orv::test::mountNamespaceOfItsOwn();
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    TemporaryDirectory tmp;
    const std::string file = tmp.write("file.bin", "bound");
    const std::string point = tmp.write("open/point", "");
    const std::string churned = tmp.file("churned");
    fs::create_directories(churned);
    ASSERT_EQ(0, ::mount(file.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    const FileDescriptor self(::open("/proc/thread-self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    MountListing::Mounts mounts;
    if (!MountListing::listThrough(self.get(), mounts, whyNot))
    {
        GTEST_SKIP() << "the test's root is not its namespace's: " << whyNot;
    }
    const MountListing::Mount* const pBound = mountAt(mounts, point);
    ASSERT_TRUE(pBound != nullptr) << "the bind is not listed";
    const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));

    int ready[2];
    ASSERT_EQ(0, ::pipe2(ready, O_CLOEXEC));
    const pid_t churn = ::fork();
    ASSERT_LE(0, churn) << std::strerror(errno);
    if (churn == 0)
    {
        ::close(ready[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("karvex-churn", churned.c_str(), "tmpfs", 0, "size=64k") != 0)
        {
            ::_exit(1);
        }
        const char one = '1';
        if (::write(ready[1], &one, 1) != 1)
        {
            ::_exit(1);
        }
        for (;;)
        {
            ::umount2(churned.c_str(), MNT_DETACH);
            ::mount("karvex-churn", churned.c_str(), "tmpfs", 0, "size=64k");
        }
    }
    ::close(ready[1]);
    // However the test ends, the loop of mounts ends with it.
    struct Ender
    {
        pid_t pid;
        int fd;
        ~Ender()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fd);
        }
    } ender{churn, ready[0]};
    char started = 0;
    ASSERT_EQ(1, ::read(ready[0], &started, 1)) << "the loop of mounts did not start";

    int missed = 0;
    std::string firstWhy;
    for (int question = 0; question < 20000; ++question)
    {
        std::string why;
        const int reached = MountListing::reach(root.get(), *pBound, why);
        if (reached < 0)
        {
            firstWhy = ++missed == 1 ? why : firstWhy;
            continue;
        }
        ::close(reached);
    }
    EXPECT_EQ(0, missed) << "the mount standing at its point was not reached " << missed
                         << " times of 20000, the first: " << firstWhy;
    EXPECT_EQ(0, ::umount2(point.c_str(), MNT_DETACH));
}
