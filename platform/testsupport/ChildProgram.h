#ifndef ORV_PLATFORM_TESTSUPPORT_CHILDPROGRAM_H
#define ORV_PLATFORM_TESTSUPPORT_CHILDPROGRAM_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::test
{

/**
 * A program of the build run as a child process for a test, its standard output read line
 * by line through a pipe (standard error is inherited). The destructor ends a child that is
 * still running with SIGTERM (SIGKILL when that does not end it) and reaps it.
 */
class ChildProgram
{
public:
    /// Runs path with the arguments (argv[0] is the path); throws std::runtime_error.
    ChildProgram(const std::string& path, const std::vector<std::string>& arguments);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    /// The next line of output without its line end; false at end of output or after
    /// realTimeoutMs.
    bool readLine(std::string& line, int realTimeoutMs = 10000);
    /// Reads lines up to the first that starts with prefix; false when the output ends or a
    /// line takes longer than realTimeoutMs.
    bool skipToLine(const std::string& prefix, int realTimeoutMs = 10000);
    /// Waits for the end: the exit code, 128 + signal, or -1 after realTimeoutMs.
    int wait(int realTimeoutMs = 10000);
    void terminate();
    /// Sends a signal to the child while it has not been reaped (SIGKILL: ends it like a crash).
    void signal(int signalNumber);

    /// A program built into the tree, e.g. "sim/busmgr/karvex-busmgr", found through the
    /// build directory the tests run from (KARVEX_BINARY_DIR).
    static std::string builtProgram(const std::string& relativePath);
    /// True when the process pid is gone, or a zombie its parent has not reaped yet.
    static bool hasEnded(pid_t pid);

private:
    pid_t m_Pid;
    int m_Output;
    std::string m_Pending;
    int m_ExitCode;
};

} // namespace orv::test

#endif
