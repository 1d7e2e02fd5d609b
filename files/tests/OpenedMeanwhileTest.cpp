// A unit file written in the place of its old file while another process opens and closes that old
// file as fast as it can: an open may come at any moment of the copy, also while the copy asks
// whether removing the old file frees its blocks (a lease on it, whose break sends the service
// SIGIO: by default that ends a process). On a small ext4 of its own with room only in place of the
// old file, the service is never ended by a signal, and the target ends all old, all new, or, only
// where the log says why, with no file.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoggedChild.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
// Enough tries to meet an open in each step of the copy, a few seconds in all.
constexpr int TRIES = 40;

// Opens and closes path as fast as it can from the byte the test sends (answered) until the test's
// input ends; ends in _exit.
[[noreturn]] void openAgainAndAgain(const std::string& path)
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1 || ::write(STDOUT_FILENO, &byte, 1) != 1 ||
        ::fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK) != 0)
    {
        ::_exit(1);
    }
    for (unsigned count = 0;; ++count)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::close(fd);
        }
        if (count % 64 == 0 && ::read(STDIN_FILENO, &byte, 1) == 0)
        {
            ::_exit(0);
        }
    }
}

// How a copy in a process of its own, the service, ended.
struct Service
{
    int status = 0; // its wait status
    bool copied = false;
    std::string log; // why it went in place, why it failed (levels 4 and 5)
};

// Copies source over target in a child process, as the service does, and waits for it.
Service copyInService(const std::string& source, const std::string& target, const std::string& content)
{
    Service service;
    if (!orv::test::runLoggedChild(
            [&](std::string& log)
            {
                orv::common::logging::LogCapture capture(4);
                FakeDownloadStatusTracker tracker;
                const bool copied = FileSystem::copyFile(
                    source, target, orv::test::makeRecord(content, orv::test::BLOCK, "CheckReadData"),
                    tracker, false, orv::test::WHOLE);
                for (const std::string& line : capture->getMessages())
                {
                    log += "\n" + line;
                }
                return copied ? 0 : 1;
            },
            service.log, service.status))
    {
        return service;
    }
    service.copied = WIFEXITED(service.status) && WEXITSTATUS(service.status) == 0;
    return service;
}

// Whether a line of log says why target is left with no file: it names the target and the open that
// came at the instant of its removal.
bool saysWhyNoFile(const std::string& log, const std::string& target)
{
    std::size_t start = 0;
    while (start < log.size())
    {
        const std::size_t end = log.find('\n', start + 1);
        const std::string line =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find(target) != std::string::npos && line.find("an open of it came") != std::string::npos)
        {
            return true;
        }
        start = end == std::string::npos ? log.size() : end;
    }
    return false;
}

} // namespace

TEST(OpenedMeanwhileTest, ACopyInPlaceEndsAllOldAllNewOrSaysWhyNot)
{
    TemporaryDirectory tmp;
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    std::string whyNot;
    const std::unique_ptr<LoopPartition> pPartition =
        LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
    if (!pPartition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string content = makeContent(300 * KIB, 51);
    const std::string old = makeContent(200 * KIB, 52);
    const std::string source = tmp.getPath() + "/medium/file.bin";
    TemporaryDirectory::writeAt(source, content);
    const std::string folder = pPartition->file("d");
    const std::string target = folder + "/file.bin";
    const std::string filler = pPartition->file("filler");
    for (int attempt = 0; attempt < TRIES && !::testing::Test::HasFailure(); ++attempt)
    {
        SCOPED_TRACE("try " + std::to_string(attempt));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove(filler, ignored);
        fs::create_directory(folder);
        TemporaryDirectory::writeAt(target, old);
        // Too little for the new file beside the old one, enough in its place.
        orv::test::leaveFree(pPartition->root(), filler, 160 * KIB);
        PipedChild opener([target] { openAgainAndAgain(target); });
        ASSERT_TRUE(opener.exchange()) << "the opener ended";
        const Service service = copyInService(source, target, content);
        const int openerEnded = opener.wait();
        EXPECT_TRUE(WIFEXITED(openerEnded) && WEXITSTATUS(openerEnded) == 0)
            << "the opener failed, status " << openerEnded;
        ASSERT_FALSE(WIFSIGNALED(service.status))
            << "the service was ended by signal " << WTERMSIG(service.status) << " ("
            << ::strsignal(WTERMSIG(service.status)) << ")" << service.log;
        ASSERT_TRUE(WIFEXITED(service.status) && WEXITSTATUS(service.status) <= 1)
            << "the service failed, status " << service.status << service.log;
        const std::map<std::string, std::string> tree = orv::test::treeOf(folder);
        const auto found = tree.find("file.bin");
        if (service.copied)
        {
            EXPECT_TRUE(found != tree.end() && found->second == content)
                << "the copy says the new file is in place, but it is not" << service.log;
        }
        else if (found == tree.end())
        {
            EXPECT_TRUE(saysWhyNoFile(service.log, target))
                << "the target has no file, unsaid" << service.log;
        }
        else
        {
            EXPECT_EQ(old, found->second) << "the target is cut" << service.log;
        }
        // Where it has no file, a staged name may stay to tell the next start of it.
        for (const auto& entry : tree)
        {
            EXPECT_TRUE(entry.first == "file.bin" || found == tree.end())
                << entry.first << " is left beside the target";
        }
    }
}
