// What keeps a removed file's blocks, as the kernel tells it, on a real ext4 of the test's own: any
// open of it (a process's descriptor or mapping, a descriptor in flight in a unix socket, a loop
// device) refuses the lease the question asks for, a mount of it in any mount namespace is listed,
// and where the kernel cannot tell, removing the file frees nothing. Neither another program's loop
// request nor a file system another program serves makes a question wait.
#include "files/holders/HeldFiles.h"

#include "files/holders/WriteLease.h"
#include "files/holders/tests/FileQuestions.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FuseFolder.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/MountNamespaceEnd.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using orv::common::os::FileDescriptor;
using orv::test::freedNow;
using orv::test::FuseFolder;
using orv::test::heldNow;
using orv::test::LoopDevice;
using orv::test::makeContent;
using orv::test::makePartition;
using orv::test::MountNamespaceEnd;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::WriteLease;

namespace
{
constexpr uint64_t KIB = 1024;
// Not in every system's headers without a clash with <sys/mount.h>: the requests that freeze and
// thaw a file system.
constexpr unsigned long FREEZE = _IOWR('X', 119, int);
constexpr unsigned long THAW = _IOWR('X', 120, int);
// Nor those of a file's attribute flags.
constexpr unsigned long GET_FLAGS = _IOR('f', 1, long);
constexpr unsigned long SET_FLAGS = _IOW('f', 2, long);
constexpr int IMMUTABLE = 0x10;
constexpr int APPEND_ONLY = 0x20;

// The allocated bytes of the file at path.
uint64_t blocksOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.st_blocks) * 512;
}

// The bytes free on the file system of path.
uint64_t freeBytesOf(const std::string& path)
{
    struct statvfs status = {};
    EXPECT_EQ(0, ::statvfs(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.f_bfree) * status.f_frsize;
}

// What the log said meanwhile, a line each.
std::string saidBy(const orv::common::logging::LogCapture& capture)
{
    std::string said;
    for (const std::string& line : capture->getMessages())
    {
        said += line + "\n";
    }
    return said;
}

// A mount at target, of source bound (flags 0) or of an empty tmpfs, in the test's own mount
// namespace, undone when it goes.
class Mounted
{
public:
    Mounted(const std::string& source, const std::string& target, bool tmpfs) : m_Target(target)
    {
        m_Done = ::mount(source.c_str(), target.c_str(), tmpfs ? "tmpfs" : nullptr, tmpfs ? 0 : MS_BIND,
                         nullptr) == 0;
        EXPECT_TRUE(m_Done) << "mount " << source << " at " << target << ": " << std::strerror(errno);
    }
    ~Mounted()
    {
        if (m_Done)
        {
            EXPECT_EQ(0, ::umount2(m_Target.c_str(), MNT_DETACH)) << m_Target << ": " << std::strerror(errno);
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool done() const { return m_Done; }

private:
    std::string m_Target;
    bool m_Done = false;
};

} // namespace

// The file an image's loop device is backed by is held while the device is bound, by the device and
// inode the kernel tells of its backing file (compared with what stat tells of it), and nothing of
// it counts as freed; unbound again, its blocks count.
TEST(HeldFilesTest, AFileBehindALoopDeviceIsHeldWhileItIsBound)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    // A name no other test's old file has: a look there would count that file as held meanwhile.
    const std::string image = partition->file("image-" + std::to_string(::getpid()) + ".bin");
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(image, makeContent(200 * KIB, 1));
    TemporaryDirectory::writeAt(other, makeContent(200 * KIB, 2));
    ASSERT_FALSE(heldNow(image));
    ASSERT_EQ(blocksOf(image), freedNow(image));
    auto pLoop = LoopDevice::bind(image, tmp.getPath(), whyNot);
    ASSERT_TRUE(pLoop) << whyNot;
    EXPECT_TRUE(heldNow(image)) << pLoop->path();
    EXPECT_EQ(0u, freedNow(image));
    EXPECT_FALSE(heldNow(other));
    EXPECT_EQ(blocksOf(other), freedNow(other));
    pLoop->release();
    EXPECT_FALSE(heldNow(image));
    EXPECT_EQ(blocksOf(image), freedNow(image));
}

// A file bound at a mount point (one whose name the mount table writes with an escape) is held
// while it is mounted there, and counts again once it is not.
TEST(HeldFilesTest, AFileBoundAtAMountPointIsHeld)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = partition->file("old.bin");
    TemporaryDirectory::writeAt(old, makeContent(200 * KIB, 3));
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(other, makeContent(200 * KIB, 4));
    const std::string point = tmp.write("bound\there too", "");
    {
        const Mounted bound(old, point, false);
        ASSERT_TRUE(bound.done());
        EXPECT_TRUE(heldNow(old));
        EXPECT_EQ(0u, freedNow(old));
        EXPECT_FALSE(heldNow(other));
    }
    EXPECT_FALSE(heldNow(old));
    EXPECT_EQ(blocksOf(old), freedNow(old));
}

