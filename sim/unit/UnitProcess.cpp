/*
 * Runs a child program with its output and error on one pipe, and lets callers wait for its lines,
 * signal it and fetch its exit code. The reader thread alone reads the pipe; it logs complete
 * lines, then publishes them under m_Mutex and wakes waiters through m_Changed. Signalling and
 * reaping share a second lock, m_ExitMutex. The end of the output and the end of the process are
 * separate events, so wait() relies on waitpid and uses m_Changed only as a cue to look again.
 */
#include "sim/unit/UnitProcess.h"

#include "platform/common/os/ChildStarter.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::sim::unit
{

namespace
{
// A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 137, as shells report it.
int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A line a sanitizer writes when it reports (and, with halt_on_error, ends the process).
bool isSanitizerReport(const std::string& line)
{
    return (line.find("Sanitizer") != std::string::npos &&
            (line.find("ERROR:") != std::string::npos || line.find("WARNING:") != std::string::npos)) ||
           line.find(": runtime error: ") != std::string::npos;
}
} // namespace

UnitProcess::UnitProcess(std::string name, const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& logPath, const std::vector<std::string>& environment)
    : m_Name(std::move(name)), m_Pid(-1), m_Output(-1), m_Log(logPath, std::ios::app)
{
    if (!m_Log)
    {
        throw std::runtime_error("cannot write the log " + logPath + " of " + m_Name);
    }
    int pipeFds[2];
    // O_CLOEXEC closes both original ends at exec, while the copies dup2 makes lack the flag and
    // stay open. Other programs started meanwhile do not keep the write end either, which would
    // hold back the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed for " + m_Name);
    }
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change until execv has run; execv
    // needs the null pointer at the end.
    for (std::string& word : words)
    {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given instead of copying the text, hence a modifiable copy
    // that lives until execv.
    std::vector<std::string> variables = environment;
    try
    {
        // Every process of the unit ends with the program that runs the unit.
        m_Pid = orv::common::os::ChildStarter::start(
            [&]
            {
                ::dup2(pipeFds[1], STDOUT_FILENO);
                ::dup2(pipeFds[1], STDERR_FILENO);
                for (std::string& variable : variables)
                {
                    ::putenv(&variable[0]);
                }
                ::execv(path.c_str(), argv.data());
            });
    }
    catch (const std::runtime_error& e)
    {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error(std::string(e.what()) + " for " + m_Name);
    }
    ::close(pipeFds[1]);
    // The parent's write end had to be closed first, or the reader would never see the end of the
    // output.
    m_Output = pipeFds[0];
    m_Reader = std::thread(&UnitProcess::readOutput, this);
}

UnitProcess::~UnitProcess()
{
    // A child that has already ended is only reaped; stop() is for one still running.
    if (!reap())
    {
        stop();
    }
    if (m_Reader.joinable())
    {
        // The reader returns at the end of the output, so m_Output is closed only after the join,
        // and m_Lines can then be read without the lock.
        m_Reader.join();
    }
    ::close(m_Output);
    // The log lies in a unit root that goes with the test: a sanitizer's report would be lost.
    if (m_SanitizerReported)
    {
        std::string text = "---- output of " + m_Name + " (a sanitizer reported) ----\n";
        for (const std::string& line : m_Lines)
        {
            text += line + "\n";
        }
        text += "---- end of " + m_Name + " ----\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

void UnitProcess::readOutput()
{
    std::string pending;
    char buffer[4096];
    for (;;)
    {
        const ssize_t count = ::read(m_Output, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            break;
        }
        pending.append(buffer, static_cast<size_t>(count));
        std::string::size_type end;
        std::vector<std::string> lines;
        // Only complete lines leave pending: after "ab\ncd" the line "ab" is passed on and "cd"
        // waits for the next read.
        while ((end = pending.find('\n')) != std::string::npos)
        {
            lines.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (!lines.empty())
        {
            for (const std::string& line : lines)
            {
                m_Log << line << '\n';
                m_SanitizerReported = m_SanitizerReported || isSanitizerReport(line);
            }
            // The log is flushed before the lines are published, so a caller woken by a line finds
            // it in the file too; the file is also written without holding m_Mutex.
            m_Log.flush();
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.insert(m_Lines.end(), lines.begin(), lines.end());
            m_Changed.notify_all();
        }
    }
    if (!pending.empty())
    {
        m_Log << pending << '\n';
    }
    m_Log.flush();
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!pending.empty())
    {
        m_Lines.push_back(pending);
    }
    // Set under the same lock as the last line, so whoever sees the end also sees every line.
    m_OutputEnded = true;
    m_Changed.notify_all();
}

std::optional<size_t> UnitProcess::waitForLine(const std::string& text, int realTimeoutMs, size_t from)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // next outlives the wake-ups, so each line is examined once. Lines already there are found
    // even with a timeout of 0.
    size_t next = from;
    for (;;)
    {
        for (; next < m_Lines.size(); ++next)
        {
            if (m_Lines[next].find(text) != std::string::npos)
            {
                return next;
            }
        }
        if (m_OutputEnded || m_Changed.wait_until(lock, until) == std::cv_status::timeout)
        {
            // One more look: lines may have come with the last wake-up.
            for (; next < m_Lines.size(); ++next)
            {
                if (m_Lines[next].find(text) != std::string::npos)
                {
                    return next;
                }
            }
            return std::nullopt;
        }
    }
}

std::string UnitProcess::getLine(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An index beyond the end gives an empty string, the same as an empty line.
    return index < m_Lines.size() ? m_Lines[index] : std::string();
}

size_t UnitProcess::getLineCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines.size();
}

std::vector<std::string> UnitProcess::getLines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
}

