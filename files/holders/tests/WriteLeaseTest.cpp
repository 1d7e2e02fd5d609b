// What a question about an old file does to the file itself, on an ext4 of the test's own: it opens
// the file for reading only, so a program of the folder starts while it is asked about, whether the
// question is answered at once or pauses over another process's open; and a file that cannot be
// written is told so from its mount, before anything tries to open it for writing.
#include "files/holders/WriteLease.h"

#include "files/holders/HeldFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::WriteLease;

namespace
{
// An ext4 of 1 KiB blocks in tmp, as the unit's small partitions, its programs allowed to run;
// nullptr, with whyNot, where the machine gives none.
std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot)
{
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    return LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
}

// The device and inode of the file at path.
struct stat statOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path << ": " << std::strerror(errno);
    return status;
}

// Whether a fresh question, as a copy's first, counts the file at path as held.
bool heldNow(const std::string& path)
{
    const struct stat status = statOf(path);
    const std::string::size_type slash = path.rfind('/');
    const FileDescriptor folder(::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return HeldFiles().holds(folder.get(), path.substr(slash + 1), static_cast<uint64_t>(status.st_dev),
                             static_cast<uint64_t>(status.st_ino), path);
}

// What an inotify watch saw since it was last read: its events' masks, or-ed together.
uint32_t seenBy(int watch)
{
    uint32_t seen = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;)
    {
        for (ssize_t offset = 0; offset < length;)
        {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(events + offset);
            seen |= pEvent->mask;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    return seen;
}

// What the starter counts, in memory its process shares with the test's.
struct Starts
{
    std::atomic<unsigned> ran{0};   // the program ran and ended well
    std::atomic<unsigned> busy{0};  // its start was refused: ETXTBSY
    std::atomic<unsigned> other{0}; // anything else went wrong
};

// Starts shared with every process forked from now on, unmapped when it goes.
class SharedStarts
{
public:
    SharedStarts()
    {
        void* pMemory =
            ::mmap(nullptr, sizeof(Starts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (pMemory == MAP_FAILED)
        {
            throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
        }
        m_pStarts = new (pMemory) Starts();
    }
    ~SharedStarts() { ::munmap(m_pStarts, sizeof(Starts)); }
    SharedStarts(const SharedStarts&) = delete;
    SharedStarts& operator=(const SharedStarts&) = delete;

    Starts& operator*() const { return *m_pStarts; }
    Starts* operator->() const { return m_pStarts; }

private:
    Starts* m_pStarts;
};

// The starter's process: from the test's byte, answered after its first start, starts program and
// waits for its end, again and again, until the test's input ends.
[[noreturn]] void startAgainAndAgain(const std::string& program, Starts& starts)
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {nullptr};
    for (bool answered = false;; answered = true)
    {
        pid_t pid = -1;
        // What refused the program's start comes back from posix_spawn itself.
        const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp);
        int status = -1;
        if (error == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        {
            ++starts.ran;
        }
        else
        {
            ++(error == ETXTBSY ? starts.busy : starts.other);
        }
        if (!answered && ::write(STDOUT_FILENO, &byte, 1) != 1)
        {
            ::_exit(1);
        }
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) != 0)
        {
            ::_exit(0);
        }
    }
}

// Whether the child of pid has ended (not reaped).
bool ended(pid_t pid)
{
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}
} // namespace

// A program of the folder of an old file is started again and again by another process while the
// service asks about it many times, each question a copy's first, so each opens it: no start is
// refused (ETXTBSY), and no question opens the program for writing (an inotify watch sees no such
// open closed), neither where another process reads the program, so each question pauses over that
// open, nor where nothing else has it open.
TEST(WriteLeaseTest, NoStartOfAProgramIsRefusedWhileTheServiceAsksAboutIt)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    std::ifstream source("/bin/true", std::ios::binary);
    ASSERT_TRUE(source) << "no /bin/true to run";
    const std::string program = partition->file("program");
    TemporaryDirectory::writeAt(program, std::string(std::istreambuf_iterator<char>(source), {}));
    ASSERT_EQ(0, ::chmod(program.c_str(), 0755)) << std::strerror(errno);
    const struct
    {
        const char* name;
        bool read;     // another process holds the program open for reading
        int questions; // at least; each pauses where it is read
    } cases[] = {
        {"another process reads the program", true, 10},
        {"nothing else has the program open", false, 200},
    };
    // Starts that ran while the questions were asked, at least: the two met.
    constexpr unsigned MEANWHILE = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PipedChild> pReader;
        if (c.read)
        {
            pReader = std::make_unique<PipedChild>([&program] { orv::test::holdFile(program, false); });
            ASSERT_TRUE(pReader->exchange()) << "cannot read " << program;
        }
        // A start that meets a write open is refused only while both last; the close of a write open
        // shows whatever its moment.
        const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_LE(0, ::inotify_add_watch(watch.get(), program.c_str(), IN_CLOSE_WRITE))
            << std::strerror(errno);
        const SharedStarts starts;
        PipedChild starter([&program, &starts] { startAgainAndAgain(program, *starts); });
        ASSERT_TRUE(starter.exchange()) << "the starter ended";
        const unsigned before = starts->ran;
        // A starter that stopped counting ends the questions, as they would never meet its starts.
        int questions = 0;
        while ((questions < c.questions || starts->ran - before < MEANWHILE) && starts->busy == 0 &&
               starts->other == 0 && !ended(starter.pid()))
        {
            const bool held = heldNow(program);
            EXPECT_TRUE(!c.read || held) << "a program another process reads counted as free";
            ++questions;
        }
        const int status = starter.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the starter failed, status " << status;
        EXPECT_EQ(0u, starts->busy.load())
            << "starts refused while " << questions << " questions were asked, " << starts->ran << " ran";
        EXPECT_EQ(0u, starts->other.load()) << "starts that failed otherwise";
        EXPECT_LE(before + MEANWHILE, starts->ran.load()) << "too few starts met the questions";
        EXPECT_EQ(0u, seenBy(watch.get())) << "a question opened the program for writing";
    }
}

