#include "files/holders/HeldFiles.h"

#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/OwnPidNamespace.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::velmora::system::swdownload::utils::HeldFiles;

namespace
{

const char* const LOOK = "Looked through /proc for the files that processes hold";

int countLooks(const orv::common::logging::LogCapture& capture)
{
    const std::vector<std::string> messages = capture->getMessages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [](const std::string& message)
                                          { return message.find(LOOK) != std::string::npos; }));
}

HeldFiles::File fileOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return HeldFiles::File(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
}

// Makes kcmp fail with error in the calling thread from now on, as a kernel without it (ENOSYS)
// or a filter that forbids it (EPERM) does. False where the filter cannot be set.
bool refuseKcmp(int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           ::syscall(SYS_kcmp, ::getpid(), ::getpid(), KCMP_FILES, 0, 0) == -1 && errno == error;
}

// What a child process tells of a look it took.
enum Answer : int
{
    HELD = 0,
    FREE = 1,
    NO_SETUP = 2,
};

// In a child process: a second thread unshares its descriptor table and opens path (the main
// thread keeps its own descriptors, and kcmp fails with kcmpError where it is not 0); whether a
// look the main thread takes then counts path as held.
int lookAtAThreadOfItsOwnTable(const std::string& path, int kcmpError)
{
    const pid_t child = ::fork();
    if (child != 0)
    {
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                       : NO_SETUP;
    }
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    int opened = -2; // the thread's descriptor of path once it opened it
    bool done = false;
    std::thread holder(
        [&]
        {
            const int fd = ::unshare(CLONE_FILES) == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            std::unique_lock<std::mutex> guard(lock);
            opened = fd;
            changed.notify_all();
            changed.wait(guard, [&] { return done; });
        });
    int answer = NO_SETUP;
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return opened != -2; });
        // The main thread's own table must not hold path: only the thread's may show it.
        if (opened >= 0 && ::fcntl(opened, F_GETFD) == -1 && (kcmpError == 0 || refuseKcmp(kcmpError)))
        {
            const HeldFiles::File file = fileOf(path);
            answer = HeldFiles().holds(file.first, file.second, path) ? HELD : FREE;
        }
        done = true;
        changed.notify_all();
    }
    holder.join();
    ::_exit(answer);
}

} // namespace

// A thread that unshared its descriptor table holds what it opened, though the main thread lists
// descriptors of its own: found where the kernel compares the tables, and where it cannot.
TEST(HeldFilesTest, AThreadWithADescriptorTableOfItsOwnHoldsWhatItOpened)
{
    TemporaryDirectory tmp;
    const std::string path = tmp.write("held.bin", orv::test::makeContent(4096, 1));
    const struct
    {
        const char* name;
        int kcmpError;
    } cases[] = {
        {"the tables compared", 0},
        {"kcmp not permitted", EPERM},
        {"kcmp not there", ENOSYS},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HELD, lookAtAThreadOfItsOwnTable(path, c.kcmpError));
    }
}

// A look answers questions for a second of the clock, a file opened meanwhile unseen; the first
// question after that second looks again and sees it. Questions asked from several threads at once
// take one look between them.
TEST(HeldFilesTest, ALookAnswersForASecondOfTheClock)
{
    orv::common::time::FakeClock clock;
    TemporaryFileSystem tmp;
    const std::string path = tmp.write("held.bin", orv::test::makeContent(4096, 2));
    const HeldFiles::File file = fileOf(path);
    orv::common::logging::LogCapture capture;
    const HeldFiles held(HeldFiles::When::FIRST_QUESTION);
    EXPECT_EQ(0, countLooks(capture));
    orv::test::PipedChild holder([&path] { orv::test::holdFile(path, false); });
    EXPECT_FALSE(held.holds(file.first, file.second, path));
    ASSERT_TRUE(holder.exchange()); // it holds the file from now on
    EXPECT_FALSE(held.holds(file.first, file.second, path));
    clock.advance(HeldFiles::LOOK_AGE_MS);
    EXPECT_FALSE(held.holds(file.first, file.second, path));
    EXPECT_EQ(1, countLooks(capture));

    clock.advance(1);
    std::atomic<int> holding{0};
    std::vector<std::thread> askers;
    for (int index = 0; index < 4; ++index)
    {
        askers.emplace_back(
            [&]
            {
                if (held.holds(file.first, file.second, path))
                {
                    ++holding;
                }
            });
    }
    for (std::thread& asker : askers)
    {
        asker.join();
    }
    EXPECT_EQ(4, holding.load());
    EXPECT_EQ(2, countLooks(capture));
    const int ended = holder.wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0);
}

