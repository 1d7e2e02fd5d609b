// The files that the kernel holds where no process's descriptor shows them, on a real ext4 of the
// test's own: a file behind a loop device, a file bound at a mount point and a swap file are held,
// told without opening them; a loop device that cannot be told leaves the look unknown, and
// neither another program's loop request nor a file system another program serves makes the look
// wait.
#include "files/holders/HeldFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FuseFolder.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::freedNow;
using orv::test::FuseFolder;
using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::HeldFiles;

namespace
{
constexpr uint64_t KIB = 1024;
// Not in every system's headers without a clash with <sys/mount.h>: the requests that freeze and
// thaw a file system.
constexpr unsigned long FREEZE = _IOWR('X', 119, int);
constexpr unsigned long THAW = _IOWR('X', 120, int);

// The allocated bytes of the file at path.
uint64_t blocksOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.st_blocks) * 512;
}

// Whether a fresh look counts the file at path as held.
bool heldNow(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return HeldFiles().holds(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                             path);
}

// An ext4 of 1 KiB blocks in tmp, as the unit's small partitions; nullptr, with whyNot, where the
// machine gives none.
std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot)
{
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    return LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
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
TEST(KernelHoldersTest, AFileBehindALoopDeviceIsHeldWhileItIsBound)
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
TEST(KernelHoldersTest, AFileBoundAtAMountPointIsHeld)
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
TEST(KernelHoldersTest, AFileBoundInAnotherMountNamespaceIsHeldWhileAProcessOfItRuns)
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
        EXPECT_EQ(!c.bothEnd,
                  held.holds(static_cast<uint64_t>(file.st_dev), static_cast<uint64_t>(file.st_ino), old));
        std::string said;
        for (const std::string& line : capture->getMessages())
        {
            said += line + "\n";
        }
        EXPECT_EQ(std::string::npos, said.find("Could not tell whether a process holds " + old)) << said;
    }
}

// A swap file is held, found by its name in /proc/swaps (there a table of the test's own, bound over
// it, so the machine's swap is not touched), its blanks written as escapes; a swap partition holds
// no file; a swap file that cannot be looked at leaves the look unknown, and the log says why.
TEST(KernelHoldersTest, ASwapFileIsHeld)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string swap = partition->file("swap file.bin");
    TemporaryDirectory::writeAt(swap, makeContent(64 * KIB, 5));
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(other, makeContent(64 * KIB, 6));
    const std::string header = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    const std::string escaped = partition->file("swap\\040file.bin");
    const std::string partitionLine = "/dev/vdz\t\t\t\t\tpartition\t1048572\t\t0\t\t-2\n";
    const struct
    {
        const char* name;
        std::string table;
        bool swapHeld;
        const char* failure; // in the log, where the look cannot tell
    } cases[] = {
        {"a swap file", header + escaped + "\t\t\tfile\t\t64\t\t0\t\t-3\n" + partitionLine, true, nullptr},
        {"a swap partition", header + partitionLine, false, nullptr},
        {"a swap file that is gone", header + escaped + "-gone\t\t\tfile\t\t64\t\t0\t\t-3\n", true,
         "/proc/swaps : "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string table = tmp.write("swaps", c.table);
        const Mounted bound(table, "/proc/swaps", false);
        ASSERT_TRUE(bound.done());
        orv::common::logging::LogCapture capture;
        EXPECT_EQ(c.swapHeld, heldNow(swap));
        EXPECT_EQ(c.failure != nullptr, heldNow(other));
        if (c.failure != nullptr)
        {
            EXPECT_TRUE(capture->contains("Could not tell whether a process holds " + swap + " (" +
                                          c.failure + swap + "-gone : " + std::strerror(ENOENT) + ")"));
        }
    }
}

