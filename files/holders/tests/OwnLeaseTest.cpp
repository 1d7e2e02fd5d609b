// A lease the service took on an old file and let go lives on in a process forked from the service
// while its descriptor was open, until that process closes its copy: on an ext4 of the test's own,
// the removal for room looks again after its pauses, as over a passing open, where another
// program's lease is held at once.
#include "files/holders/HeldFiles.h"
#include "files/holders/LeasePauses.h"
#include "files/holders/tests/FileQuestions.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/HeldFileChild.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::answered;
using orv::test::makePartition;
using orv::test::PipedChild;
using orv::test::removedNow;
using orv::test::said;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::LeasePauses;

namespace
{
// A process forked while the service held a lease keeps a copy of the lease's descriptor until it
// closes it, told by the test's byte: the lease, let go by the service, lives on meanwhile.
PipedChild* s_pLeaseKeeper = nullptr;
uint32_t s_PausedMs = 0;

void pauseLettingTheKeeperGo(uint32_t ms)
{
    s_PausedMs += ms;
    if (s_pLeaseKeeper != nullptr)
    {
        EXPECT_TRUE(answered(*s_pLeaseKeeper)) << "the keeper ended";
        s_pLeaseKeeper = nullptr;
    }
}

void pauseOnly(uint32_t ms)
{
    s_PausedMs += ms;
}

// Waits for the test's input to end; ends in _exit.
[[noreturn]] void waitForTheEnd()
{
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}
} // namespace

// A lease the service took and let go lives on where a process forked meanwhile keeps its descriptor
// (a program the service starts, until its exec): the removal pauses over it as over a passing open,
// and frees the file once that copy closed; where it stays open the removal frees nothing once its
// pauses are spent. A lease of another program is held at once, without a pause.
TEST(OwnLeaseTest, AServicesOwnLeaseLivingOnInAProcessItStartedPassesAsAnOpenDoes)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    enum class Holder
    {
        OWN_LETS_GO,
        OWN_KEEPS,
        ANOTHER_PROGRAM,
    };
    const struct
    {
        Holder holder;
        HeldFiles::Removal removal;
        const char* why; // of a held file's line
    } rows[] = {
        {Holder::OWN_LETS_GO, HeldFiles::Removal::FREED, nullptr},
        {Holder::OWN_KEEPS, HeldFiles::Removal::HELD,
         "a lease the service took on it lives on in a process it started"},
        {Holder::ANOTHER_PROGRAM, HeldFiles::Removal::HELD, "another program holds a lease on it"},
    };
    const std::string path = partition->file("old.bin");
    for (const auto& row : rows)
    {
        SCOPED_TRACE("row " + std::to_string(static_cast<int>(row.holder)));
        TemporaryDirectory::writeAt(path, orv::test::makeContent(16 * 1024, 5));
        std::unique_ptr<PipedChild> pHolder;
        if (row.holder == Holder::ANOTHER_PROGRAM)
        {
            pHolder = std::make_unique<PipedChild>(
                [&path]
                {
                    char byte = 0;
                    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    if (::read(STDIN_FILENO, &byte, 1) != 1 || fd < 0 || ::fcntl(fd, F_SETSIG, SIGURG) != 0 ||
                        ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)
                    {
                        ::_exit(1);
                    }
                    waitForTheEnd();
                });
        }
        else
        {
            // The lease is this process's, as the service's: its descriptor goes to the child forked
            // while it is open, which closes its copy at the test's byte.
            const int leased = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_LE(0, leased) << std::strerror(errno);
            ASSERT_EQ(0, ::fcntl(leased, F_SETSIG, SIGURG));
            ASSERT_EQ(0, ::fcntl(leased, F_SETLEASE, F_WRLCK)) << std::strerror(errno);
            pHolder = std::make_unique<PipedChild>(
                [leased]
                {
                    char byte = 0;
                    if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1 ||
                        (::read(STDIN_FILENO, &byte, 1) == 1 &&
                         (::close(leased) != 0 || ::write(STDOUT_FILENO, &byte, 1) != 1)))
                    {
                        ::_exit(1);
                    }
                    waitForTheEnd();
                });
            ASSERT_EQ(0, ::close(leased));
        }
        ASSERT_TRUE(answered(*pHolder)) << "the holder ended";
        s_PausedMs = 0;
        s_pLeaseKeeper = row.holder == Holder::OWN_LETS_GO ? pHolder.get() : nullptr;
        LeasePauses::setSleep(row.holder == Holder::OWN_LETS_GO ? pauseLettingTheKeeperGo : pauseOnly);
        orv::common::logging::LogCapture capture(4);
        const HeldFiles::Removal removed = removedNow(path);
        LeasePauses::setSleep(nullptr);
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n" + line;
        }
        EXPECT_EQ(row.removal, removed) << said(removed) << log;
        EXPECT_EQ(nullptr, s_pLeaseKeeper) << "no pause let the keeper go";
        switch (row.holder)
        {
        case Holder::OWN_LETS_GO:
            EXPECT_FALSE(::access(path.c_str(), F_OK) == 0) << "the file is still there";
            EXPECT_LT(0U, s_PausedMs);
            break;
        case Holder::OWN_KEEPS:
            EXPECT_EQ(LeasePauses::PAUSES_MS, s_PausedMs) << "the removal did not pause for all it may";
            break;
        case Holder::ANOTHER_PROGRAM:
            EXPECT_EQ(0U, s_PausedMs) << "the removal paused over another program's lease";
            break;
        }
        if (row.why != nullptr)
        {
            EXPECT_TRUE(capture->contains("Something holds " + path + " (" + row.why +
                                          "): removing it frees nothing"))
                << log;
        }
        const int status = pHolder->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder failed, status " << status;
        ::unlink(path.c_str());
    }
}
