/*
 * Starts a program with its standard output on a pipe, cuts what it prints into lines and collects
 * its exit code. m_Pending carries bytes read past one line over to the next readLine. m_ExitCode
 * stays -1 until wait has reaped the child, and that state decides whether signals are still sent.
 * wait does not drain the pipe, so a child that fills it blocks until lines are read.
 */
#include "platform/testsupport/ChildProgram.h"

#include "platform/common/os/ChildStarter.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test
{

namespace
{
int milliseconds(std::chrono::steady_clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, because poll takes a negative time-out as no limit.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int exitCodeOf(int status)
{
    // A child ended by SIGKILL (9) gives 137. No result is negative, which leaves -1 free for "not
    // reaped".
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

ChildProgram::ChildProgram(const std::string& path, const std::vector<std::string>& arguments)
    : m_Pid(-1), m_Output(-1), m_ExitCode(-1)
{
    int pipeFds[2];
    // Both ends close at exec, but the copy dup2 puts on standard output does not inherit the flag
    // and stays open in the program.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed for " + path);
    }
    // argv points into these strings, so the list must be complete before their addresses are
    // taken: growing it could move them.
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
    {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    try
    {
        // A test that crashes takes its children along: none keeps the test's output open.
        m_Pid = orv::common::os::ChildStarter::start(
            [&]
            {
                ::dup2(pipeFds[1], STDOUT_FILENO);
                ::execv(path.c_str(), argv.data());
            });
    }
    catch (const std::runtime_error& e)
    {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error(std::string(e.what()) + " for " + path);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, reading reports the end of output once no process holds
    // that end any more.
    m_Output = pipeFds[0];
}

ChildProgram::~ChildProgram()
{
    if (m_ExitCode < 0 && m_Pid > 0)
    {
        terminate();
        // A child may ignore SIGTERM but not SIGKILL, so the waitpid below needs no limit.
        if (wait(5000) < 0)
        {
            ::kill(m_Pid, SIGKILL);
            int status;
            ::waitpid(m_Pid, &status, 0);
        }
    }
    ::close(m_Output);
}

bool ChildProgram::readLine(std::string& line, int realTimeoutMs)
{
    // One deadline covers the whole line: output arriving in pieces does not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;)
    {
        // Buffered lines come first, without polling: after a read of "a\nb\nc", two calls return
        // "a" and "b", and "c" stays for more input.
        const size_t end = m_Pending.find('\n');
        if (end != std::string::npos)
        {
            line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return true;
        }
        pollfd polled{m_Output, POLLIN, 0};
        const int ready = ::poll(&polled, 1, milliseconds(until));
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready <= 0)
        {
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::read(m_Output, chunk, sizeof chunk);
        if (got <= 0)
        {
            return false;
        }
        m_Pending.append(chunk, static_cast<size_t>(got));
    }
}

bool ChildProgram::skipToLine(const std::string& prefix, int realTimeoutMs)
{
    std::string line;
    while (readLine(line, realTimeoutMs))
    {
        // The matching line is consumed too, so the next readLine returns the one after it.
        if (line.compare(0, prefix.size(), prefix) == 0)
        {
            return true;
        }
    }
    return false;
}

int ChildProgram::wait(int realTimeoutMs)
{
    // A child can be reaped only once, so repeated calls answer from the stored code.
    if (m_ExitCode >= 0)
    {
        return m_ExitCode;
    }
    // A process descriptor becomes readable when the child ends.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_Pid, 0));
    if (pidFd < 0)
    {
        throw std::runtime_error("pidfd_open failed");
    }
    pollfd polled{pidFd, POLLIN, 0};
    int ready;
    do
    {
        ready = ::poll(&polled, 1, realTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    ::close(pidFd);
    int status;
    if (ready <= 0 || ::waitpid(m_Pid, &status, 0) != m_Pid)
    {
        return -1;
    }
    m_ExitCode = exitCodeOf(status);
    return m_ExitCode;
}

void ChildProgram::terminate()
{
    if (m_ExitCode < 0 && m_Pid > 0)
    {
        ::kill(m_Pid, SIGTERM);
    }
}

void ChildProgram::signal(int signalNumber)
{
    // Once the child is reaped, the system may give its pid to another process, which must not get
    // the signal.
    if (m_ExitCode < 0 && m_Pid > 0)
    {
        ::kill(m_Pid, signalNumber);
    }
}

std::string ChildProgram::builtProgram(const std::string& relativePath)
{
    const char* pBuild = std::getenv("KARVEX_BINARY_DIR");
    if (pBuild == nullptr)
    {
        throw std::runtime_error("KARVEX_BINARY_DIR is not set: run the test through ctest");
    }
    return std::string(pBuild) + "/" + relativePath;
}

bool ChildProgram::hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state follows the program name, which may itself contain ')': in "12 (a) b) Z 1" only
    // the last one leads to the Z.
    const std::string::size_type end = text.rfind(')');
    return !stat || end == std::string::npos || text.compare(end, 4, ") Z ") == 0;
}

} // namespace orv::test