// A loop device is told by the path of its backing file, which may name the file in another mount
// namespace: where it ends in the old file's name but cannot be shown to be that file here, the old
// file counts as held, and where it tells no name or a removed one, every file does; the log names
// the device. One whose path ends in the old file's name and reaches it here, through any mount of
// its file system, holds it, and the look has nothing to say of it. A path that leaves every file
// unknown is printed by a stand-in, bound over what the partition's own loop device prints in the
// test's mount namespace alone: a real one would leave every other program's look unknown meanwhile.
TEST(KernelHoldersTest, ALoopDeviceThatCannotBeToldLeavesTheLookUnknown)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    // A name no other test's loop device has.
    const std::string name = "told-" + std::to_string(::getpid()) + ".bin";
    const std::string old = partition->file(name);
    TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 7));
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(other, makeContent(64 * KIB, 8));
    const std::string view = tmp.getPath() + "/view";
    ASSERT_EQ(0, ::mkdir(view.c_str(), 0755));
    const Mounted viewed(partition->root(), view, false);
    ASSERT_TRUE(viewed.done());
    // A file of the old file's name at path, written there.
    const auto namesake = [](const std::string& path)
    {
        TemporaryDirectory::writeAt(path, makeContent(64 * KIB, 9));
        return path;
    };
    const std::string own = "loop" + std::to_string(minor(partition->device()));
    const struct
    {
        const char* name;
        std::function<std::string()> backing; // makes the file a device of its own is bound to, at its path
        std::string printed;                  // else what the partition's device prints
        const char* failure; // the log's why after the device's path; nullptr where it holds the old file
        bool otherHeld;      // whether a file of another name counts as held too
    } cases[] = {
        {"its name on another file system", [&] { return namesake(tmp.getPath() + "/elsewhere/" + name); },
         "", ", which lies on another file system here", false},
        {"its name on the same file system", [&] { return namesake(partition->file("sub/" + name)); }, "",
         ", which is another file here", false},
        {"its name in another mount namespace, reaching nothing here", nullptr, partition->file("ns/" + name),
         ", which cannot be reached here (No such file or directory)", false},
        {"the old file through another mount of its file system", [&] { return view + "/" + name; }, "",
         nullptr, false},
        {"its name, removed", nullptr, partition->file("gone/" + name) + " (deleted)",
         ": a file whose name was removed may have another one", true},
        {"another name, removed", nullptr, partition->file("gone/another.bin (deleted)"),
         ": a file whose name was removed may have another one", true},
        {"a file bound at a mount point since detached", nullptr, "/", ": no name tells its file", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(heldNow(old));
        std::unique_ptr<LoopDevice> pLoop;
        std::unique_ptr<Mounted> pPrinted;
        std::string device = own;
        if (c.backing)
        {
            pLoop = LoopDevice::bind(c.backing(), tmp.getPath(), whyNot);
            ASSERT_TRUE(pLoop) << whyNot;
            device = pLoop->path().substr(pLoop->path().rfind('/') + 1);
        }
        else
        {
            pPrinted = std::make_unique<Mounted>(tmp.write("printed", c.printed + "\n"),
                                                 "/sys/block/" + own + "/loop/backing_file", false);
            ASSERT_TRUE(pPrinted->done());
        }
        std::string backing = TemporaryDirectory::read("/sys/block/" + device + "/loop/backing_file");
        backing.pop_back();
        const std::string told = device + " is backed by " + backing;
        // What the look said of path, and whether it counted it as held.
        const auto ask = [](const std::string& path, bool& held)
        {
            orv::common::logging::LogCapture capture;
            held = heldNow(path);
            std::string said;
            for (const std::string& line : capture->getMessages())
            {
                said += line + "\n";
            }
            return said;
        };
        // What the look says where it cannot tell path for this device.
        const auto tellsOf = [&](const std::string& path) {
            return "Could not tell whether a process holds " + path + " (" + told +
                   (c.failure ? c.failure : "");
        };
        // Another program's loop device that cannot be told either may be met first: asked again.
        const auto askUntil = [&](const std::string& path, bool named, bool& held)
        {
            std::string said;
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                said = ask(path, held);
                if ((said.find(tellsOf(path)) != std::string::npos) == named)
                {
                    break;
                }
            }
            return said;
        };
        bool held = false;
        std::string said = askUntil(old, c.failure != nullptr, held);
        EXPECT_TRUE(held);
        EXPECT_EQ(c.failure != nullptr, said.find(tellsOf(old)) != std::string::npos) << said;
        said = askUntil(other, c.otherHeld, held);
        EXPECT_EQ(c.otherHeld, said.find(tellsOf(other)) != std::string::npos) << said;
        EXPECT_TRUE(held || !c.otherHeld);
    }
    EXPECT_FALSE(heldNow(old));
}

// Another program's loop request holds its device's lock for as long as it lasts: here one that
// sets a new size limit on a device whose backing file lies on a frozen file system waits for its
// pages to be written there, 6 s. The look waits for none of it, whether it is asked about a file
// of another file system or about that backing file, which it tells as held.
TEST(KernelHoldersTest, TheLookNeverWaitsForAnotherProgramsLoopRequest)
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
        const bool held = HeldFiles().holds(static_cast<uint64_t>(status.st_dev),
                                            static_cast<uint64_t>(status.st_ino), asked.first);
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_LT(waited, 2000) << "the look of " << asked.first << " waited " << waited
                                << " ms for the loop request";
        // Another program's loop device that cannot be told may leave a look unknown.
        EXPECT_TRUE(held || !asked.second) << asked.first;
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
TEST(KernelHoldersTest, TheLookNeverWaitsForAFileSystemWhoseServerStopsAnswering)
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
        std::thread look(
            [&]
            {
                asked.set_value(HeldFiles().holds(static_cast<uint64_t>(file.st_dev),
                                                  static_cast<uint64_t>(file.st_ino), old));
            });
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