namespace
{
// How the old file cannot be written.
enum class Unwritable
{
    NO,
    BOUND_READ_ONLY,   // its folder is reached through a read-only bind of it
    MOUNTED_READ_ONLY, // its file system is mounted read-only
};

// A read-only bind of source at target, in the test's own mount namespace, undone when it goes.
class ReadOnlyBind
{
public:
    ReadOnlyBind(const std::string& source, const std::string& target) : m_Target(target)
    {
        m_Bound = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(m_Bound) << "bind " << source << " at " << target << ": " << std::strerror(errno);
        m_ReadOnly = m_Bound && ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                        nullptr) == 0;
        EXPECT_TRUE(!m_Bound || m_ReadOnly) << "bind " << target << " read-only: " << std::strerror(errno);
    }
    ~ReadOnlyBind()
    {
        if (m_Bound)
        {
            EXPECT_EQ(0, ::umount2(m_Target.c_str(), MNT_DETACH)) << m_Target << ": " << std::strerror(errno);
        }
    }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

    bool done() const { return m_ReadOnly; }

private:
    std::string m_Target;
    bool m_Bound = false;
    bool m_ReadOnly = false;
};
} // namespace

// A file on a read-only bind of its folder, or on a file system mounted read-only, cannot be
// emptied once its name goes: the question tells so (unknown) from its mount, without trying to
// open it for writing, which the kernel refuses there. Where it can be written, the question opens
// it, but only for reading: an inotify watch of the file sees it closed never after a write open.
TEST(WriteLeaseTest, AFileThatCannotBeWrittenIsToldWithoutAWriteOpen)
{
    const struct
    {
        const char* name;
        Unwritable how;
    } cases[] = {
        {"it can be written", Unwritable::NO},
        {"its folder bound read-only", Unwritable::BOUND_READ_ONLY},
        {"its file system mounted read-only", Unwritable::MOUNTED_READ_ONLY},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        std::string whyNot;
        const auto partition = makePartition(tmp, whyNot);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string folder = partition->file("folder");
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755)) << std::strerror(errno);
        TemporaryDirectory::writeAt(folder + "/old.bin", orv::test::makeContent(16 * 1024, 1));
        std::string asked = folder;
        std::unique_ptr<ReadOnlyBind> pBind;
        if (c.how == Unwritable::BOUND_READ_ONLY)
        {
            asked = tmp.getPath() + "/view";
            ASSERT_EQ(0, ::mkdir(asked.c_str(), 0755)) << std::strerror(errno);
            pBind = std::make_unique<ReadOnlyBind>(folder, asked);
            ASSERT_TRUE(pBind->done());
        }
        if (c.how == Unwritable::MOUNTED_READ_ONLY)
        {
            ASSERT_EQ(0,
                      ::mount(nullptr, partition->root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
                << std::strerror(errno);
        }
        const std::string old = asked + "/old.bin";
        const struct stat status = statOf(old);
        const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_LE(0, ::inotify_add_watch(watch.get(), old.c_str(), IN_CLOSE)) << std::strerror(errno);
        const FileDescriptor at(::open(asked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string why;
        const WriteLease::Answer answer =
            WriteLease::ask(at.get(), "old.bin", static_cast<uint64_t>(status.st_dev),
                            static_cast<uint64_t>(status.st_ino), why);
        const uint32_t closed = seenBy(watch.get());
        EXPECT_EQ(0u, closed & IN_CLOSE_WRITE) << "the question opened it for writing";
        if (c.how == Unwritable::NO)
        {
            EXPECT_EQ(WriteLease::Answer::NONE, answer) << why;
            EXPECT_NE(0u, closed & IN_CLOSE_NOWRITE) << "the watch saw no open of the question";
        }
        else
        {
            EXPECT_EQ(WriteLease::Answer::UNKNOWN, answer) << why;
            EXPECT_EQ(0u, why.rfind("it cannot be opened for writing: ", 0)) << why;
            // The kernel's refusal of a write open there: told by trying it.
            EXPECT_EQ(std::string::npos, why.find(std::strerror(EROFS))) << why;
        }
    }
}
