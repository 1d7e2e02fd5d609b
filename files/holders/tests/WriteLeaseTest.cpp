// What a question about an old file, and its removal for room, do to the file itself, on an ext4 of
// the test's own: they open the file for reading only while it has a name, so a program of the folder
// starts while it is asked about or removed, whether that is done at once or pauses over another
// process's open; a program running from a file holds it; and a file that cannot be written is told
// so from its mount, before anything tries to open it for writing. A reader that opens a removed file
// the moment its name went never finds what it read emptied under its open.
#include "files/holders/WriteLease.h"

#include "files/holders/HeldFiles.h"
#include "files/holders/LeasePauses.h"
#include "files/holders/tests/FileQuestions.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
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
using orv::test::answered;
using orv::test::HANG_GUARD;
using orv::test::heldNow;
using orv::test::makePartition;
using orv::test::PipedChild;
using orv::test::removedNow;
using orv::test::said;
using orv::test::statOf;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::LeasePauses;
using orv::velmora::system::swdownload::utils::WriteLease;

namespace
{
// A copy of the system's program from at path, which may run: false, with a failure, where there is
// none to copy.
bool copyProgram(const std::string& from, const std::string& path)
{
    std::ifstream source(from, std::ios::binary);
    if (!source)
    {
        ADD_FAILURE() << "no " << from << " to run";
        return false;
    }
    TemporaryDirectory::writeAt(path, std::string(std::istreambuf_iterator<char>(source), {}));
    const bool runnable = ::chmod(path.c_str(), 0755) == 0;
    EXPECT_TRUE(runnable) << path << ": " << std::strerror(errno);
    return runnable;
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
    std::atomic<unsigned> ran{0};     // the program ran and ended well
    std::atomic<unsigned> busy{0};    // its start was refused: ETXTBSY
    std::atomic<unsigned> gone{0};    // it was not there to start any more: ENOENT
    std::atomic<unsigned> emptied{0}; // it was there, but empty: ENOEXEC
    std::atomic<unsigned> other{0};   // anything else went wrong

    /// The starts that failed otherwise than refused.
    unsigned failed() const { return gone + emptied + other; }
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

// The starter's process: from the test's first byte on, starts program and waits for its end, again
// and again, until the test's input ends; each byte of the test it answers once each starts more
// were made.
[[noreturn]] void startAgainAndAgain(const std::string& program, unsigned each, Starts& starts)
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const envp[] = {nullptr};
    // The runs get none of the test's pipes, so the starter's end closes them whatever a run does.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0)
    {
        ::_exit(1);
    }
    for (unsigned due = each;;)
    {
        pid_t pid = -1;
        // What refused the program's start comes back from posix_spawn itself.
        const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
        int status = -1;
        if (error == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        {
            ++starts.ran;
        }
        else
        {
            ++(error == ETXTBSY   ? starts.busy
               : error == ENOENT  ? starts.gone
               : error == ENOEXEC ? starts.emptied
                                  : starts.other);
        }
        if (due != 0 && --due == 0 && ::write(STDOUT_FILENO, &byte, 1) != 1)
        {
            ::_exit(1);
        }
        // Input while a byte is still due is its end: the test waits for each answer.
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) != 0)
        {
            if (due != 0 || ::read(STDIN_FILENO, &byte, 1) != 1)
            {
                ::_exit(0);
            }
            due = each;
        }
    }
}

// A process that holds path open for reading from its answer on, until its input ends; nullptr where
// it did not answer.
std::unique_ptr<PipedChild> readerOf(const std::string& path)
{
    auto pReader = std::make_unique<PipedChild>([&path] { orv::test::holdFile(path, false); });
    return answered(*pReader) ? std::move(pReader) : nullptr;
}

