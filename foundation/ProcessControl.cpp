#include "foundation/ProcessControl.h"

#include "platform/common/logging/Logger.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::velmora::system::swdownload::utils
{

namespace
{

using orv::common::logging::Logger;
using orv::common::time::Clock;

const char PROCESS_RUN_LOGGER[] = "orv.system.zuru.util.processRun";
const char UCPATH_ASSIGNMENT[] = "UCPATH=";
// Created with mkdtemp: a fresh name, mode 0700, owned by this process's user.
const char SCRIPT_DIRECTORY_TEMPLATE[] = "/tmp/zuru.scripts.XXXXXX";
const char SCRIPT_COPY_NAME[] = "/scriptXXXXXX";
const char SHELL[] = "/bin/sh";
const size_t COPY_BLOCK_SIZE = 4096;
const uint32_t KILL_PAUSE_MS = 1000;
// A fresh copy can be briefly held open for writing by a child that another thread is just
// spawning (it inherits the descriptor until its exec closes it): exec then fails with ETXTBSY.
const int SPAWN_BUSY_RETRIES = 50;
const uint32_t SPAWN_BUSY_PAUSE_MS = 10;

std::mutex s_StateMutex;
std::string s_UpdateContainerPath;     // guarded by s_StateMutex
bool s_HasUpdateContainerPath = false; // guarded by s_StateMutex
std::string s_ScriptDirectory;         // guarded by s_StateMutex

const char* errnoText(int error)
{
    switch (error)
    {
    case EACCES:
        return "Permission denied!";
    case EMFILE:
        return "No file handle available!";
    case ENOENT:
        return "File or path not found!";
    default:
        return "Unknown error!";
    }
}

int openSource(const char* source)
{
    if (source == nullptr)
    {
        errno = ENOENT;
        return -1;
    }
    return ::open(source, O_RDONLY | O_CLOEXEC);
}

// Copies the first limit bytes of from (fewer where it ends first), each read at its offset:
// where the descriptor stands plays no part. 0 or the errno of the failed read or write.
int copyAll(int from, int to, uint64_t limit)
{
    std::vector<char> block(COPY_BLOCK_SIZE);
    for (uint64_t offset = 0; offset < limit;)
    {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - offset));
        const ssize_t got = ::pread(from, block.data(), wanted, static_cast<off_t>(offset));
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return errno;
        }
        if (got == 0)
        {
            return 0;
        }
        ssize_t done = 0;
        while (done < got)
        {
            const ssize_t put = ::write(to, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                return errno;
            }
            done += put;
        }
        offset += static_cast<uint64_t>(got);
    }
    return 0;
}

// Removes the half-made copy and throws the error of a failed copy.
[[noreturn]] void failCopy(Logger& logger, const char* source, const std::string& destination, int error)
{
    ::unlink(destination.c_str());
    const std::string text = std::string("Could not copy  ") + source + " to " + destination +
                             "! Error: " + errnoText(error) + " (" + std::to_string(error) + ")";
    logger << 5 << text << std::endl;
    throw std::runtime_error(text);
}

/**
 * Fills the newly created destination with the first limit bytes of the source and makes it
 * executable by its owner alone; dst stays open. src stays the caller's. On any failure the
 * destination is closed and removed again and std::runtime_error is thrown. src and dst are
 * the opened descriptors or -1, with the errno of their failed open.
 */
void fillCopy(Logger& logger, const char* source, int src, int srcError, const std::string& destination,
              int dst, int dstError, uint64_t limit)
{
    if (src < 0 || dst < 0)
    {
        std::string text = "Could not open  ";
        if (src >= 0)
        {
            text += "destination file";
        }
        if (dst >= 0)
        {
            text += "source file";
            ::close(dst);
            ::unlink(destination.c_str());
        }
        text += "! Error: ";
        text += errnoText(dst < 0 ? dstError : srcError);
        logger << 5 << text << std::endl;
        throw std::runtime_error(text);
    }
    int error = copyAll(src, dst, limit);
    if (error == 0 && ::fchmod(dst, S_IRWXU) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        ::close(dst);
        failCopy(logger, source, destination, error);
    }
}

