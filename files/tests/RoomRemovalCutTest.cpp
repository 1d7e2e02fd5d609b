// A new file written in the place of its old one, by each way (a unit file, a folder copied file by
// file, an archive), cut short at each step of the old file's removal for room: its name gone,
// opened for writing, its read-only descriptor closed, its data about to go under the removed file's
// own lease, its data gone. Cut by a reset, or by a power cut that
// finds the service still holding what it opened, the target is left whole old, or with no file and
// a name standing for it; the next start then copies it all new, or its give-up leaves it old or
// names it, and nothing staged stays. A removed file the power cut found open holds its blocks until the
// partition is mounted again, which frees them; one emptied before the cut holds none.
#include "files/FileSystem.h"
#include "files/holders/HeldFiles.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoopPartition.h"
#include "foundation/FailPoints.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::InPlaceTry;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::Way;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;

namespace
{
constexpr uint64_t OLD_BYTES = 200 * 1024;

struct Point
{
    const char* name;
    // Whether the removed file's blocks are free while the service still has it open there.
    bool freedWhileOpen;
};

const Point POINTS[] = {{"room.unlinked", false},
                        {"room.opened", false},
                        {"room.closed", false},
                        {"room.truncating", false},
                        {"room.truncated", true}};

enum class Then
{
    COPIED_AGAIN,
    GIVEN_UP
};

// Where a try left the target, with its folder's other names.
struct Found
{
    bool old = false;      // the target holds its old file, whole
    bool noFile = false;   // it has no file
    bool named = false;    // a name of the staged form stands beside it
    std::string described; // what else: a cut file, a folder
};

Found look(const InPlaceTry& inPlace, const std::string& old)
{
    Found found;
    std::map<std::string, std::string> tree = orv::test::treeOf(inPlace.folder());
    const auto target = tree.find(InPlaceTry::LEAF);
    found.noFile = target == tree.end();
    found.old = !found.noFile && target->second == old;
    if (!found.noFile && !found.old)
    {
        found.described =
            "the target holds " + std::to_string(target->second.size()) + " bytes, not its old file";
    }
    for (const auto& entry : tree)
    {
        found.named = found.named || StagedFiles::isStagedName(entry.first);
    }
    return found;
}

class RoomRemovalCutTest : public testing::TestWithParam<Way>
{
protected:
    void SetUp() override
    {
        if (!orv::test::commitsCanBeCut())
        {
            GTEST_SKIP() << "this build carries no kill points";
        }
        std::string whyNot;
        m_pTry = InPlaceTry::make(GetParam(), whyNot);
        if (!m_pTry)
        {
            GTEST_SKIP() << whyNot;
        }
        m_pTry->setOld(m_Old);
    }

    // The copy of a try, cut at point; with journal, the power goes there too, and the partition is
    // mounted again. Whether it came to the cut.
    bool cut(const Point& point, const LoopPartition::Journal* pJournal)
    {
        m_pTry->prepare(InPlaceTry::FREE);
        const auto copy = [this]
        {
            std::string log;
            m_pTry->copy(m_pTry->scratch(), log);
        };
        if (pJournal == nullptr)
        {
            return orv::test::cutAt(point.name, 1, copy);
        }
        LoopPartition& partition = m_pTry->partition();
        const bool cut =
            orv::test::cutAt(point.name, 1, copy,
                             [&]
                             {
                                 // The removed file is open in the service still.
                                 const uint64_t free = orv::test::freeRoom(m_pTry->folder());
                                 EXPECT_EQ(point.freedWhileOpen, free >= InPlaceTry::FREE + OLD_BYTES / 2)
                                     << free << " bytes free at the cut";
                                 partition.powerGoes(*pJournal);
                             });
        if (cut)
        {
            partition.unmount();
            partition.remount(false);
        }
        return cut;
    }

