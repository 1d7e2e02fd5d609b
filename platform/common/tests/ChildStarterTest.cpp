// Children end with the process that started them, also when it crashes and when the thread
// that asked for them has ended: a crashing test leaves no stand-in holding its output open.
#include "platform/common/os/ChildStarter.h"

#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using orv::test::ChildProgram;

namespace
{

std::string ownPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Run as a program of its own by the cases below: starts a child that tells its pid on this
// program's standard error (the test's pipe) and stays, then crashes.
void startAChildAndCrash(bool fromWorkerThread)
{
    int input[2];
    if (::pipe(input) != 0 || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0 || ::dup2(input[0], STDIN_FILENO) < 0)
    {
        std::exit(3);
    }
    std::unique_ptr<ChildProgram> child;
    auto start = [&child]
    {
        child = std::make_unique<ChildProgram>(
            "/bin/sh",
            std::vector<std::string>{"-c", "echo \"pid $$\" >&2; read x; echo \"got $x\"; exec sleep 600"});
    };
    if (fromWorkerThread)
    {
        std::thread(start).join();
    }
    else
    {
        start();
    }
    // Still there once the thread that started it has ended.
    std::string line;
    if (::write(input[1], "1\n", 2) != 2 || !child->readLine(line, 60000) || line != "got 1")
    {
        std::exit(4);
    }
    std::abort();
}

TEST(ChildStarterTest, DISABLED_startsAChildHereAndCrashes)
{
    startAChildAndCrash(false);
}

TEST(ChildStarterTest, DISABLED_startsAChildFromAnEndedThreadAndCrashes)
{
    startAChildAndCrash(true);
}

TEST(ChildStarterTest, theChildrenOfAProcessThatCrashesEndWithIt)
{
    for (const char* crasher : {"*startsAChildHereAndCrashes", "*startsAChildFromAnEndedThreadAndCrashes"})
    {
        SCOPED_TRACE(crasher);
        ChildProgram test(ownPath(),
                          {std::string("--gtest_filter=") + crasher, "--gtest_also_run_disabled_tests"});
        std::string line;
        while (test.readLine(line, 60000) && line.compare(0, 4, "pid ") != 0)
        {
        }
        ASSERT_EQ(0, line.compare(0, 4, "pid ")) << line;
        const pid_t child = static_cast<pid_t>(std::stol(line.substr(4)));
        EXPECT_EQ(128 + SIGABRT, test.wait(60000));
        // The output ends: no child of the crashed test holds it open.
        while (test.readLine(line, 60000))
        {
        }
        EXPECT_TRUE(orv::test::eventually([child] { return orv::test::ChildProgram::hasEnded(child); }));
    }
}

} // namespace