void UnitProcess::signal(int signalNumber)
{
    // Under the lock of the reaping: a pid once reaped may belong to another process.
    std::lock_guard<std::mutex> lock(m_ExitMutex);
    if (!m_ExitCode && m_Pid > 0)
    {
        ::kill(m_Pid, signalNumber);
    }
}

std::optional<int> UnitProcess::reap()
{
    std::lock_guard<std::mutex> lock(m_ExitMutex);
    // waitpid yields a child's status only once, so the code is kept for later calls.
    if (!m_ExitCode)
    {
        int status = 0;
        // With WNOHANG a result of 0 means the child still runs, and m_ExitCode stays empty.
        const pid_t done = ::waitpid(m_Pid, &status, WNOHANG);
        if (done == m_Pid)
        {
            m_ExitCode = exitCodeOf(status);
        }
        else if (done < 0 && errno != EINTR)
        {
            // Any other failure, such as no such child, is recorded as -1, or wait() would keep
            // asking until its timeout.
            m_ExitCode = -1;
        }
    }
    return m_ExitCode;
}

bool UnitProcess::hasEnded()
{
    // A timeout of 0 makes wait() reap once and return before its nap.
    return wait(0).has_value();
}

std::optional<int> UnitProcess::wait(int realTimeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;)
    {
        const std::optional<int> code = reap();
        if (code || std::chrono::steady_clock::now() >= until)
        {
            return code;
        }
        // No child-exit notification exists without a process-wide SIGCHLD handler; the end of
        // the output (the pipe closing) is the cue, a short nap covers a child that handed its
        // pipe on.
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Once the output has ended the exit is likely near, so the nap shrinks from 50 to 5 ms.
        // New lines wake it as well, which merely leads to another reap.
        m_Changed.wait_for(lock, std::chrono::milliseconds(m_OutputEnded ? 5 : 50));
    }
}

int UnitProcess::stop(int graceMs)
{
    signal(SIGTERM);
    std::optional<int> code = wait(graceMs);
    if (!code)
    {
        signal(SIGKILL);
        // SIGKILL cannot be caught, but the wait is still bounded; -1 is returned if the child was
        // not reaped in that time.
        code = wait(60000);
    }
    return code.value_or(-1);
}

} // namespace orv::sim::unit
