// The mount namespaces as the kernel lists them, every one, and the service's own whole from its
// topmost mount, also where the service runs chrooted; where the kernel lists a namespace not to the
// service, through a thread whose root is its namespace's. A mount of a removed file is told by the
// file reached at its point from its namespace's root, never by its text, and never by asking a
// file system.
#include "files/holders/MountNamespaces.h"

#include "files/holders/ProcessNamespaces.h"
#include "files/tests/FuseFolder.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/MountNamespaceEnd.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::answerThenWait;
using orv::test::MountNamespaceEnd;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::MountNamespaces;
using orv::velmora::system::swdownload::utils::ProcessNamespaces;
namespace fs = std::filesystem;
using Bound = MountNamespaces::Bound;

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
    // Made and removed outside: the child ends chrooted.
    TemporaryDirectory tmp;
    const bool ran = orv::test::runWithPrivateMounts(
        [&tmp]
        {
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

namespace
{
// How a look lists the namespaces other than the service's own.
enum class Listed
{
    KERNEL_WALK, // as the kernel walks them: no thread of them is known
    THREADS,     // through the threads seen in them (here the test's child, where it has one)
};

// Lists the service's namespace and the others as listed says, the thread pid among them (0: none);
// false, with whyNot, where the machine lists them not so.
bool look(MountNamespaces& spaces, Listed listed, pid_t pid, std::string& whyNot)
{
    if (!spaces.readOwn(whyNot))
    {
        return false;
    }
    if (listed == Listed::KERNEL_WALK)
    {
        return spaces.readEvery(whyNot);
    }
    if (pid == 0)
    {
        return true;
    }
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    const FileDescriptor threads(::open(task.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::directory_entry& thread : fs::directory_iterator(task))
    {
        const std::string tid = thread.path().filename().string();
        if (spaces.readThread(threads.get(), tid, pid, static_cast<pid_t>(std::stoi(tid)), whyNot) !=
            MountNamespaces::Read::READ)
        {
            return false;
        }
    }
    whyNot = "the thread's namespace was not listed";
    return spaces.count() == 2 && spaces.allListed(whyNot);
}

// A tmpfs of the test's own at folder, in the test's own mount namespace; empty, or why not.
std::string ownTmpfs(const std::string& folder)
{
    std::string whyNot = orv::test::mountNamespaceOfItsOwn();
    if (whyNot.empty() && ::mount("karvex-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
    {
        whyNot = std::string("mount a tmpfs: ") + std::strerror(errno);
    }
    return whyNot;
}

// Binds source at point, in the calling thread's namespace; where cover is not empty, a tmpfs then
// covers that folder (above point), with a file of its own at point's name; where jail is not empty,
// the caller then chroots into it.
bool bindAt(const std::string& source, const std::string& point, const std::string& cover,
            const std::string& jail)
{
    return ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           (cover.empty() ||
            (::mount("karvex-cover", cover.c_str(), "tmpfs", 0, "size=64k") == 0 &&
             FileDescriptor(::open(point.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get() >= 0)) &&
           (jail.empty() || (::chroot(jail.c_str()) == 0 && ::chdir("/") == 0));
}

// The file at path, as stat tells it.
struct stat statOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path << ": " << std::strerror(errno);
    return status;
}

// Writes a new file beside path and renames it over path, as a staged commit does: the old inode
// loses its name.
void replace(const std::string& path)
{
    const std::string next = path + ".next";
    TemporaryDirectory::writeAt(next, "new");
    EXPECT_EQ(0, ::rename(next.c_str(), path.c_str())) << path << ": " << std::strerror(errno);
}

// What was bound, and what became of it, before the question.
enum class Shape
{
    REPLACED,                     // another file, replaced since: the bound inode has no name
    OWN_SECOND_NAME_REMOVED,      // the asked file, bound through a second name removed since
    ANOTHERS_SECOND_NAME_REMOVED, // another file (which keeps its name), so bound
    COVERED,                      // as REPLACED, another mount then over its point's folder
    UNMOUNTED_SINCE_THE_LOOK,     // as OWN_SECOND_NAME_REMOVED, gone (with its namespace) once listed
    KEEPER_CHROOTED,              // as REPLACED, the namespace's only process then chrooted
    KEEPER_MAIN_THREAD_ENDED,     // as REPLACED, the namespace's only process's main thread then ended
};
} // namespace

// A mount whose bound file was removed (its root shows as "...//deleted") is reached at its point,
// from the service's root in its own namespace, or from the root of a thread of another namespace
// proven to be that namespace's root (also where its process's main thread ended), and told by what
// it reaches: an inode of no name keeps no file that has one; the asked file's own inode, bound
// through a second name since gone, is held; another file is not this one. Where the point cannot be
// reached (another mount covers it, no thread of its namespace has the namespace's root) the answer
// is unknown, naming the point; a mount gone since the look holds nothing. Each way a look lists the
// namespaces: the kernel's walk, which knows no thread of them, and through the threads seen in one.
TEST(MountNamespacesTest, AMountOfARemovedFileIsToldByTheFileItsPointReaches)
{
    TemporaryDirectory tmp;
    const std::string root = tmp.file("fs");
    fs::create_directories(root);
    std::string whyNot = ownTmpfs(root);
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    const struct
    {
        const char* name;
        Shape shape;
        bool elsewhere; // in a namespace of a child process, else in the service's own
        Bound expected;
    } rows[] = {
        {"a replaced file bound here", Shape::REPLACED, false, Bound::NO},
        {"a replaced file bound elsewhere", Shape::REPLACED, true, Bound::NO},
        {"the file bound here through a removed second name", Shape::OWN_SECOND_NAME_REMOVED, false,
         Bound::YES},
        {"the file bound elsewhere through a removed second name", Shape::OWN_SECOND_NAME_REMOVED, true,
         Bound::YES},
        {"another file bound here through a removed second name", Shape::ANOTHERS_SECOND_NAME_REMOVED, false,
         Bound::NO},
        {"another file bound elsewhere through a removed second name", Shape::ANOTHERS_SECOND_NAME_REMOVED,
         true, Bound::NO},
        {"a replaced file bound here at a covered point", Shape::COVERED, false, Bound::UNKNOWN},
        {"a replaced file bound elsewhere at a covered point", Shape::COVERED, true, Bound::UNKNOWN},
        {"the file bound here, unmounted since the look", Shape::UNMOUNTED_SINCE_THE_LOOK, false, Bound::NO},
        {"the file bound elsewhere, its namespace gone since the look", Shape::UNMOUNTED_SINCE_THE_LOOK, true,
         Bound::NO},
        {"a replaced file bound in a namespace whose only process chrooted", Shape::KEEPER_CHROOTED, true,
         Bound::UNKNOWN},
        {"a replaced file bound in a namespace whose only process's main thread ended",
         Shape::KEEPER_MAIN_THREAD_ENDED, true, Bound::NO},
    };
    int number = 0;
    std::string notListed;
    for (const Listed listed : {Listed::KERNEL_WALK, Listed::THREADS})
    {
        MountNamespaces probe;
        if (!look(probe, listed, 0, whyNot))
        {
            // Not every machine lists them each way; the other way still runs.
            notListed += (notListed.empty() ? "" : "; ") + whyNot;
            continue;
        }
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(row.name) + (listed == Listed::KERNEL_WALK
                                                      ? ", listed by the kernel's walk"
                                                      : ", listed through threads"));
            const std::string tag = std::to_string(++number);
            const std::string old = root + "/old-" + tag + ".bin";
            const std::string config = root + "/config-" + tag + ".bin";
            TemporaryDirectory::writeAt(old, "old");
            TemporaryDirectory::writeAt(config, "config");
            const bool throughSecondName = row.shape == Shape::OWN_SECOND_NAME_REMOVED ||
                                           row.shape == Shape::ANOTHERS_SECOND_NAME_REMOVED ||
                                           row.shape == Shape::UNMOUNTED_SINCE_THE_LOOK;
            const std::string second = root + "/second-" + tag + ".bin";
            const std::string source = throughSecondName ? second : config;
            if (throughSecondName)
            {
                const std::string& named = row.shape == Shape::ANOTHERS_SECOND_NAME_REMOVED ? config : old;
                ASSERT_EQ(0, ::link(named.c_str(), second.c_str())) << std::strerror(errno);
            }
            const std::string cover = row.shape == Shape::COVERED ? tmp.file("cover-" + tag) : std::string();
            const std::string point = (cover.empty() ? tmp.file("row-" + tag) : cover) + "/point";
            TemporaryDirectory::writeAt(point, "");
            const std::string jail =
                row.shape == Shape::KEEPER_CHROOTED ? tmp.file("jail-" + tag) : std::string();
            if (!jail.empty())
            {
                fs::create_directories(jail);
            }
            std::unique_ptr<PipedChild> pBinder;
            std::unique_ptr<MountNamespaceEnd> pEnd;
            std::string kept;
            if (row.elsewhere)
            {
                pBinder = std::make_unique<PipedChild>(
                    [&]
                    {
                        if (::unshare(CLONE_NEWNS) != 0 ||
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                            !bindAt(source, point, cover, jail))
                        {
                            ::_exit(1);
                        }
                        if (row.shape == Shape::KEEPER_MAIN_THREAD_ENDED)
                        {
                            orv::test::runOnceTheMainThreadEnded(&answerThenWait);
                        }
                        answerThenWait();
                    });
                ASSERT_TRUE(pBinder->exchange()) << "cannot bind " << source << " in a namespace of its own";
                pEnd = std::make_unique<MountNamespaceEnd>(pBinder->pid());
            }
            else
            {
                ASSERT_TRUE(bindAt(source, point, cover, jail)) << std::strerror(errno);
            }
            if (throughSecondName)
            {
                ASSERT_EQ(0, ::unlink(second.c_str())) << std::strerror(errno);
            }
            else
            {
                replace(config);
            }
            MountNamespaces spaces;
            ASSERT_TRUE(look(spaces, listed, pBinder ? pBinder->pid() : 0, whyNot)) << whyNot;
            const bool gone = row.shape == Shape::UNMOUNTED_SINCE_THE_LOOK;
            if (gone && pBinder)
            {
                const int ended = pBinder->wait();
                EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
                    << "the binder failed, status " << ended;
                // Another program's open of the namespace keeps its mounts until the kernel lets it go.
                ASSERT_TRUE(pEnd->letGo(kept)) << kept;
            }
            else if (gone)
            {
                ASSERT_EQ(0, ::umount2(point.c_str(), MNT_DETACH)) << std::strerror(errno);
            }
            const struct stat file = statOf(old);
            std::string why;
            EXPECT_EQ(row.expected, spaces.bound(static_cast<uint64_t>(file.st_dev),
                                                 static_cast<uint64_t>(file.st_ino), old, why))
                << why;
            if (row.expected == Bound::UNKNOWN)
            {
                EXPECT_NE(std::string::npos, why.find(point)) << why;
            }
            // Never reached from a root not proven to be its namespace's.
            if (row.shape == Shape::KEEPER_CHROOTED)
            {
                EXPECT_NE(std::string::npos, why.find("has its namespace's root")) << why;
            }
            if (pBinder)
            {
                const int ended = pBinder->wait();
                EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
                    << "the binder failed, status " << ended;
                // Gone before the next row looks: a mount of a removed file there, reached by no
                // thread, could not be told.
                EXPECT_TRUE(pEnd->letGo(kept)) << kept;
            }
            for (const std::string& mounted : {cover, point})
            {
                if (!pBinder && !gone && !mounted.empty())
                {
                    EXPECT_EQ(0, ::umount2(mounted.c_str(), MNT_DETACH))
                        << mounted << ": " << std::strerror(errno);
                }
            }
        }
    }
    if (number == 0)
    {
        GTEST_SKIP() << notListed;
    }
}

// A replaced file bound at a point below a FUSE folder whose program stops answering: a walk to the
// point that asked that file system would wait for the program for as long as it does not answer.
// The folder's names are valid for no time, so no step below it is ever fresh in the kernel's lookup
// cache: the question answers without asking, unknown, naming the point. Where it does wait, the
// program answers again after a while, so the test ends and fails.
TEST(MountNamespacesTest, APointBelowAFolderWhoseServerStopsAnsweringIsNeverLookedInto)
{
    TemporaryDirectory tmp;
    const std::string root = tmp.file("fs");
    fs::create_directories(root);
    std::string whyNot = ownTmpfs(root);
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string served = tmp.file("served");
    fs::create_directories(served);
    auto pFuse = orv::test::FuseFolder::mount(served, {{"point", false}}, whyNot);
    if (!pFuse)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = root + "/old.bin";
    const std::string config = root + "/config.bin";
    TemporaryDirectory::writeAt(old, "old");
    TemporaryDirectory::writeAt(config, "config");
    const std::string point = served + "/point";
    ASSERT_EQ(0, ::mount(config.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    replace(config);
    MountNamespaces spaces;
    ASSERT_TRUE(spaces.readOwn(whyNot)) << whyNot;
    const struct stat file = statOf(old);
    pFuse->stopAnswering();
    std::promise<std::pair<Bound, std::string>> asked;
    std::future<std::pair<Bound, std::string>> answer = asked.get_future();
    std::thread question(
        [&]
        {
            std::string why;
            const Bound bound = spaces.bound(static_cast<uint64_t>(file.st_dev),
                                             static_cast<uint64_t>(file.st_ino), old, why);
            asked.set_value(std::make_pair(bound, why));
        });
    // No measure of speed: a bound on a wait for the program, far past an answer from the cache.
    const bool returned = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::string waiting = pFuse->waiting();
    pFuse->answerAgain();
    question.join();
    EXPECT_TRUE(returned) << "the question waited for the program's answer to:\n" << waiting;
    const auto told = answer.get();
    EXPECT_EQ(Bound::UNKNOWN, told.first) << told.second;
    EXPECT_NE(std::string::npos, told.second.find(point)) << told.second;
    EXPECT_EQ(0, ::umount2(point.c_str(), MNT_DETACH)) << std::strerror(errno);
}