// A file bound at a mount point in a mount namespace that two processes share is held while either
// runs: the one whose table the look read (the first /proc lists, the lower id) may end before the
// question, a zombie not yet reaped, whose root and namespace are gone; the other one still reaches
// the mount. Once both ended, the mount went with their namespace: the file is not held. The look
// can tell either way.
TEST(HeldFilesTest, AFileBoundInAnotherMountNamespaceIsHeldWhileAProcessOfItRuns)
{
    // The question is answered from the look taken before the end.
    orv::common::time::FakeClock clock;
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = partition->file("bound-" + std::to_string(::getpid()) + ".bin");
    TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 14));
    struct stat file = {};
    ASSERT_EQ(0, ::stat(old.c_str(), &file)) << old;
    const std::string point = tmp.write("point", "");
    const struct
    {
        const char* name;
        bool bothEnd; // else only the one whose table was read
    } cases[] = {
        {"the process whose table the look read ends", false},
        {"every process of the namespace ends", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Answers the test's byte once it is in the namespace, and runs until its input ends.
        const auto answer = []
        {
            char byte = 0;
            if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            while (::read(STDIN_FILENO, &byte, 1) > 0)
            {
            }
            ::_exit(0);
        };
        PipedChild binder(
            [&]
            {
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(old.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
                {
                    ::_exit(1);
                }
                answer();
            });
        if (!binder.exchange())
        {
            GTEST_SKIP() << "no mount namespace of its own to bind the file in";
        }
        const std::string space = "/proc/" + std::to_string(binder.pid()) + "/ns/mnt";
        PipedChild joiner(
            [&]
            {
                const int fd = ::open(space.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0)
                {
                    ::_exit(1);
                }
                answer();
            });
        ASSERT_TRUE(joiner.exchange()) << "cannot join " << space;
        const MountNamespaceEnd end(binder.pid());
        orv::common::logging::LogCapture capture;
        const HeldFiles held;
        // Ended, not reaped.
        for (const PipedChild* pChild : {&binder, &joiner})
        {
            if (c.bothEnd || pChild->pid() == std::min(binder.pid(), joiner.pid()))
            {
                siginfo_t info = {};
                ASSERT_EQ(0, ::kill(pChild->pid(), SIGKILL)) << std::strerror(errno);
                ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(pChild->pid()), &info, WEXITED | WNOWAIT))
                    << std::strerror(errno);
            }
        }
        // Another program's open of the namespace keeps the bind until the kernel lets it go.
        std::string kept;
        if (c.bothEnd)
        {
            ASSERT_TRUE(end.letGo(kept)) << kept;
        }
        EXPECT_EQ(!c.bothEnd, heldNow(old, held));
        const std::string said = saidBy(capture);
        EXPECT_EQ(std::string::npos, said.find("Could not tell whether anything holds " + old)) << said;
        // Gone before the next row asks.
        binder.wait();
        joiner.wait();
        EXPECT_TRUE(end.letGo(kept)) << kept;
    }
}

