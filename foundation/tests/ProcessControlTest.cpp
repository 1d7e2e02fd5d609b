/*
 * Runs real shell scripts through the process functions and checks result, log, environment and
 * leftover files. A script is first copied into a private directory, the copy is run, and its exit
 * decides between 0 and 1 and whether the copy stays. Time-out tests replace the clock and move it
 * by hand, so no test waits for real seconds to pass. The remaining tests cover what a child
 * inherits, how bad arguments are refused and how copyExec reports failures. Log captures must
 * exist before the call whose messages they check.
 */
#include "foundation/ProcessControl.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace utils = orv::velmora::system::swdownload::utils;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;

namespace
{

std::set<std::string> listDirectory(const std::string& path)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
    {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A file that does not exist reads as an empty string, which the tests use to show that a script
// wrote nothing.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProcessControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/processcontrol.XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_Dir = name;
    }

    void TearDown() override { std::filesystem::remove_all(m_Dir); }

    // A script file as a medium holds it: readable, not executable.
    std::string writeScript(const std::string& name, const std::string& text)
    {
        const std::string path = m_Dir + "/" + name;
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file before anything opens it to run.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0644);
        return path;
    }

    std::string m_Dir;
};

// Leftover copies of failed runs go with the process's script directory.
class ScriptDirectoryCleanup : public ::testing::Environment
{
public:
    void TearDown() override { std::filesystem::remove_all(utils::getScriptCopyDirectory()); }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it; the pointer only gives the call a place at namespace
// scope.
[[maybe_unused]] const auto* const s_pCleanup =
    ::testing::AddGlobalTestEnvironment(new ScriptDirectoryCleanup);

TEST_F(ProcessControlTest, RunJudgesTheExitAndKeepsOnlyTheCopiesOfFailedScripts)
{
    struct Case
    {
        const char* name;
        const char* text;
        int expected;
        bool copyStays;
        const char* logged;
    };
    // The expected result is a verdict, not the exit status: status 3 gives 1, and so does death
    // by a signal. The script without an interpreter line could not be started by a plain exec,
    // yet it has to run and succeed.
    const Case cases[] = {
        {"exit 0", "#!/bin/sh\nexit 0\n", 0, false, " finished successfully"},
        {"exit 3", "#!/bin/sh\nexit 3\n", 1, true, " exited with status 3"},
        {"no #! line", "true\nexit 0\n", 0, false, " finished successfully"},
        {"killed by a signal", "#!/bin/sh\nkill -9 $$\n", 1, true, " got killed with signal 9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const std::string script = writeScript("script.sh", c.text);
        const std::set<std::string> before = listDirectory(utils::getScriptCopyDirectory());
        EXPECT_EQ(utils::processRun(script.c_str(), 0), c.expected);
        const std::set<std::string> after = listDirectory(utils::getScriptCopyDirectory());
        // Only the number of entries is compared, since copies of earlier failed runs may already
        // be there. A success must leave the count unchanged, a failure adds one.
        EXPECT_EQ(after.size(), before.size() + (c.copyStays ? 1 : 0));
        EXPECT_TRUE(capture->contains(c.logged));
    }
}

// The copy holds the first bytes of the script's descriptor up to the size asked for, wherever
// the descriptor stands and however long the file is; it is private and executable by its owner.
TEST_F(ProcessControlTest, ScriptCopyHoldsTheFirstBytesUpToItsSize)
{
    // The text is 9018 bytes long: 10 for the interpreter line, 7 for the exit, 9000 marks and a
    // line feed. It thus spans several copy blocks and is still a valid script.
    const std::string text = "#!/bin/sh\nexit 0\n" + std::string(9000, '#') + "\n";
    const std::string script = writeScript("long.sh", text);
    struct Case
    {
        const char* name;
        uint64_t size;
        off_t position; // where the caller's descriptor stands
        std::string expected;
    };
    const Case cases[] = {
        {"whole", utils::ScriptCopy::WHOLE, 0, text},
        {"its size", text.size(), 0, text},
        {"less than a copy block", 10, 0, text.substr(0, 10)},
        {"more than a copy block", 5000, 0, text.substr(0, 5000)},
        {"the descriptor moved", 20, 100, text.substr(0, 20)},
        {"nothing", 0, 0, ""},
        {"past the end", text.size() + 100, 0, text},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int source = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0);
        ASSERT_EQ(::lseek(source, c.position, SEEK_SET), c.position);
        utils::ScriptCopy copy(source, 0, c.size, script.c_str());
        // The descriptor belongs to the caller, so taking the copy must not change its position.
        // In the moved case it stands at 100 before and after, while the copy holds bytes 0 to 19.
        EXPECT_EQ(::lseek(source, 0, SEEK_CUR), c.position);
        ::close(source);
        EXPECT_EQ(readFile(copy.getPath()), c.expected);
        // Read back through the descriptor it was written through.
        std::string back(c.expected.size() + 1, '\0');
        // The buffer is one byte longer than the expected text, so a copy that is too long shows
        // up in the count: for 10 expected bytes 11 are asked for and 10 must come.
        EXPECT_EQ(::pread(copy.getDescriptor(), &back[0], back.size(), 0),
                  static_cast<ssize_t>(c.expected.size()));
        back.resize(c.expected.size());
        EXPECT_EQ(back, c.expected);
        struct stat info;
        // lstat does not follow a symbolic link, so a link in place of the copy would fail the
        // type check below.
        ASSERT_EQ(::lstat(copy.getPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode, static_cast<mode_t>(S_IFREG | 0700));
        EXPECT_EQ(info.st_uid, ::geteuid());
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // directory as a prefix.
        EXPECT_EQ(copy.getPath().rfind(utils::getScriptCopyDirectory() + "/", 0), 0u);
    }
}

// What runs is the copy: the script's file changed after the copy was taken plays no part. A
// copy that never ran, or ran and succeeded, is gone; one that failed stays for inspection.
TEST_F(ProcessControlTest, ScriptCopyRunsWhatWasCopiedAndGoesUnlessItFailed)
{
    const std::string out = m_Dir + "/ran";
    struct Case
    {
        const char* name;
        std::string text;
        bool runs;
        int result;
        bool stays;
    };
    const Case cases[] = {
        {"never run", "#!/bin/sh\necho copied > " + out + "\n", false, 0, false},
        {"exit 0", "#!/bin/sh\necho copied > " + out + "\n", true, 0, false},
        {"exit 3", "#!/bin/sh\necho copied > " + out + "\nexit 3\n", true, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes the output of the previous case, which would otherwise look like the work of a
        // script that never ran.
        std::filesystem::remove(out);
        const std::string script = writeScript("changing.sh", c.text);
        const int source = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source, 0);
        std::string path;
        {
            utils::ScriptCopy copy(source, 0, utils::ScriptCopy::WHOLE, script.c_str());
            // The path is kept beyond the inner scope because the copy's destructor decides
            // whether the file stays.
            path = copy.getPath();
            std::ofstream(script, std::ios::app) << "echo appended >> " << out << "\n";
            // Opening for in and out overwrites the start without truncating. The script's own
            // file now says eviled instead of copied, as evil replaces the first four letters, so
            // running it in place of the copy would show in the output.
            std::ofstream(script, std::ios::in | std::ios::out) << "#!/bin/sh\necho evil";
            if (c.runs)
            {
                LogCapture capture;
                EXPECT_EQ(copy.run(0), c.result);
                // The copy was written through this descriptor, and Linux refuses to execute a
                // file that is open for writing, so run has to give the descriptor up before the
                // start.
                EXPECT_EQ(copy.getDescriptor(), -1);
                // The log names the script the caller passed, not the path of the copy.
                EXPECT_TRUE(capture->contains("Run process " + script + " with timeout 0 seconds"));
            }
        }
        ::close(source);
        EXPECT_EQ(readFile(out), c.runs ? "copied\n" : "");
        EXPECT_EQ(std::filesystem::exists(path), c.stays);
    }
}

TEST_F(ProcessControlTest, ScriptCopiesLiveInAPrivateDirectory)
{
    const std::string directory = utils::getScriptCopyDirectory();
    struct stat info;
    ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so a sticky directory like /tmp
    // would not pass.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_NE(directory, "/tmp");
}

TEST_F(ProcessControlTest, ScriptDirectoryIsMadeAnewWhenSomeoneElseCouldWriteIt)
{
    const std::string directory = utils::getScriptCopyDirectory();
    // Opening the mode to everyone makes the directory unfit for scripts that are about to be run.
    // The next request must notice this and answer with a new path instead of repairing the old
    // one.
    ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
    const std::string replaced = utils::getScriptCopyDirectory();
    EXPECT_NE(replaced, directory);
    // The clean-up at the end of the program asks for the current directory only, so the abandoned
    // one has to be removed here.
    std::filesystem::remove_all(directory);
    const std::string script = writeScript("ok.sh", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(utils::processRun(script.c_str(), 0), 0);
}

TEST_F(ProcessControlTest, ChildSeesUpdateContainerPathButServiceEnvironmentStaysUntouched)
{
    const std::string out = m_Dir + "/ucpath.txt";
    const std::string script =
        writeScript("cpuplus-script.sh", "#!/bin/sh\nprintf %s \"$UCPATH\" > " + out + "\n");
    ::unsetenv("UCPATH");
    // The path is cut where the marker begins: /media/usb0/release/cpuplus/scripts/pre.sh gives
    // /media/usb0/release/, with the final slash kept.
    utils::setUpdateContainerPath("/media/usb0/release/cpuplus/scripts/pre.sh", "cpuplus");
    ASSERT_EQ(utils::processRun(script.c_str(), 0), 0);
    EXPECT_EQ(readFile(out), "/media/usb0/release/");
    // The variable is set for the child only. It was unset at the start, so a value found here
    // could only come from the calls above.
    EXPECT_EQ(std::getenv("UCPATH"), nullptr);

    // The last call wins for every later start.
    utils::setUpdateContainerPath("/media/sd1/train/cpuplus", "cpuplus");
    ASSERT_EQ(utils::processRun(script.c_str(), 0), 0);
    EXPECT_EQ(readFile(out), "/media/sd1/train/");
}

TEST(SetUpdateContainerPath, RefusesAMarkerItCannotFind)
{
    // An empty marker needs refusing in its own right, since a plain string search finds it at
    // position 0. The other rows have a marker that does not occur and a path with nothing in it.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/usb0/cpuplus/a.sh", ""},
        {"/media/usb0/cpuplus/a.sh", "bluetooth"},
        {"", "cpuplus"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        try
        {
            utils::setUpdateContainerPath(c.first, c.second);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "Failed to determine the update container path!");
        }
    }
}

TEST_F(ProcessControlTest, ChildGetsNoDescriptorsAndNoSignalSettingsOfTheService)
{
    const std::string marker = m_Dir + "/service-private-file";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600); // deliberately no O_CLOEXEC
    ASSERT_GE(leaked, 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // An ignored signal and the blocked mask both survive fork and exec, so a child keeps them
    // unless they are reset on purpose. One signal is used for each, so that the two can be told
    // apart below.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previous), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

    const std::string out = m_Dir + "/fds.txt";
    // The script lists the targets of its own open descriptors, then appends the two signal lines
    // from its status file. $$ is the process id of the shell itself.
    const std::string script = writeScript("fds.sh", "#!/bin/sh\n"
                                                     "for f in /proc/$$/fd/*; do readlink \"$f\"; done > " +
                                                         out +
                                                         "\n"
                                                         // Read by the shell itself: around a fork it
                                                         // blocks its signals for a moment.
                                                         "while IFS= read -r l; do case \"$l\" in "
                                                         "SigIgn*|SigBlk*) echo \"$l\";; esac; done "
                                                         "< /proc/$$/status >> " +
                                                         out + "\n");
    // The result is kept and checked later, because a failing ASSERT would return before the
    // signal settings of the test process are restored.
    const int result = utils::processRun(script.c_str(), 0);

    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::sigaction(SIGUSR1, &previous, nullptr);
    // The link text of a pipe identifies that one pipe, so finding the same text in the child's
    // listing would mean it inherited the descriptor. It has to be read before the ends are
    // closed.
    char pipeName[64];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(pipeEnds[0])).c_str(), pipeName, sizeof(pipeName) - 1);
    // readlink does not terminate its result, so one byte of the buffer was held back for the zero
    // written below.
    ASSERT_GT(length, 0);
    pipeName[length] = '\0';
    ::close(leaked);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    ASSERT_EQ(result, 0);
    const std::string listing = readFile(out);
    EXPECT_EQ(listing.find(marker), std::string::npos) << listing;
    EXPECT_EQ(listing.find(pipeName), std::string::npos) << listing;
    std::istringstream lines(listing);
    std::string line;
    int masks = 0;
    while (std::getline(lines, line))
    {
        if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0)
        {
            ++masks;
            // The mask is hexadecimal and starts after the seven characters of the label; the tab
            // in front is skipped by stoull. Signal n has bit n - 1, so where SIGUSR1 is 10 its
            // bit is 0x200.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            const int signal = line[3] == 'I' ? SIGUSR1 : SIGUSR2;
            EXPECT_EQ(mask & (1ull << (signal - 1)), 0u) << line;
        }
    }
    // Without this count the loop would also pass if the listing contained neither line.
    EXPECT_EQ(masks, 2) << listing;
}