// Lets the starter go and fails where it ended otherwise than well.
void expectEndedWell(PipedChild& starter)
{
    const int status = starter.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the starter failed, status " << status;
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
    const std::string program = partition->file("program");
    ASSERT_TRUE(copyProgram("/bin/true", program));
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
        const std::unique_ptr<PipedChild> pReader = c.read ? readerOf(program) : nullptr;
        ASSERT_TRUE(!c.read || pReader) << "cannot read " << program;
        // A start that meets a write open is refused only while both last; the close of a write open
        // shows whatever its moment.
        const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_LE(0, ::inotify_add_watch(watch.get(), program.c_str(), IN_CLOSE_WRITE))
            << std::strerror(errno);
        const SharedStarts starts;
        PipedChild starter([&program, &starts] { startAgainAndAgain(program, 1, *starts); });
        ASSERT_TRUE(answered(starter)) << "the starter ended";
        const unsigned before = starts->ran;
        // A starter that stopped counting ends the questions, as they would never meet its starts.
        int questions = 0;
        while ((questions < c.questions || starts->ran - before < MEANWHILE) && starts->busy == 0 &&
               starts->failed() == 0 && !ended(starter.pid()))
        {
            const bool held = heldNow(program);
            EXPECT_TRUE(!c.read || held) << "a program another process reads counted as free";
            ++questions;
        }
        expectEndedWell(starter);
        EXPECT_EQ(0u, starts->busy.load())
            << "starts refused while " << questions << " questions were asked, " << starts->ran << " ran";
        EXPECT_EQ(0u, starts->failed()) << "starts that failed otherwise";
        EXPECT_LE(before + MEANWHILE, starts->ran.load()) << "too few starts met the questions";
        EXPECT_EQ(0u, seenBy(watch.get())) << "a question opened the program for writing";
    }
}

// The service removes a program of the folder of an old file for room while another process starts it
// again and again, each removal a copy's first. The removal leases the program on a descriptor for
// reading and opens it for writing only once its name is gone, so only a start that met that very
// instant (its name found before it went, its open held up by the lease) may be refused (ETXTBSY) or
// find the program emptied, and at most one start meets it. Where another process reads the program,
// each removal keeps it (held), the starts running on, none refused. Where nothing else has it open,
// it goes: a removal whose pauses meet only runs of it keeps it (held), a later one removes it, and
// the starts after find no program (ENOENT), which is no refusal.
TEST(WriteLeaseTest, OnlyAStartAtTheInstantOfItsRemovalIsRefused)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string program = partition->file("program");
    const struct
    {
        const char* name;
        bool read; // another process holds the program open for reading
    } cases[] = {
        {"another process reads the program", true},
        {"nothing else has the program open", false},
    };
    // Starts before the removals, and at least while they go on: the two met.
    constexpr unsigned MEANWHILE = 20;
    // Removals of a program another process reads, at least.
    constexpr int REMOVALS = 5;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(copyProgram("/bin/true", program));
        const struct stat copied = statOf(program);
        const std::unique_ptr<PipedChild> pReader = c.read ? readerOf(program) : nullptr;
        ASSERT_TRUE(!c.read || pReader) << "cannot read " << program;
        const SharedStarts starts;
        PipedChild starter([&program, &starts] { startAgainAndAgain(program, MEANWHILE, *starts); });
        ASSERT_TRUE(answered(starter)) << "the starter ended";
        const unsigned before = starts->ran;
        EXPECT_LE(MEANWHILE, before) << "starts before the removal failed: " << starts->busy << " refused, "
                                     << starts->failed() << " otherwise";
        if (c.read)
        {
            // A starter that stopped counting ends the removals, as they would never meet its starts.
            const auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
            int removals = 0;
            while ((removals < REMOVALS || starts->ran - before < MEANWHILE) && starts->busy == 0 &&
                   starts->failed() == 0 && !ended(starter.pid()) && std::chrono::steady_clock::now() < guard)
            {
                const HeldFiles::Removal removal = removedNow(program);
                const struct stat kept = statOf(program);
                if (removal != HeldFiles::Removal::HELD || kept.st_ino != copied.st_ino)
                {
                    ADD_FAILURE() << "removal " << removals << " of a program another process reads went "
                                  << said(removal);
                    break;
                }
                ++removals;
            }
            EXPECT_LT(std::chrono::steady_clock::now(), guard)
                << "the starter made no " << MEANWHILE << " starts in " << HANG_GUARD.count() << " s, "
                << removals << " removals";
            EXPECT_LE(before + MEANWHILE, starts->ran.load()) << "too few starts met the removals";
        }
        else
        {
            const uint64_t paused = LeasePauses::takenMs();
            // A run of the program refuses the lease, and the starter leaves no gap between its runs
            // that the removal's pauses are sure to meet: such a removal keeps the program (held), as
            // the next copy's may.
            const auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
            int held = 0;
            HeldFiles::Removal removal = HeldFiles::Removal::HELD;
            while ((removal = removedNow(program)) == HeldFiles::Removal::HELD &&
                   statOf(program).st_ino == copied.st_ino && std::chrono::steady_clock::now() < guard)
            {
                ++held;
            }
            // A start that looked the name up before it went opens the removed file: where its open
            // came before the removal's open for writing, the removal cannot empty it (kept).
            EXPECT_TRUE(removal == HeldFiles::Removal::FREED || removal == HeldFiles::Removal::KEPT)
                << "the removal went " << said(removal) << " after " << held << " removals held it, in "
                << LeasePauses::takenMs() - paused << " ms of pauses";
            struct stat left = {};
            EXPECT_NE(0, ::lstat(program.c_str(), &left)) << "the program stays";
            // The starts after the removal, each begun once it was done.
            const unsigned goneBefore = starts->gone;
            ASSERT_TRUE(answered(starter)) << "the starter ended";
            EXPECT_LE(goneBefore + MEANWHILE, starts->gone.load())
                << "starts after the removal found a program";
        }
        expectEndedWell(starter);
        // The one start that met the removal's instant may have been refused, or found the program
        // emptied, as any open at that instant does; none where the program stays.
        EXPECT_GE(c.read ? 0u : 1u, starts->busy.load() + starts->emptied.load())
            << starts->busy << " starts refused and " << starts->emptied
            << " that found the program emptied; " << starts->ran << " ran";
        EXPECT_EQ(0u, starts->other.load()) << "starts that failed otherwise";
    }
}