// Another program's loop request holds its device's lock for as long as it lasts: here one that
// sets a new size limit on a device whose backing file lies on a frozen file system waits for its
// pages to be written there, 6 s. The look waits for none of it, whether it is asked about a file
// of another file system or about that backing file, which it tells as held.
TEST(HeldFilesTest, TheLookNeverWaitsForAnotherProgramsLoopRequest)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string backing = partition->file("frozen-" + std::to_string(::getpid()) + ".img");
    TemporaryDirectory::writeAt(backing, makeContent(1024 * KIB, 12));
    const std::string other = tmp.write("other.bin", makeContent(64 * KIB, 13));
    const auto pLoop = LoopDevice::bind(backing, tmp.getPath(), whyNot, true);
    ASSERT_TRUE(pLoop) << whyNot;
    const std::string node = pLoop->path();
    // Writes pages to the device at the test's byte, answers, and asks for the new limit.
    PipedChild request(
        [node]
        {
            char byte = 0;
            loop_info64 info = {};
            const int loop = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
            char pages[64 * 1024];
            std::memset(pages, 'p', sizeof pages);
            if (::read(STDIN_FILENO, &byte, 1) != 1 || loop < 0 ||
                ::write(loop, pages, sizeof pages) != static_cast<ssize_t>(sizeof pages) ||
                ::ioctl(loop, LOOP_GET_STATUS64, &info) != 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)
            {
                ::_exit(1);
            }
            info.lo_sizelimit = 512 * KIB;
            ::_exit(::ioctl(loop, LOOP_SET_STATUS64, &info) == 0 ? 0 : 2);
        });
    const FileDescriptor root(::open(partition->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(0, ::ioctl(root.get(), FREEZE, 0)) << std::strerror(errno);
    // Thawed 6 s on, or once the looks are done.
    std::mutex lock;
    std::condition_variable looked;
    bool done = false;
    std::thread thaw(
        [&]
        {
            std::unique_lock<std::mutex> held(lock);
            looked.wait_for(held, std::chrono::seconds(6), [&] { return done; });
            EXPECT_EQ(0, ::ioctl(root.get(), THAW, 0)) << std::strerror(errno);
        });
    const auto thawNow = [&]
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            done = true;
        }
        looked.notify_one();
        thaw.join();
    };
    if (!request.exchange())
    {
        thawNow();
        FAIL() << "the loop request could not be made";
    }
    for (const auto& asked : {std::make_pair(other, false), std::make_pair(backing, true)})
    {
        struct stat status = {};
        EXPECT_EQ(0, ::stat(asked.first.c_str(), &status)) << asked.first;
        const auto start = std::chrono::steady_clock::now();
        const bool held = heldNow(asked.first);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_LT(waited, 2000) << "the look of " << asked.first << " waited " << waited
                                << " ms for the loop request";
        EXPECT_EQ(asked.second, held) << asked.first;
    }
    thawNow();
    const int ended = request.wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "the loop request failed, status " << ended;
}