// The script directory, made anew when it is missing or not ours alone. Caller holds s_StateMutex.
const std::string& scriptDirectoryLocked()
{
    struct stat info;
    if (!s_ScriptDirectory.empty() && ::lstat(s_ScriptDirectory.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == S_IRWXU)
    {
        return s_ScriptDirectory;
    }
    std::string name = SCRIPT_DIRECTORY_TEMPLATE;
    s_ScriptDirectory = ::mkdtemp(name.data()) != nullptr ? name : "";
    return s_ScriptDirectory;
}

// A new file of the script directory, its name unpredictable; -1 with errno when there is none.
int createCopyFile(std::string& destination)
{
    {
        std::lock_guard<std::mutex> lock(s_StateMutex);
        destination = scriptDirectoryLocked();
    }
    if (destination.empty())
    {
        return -1;
    }
    destination += SCRIPT_COPY_NAME;
    return ::mkostemp(destination.data(), O_CLOEXEC);
}

void logRun(Logger& logger, const std::string& name, int timeoutSeconds)
{
    logger << 3 << "Run process " << name << " with timeout " << timeoutSeconds << " seconds" << std::endl;
}

// The service's environment with "UCPATH" replaced by the update container path, when one is set.
std::vector<std::string> buildEnvironment()
{
    std::vector<std::string> result;
    const size_t nameLength = sizeof(UCPATH_ASSIGNMENT) - 1;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        if (std::strncmp(*entry, UCPATH_ASSIGNMENT, nameLength) != 0)
        {
            result.emplace_back(*entry);
        }
    }
    std::lock_guard<std::mutex> lock(s_StateMutex);
    if (s_HasUpdateContainerPath)
    {
        result.push_back(UCPATH_ASSIGNMENT + s_UpdateContainerPath);
    }
    return result;
}

int judgeStatus(Logger& logger, int pid, int status)
{
    const int lowByte = status & 0xFF;
    if (lowByte != 0 && (status & 0xFF00) == 0)
    {
        logger << 2 << "Process  " << pid << " got killed with signal " << (status & 0x7F) << std::endl;
        return 2;
    }
    if (lowByte == 0x7F)
    {
        logger << 2 << "Process  " << pid << " was stopped by delivery of signal " << ((status & 0xFFFF) >> 8)
               << std::endl;
        return 3;
    }
    if ((status & 0xFFFF) == 0xFFFF)
    {
        logger << 2 << "Process  " << pid << " resumed by delivery of SIGCONT" << std::endl;
        return -1;
    }
    if (lowByte != 0)
    {
        logger << 5 << "Process  " << pid << " returned with status error: " << status << std::endl;
        return -1;
    }
    const int code = (status & 0xFFFF) >> 8;
    if (code == 0)
    {
        logger << 2 << "Process  " << pid << " exited with status " << 0 << std::endl;
        return 0;
    }
    logger << 5 << "Process  " << pid << " exited with status " << code << std::endl;
    return 1;
}

