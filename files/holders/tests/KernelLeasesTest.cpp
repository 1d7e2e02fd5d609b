// The leases the kernel lists, told by device and inode without opening the file: a line of
// /proc/locks of each kind, and a lease another process really holds, which the question does not
// break.
#include "files/holders/KernelLeases.h"

#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::TemporaryFileSystem;
using orv::velmora::system::swdownload::utils::KernelLeases;

// Each row is a raw /proc/locks line put to the parser against one fixed device and inode, so no
// real lock is needed. The answer and the holder's process number are checked apart, because a
// line can fail to match the file and still name a holder.
TEST(KernelLeasesTest, ALineTellsALeaseOnlyOnItsOwnFile)
{
    // The kernel prints major and minor in hex and the inode in decimal, so fe:01 is makedev(0xfe,
    // 0x01), while 10953134 is compared as it reads. Row 5 shows that FE:1 must give the same
    // device.
    const uint64_t device = makedev(0xfe, 0x01);
    // In a lease or delegation line the holder is told even where the file differs or its field is
    // malformed: row 6 misses by one inode and still yields 7241. Other lock kinds and lines cut
    // short yield 0. In row 4 the arrow of a waiting entry shifts the fields by one, and 7242 must
    // still be found.
    const struct
    {
        const char* line;
        bool leased;
        uint64_t holder;
    } cases[] = {
        {"1: LEASE  ACTIVE    WRITE 7241 fe:01:10953134 0 EOF", true, 7241},
        {"2: LEASE  BREAKING  READ  7241 fe:01:10953134 0 EOF", true, 7241},
        {"3: DELEG  ACTIVE    READ  7241 fe:01:10953134 0 EOF", true, 7241},
        {"4: -> LEASE  BREAKER  UNLCK 7242 fe:01:10953134 0 EOF", true, 7242},
        {"5: LEASE  ACTIVE    WRITE 7241 FE:1:10953134 0 EOF", true, 7241},
        {"6: LEASE  ACTIVE    WRITE 7241 fe:01:10953135 0 EOF", false, 7241},
        {"7: LEASE  ACTIVE    WRITE 7241 fe:02:10953134 0 EOF", false, 7241},
        {"8: POSIX  ADVISORY  WRITE 7241 fe:01:10953134 0 EOF", false, 0},
        {"9: FLOCK  ADVISORY  WRITE 7241 fe:01:10953134 0 EOF", false, 0},
        {"10: LEASE  ACTIVE    WRITE 7241 fe:01:10953134x 0 EOF", false, 7241},
        {"11: LEASE  ACTIVE    WRITE 7241 fe01:10953134 0 EOF", false, 7241},
        {"12: LEASE  ACTIVE    WRITE 7241", false, 7241},
        {"", false, 0},
        {"LEASE", false, 0},
        {"13: LEASE  ACTIVE    WRITE 7241 123456789:01:10953134 0 EOF", false, 7241},
        // A number that names no process of the reader's namespace, or none at all.
        {"14: LEASE  ACTIVE    WRITE -1 fe:01:10953134 0 EOF", true, 0},
        {"15: LEASE  ACTIVE    WRITE 72x1 fe:01:10953134 0 EOF", true, 0},
    };
    for (const auto& c : cases)
    {
        // No row expects 99, so a row expecting 0 passes only if the call really wrote the holder,
        // also when it answers false.
        uint64_t holder = 99;
        EXPECT_EQ(c.leased, KernelLeases::isLeaseOn(c.line, device, 10953134, holder)) << c.line;
        EXPECT_EQ(c.holder, holder) << c.line;
    }
}

namespace
{
// Atomic because a signal handler changes it while the holder's ordinary code may be reading it.
std::atomic<int> s_Breaks{0};
void countBreak(int)
{
    ++s_Breaks;
}
} // namespace