// A FUSE folder, served by a program that stops answering as one that hangs does, above the mount
// point of a file bound there, or above the path by which a loop device tells its backing file: a
// look that walked through it would wait for that program for as long as it does not answer, and
// every question after with it. The look returns within 2 s all the same, the old file counted as
// held whatever it could tell. Where it does not, the program answers again, so the test goes on.
TEST(HeldFilesTest, TheLookNeverWaitsForAFileSystemWhoseServerStopsAnswering)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    // A name no other test's loop device has.
    const std::string name = "served-" + std::to_string(::getpid()) + ".bin";
    const std::string old = partition->file(name);
    TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 15));
    struct stat file = {};
    ASSERT_EQ(0, ::stat(old.c_str(), &file)) << old;
    const std::string served = tmp.getPath() + "/served";
    ASSERT_EQ(0, ::mkdir(served.c_str(), 0755)) << std::strerror(errno);
    auto pFuse = FuseFolder::mount(served, {{"point", false}, {"view", true}}, whyNot);
    if (!pFuse)
    {
        GTEST_SKIP() << whyNot;
    }
    // A process that holds a file of it open, as a look finds every descriptor: its stat is answered
    // from what the kernel has.
    std::unique_ptr<PipedChild> pHolder;
    for (const int shape : {0, 1, 2})
    {
        const bool loop = shape == 1;
        SCOPED_TRACE(shape == 2 ? "a process holds a file of it open"
                     : loop ? "a loop device backed by the old file through its partition mounted inside it"
                            : "the old file bound at a mount point inside it");
        std::unique_ptr<Mounted> pMounted;
        if (shape != 2)
        {
            pMounted = std::make_unique<Mounted>(loop ? partition->root() : old,
                                                 served + (loop ? "/view" : "/point"), false);
            ASSERT_TRUE(pMounted->done());
        }
        else
        {
            const std::string file = served + "/point";
            pHolder = std::make_unique<PipedChild>([file] { orv::test::holdFile(file, false); });
            ASSERT_TRUE(pHolder->exchange()) << "cannot hold " << file;
        }
        std::unique_ptr<LoopDevice> pLoop;
        if (loop)
        {
            pLoop = LoopDevice::bind(served + "/view/" + name, tmp.getPath(), whyNot);
            ASSERT_TRUE(pLoop) << whyNot;
        }
        pFuse->stopAnswering();
        std::promise<bool> asked;
        std::future<bool> answer = asked.get_future();
        const auto start = std::chrono::steady_clock::now();
        std::thread look([&] { asked.set_value(heldNow(old)); });
        const bool returned = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        const std::string waiting = pFuse->waiting();
        pFuse->answerAgain();
        const bool returnedOnAnswer =
            returned || answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (!returnedOnAnswer)
        {
            // Aborted: whatever waits for the program fails.
            pFuse.reset();
        }
        look.join();
        EXPECT_TRUE(returned) << "the look did not return within 2 s, waiting for the answer to:\n"
                              << waiting << "it returned " << waited << " ms after it began"
                              << (returnedOnAnswer ? ", once the program answered again"
                                                   : ", once the connection was aborted");
        EXPECT_EQ(shape != 2, answer.get()) << old;
        ASSERT_TRUE(pFuse) << "the connection was aborted";
    }
}

namespace
{
// How a child holds the old file.
enum class Open
{
    NONE,
    DESCRIPTOR,
    MAPPING,   // its descriptor closed
    IN_FLIGHT, // sent over a unix socket that nobody reads, its sender's descriptor closed
    PATH_ONLY, // an O_PATH descriptor: the inode held without an open
};

// Holds path as open says from the test's byte on, answering it, until the test's input ends.
[[noreturn]] void holdAs(const std::string& path, Open open)
{
    if (open == Open::DESCRIPTOR || open == Open::MAPPING)
    {
        orv::test::holdFile(path, open == Open::MAPPING);
    }
    char byte = 0;
    int pair[2] = {-1, -1};
    bool ok = ::read(STDIN_FILENO, &byte, 1) == 1;
    if (ok && open == Open::PATH_ONLY)
    {
        ok = ::open(path.c_str(), O_PATH | O_CLOEXEC) >= 0;
    }
    if (ok && open == Open::IN_FLIGHT)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0 &&
             orv::test::sendDescriptor(pair[0], fd) && ::close(fd) == 0;
    }
    if (!ok || ::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}
} // namespace