    // What the cut left, then what the next start does with it.
    void expectTakenOn(Then then)
    {
        const Found found = look(*m_pTry, m_Old);
        EXPECT_TRUE(found.old || (found.noFile && found.named))
            << (found.noFile ? "the target has no file and no name stands for it" : found.described);
        // A removed file takes no room, whether its lease's descriptor closed or the mount freed it.
        if (found.noFile)
        {
            EXPECT_GE(orv::test::freeRoom(m_pTry->folder()), InPlaceTry::FREE + OLD_BYTES / 2);
        }
        if (then == Then::COPIED_AGAIN)
        {
            std::string log;
            const bool copied = m_pTry->copy(m_pTry->scratch(), log);
            EXPECT_TRUE(copied) << "it stayed all old; the product said:" << log;
            m_pTry->expectAllOldOrAllNew(copied, log);
            return;
        }
        orv::common::logging::LogCapture capture(5);
        const std::string target = m_pTry->target();
        if (GetParam() == Way::UNIT_FILE)
        {
            FileSystem::removeCutCopiesOfFile(target);
        }
        else
        {
            FileSystem::removeCutCopiesOfFolder(m_pTry->folder());
        }
        const bool named = capture->contains(target + " is left with no file");
        const Found left = look(*m_pTry, m_Old);
        EXPECT_TRUE(left.old ? !named : left.noFile && named)
            << (left.old      ? "the target is old, yet named as left with no file"
                : left.noFile ? "the target has no file, and the give-up did not name it"
                              : left.described);
        std::map<std::string, std::string> tree = orv::test::treeOf(m_pTry->folder());
        tree.erase(InPlaceTry::LEAF);
        tree.erase("hashes.txt"); // a folder's list, which comes with it
        for (const auto& entry : tree)
        {
            ADD_FAILURE() << entry.first << " is left beside the target after the give-up";
        }
    }

    const std::string m_Old = makeContent(OLD_BYTES, 43);
    std::unique_ptr<InPlaceTry> m_pTry;
};

const char* nameOf(Then then)
{
    return then == Then::COPIED_AGAIN ? "copied again" : "given up";
}

} // namespace

TEST_P(RoomRemovalCutTest, AResetAtEachStepOfTheRemovalLeavesTheTargetOldOrNamed)
{
    for (const Point& point : POINTS)
    {
        for (const Then then : {Then::COPIED_AGAIN, Then::GIVEN_UP})
        {
            SCOPED_TRACE(std::string(point.name) + ", " + nameOf(then));
            ASSERT_TRUE(cut(point, nullptr)) << "the copy never came to kill point " << point.name;
            expectTakenOn(then);
        }
    }
}

// The power goes while the service holds the lease and the removed file: what the journal had is all
// that reached the disk, and the removed file is freed as an orphan when the partition is mounted.
TEST_P(RoomRemovalCutTest, APowerCutAtEachStepOfTheRemovalLeavesTheTargetOldOrNamed)
{
    for (const LoopPartition::Journal journal :
         {LoopPartition::Journal::AS_SYNCED, LoopPartition::Journal::COMMITTED})
    {
        for (const Point& point : POINTS)
        {
            for (const Then then : {Then::COPIED_AGAIN, Then::GIVEN_UP})
            {
                SCOPED_TRACE(
                    std::string(point.name) + ", " +
                    (journal == LoopPartition::Journal::AS_SYNCED ? "as synced" : "journal committed") +
                    ", " + nameOf(then));
                ASSERT_TRUE(cut(point, &journal)) << "the copy never came to kill point " << point.name;
                // The journal's commit holds the removal.
                if (journal == LoopPartition::Journal::COMMITTED)
                {
                    EXPECT_TRUE(look(*m_pTry, m_Old).noFile) << "the old file is back";
                }
                expectTakenOn(then);
            }
        }
    }
}

namespace orv::test
{
// A failing case names its way.
void PrintTo(Way way, std::ostream* pOut)
{
    *pOut << nameOf(way);
}
} // namespace orv::test