pid_t waitpidRetrying(int pid, int& status)
{
    pid_t result;
    do
    {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

/// What the kill steps do to the process: signal it, read its state, pause.
class IKillTarget
{
public:
    virtual ~IKillTarget() = default;
    /// 0, or -1 with errno.
    virtual int signal(int number) = 0;
    virtual char state() = 0;
    virtual void pause(uint32_t ms) = 0;
};

class PlainKillTarget : public IKillTarget
{
public:
    explicit PlainKillTarget(int pid) : m_Pid(pid) {}
    int signal(int number) override { return ::kill(m_Pid, number); }
    char state() override { return _getProcessState(m_Pid); }
    void pause(uint32_t ms) override { Clock::sleepMillis(ms); }

private:
    const int m_Pid;
};

int killSteps(int pid, IKillTarget& target)
{
    Logger logger("orv.system.zuru.util.processKill");
    logger << 2 << "Kill process " << pid << std::endl;
    if (pid < 1)
    {
        logger << 5 << "Invalid PID: " << pid << std::endl;
        return 1;
    }
    const auto finished = [&]
    {
        logger << 2 << "Killing process: " << pid << " finished!" << std::endl;
        return 0;
    };
    const auto failed = [&](int code)
    {
        logger << 5 << "Killing process: " << pid << " failed!" << code << std::endl;
        return 1;
    };
    const auto gone = [](char state) { return state == 'Z' || state == 0; };
    if (target.state() == 'Z')
    {
        logger << 2 << "Process: " << pid << " No kill needed - already zombie. I lov Brainz!" << std::endl;
        return 0;
    }
    logger << 1 << "First bullet " << std::endl;
    if (target.signal(SIGTERM) != 0)
    {
        const int error = errno;
        if (error != ESRCH)
        {
            return failed(error);
        }
        logger << 2 << "Process: " << pid << " not found, kill succeeded" << std::endl;
        return 0;
    }
    target.pause(KILL_PAUSE_MS);
    logger << 1 << "2nd bullet " << std::endl;
    if (target.signal(0) != 0)
    {
        const int error = errno;
        return error == ESRCH ? finished() : failed(error);
    }
    logger << 1 << "get processstate " << std::endl;
    if (gone(target.state()))
    {
        return finished();
    }
    logger << 1 << "3rd bullet " << std::endl;
    const int killed = target.signal(SIGKILL);
    if (killed == 0)
    {
        return gone(target.state()) ? finished() : failed(killed);
    }
    const int error = errno;
    return error == ESRCH ? finished() : failed(error);
}

/**
 * Kills a child of this process, with the process group it leads, once its time-out has run
 * out, unless the wait for it ends first. The child's id stays its own until it is reaped, and
 * reaping happens only under m_Mutex with m_Reaped set, so a signal sent under m_Mutex while
 * m_Reaped is false can only reach the child and its group, never a process that got the same
 * id later.
 */
class DelayedKill : public IKillTarget
{
public:
    DelayedKill(int pid, uint32_t delayMs) : m_Pid(pid), m_Thread(&DelayedKill::run, this, delayMs) {}

    /// Cancels a kill still pending and waits for one in progress to end.
    ~DelayedKill() override
    {
        {
            // Notified under the mutex: a fake-clock wait re-arms between its slices and
            // would miss a notification sent while it holds the mutex.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Finished = true;
            m_Cv.notify_all();
        }
        m_Thread.join();
    }

    /// Waits for the child to end and reaps it; the waitpid result, with its status.
    pid_t waitAndReap(int& status)
    {
        siginfo_t info;
        int waited;
        do
        {
            waited = ::waitid(P_PID, static_cast<id_t>(m_Pid), &info, WEXITED | WNOWAIT);
        } while (waited < 0 && errno == EINTR);
        if (waited < 0)
        {
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Killing)
        {
            // What the script started may have missed the group's SIGTERM (a child between
            // its fork and its exec); the unreaped script still holds the group's id.
            ::kill(-m_Pid, SIGKILL);
        }
        m_Reaped = true;
        return waitpidRetrying(m_Pid, status);
    }

    int signal(int number) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Reaped)
        {
            errno = ESRCH;
            return -1;
        }
        // A script's children go with it: the child leads a process group of its own, whose id
        // no other group can take while the child is not reaped.
        if (::kill(-m_Pid, number) == 0)
        {
            return 0;
        }
        return ::kill(m_Pid, number);
    }

    char state() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reaped ? 0 : _getProcessState(m_Pid);
    }

    void pause(uint32_t ms) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        Clock::waitUntil(m_Cv, lock, Clock::deadlineAfter(ms), [this] { return m_Finished; });
    }

private:
    void run(uint32_t delayMs)
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (Clock::waitUntil(m_Cv, lock, Clock::deadlineAfter(delayMs), [this] { return m_Finished; }))
            {
                return;
            }
            m_Killing = true;
        }
        killSteps(m_Pid, *this);
    }

    const int m_Pid;
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_Reaped = false;   // guarded by m_Mutex
    bool m_Finished = false; // guarded by m_Mutex: the wait has returned
    bool m_Killing = false;  // guarded by m_Mutex: the time-out has run out
    std::thread m_Thread;    // last: starts once the fields above exist
};