// A lease another process holds is told, and the question sends it no break signal.
TEST(KernelLeasesTest, AnotherProcesssLeaseIsToldWithoutBreakingIt)
{
    TemporaryFileSystem tmp;
    const std::string leased = tmp.write("leased.bin", makeContent(4096, 1));
    const std::string other = tmp.write("other.bin", makeContent(4096, 2));
    struct stat status = {};
    ASSERT_EQ(0, ::stat(leased.c_str(), &status));
    struct stat otherStatus = {};
    ASSERT_EQ(0, ::stat(other.c_str(), &otherStatus));
    // The child takes the lease only after a byte arrives and echoes that byte once it holds it.
    // It exits with 1 if the setup failed, 2 if the lease was disturbed and 0 otherwise.
    PipedChild holder(
        [&leased]
        {
            struct sigaction action = {};
            action.sa_handler = countBreak;
            char byte = 0;
            const int fd = ::open(leased.c_str(), O_RDONLY | O_CLOEXEC);
            // The order matters: the handler is in place before the lease exists, since an
            // unhandled SIGRTMIN would end the process, and the echo comes last so that it proves
            // the lease is held.
            if (::read(STDIN_FILENO, &byte, 1) != 1 || fd < 0 ||
                ::sigaction(SIGRTMIN, &action, nullptr) != 0 || ::fcntl(fd, F_SETSIG, SIGRTMIN) != 0 ||
                ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            // Blocks until the input ends. A break signal also ends the loop, as the handler is
            // installed without SA_RESTART, and the count then gives exit code 2.
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(s_Breaks.load() == 0 && ::fcntl(fd, F_GETLEASE) == F_WRLCK ? 0 : 2);
        });
    ASSERT_TRUE(holder.exchange()) << "the holder took no lease";
    std::string why;
    // Only the numbers from stat are passed; opening the file here would itself start a break of
    // the write lease.
    EXPECT_EQ(KernelLeases::Leased::YES, KernelLeases::on(static_cast<uint64_t>(status.st_dev),
                                                          static_cast<uint64_t>(status.st_ino), why));
    EXPECT_EQ("another program holds a lease on it", why);
    EXPECT_EQ(KernelLeases::Leased::NO, KernelLeases::on(static_cast<uint64_t>(otherStatus.st_dev),
                                                         static_cast<uint64_t>(otherStatus.st_ino), why));
    const int ended = holder.wait();
    // WIFEXITED comes first because the exit code means nothing if a signal killed the child.
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
        << "the holder's lease was broken, status " << ended;
}

// A lease this process holds is told as its own, with the process's own why.
TEST(KernelLeasesTest, ALeaseOfThisProcessIsToldAsItsOwn)
{
    TemporaryFileSystem tmp;
    const std::string leased = tmp.write("leased.bin", makeContent(4096, 1));
    struct stat status = {};
    ASSERT_EQ(0, ::stat(leased.c_str(), &status));
    const int fd = ::open(leased.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, fd);
    // SIGURG is ignored by default, whereas the usual SIGIO would end the test process if the
    // lease were broken.
    ASSERT_EQ(0, ::fcntl(fd, F_SETSIG, SIGURG));
    ASSERT_EQ(0, ::fcntl(fd, F_SETLEASE, F_WRLCK)) << std::strerror(errno);
    std::string why;
    EXPECT_EQ(KernelLeases::Leased::OWN, KernelLeases::on(static_cast<uint64_t>(status.st_dev),
                                                          static_cast<uint64_t>(status.st_ino), why));
    EXPECT_EQ("a lease the service took on it lives on in a process it started", why);
    // This is the only descriptor of that open file, so closing it drops the lease, and the same
    // question must now answer NO.
    ASSERT_EQ(0, ::close(fd));
    EXPECT_EQ(KernelLeases::Leased::NO, KernelLeases::on(static_cast<uint64_t>(status.st_dev),
                                                         static_cast<uint64_t>(status.st_ino), why));
}