// Every open of the old file anywhere refuses the lease: removing it then frees nothing, and a
// removal for room leaves it where it is. An O_PATH descriptor holds the inode without an open: the
// lease is granted, and the removal empties the file under it, so its blocks are free at once as
// they are with no holder.
TEST(HeldFilesTest, AnyOpenOfTheFileKeepsItAndItsRemoval)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const struct
    {
        const char* name;
        Open open;
        bool held;
    } cases[] = {
        {"no holder", Open::NONE, false},
        {"a descriptor of another process", Open::DESCRIPTOR, true},
        {"a mapping whose descriptor was closed", Open::MAPPING, true},
        {"a descriptor in flight in a unix socket", Open::IN_FLIGHT, true},
        {"an O_PATH descriptor", Open::PATH_ONLY, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string old = partition->file("old.bin");
        TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 16));
        const uint64_t blocks = blocksOf(old);
        std::unique_ptr<PipedChild> pHolder;
        if (c.open != Open::NONE)
        {
            pHolder = std::make_unique<PipedChild>([&old, &c] { holdAs(old, c.open); });
            ASSERT_TRUE(pHolder->exchange()) << "cannot hold " << old;
        }
        orv::common::logging::LogCapture capture(3);
        EXPECT_EQ(c.held, heldNow(old)) << saidBy(capture);
        EXPECT_EQ(c.held ? 0u : blocks, freedNow(old));
        struct stat status = {};
        ASSERT_EQ(0, ::stat(old.c_str(), &status));
        const FileDescriptor folder(::open(partition->file("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const uint64_t freeBefore = freeBytesOf(partition->file(""));
        const HeldFiles::Removal removal =
            HeldFiles().removeFreeing(folder.get(), "old.bin", static_cast<uint64_t>(status.st_dev),
                                      static_cast<uint64_t>(status.st_ino), old);
        EXPECT_EQ(c.held ? HeldFiles::Removal::HELD : HeldFiles::Removal::FREED, removal) << saidBy(capture);
        EXPECT_EQ(c.held, ::access(old.c_str(), F_OK) == 0)
            << "the old file " << (c.held ? "went" : "stayed");
        if (!c.held)
        {
            EXPECT_LE(freeBefore + blocks, freeBytesOf(partition->file("")))
                << "its blocks stayed with the removed file";
        }
        if (c.held)
        {
            EXPECT_NE(std::string::npos,
                      saidBy(capture).find("Something holds " + old + " (another open of it exists)"))
                << saidBy(capture);
        }
        pHolder.reset();
        ::unlink(old.c_str());
    }
}

// A file bound through a second name that was removed since shows as a mount whose root ends in
// "//deleted": the file reached at its point is this one, so it is held while it is mounted, and the
// log says so; another file of its file system, and one of another, are not held by it.
TEST(HeldFilesTest, AFileBoundThroughASecondNameRemovedSinceIsHeldAndNoOtherFileOfItsFileSystem)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = partition->file("old.bin");
    const std::string second = partition->file("second.bin");
    const std::string sibling = partition->file("sibling.bin");
    TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 17));
    TemporaryDirectory::writeAt(sibling, makeContent(64 * KIB, 22));
    const std::string other = tmp.write("other.bin", makeContent(64 * KIB, 18));
    ASSERT_EQ(0, ::link(old.c_str(), second.c_str())) << std::strerror(errno);
    const std::string point = tmp.write("point", "");
    {
        const Mounted bound(second, point, false);
        ASSERT_TRUE(bound.done());
        ASSERT_EQ(0, ::unlink(second.c_str())) << std::strerror(errno);
        orv::common::logging::LogCapture capture(4);
        EXPECT_TRUE(heldNow(old));
        EXPECT_EQ(0u, freedNow(old));
        EXPECT_NE(std::string::npos,
                  saidBy(capture).find("Something holds " + old + " (it is bound at a mount point)"))
            << saidBy(capture);
        EXPECT_FALSE(heldNow(sibling)) << saidBy(capture);
        EXPECT_EQ(blocksOf(sibling), freedNow(sibling));
        EXPECT_FALSE(heldNow(other));
    }
    EXPECT_FALSE(heldNow(old));
}

