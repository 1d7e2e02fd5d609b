// A new file written in place of its old file (a unit file, a folder's file, an archive's) while
// another process opens and closes that old file again and again, waiting for an open or not
// (O_NONBLOCK), pausing between opens for spins of random length: an open may come at any moment of
// the copy, also while the copy asks whether removing the old file frees its blocks and at the very
// instant of that removal (under a lease on it, whose break sends the service a signal: SIGIO by
// default, which ends a process). An open that got the removed file reads it at once and holds it.
// On a small ext4 of its own with room for the new file only in place of the old one, the service is
// never ended by a signal. Such an open got either the old data, which it keeps whole, or the
// emptied file, never the old data and then the file emptied under it. The log says that an open
// keeps the data exactly where one did (the copy may then find no room, the target left with no
// file and a staged name standing for it), and names an open that finds the file emptied only in a
// copy during which an open really got it so (a refused open is none). Otherwise the target ends all
// old or all new.
#include "files/tests/HeldFileChild.h"
#include "files/tests/InPlaceTry.h"
#include "files/tests/LoggedChild.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::InPlaceTry;
using orv::test::PipedChild;
using orv::test::Way;

namespace
{
// Enough tries to meet an open in each step of the copy, the instant of the removal among them, a
// few seconds in all.
constexpr int TRIES = 24;
// The longest pause between two opens, in turns of an empty loop: some hundred microseconds.
constexpr unsigned MOST_SPINS = 1u << 18;
// The opener's exit codes where one of its opens got the old file once its name was gone: emptied,
// its data whole from the open to the end, or read and then cut under the open.
constexpr int GOT_IT_EMPTIED = 10;
constexpr int GOT_ITS_DATA_WHOLE = 11;
constexpr int GOT_IT_CUT = 12;

// What an open of the removed file got: its size at the open and what a read from its start gave.
struct Got
{
    off_t size = -1;
    std::string read;
};

// The bytes of fd from its start, up to its size at most.
std::string readFrom(int fd, off_t size)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    for (ssize_t count = 1; done < bytes.size() && count > 0; done += static_cast<std::size_t>(count))
    {
        count = ::pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
        if (count < 0)
        {
            count = 0;
        }
    }
    bytes.resize(done);
    return bytes;
}

// How an open that got the removed file ends: its exit code, from what it read at the open and what
// fd shows now.
int endOf(int fd, const Got& got)
{
    struct stat now = {};
    if (got.size == 0 && got.read.empty())
    {
        return GOT_IT_EMPTIED;
    }
    const bool whole = static_cast<off_t>(got.read.size()) == got.size && ::fstat(fd, &now) == 0 &&
                       now.st_size == got.size && readFrom(fd, got.size) == got.read;
    return whole ? GOT_ITS_DATA_WHOLE : GOT_IT_CUT;
}

// How the opener opens the old file.
enum class Opener
{
    WAITING,     // as a program does by default: an open at the instant of the removal waits for it
    NOT_WAITING, // O_NONBLOCK: an open at that instant is refused (EWOULDBLOCK)
};

struct Param
{
    Opener opener;
    Way way;
};

std::string rowName(const Param& row)
{
    return std::string(row.opener == Opener::WAITING ? "Waiting" : "NotWaiting") + "Opener" +
           orv::test::nameOf(row.way);
}

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    return rowName(info.param);
}

void PrintTo(const Param& row, std::ostream* pOut)
{
    *pOut << rowName(row);
}

// Opens and closes path with flags again and again from the byte the test sends (answered) until the
// test's input ends, pausing between opens for a spin of random length from seed: with no open for
// a while the service's lease on the old file is granted, and an open may meet the instant of the
// removal under it. An open that got the old file (inode old) once its name was gone stays open, as
// a program that reads what it opened: it reads it at once. Ends in _exit, with what the first such
// open got (endOf), 0 where none came.
[[noreturn]] void openAgainAndAgain(const std::string& path, int flags, ino_t old, unsigned seed)
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1 ||
        ::fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK) != 0)
    {
        ::_exit(1);
    }
    std::minstd_rand pauses(seed);
    std::uniform_int_distribution<unsigned> spins(0, MOST_SPINS);
    int removed = -1;
    Got got;
    for (unsigned count = 0;; ++count)
    {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        struct stat opened = {};
        if (fd >= 0 && removed < 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == old &&
            opened.st_nlink == 0)
        {
            removed = fd;
            got.size = opened.st_size;
            got.read = readFrom(fd, opened.st_size);
        }
        else if (fd >= 0)
        {
            ::close(fd);
        }
        for (volatile unsigned spin = spins(pauses); spin > 0; --spin)
        {
        }
        if (count % 64 == 0 && ::read(STDIN_FILENO, &byte, 1) == 0)
        {
            ::_exit(removed < 0 ? 0 : endOf(removed, got));
        }
    }
}