// Where the service runs in a PID namespace of its own, as in a container, /proc shows none of the
// processes outside it, which may hold any file: every file counts as held, with its own /proc as
// with the machine's (whose ids are not its own), and the log says why once while it stays so, not
// at each look. In the machine's first namespace a file no process holds is not held.
TEST(HeldFilesTest, AServiceInAPidNamespaceOfItsOwnCountsEveryFileAsHeld)
{
    TemporaryFileSystem tmp;
    const std::string first = tmp.write("first.bin", orv::test::makeContent(4096, 3));
    const std::string second = tmp.write("second.bin", orv::test::makeContent(4096, 4));
    const HeldFiles::File file = fileOf(first);
    ASSERT_FALSE(HeldFiles().holds(file.first, file.second, first));
    const struct
    {
        const char* name;
        bool ownProc;
        std::string why;
    } cases[] = {
        {"its own /proc", true, "the service runs in a PID namespace of its own (pid:["},
        {"the machine's /proc", false,
         "/proc : not of the service's PID namespace (/proc/self is another process)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int held = 0;
        const bool ran = orv::test::runInPidNamespaceOfItsOwn(
            [&]
            {
                orv::common::time::FakeClock clock;
                orv::common::logging::LogCapture capture;
                const HeldFiles held(HeldFiles::When::FIRST_QUESTION);
                int count = 0;
                for (const std::string& path : {first, second, second})
                {
                    const HeldFiles::File asked = fileOf(path);
                    count += held.holds(asked.first, asked.second, path) ? 1 : 0;
                    clock.advance(HeldFiles::LOOK_AGE_MS + 1);
                }
                const std::vector<std::string> messages = capture->getMessages();
                EXPECT_EQ(3, countLooks(capture));
                EXPECT_EQ(1, std::count_if(messages.begin(), messages.end(),
                                           [](const std::string& message)
                                           { return message.find("Could not tell") != std::string::npos; }));
                EXPECT_TRUE(
                    capture->contains("Could not tell whether a process holds " + first + " (" + c.why));
                return count;
            },
            held, c.ownProc);
        if (!ran)
        {
            GTEST_SKIP() << "no PID namespace of its own to be had here";
        }
        EXPECT_EQ(3, held);
    }
}

// A /proc mounted so that it lists only the processes the service may look at leaves out the others
// and nothing says so: where the service may not look at every process, every file counts as held
// and the log says why; where it may (root, or in the group gid= names for hidepid=invisible), a
// file no process holds is not held. A /proc that lists them but hides their files (noaccess)
// passes them over, as before; one that shows only the processes (subset=pid) lists no swap.
TEST(HeldFilesTest, AProcThatListsOnlySomeProcessesCountsEveryFileAsHeld)
{
    TemporaryFileSystem tmp;
    const std::string path = tmp.write("free.bin", orv::test::makeContent(4096, 5));
    // Readable by the user the look drops to.
    std::filesystem::permissions(tmp.getPath(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    constexpr gid_t GROUP = 4242;
    const struct
    {
        const char* name;
        std::string options;
        bool dropped; // the look runs as another user than root, in GROUP
        bool held;
        std::string why; // said, where every file is held
    } cases[] = {
        {"hidepid=invisible, as root", "hidepid=invisible", false, false, ""},
        {"hidepid=invisible, as another user", "hidepid=invisible", true, true,
         "/proc : mounted hidepid=invisible, so it does not list the processes the service may not look at"},
        {"hidepid=2 with the user's group", "hidepid=2,gid=" + std::to_string(GROUP), true, false, ""},
        {"hidepid=ptraceable with the user's group", "hidepid=ptraceable,gid=" + std::to_string(GROUP), true,
         true,
         "/proc : mounted hidepid=ptraceable, so it does not list the processes the service may not look at"},
        {"hidepid=noaccess, as another user", "hidepid=noaccess", true, false, ""},
        {"subset=pid, as root", "subset=pid", false, true,
         "/proc : mounted subset=pid, so it lists not all the kernel holds"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int held = 0;
        const bool ran = orv::test::runWithProcOfItsOwn(
            c.options,
            [&]
            {
                // The loop devices stay readable to it.
                EXPECT_EQ("", orv::test::mountLoopNodesForEveryone());
                const uid_t nobody = 65534;
                if (c.dropped &&
                    (::setgroups(1, &GROUP) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                {
                    ADD_FAILURE() << "cannot become user " << nobody << ": " << std::strerror(errno);
                    return 0;
                }
                orv::common::logging::LogCapture capture;
                const HeldFiles::File file = fileOf(path);
                const bool answer = HeldFiles().holds(file.first, file.second, path);
                EXPECT_EQ(!c.why.empty(),
                          capture->contains("Could not tell whether a process holds " + path + " (" + c.why +
                                            "): removing it counts as freeing nothing"))
                    << (capture->getMessages().empty() ? "" : capture->getMessages().back());
                if (c.dropped && !c.held)
                {
                    EXPECT_TRUE(capture->contains(
                        "Passed over the processes whose files are hidden from the service"));
                }
                return answer ? 1 : 0;
            },
            held);
        if (!ran)
        {
            GTEST_SKIP() << "no mount namespace with a proc of its own to be had here";
        }
        EXPECT_EQ(c.held ? 1 : 0, held);
    }
}