TEST_F(ProcessControlTest, ExpiredTimeOutTerminatesTheScriptThenKillsIt)
{
    const std::string out = m_Dir + "/term.txt";
    struct Case
    {
        const char* name;
        std::string text;
        const char* logged;
        bool killed;
    };
    const std::string ready = m_Dir + "/ready";
    // Opening a fifo for reading waits until a writer opens it, so the test goes on only once the
    // script has its trap in place. Advancing the clock earlier could send the signal before the
    // trap exists.
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    const std::string signalReady = "echo ready > " + ready + "\n";
    // The scripts that exec sleep turn into that process, so the signal reaches it directly and no
    // child is left behind. An ignored SIGTERM stays ignored across exec, which leaves only signal
    // 9 to end the third one.
    const Case cases[] = {
        {"hang", "#!/bin/sh\n" + signalReady + "exec sleep 100\n", " got killed with signal 15", false},
        // Stops its own child and ends with 7 when SIGTERM arrives.
        {"handles TERM",
         "#!/bin/sh\ntrap 'kill $!; echo term > " + out + "; exit 7' TERM\nsleep 100 &\n" + signalReady +
             "wait\n",
         " exited with status 7", false},
        {"ignores TERM", "#!/bin/sh\ntrap '' TERM\n" + signalReady + "exec sleep 100\n",
         " got killed with signal 9", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string script = writeScript("hang.sh", c.text);
        FakeClock fake;
        LogCapture capture;
        // processRun blocks until the script ends, so it runs on a second thread while this one
        // moves the clock.
        auto run = std::async(std::launch::async, [&] { return utils::processRun(script.c_str(), 30); });
        std::string word;
        std::ifstream(ready) >> word; // the script is set up
        ASSERT_EQ(word, "ready");
        ASSERT_TRUE(fake.waitForWaiters(1)); // the kill waits for the time-out
        // The fake clock counts milliseconds, so this is exactly the time-out of 30 seconds.
        fake.advance(30000);
        if (c.killed)
        {
            // After SIGTERM the kill pauses a second before it looks again.
            ASSERT_TRUE(orv::test::eventually([&] { return capture->contains("First bullet "); }));
            ASSERT_TRUE(fake.waitForWaiters(1));
            fake.advance(1000);
        }
        // A script that had to be stopped counts as failed, even if it handled SIGTERM and chose
        // its own exit status.
        EXPECT_EQ(run.get(), 1);
        EXPECT_TRUE(capture->contains(c.logged));
        EXPECT_TRUE(capture->contains("Waiting for  process  " + script + " failed"));
        // This message belongs to the step after SIGTERM has failed, so it may appear only for the
        // script that ignores the signal.
        EXPECT_EQ(capture->contains("3rd bullet"), c.killed);
    }
    // Only the script with the TERM handler writes this file, which shows that its handler ran to
    // the end.
    EXPECT_EQ(readFile(out), "term\n");
}

TEST_F(ProcessControlTest, WaitThatEndsFirstCancelsTheKill)
{
    const std::string script = writeScript("quick.sh", "#!/bin/sh\nexit 0\n");
    FakeClock fake;
    LogCapture capture;
    // Returns without any fake time passing: the pending kill is dropped, not waited for.
    EXPECT_EQ(utils::processRun(script.c_str(), 60), 0);
    EXPECT_FALSE(capture->contains("Kill process"));
}

TEST(ProcessWaitTimeout, RefusesBadArguments)
{
    LogCapture capture;
    // Each call has just one bad argument, so the logged message tells which check refused it.
    EXPECT_EQ(utils::processWaitTimeout(0, 5), 1);
    EXPECT_TRUE(capture->contains("Invalid PID: 0"));
    EXPECT_EQ(utils::processWaitTimeout(12345, 0), 1);
    EXPECT_TRUE(capture->contains("Timeout has to be larger than 0"));
}

TEST(ProcessKill, ProcessThatIsGoneCountsAsKilled)
{
    const pid_t child = ::fork();
    // The child leaves through _exit, so it neither flushes copies of the parent's output buffers
    // nor carries on with the test run.
    if (child == 0)
    {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Until it is waited for, an ended child stays in the process table as a zombie. Collecting it
    // here makes the process truly gone before the kill is tried.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    LogCapture capture;
    EXPECT_EQ(utils::processKill(child), 0);
    // State 0 stands for a process that does not exist; a live one gives the letter of its state.
    EXPECT_EQ(utils::_getProcessState(child), 0);
}

TEST(ProcessCreate, ReportsWhatCannotBeStarted)
{
    // A failed start gives -1 rather than 1, since a successful one has a process id to return.
    EXPECT_EQ(utils::processCreate(nullptr), -1);
    EXPECT_EQ(utils::processCreate("/nonexistent/karvex/script"), -1);
    EXPECT_EQ(utils::processWait(0), 1);
}

TEST(GetProcessState, ReadsTheStateLetter)
{
    // The process is busy reading its own state at that moment, so R for running is the answer to
    // expect.
    EXPECT_EQ(utils::_getProcessState(static_cast<int>(::getpid())), 'R');
}

TEST_F(ProcessControlTest, CopyExecNamesTheFileItCouldNotOpen)
{
    const std::string existing = writeScript("existing.sh", "#!/bin/sh\nexit 0\n");
    const std::string missing = m_Dir + "/missing.sh";
    const std::string unreachable = m_Dir + "/no/such/dir/copy";
    struct Case
    {
        const char* name;
        std::string source;
        std::string destination;
        std::string expected;
    };
    // The message names the one file that failed to open, and neither when both failed. Only a
    // missing path gets its own error text; a destination that already exists ends up as an
    // unknown error.
    const Case cases[] = {
        {"missing source", missing, m_Dir + "/copy1",
         "Could not open  source file! Error: File or path not found!"},
        {"missing destination directory", existing, unreachable,
         "Could not open  destination file! Error: File or path not found!"},
        {"neither", missing, unreachable, "Could not open  ! Error: File or path not found!"},
        {"existing destination is not overwritten", existing, existing,
         "Could not open  destination file! Error: Unknown error!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            utils::copyExec(c.source.c_str(), c.destination.c_str());
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()), c.expected);
        }
    }
    // A missing source must not leave an empty destination behind.
    EXPECT_FALSE(std::filesystem::exists(m_Dir + "/copy1"));
    // In the last case source and destination are the same file, so truncating the destination on
    // open would have emptied it.
    EXPECT_EQ(readFile(existing), "#!/bin/sh\nexit 0\n");
}

TEST_F(ProcessControlTest, CopyExecMakesAnOwnerExecutableCopy)
{
    std::string content(10000, 'x');
    const std::string source = writeScript("big.bin", content);
    const std::string destination = m_Dir + "/copy";
    utils::copyExec(source.c_str(), destination.c_str());
    EXPECT_EQ(readFile(destination), content);
    struct stat info;
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The source has mode 0644, so 0700 shows that the copy gets a mode of its own and does not
    // take over that of the source.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

} // namespace