int waitAndJudge(Logger& logger, int pid, DelayedKill* pKiller)
{
    logger << 2 << "Wait for process " << pid << std::endl;
    if (pid < 1)
    {
        logger << 5 << "Invalid PID: " << pid << std::endl;
        return 1;
    }
    int status = 0;
    const pid_t waited = pKiller != nullptr ? pKiller->waitAndReap(status) : waitpidRetrying(pid, status);
    if (waited <= 0)
    {
        logger << 6 << "Waiting for process " << pid << " failed!! (" << errno << ")" << std::endl;
        return 1;
    }
    return judgeStatus(logger, pid, status);
}

} // namespace

int processRun(const char* path, int timeoutSeconds)
{
    Logger logger(PROCESS_RUN_LOGGER);
    logRun(logger, path != nullptr ? path : "", timeoutSeconds);
    const orv::common::os::FileDescriptor source(openSource(path));
    ScriptCopy copy(source.get(), source.get() < 0 ? errno : 0, ScriptCopy::WHOLE, path);
    return copy.start(timeoutSeconds);
}

ScriptCopy::ScriptCopy(int script, int scriptError, uint64_t size, const char* path)
    : m_Name(path != nullptr ? path : ""), m_Descriptor(-1), m_Done(false)
{
    Logger logger(PROCESS_RUN_LOGGER);
    const int copy = createCopyFile(m_Path);
    const int copyError = errno;
    fillCopy(logger, m_Name.c_str(), script, scriptError, m_Path, copy, copyError, size);
    m_Descriptor = copy;
}

ScriptCopy::~ScriptCopy()
{
    if (m_Descriptor >= 0)
    {
        ::close(m_Descriptor);
    }
    if (!m_Done)
    {
        ::unlink(m_Path.c_str());
    }
}

int ScriptCopy::run(int timeoutSeconds)
{
    Logger logger(PROCESS_RUN_LOGGER);
    logRun(logger, m_Name, timeoutSeconds);
    return start(timeoutSeconds);
}

int ScriptCopy::start(int timeoutSeconds)
{
    Logger logger(PROCESS_RUN_LOGGER);
    // Still open for writing, the copy could not be started (ETXTBSY).
    const int copy = m_Descriptor;
    m_Descriptor = -1;
    m_Done = true;
    if (::close(copy) != 0)
    {
        logger << 5 << "Closing the copy of  " << m_Name << " failed (" << errno << ")" << std::endl;
        return 1;
    }
    const int pid = processCreate(m_Path.c_str());
    if (pid < 0)
    {
        logger << 5 << "Creating process  " << m_Name << " failed" << std::endl;
        return 1;
    }
    const int result = timeoutSeconds <= 0 ? processWait(pid) : processWaitTimeout(pid, timeoutSeconds);
    if (result != 0)
    {
        logger << 5 << "Waiting for  process  " << m_Name << " failed" << std::endl;
        return 1;
    }
    logger << 2 << "Process  " << m_Name << " finished successfully" << std::endl;
    ::remove(m_Path.c_str());
    return 0;
}

void copyExec(const char* source, const char* destination)
{
    Logger logger("orv.system.zuru.util.copyExec");
    const orv::common::os::FileDescriptor src(openSource(source));
    const int srcError = errno;
    int dst = -1;
    int dstError = ENOENT;
    if (destination != nullptr)
    {
        dst = ::open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
        dstError = errno;
    }
    const char* sourceName = source != nullptr ? source : "";
    const std::string destinationName = destination != nullptr ? destination : "";
    fillCopy(logger, sourceName, src.get(), srcError, destinationName, dst, dstError, ScriptCopy::WHOLE);
    if (::close(dst) != 0)
    {
        failCopy(logger, sourceName, destinationName, errno);
    }
}