// Whether a line of log names target and an open of it that came at the instant of its removal, and
// has what: "finds it emptied", "keeps its data whole".
bool namesAnOpenAtTheRemoval(const std::string& log, const std::string& target, const std::string& what)
{
    std::size_t start = 0;
    while (start < log.size())
    {
        const std::size_t end = log.find('\n', start + 1);
        const std::string line =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find(target) != std::string::npos &&
            line.find("an open of it came at that instant and " + what) != std::string::npos)
        {
            return true;
        }
        start = end == std::string::npos ? log.size() : end;
    }
    return false;
}

class OpenedMeanwhileTest : public ::testing::TestWithParam<Param>
{
};

} // namespace

TEST_P(OpenedMeanwhileTest, ACopyInPlaceEndsAllOldOrAllNew)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string target = pTry->target();
    const int flags = GetParam().opener == Opener::WAITING ? O_RDONLY : O_RDONLY | O_NONBLOCK;
    for (int attempt = 0; attempt < TRIES && !::testing::Test::HasFailure(); ++attempt)
    {
        SCOPED_TRACE("try " + std::to_string(attempt));
        pTry->prepare(InPlaceTry::FREE);
        struct stat old = {};
        ASSERT_EQ(0, ::stat(target.c_str(), &old)) << target << ": " << std::strerror(errno);
        PipedChild opener(
            [&target, flags, &old, attempt]
            { openAgainAndAgain(target, flags, old.st_ino, static_cast<unsigned>(attempt) + 1); });
        ASSERT_TRUE(opener.exchange()) << "the opener ended";
        // The copy runs in a process of its own, as the service does.
        std::string log;
        int status = 0;
        ASSERT_TRUE(orv::test::runLoggedChild(
            [&pTry](std::string& childLog)
            {
                try
                {
                    return pTry->copy(pTry->scratch(), childLog) ? 0 : 1;
                }
                catch (const std::exception& error)
                {
                    childLog += std::string("\nthrown: ") + error.what();
                    return 2;
                }
            },
            log, status));
        const int openerEnded = opener.wait();
        ASSERT_TRUE(WIFEXITED(openerEnded) &&
                    (WEXITSTATUS(openerEnded) == 0 || WEXITSTATUS(openerEnded) >= GOT_IT_EMPTIED))
            << "the opener failed, status " << openerEnded;
        const bool signalled = WIFSIGNALED(status);
        ASSERT_FALSE(signalled) << "the service was ended by signal " << WTERMSIG(status) << " ("
                                << ::strsignal(WTERMSIG(status)) << ")" << log;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1)
            << "the service failed, status " << status << log;
        const int got = WEXITSTATUS(openerEnded);
        EXPECT_NE(GOT_IT_CUT, got) << "an open read the removed file's data, and then found it cut under it"
                                   << log;
        const bool keeps = namesAnOpenAtTheRemoval(log, target, "keeps its data whole");
        EXPECT_EQ(got == GOT_ITS_DATA_WHOLE, keeps)
            << (keeps ? "the log names an open that keeps the removed file's data, but none got them whole"
                      : "an open got the removed file's data whole, and the log does not say so")
            << log;
        // An open that got the emptied file the log names only where it came while the removal went on.
        EXPECT_TRUE(got == GOT_IT_EMPTIED || !namesAnOpenAtTheRemoval(log, target, "finds it emptied"))
            << "the log names an open that finds the removed file emptied, but none got it so" << log;
        // An open that keeps the old data keeps its blocks, and the new file may not fit.
        pTry->expectAllOldOrAllNew(WEXITSTATUS(status) == 0, log, keeps);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenedMeanwhileTest,
    ::testing::Values(Param{Opener::WAITING, Way::UNIT_FILE}, Param{Opener::WAITING, Way::FOLDER},
                      Param{Opener::WAITING, Way::ARCHIVE}, Param{Opener::NOT_WAITING, Way::UNIT_FILE},
                      Param{Opener::NOT_WAITING, Way::FOLDER}, Param{Opener::NOT_WAITING, Way::ARCHIVE}),
    nameOf);