INSTANTIATE_TEST_SUITE_P(EachWay, RoomRemovalCutTest,
                         testing::Values(Way::UNIT_FILE, Way::FOLDER, Way::ARCHIVE),
                         [](const testing::TestParamInfo<Way>& info)
                         { return std::string(orv::test::nameOf(info.param)); });

namespace
{
// How another process reaches a removed file, with no name of it left.
enum class Reach
{
    OWN_PATH_DESCRIPTOR, // its O_PATH descriptor, taken before, opened again through /proc
    SERVICE_DESCRIPTOR,  // the service's descriptor of it, through /proc/PID/fd
    HANDLE,              // open_by_handle_at, with a handle taken before
};

const char* nameOf(Reach reach)
{
    switch (reach)
    {
    case Reach::OWN_PATH_DESCRIPTOR:
        return "its own O_PATH descriptor";
    case Reach::SERVICE_DESCRIPTOR:
        return "the service's descriptor";
    case Reach::HANDLE:
        return "a file handle";
    }
    return "?";
}

// What the reader got, in memory its process shares with the test's.
struct Read
{
    std::atomic<pid_t> service{-1};    // the service's process, for SERVICE_DESCRIPTOR
    std::atomic<int> openError{0};     // errno of its open, 0 where it opened
    std::atomic<off_t> sizeAtOpen{-1}; // the file's size once it opened
    std::atomic<bool> readOld{false};  // it read all the old data from the start
    std::atomic<off_t> sizeAtEnd{-1};  // the size its open shows once the removal ended
    std::atomic<bool> oldAtEnd{false}; // and the old data, whole, read again then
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

// The descriptor of process pid that shows the file of device and inode, as /proc names it; "" where
// it has none.
std::string descriptorOf(pid_t pid, dev_t device, ino_t inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    for (const dirent* pEntry = listing ? ::readdir(listing.get()) : nullptr; pEntry != nullptr;
         pEntry = ::readdir(listing.get()))
    {
        const std::string path = folder + "/" + pEntry->d_name;
        struct stat shown = {};
        if (pEntry->d_name[0] != '.' && ::stat(path.c_str(), &shown) == 0 && shown.st_dev == device &&
            shown.st_ino == inode)
        {
            return path;
        }
    }
    return std::string();
}

// The reader's process: at the test's first byte it takes what reaches path later (an O_PATH
// descriptor, a file handle); at the second, the name gone, it opens the file by reach, waiting as an
// open does, and reads it from its start; at the third it looks at what its open shows then; it
// answers each byte, and ends when the test's input does.
[[noreturn]] void readRemoved(const std::string& path, const std::string& mount, Reach reach,
                              const std::string& old, Read& read)
{
    char byte = 0;
    const int pathDescriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    const int mountDescriptor = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat named = {};
    alignas(file_handle) char handleBytes[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* const pHandle = reinterpret_cast<file_handle*>(handleBytes);
    pHandle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || pathDescriptor < 0 || mountDescriptor < 0 ||
        ::fstat(pathDescriptor, &named) != 0 ||
        ::name_to_handle_at(AT_FDCWD, path.c_str(), pHandle, &mountId, 0) != 0 ||
        ::write(STDOUT_FILENO, &byte, 1) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    int fd = -1;
    switch (reach)
    {
    case Reach::OWN_PATH_DESCRIPTOR:
        fd = ::open(("/proc/self/fd/" + std::to_string(pathDescriptor)).c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case Reach::SERVICE_DESCRIPTOR:
    {
        const std::string shown = descriptorOf(read.service, named.st_dev, named.st_ino);
        errno = ENOENT;
        fd = shown.empty() ? -1 : ::open(shown.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    }
    case Reach::HANDLE:
        fd = ::open_by_handle_at(mountDescriptor, pHandle, O_RDONLY | O_CLOEXEC);
        break;
    }
    read.openError = fd < 0 ? errno : 0;
    struct stat opened = {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0)
    {
        read.sizeAtOpen = opened.st_size;
        read.readOld = readFrom(fd, old.size() + 1) == old;
    }
    if (::write(STDOUT_FILENO, &byte, 1) != 1 || ::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    if (fd >= 0 && ::fstat(fd, &opened) == 0)
    {
        read.sizeAtEnd = opened.st_size;
        read.oldAtEnd = readFrom(fd, old.size() + 1) == old;
    }
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}

// Whether a lease on the file of device and inode is being broken: an open of it waits.
bool leaseBreaking(dev_t device, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    char shown[64];
    std::snprintf(shown, sizeof shown, " %02x:%02x:%lu ", major(device), minor(device),
                  static_cast<unsigned long>(inode));
    for (std::string line; std::getline(locks, line);)
    {
        if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
            line.find(shown) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// A guard far past any step here, never reached but where something waits without end.
constexpr std::chrono::seconds HANG_GUARD{60};

// A removal for room, in a process of the service's own, stopped at point until continued; its log
// (level 4 and up) comes through a pipe as it ends.
class StoppedRemoval
{
public:
    StoppedRemoval(const std::string& path, const char* point)
    {
        int output[2] = {-1, -1};
        EXPECT_EQ(0, ::pipe2(output, O_CLOEXEC)) << std::strerror(errno);
        struct stat status = {};
        EXPECT_EQ(0, ::stat(path.c_str(), &status)) << std::strerror(errno);
        std::fflush(stdout);
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::setenv("KARVEX_FAILPOINT", (std::string(point) + ":1").c_str(), 1);
            ::setenv("KARVEX_FAILPOINT_STOP", "1", 1);
            orv::common::utils::FailPoints::reset();
            std::string log;
            {
                orv::common::logging::LogCapture capture(4);
                const std::string::size_type slash = path.rfind('/');
                const int folder = ::open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                orv::velmora::system::swdownload::utils::HeldFiles().removeFreeing(
                    folder, path.substr(slash + 1), static_cast<uint64_t>(status.st_dev),
                    static_cast<uint64_t>(status.st_ino), path);
                for (const std::string& line : capture->getMessages())
                {
                    log += "\n" + line;
                }
            }
            ::_exit(::write(output[1], log.data(), log.size()) == static_cast<ssize_t>(log.size()) ? 0 : 1);
        }
        ::close(output[1]);
        m_Output = output[0];
        int stopped = 0;
        const bool waited = m_Pid > 0 && ::waitpid(m_Pid, &stopped, WUNTRACED) == m_Pid;
        m_Stopped = waited && WIFSTOPPED(stopped);
        if (waited && !m_Stopped)
        {
            m_Pid = -1; // it ended, and was waited for
        }
    }
    ~StoppedRemoval()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGKILL);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
        ::close(m_Output);
    }
    StoppedRemoval(const StoppedRemoval&) = delete;
    StoppedRemoval& operator=(const StoppedRemoval&) = delete;

    pid_t pid() const { return m_Pid; }
    /// Whether it came to its point and stands there.
    bool stopped() const { return m_Stopped; }

    /// Lets it go on to its end: its log, with a failure where it ended otherwise than well.
    std::string end()
    {
        ::kill(m_Pid, SIGCONT);
        std::string log;
        char chunk[4096];
        for (ssize_t count; (count = ::read(m_Output, chunk, sizeof chunk)) != 0;)
        {
            if (count < 0 && errno != EINTR)
            {
                break;
            }
            log.append(chunk, static_cast<std::size_t>(std::max<ssize_t>(0, count)));
        }
        int status = 0;
        EXPECT_EQ(m_Pid, ::waitpid(m_Pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the removal failed, status " << status;
        m_Pid = -1;
        return log;
    }

private:
    pid_t m_Pid = -1;
    int m_Output = -1;
    bool m_Stopped = false;
};
} // namespace

// Another process reaches an old file whose name its removal for room took, by each way there is to
// a file with no name (its own O_PATH descriptor opened again through /proc, the service's descriptor
// through /proc, a file handle taken before), while the service stands at each step of the removal
// after the unlink, and reads it: its open comes at once where no lease is held there, and waits
// where one is. Whatever the step, the reader got either the old data, which its open keeps whole to
// the removal's end and past it, or the emptied file, never the old data and then the file emptied
// under its open; and the service's log says which: "keeps its data whole" or "finds it emptied".
TEST(RemovalInstantTest, AnOpenAtEachStepOfTheRemovalGetsTheOldDataWholeOrTheEmptiedFileAndTheLogSaysWhich)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    orv::test::TemporaryDirectory tmp;
    std::string whyNot;
    const auto pPartition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576);
    if (!pPartition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string path = pPartition->file("old.bin");
    const std::string old = makeContent(64 * 1024, 7);
    for (const char* point :
         {"room.unlinked", "room.opened", "room.closed", "room.truncating", "room.truncated"})
    {
        for (const Reach reach : {Reach::OWN_PATH_DESCRIPTOR, Reach::SERVICE_DESCRIPTOR, Reach::HANDLE})
        {
            SCOPED_TRACE(std::string(point) + ", " + nameOf(reach));
            orv::test::TemporaryDirectory::writeAt(path, old);
            auto* const pRead = static_cast<Read*>(
                ::mmap(nullptr, sizeof(Read), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(MAP_FAILED, static_cast<void*>(pRead)) << std::strerror(errno);
            const std::unique_ptr<Read, void (*)(Read*)> read(new (pRead) Read(),
                                                              [](Read* p) { ::munmap(p, sizeof(Read)); });
            const std::string mount = pPartition->root();
            PipedChild reader([&] { readRemoved(path, mount, reach, old, *read); });
            ASSERT_TRUE(reader.exchange()) << "the reader could not take the file's descriptor and handle";
            struct stat named = {};
            ASSERT_EQ(0, ::stat(path.c_str(), &named)) << std::strerror(errno);
            StoppedRemoval removal(path, point);
            if (!removal.stopped())
            {
                ADD_FAILURE() << "the removal never came to " << point;
                continue;
            }
            read->service = removal.pid();
            // The reader's open, which waits where the service holds a lease there.
            std::future<bool> opened =
                std::async(std::launch::async, [&reader] { return reader.exchange(); });
            const auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
            while (opened.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
                   !leaseBreaking(named.st_dev, named.st_ino) && std::chrono::steady_clock::now() < guard)
            {
            }
            ASSERT_LT(std::chrono::steady_clock::now(), guard)
                << "the reader neither opened the file nor waited for a lease within " << HANG_GUARD.count()
                << " s";
            const std::string log = removal.end();
            ASSERT_EQ(std::future_status::ready, opened.wait_for(HANG_GUARD))
                << "the reader's open never ended";
            ASSERT_TRUE(opened.get()) << "the reader ended";
            ASSERT_TRUE(reader.exchange()) << "the reader ended";
            ASSERT_EQ(0, read->openError.load())
                << "the reader could not open it: " << std::strerror(read->openError);
            const std::string target = "Removed " + path + " for room";
            if (read->sizeAtOpen == 0)
            {
                EXPECT_NE(std::string::npos,
                          log.find(target + "; an open of it came at that instant and finds it emptied"))
                    << "the reader got the emptied file, and the log does not say so" << log;
            }
            else
            {
                EXPECT_TRUE(read->readOld && read->sizeAtEnd == static_cast<off_t>(old.size()) &&
                            read->oldAtEnd)
                    << "the reader read " << (read->readOld ? "the old data" : "something else") << " of "
                    << read->sizeAtOpen << " bytes, then found " << read->sizeAtEnd << " bytes"
                    << (read->oldAtEnd ? "" : ", not the old data") << log;
                EXPECT_NE(std::string::npos,
                          log.find(target +
                                   ", but its blocks may stay (an open of it came at that instant and "
                                   "keeps its data whole until it closes)"))
                    << "the reader got the old data, and the log does not say it keeps them" << log;
            }
            EXPECT_EQ(0, reader.wait());
        }
    }
}