int processCreate(const char* path)
{
    Logger logger("orv.system.zuru.util.processCreate");
    if (path == nullptr)
    {
        logger << 6 << "No path to binary given! " << std::endl;
        return -1;
    }
    logger << 2 << "Create Process for " << path << std::endl;

    std::vector<std::string> environment = buildEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
    {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // The child starts clean: its own process group, every signal at its default (the bus
    // transport ignores SIGPIPE), nothing blocked, and none of the service's descriptors.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    ::sigfillset(&signals);
    ::sigdelset(&signals, SIGKILL);
    ::sigdelset(&signals, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::string file = path;
    std::string shell = SHELL;
    pid_t pid = -1;
    int result = 0;
    for (int attempt = 0;; ++attempt)
    {
        char* argv[] = {file.data(), nullptr};
        result = ::posix_spawnp(&pid, file.c_str(), &actions, &attributes, argv, envp.data());
        if (result == ENOEXEC)
        {
            // No "#!" line: a shell script, as execvp runs it.
            char* shellArgv[] = {shell.data(), file.data(), nullptr};
            result = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, shellArgv, envp.data());
        }
        if (result != ETXTBSY || attempt >= SPAWN_BUSY_RETRIES)
        {
            break;
        }
        Clock::sleepMillis(SPAWN_BUSY_PAUSE_MS);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);

    if (result != 0)
    {
        errno = result;
        logger << 6 << "Create Process for " << path << " failed!! (" << result << ")" << std::endl;
        return -1;
    }
    return pid;
}

int processWait(int pid)
{
    Logger logger("orv.system.zuru.util.processWait");
    return waitAndJudge(logger, pid, nullptr);
}

int processWaitTimeout(int pid, int timeoutSeconds)
{
    {
        Logger logger("orv.system.zuru.util.processWaitTimeout");
        logger << 2 << "Wait for process" << pid << " with timeout " << timeoutSeconds << std::endl;
        if (pid < 1)
        {
            logger << 5 << "Invalid PID: " << pid << std::endl;
            return 1;
        }
        if (timeoutSeconds <= 0)
        {
            logger << 5 << "Timeout has to be larger than 0" << std::endl;
            return 1;
        }
    }
    DelayedKill killer(pid, static_cast<uint32_t>(timeoutSeconds) * 1000u);
    Logger logger("orv.system.zuru.util.processWait");
    return waitAndJudge(logger, pid, &killer);
}

int processKill(int pid)
{
    PlainKillTarget target(pid);
    return killSteps(pid, target);
}

char _getProcessState(int pid)
{
    Logger logger("orv.system.zuru.util._getProcessState");
    char name[30];
    const int length = std::snprintf(name, sizeof(name), "/proc/%u/stat", static_cast<unsigned>(pid));
    if (length < 0 || length >= static_cast<int>(sizeof(name)))
    {
        logger << 5 << "sprintf failed!! " << std::endl;
        return 1;
    }
    FILE* file = std::fopen(name, "re");
    if (file == nullptr)
    {
        if (errno == ENOENT)
        {
            return 0;
        }
        logger << 5 << "ENOENT" << std::endl;
        return 1;
    }
    char line[256];
    if (std::fgets(line, sizeof(line), file) == nullptr)
    {
        logger << 5 << "Nothing to read" << std::endl;
        std::fclose(file);
        return 0;
    }
    std::fclose(file);
    const char* close = std::strrchr(line, ')');
    if (close == nullptr || close[1] == '\0')
    {
        return 0;
    }
    return close[2];
}

void setUpdateContainerPath(const std::string& scriptPath, const std::string& marker)
{
    Logger logger("orv.system.zuru.util");
    const size_t at = marker.empty() ? std::string::npos : scriptPath.find(marker);
    if (at == std::string::npos)
    {
        throw std::runtime_error("Failed to determine the update container path!");
    }
    const std::string path = scriptPath.substr(0, at);
    logger << 2 << "Extracted update container path from script path: " << path << std::endl;
    // Kept for the environment of each spawn: setenv in a running multi-threaded process races
    // with every getenv of the other threads.
    std::lock_guard<std::mutex> lock(s_StateMutex);
    s_UpdateContainerPath = path;
    s_HasUpdateContainerPath = true;
}

std::string getScriptCopyDirectory()
{
    std::lock_guard<std::mutex> lock(s_StateMutex);
    return scriptDirectoryLocked();
}

} // namespace orv::velmora::system::swdownload::utils