// A file that cannot be opened for writing (immutable, append-only) cannot be emptied once its name
// goes: it counts as freeing nothing, with why, and the removal for room leaves it.
TEST(HeldFilesTest, AFileThatCannotBeWrittenCannotTell)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    for (const int flag : {IMMUTABLE, APPEND_ONLY})
    {
        SCOPED_TRACE(flag == IMMUTABLE ? "immutable" : "append-only");
        const std::string old = partition->file("old.bin");
        TemporaryDirectory::writeAt(old, makeContent(16 * KIB, 22));
        const FileDescriptor file(::open(old.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        ASSERT_EQ(0, ::ioctl(file.get(), GET_FLAGS, &flags)) << std::strerror(errno);
        flags |= flag;
        ASSERT_EQ(0, ::ioctl(file.get(), SET_FLAGS, &flags)) << std::strerror(errno);
        orv::common::logging::LogCapture capture(4);
        EXPECT_TRUE(heldNow(old));
        EXPECT_EQ(0u, freedNow(old));
        EXPECT_NE(std::string::npos, saidBy(capture).find("Could not tell whether anything holds " + old +
                                                          " (it cannot be opened for writing: "))
            << saidBy(capture);
        struct stat status = {};
        ASSERT_EQ(0, ::stat(old.c_str(), &status));
        const FileDescriptor folder(::open(partition->file("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(HeldFiles::Removal::HELD,
                  HeldFiles().removeFreeing(folder.get(), "old.bin", static_cast<uint64_t>(status.st_dev),
                                            static_cast<uint64_t>(status.st_ino), old));
        EXPECT_EQ(0, ::access(old.c_str(), F_OK)) << "the old file went";
        flags &= ~flag;
        ASSERT_EQ(0, ::ioctl(file.get(), SET_FLAGS, &flags)) << std::strerror(errno);
        ASSERT_EQ(0, ::unlink(old.c_str()));
    }
}

// Without the right to a lease on the file (not its owner, no CAP_LEASE) the kernel cannot be
// asked: the answer is unknown, with why, and never waits.
TEST(HeldFilesTest, AServiceWithoutTheRightToALeaseCannotTell)
{
    TemporaryFileSystem tmp;
    const std::string old = tmp.write("old.bin", makeContent(16 * KIB, 19));
    ASSERT_EQ(0, ::chmod(tmp.getPath().c_str(), 0755));
    // Writable by all, so that only the lease is refused.
    ASSERT_EQ(0, ::chmod(old.c_str(), 0666));
    struct stat status = {};
    ASSERT_EQ(0, ::stat(old.c_str(), &status));
    ASSERT_EQ(0u, status.st_uid) << "the test runs as root";
    PipedChild asker(
        [&]
        {
            char byte = 0;
            const uid_t nobody = 65534;
            const FileDescriptor folder(::open(tmp.getPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::string why;
            if (::read(STDIN_FILENO, &byte, 1) != 1 || ::setgroups(0, nullptr) != 0 ||
                ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            {
                ::_exit(1);
            }
            const WriteLease::Answer answer =
                WriteLease::ask(folder.get(), "old.bin", static_cast<uint64_t>(status.st_dev),
                                static_cast<uint64_t>(status.st_ino), why);
            const bool told =
                answer == WriteLease::Answer::UNKNOWN && why.find("lacks CAP_LEASE") != std::string::npos;
            ::_exit(::write(STDOUT_FILENO, &byte, 1) != 1 ? 1 : told ? 0 : 2);
        });
    ASSERT_TRUE(asker.exchange());
    const int ended = asker.wait();
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
        << "the answer was not unknown with why, status " << ended;
}

// Questions asked from several threads at once take one listing between them while the clock
// stands still, each told by its own lease: the held file is held for every thread, the other not.
TEST(HeldFilesTest, QuestionsFromSeveralThreadsShareOneListing)
{
    const orv::common::time::FakeClock clock;
    TemporaryFileSystem tmp;
    const std::string held = tmp.write("held.bin", makeContent(16 * KIB, 20));
    const std::string other = tmp.write("other.bin", makeContent(16 * KIB, 21));
    PipedChild holder([&held] { orv::test::holdFile(held, false); });
    ASSERT_TRUE(holder.exchange());
    orv::common::logging::LogCapture capture;
    const HeldFiles files(HeldFiles::When::FIRST_QUESTION);
    std::vector<std::thread> askers;
    std::atomic<int> wrong{0};
    for (int thread = 0; thread < 4; ++thread)
    {
        askers.emplace_back(
            [&]
            {
                for (int question = 0; question < 20; ++question)
                {
                    wrong += heldNow(held, files) ? 0 : 1;
                    wrong += heldNow(other, files) ? 1 : 0;
                }
            });
    }
    for (std::thread& asker : askers)
    {
        asker.join();
    }
    EXPECT_EQ(0, wrong.load());
    const std::vector<std::string> messages = capture->getMessages();
    EXPECT_EQ(1, std::count_if(messages.begin(), messages.end(),
                               [](const std::string& message)
                               { return message.find("Listed the mounts of ") != std::string::npos; }));
}