// A file that runs as a program (a copy of cat on the partition, started from there and waiting for
// its input) is held by that run alone, no descriptor of it open: the question tells another open of
// it exists, and the removal for room keeps it, the program running on. Before the run, nothing holds
// it.
TEST(WriteLeaseTest, AProgramRunningFromAFileHoldsIt)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string program = partition->file("program");
    ASSERT_TRUE(copyProgram("/bin/cat", program));
    const struct stat copied = statOf(program);
    const FileDescriptor folder(::open(partition->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto ask = [&folder, &copied](std::string& why)
    {
        return WriteLease::ask(folder.get(), "program", static_cast<uint64_t>(copied.st_dev),
                               static_cast<uint64_t>(copied.st_ino), why);
    };
    std::string why;
    EXPECT_EQ(WriteLease::Answer::NONE, ask(why)) << "before the run: " << why;
    // It echoes the test's byte: it runs.
    PipedChild running(
        [&program]
        {
            char* const argv[] = {const_cast<char*>("cat"), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        });
    ASSERT_TRUE(answered(running)) << "the program did not run";
    why.clear();
    EXPECT_EQ(WriteLease::Answer::HELD, ask(why)) << why;
    EXPECT_EQ("another open of it exists", why);
    EXPECT_TRUE(heldNow(program)) << "a running program counted as free";
    EXPECT_EQ(HeldFiles::Removal::HELD, removedNow(program));
    const struct stat kept = statOf(program);
    EXPECT_EQ(copied.st_ino, kept.st_ino) << "the program was replaced";
    EXPECT_EQ(copied.st_size, kept.st_size) << "the program was emptied";
    EXPECT_TRUE(answered(running)) << "the program ended";
    const int status = running.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program failed, status " << status;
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

namespace
{
// What the reader got of a removed file, in memory its process shares with the test's.
enum Got : char
{
    NOTHING = 'n', // its name never went, or no open came
    EMPTIED = 'e', // the emptied file, from its open on
    WHOLE = 'w',   // the old data, whole from its open to the removal's end
    CUT = 'c',     // the old data, or part, and then the file cut under its open
};

// The bytes of fd from its start, at most most.
std::string readFrom(int fd, std::size_t most)
{
    std::string bytes(most, '\0');
    std::size_t done = 0;
    for (ssize_t count = 1; done < most && count > 0; done += static_cast<std::size_t>(count))
    {
        count = std::max<ssize_t>(0, ::pread(fd, &bytes[done], most - done, static_cast<off_t>(done)));
    }
    bytes.resize(done);
    return bytes;
}

// The reader's process: at each byte of the test it takes an O_PATH descriptor of path and answers;
// then it looks at the file's link count again and again, and the moment it is 0 opens the file
// through that descriptor and reads it; at the next byte (the removal done) it tells what its open
// got in got, and answers. It ends when the test's input does.
[[noreturn]] void readTheMomentItsNameGoes(const std::string& path, const std::string& old,
                                           std::atomic<char>& got)
{
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) == 1)
    {
        const FileDescriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (named.get() < 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)
        {
            ::_exit(1);
        }
        // Until its name goes, or the removal is done without that.
        struct stat seen = {};
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        for (unsigned look = 0; ::fstat(named.get(), &seen) == 0 && seen.st_nlink != 0; ++look)
        {
            if (look % 256 == 0 && ::poll(&input, 1, 0) != 0)
            {
                break;
            }
        }
        const std::string self = "/proc/self/fd/" + std::to_string(named.get());
        const FileDescriptor opened(seen.st_nlink == 0 ? ::open(self.c_str(), O_RDONLY | O_CLOEXEC) : -1);
        struct stat atOpen = {};
        const bool sized = opened.get() >= 0 && ::fstat(opened.get(), &atOpen) == 0;
        const std::string read = sized ? readFrom(opened.get(), old.size() + 1) : std::string();
        if (::read(STDIN_FILENO, &byte, 1) != 1)
        {
            ::_exit(1);
        }
        struct stat atEnd = {};
        got = !sized                                ? Got::NOTHING
              : atOpen.st_size == 0 && read.empty() ? Got::EMPTIED
              : read == old && ::fstat(opened.get(), &atEnd) == 0 && atEnd.st_size == atOpen.st_size &&
                      readFrom(opened.get(), old.size() + 1) == old
                  ? Got::WHOLE
                  : Got::CUT;
        if (::write(STDOUT_FILENO, &byte, 1) != 1)
        {
            ::_exit(1);
        }
    }
    ::_exit(0);
}
} // namespace

// Another process looks at an old file's link count again and again and, the moment its removal for
// room took its name, opens it through its own O_PATH descriptor and reads it, over many removals:
// it never reads the old data and then finds the file emptied under its open. Where it keeps the old
// data, the removal says so ("keeps its data whole"); where the log says an open finds the file
// emptied, it got it so. The pauses of the removal's lease are driven, taking no time.
TEST(WriteLeaseTest, AReaderThatOpensTheFileTheMomentItsNameGoesNeverFindsWhatItReadEmptied)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string path = partition->file("old.bin");
    const std::string old = orv::test::makeContent(64 * 1024, 3);
    auto* const pMemory =
        ::mmap(nullptr, sizeof(std::atomic<char>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pMemory) << std::strerror(errno);
    const std::unique_ptr<std::atomic<char>, void (*)(std::atomic<char>*)> got(
        new (pMemory) std::atomic<char>(Got::NOTHING), [](std::atomic<char>* p) { ::munmap(p, sizeof *p); });
    PipedChild reader([&path, &old, &got] { readTheMomentItsNameGoes(path, old, *got); });
    LeasePauses::setSleep([](uint32_t) {});
    // Enough removals for the reader to meet the instant of one many times.
    constexpr int REMOVALS = 50;
    std::map<char, int> counts;
    for (int removal = 0; removal < REMOVALS && !::testing::Test::HasFailure(); ++removal)
    {
        SCOPED_TRACE("removal " + std::to_string(removal));
        TemporaryDirectory::writeAt(path, old);
        ASSERT_TRUE(answered(reader)) << "the reader ended";
        orv::common::logging::LogCapture capture(4);
        const HeldFiles::Removal removed = removedNow(path);
        ASSERT_TRUE(answered(reader)) << "the reader ended";
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        ++counts[*got];
        EXPECT_NE(Got::CUT, got->load())
            << "the reader read the old data and then found the file emptied under it" << log;
        const bool keeps = capture->contains("Removed " + path +
                                             " for room, but its blocks may stay (an open of it came at that "
                                             "instant and keeps its data whole until it closes)");
        EXPECT_EQ(*got == Got::WHOLE, keeps)
            << (keeps ? "the log says an open keeps the data, but the reader did not get them whole"
                      : "the reader got the old data whole, and the log does not say so")
            << log;
        EXPECT_TRUE(*got == Got::EMPTIED ||
                    !capture->contains("an open of it came at that instant and finds it emptied"))
            << "the log says an open finds the file emptied, but the reader did not" << log;
        EXPECT_EQ(keeps ? HeldFiles::Removal::KEPT : HeldFiles::Removal::FREED, removed)
            << said(removed) << log;
    }
    LeasePauses::setSleep(nullptr);
    EXPECT_EQ(0, reader.wait());
    // That the reader met the removals at all.
    EXPECT_LT(counts[Got::NOTHING], REMOVALS) << "the reader never got the removed file";
}
