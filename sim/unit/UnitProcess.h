#ifndef KARVEX_SIM_UNIT_UNITPROCESS_H
#define KARVEX_SIM_UNIT_UNITPROCESS_H

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace orv::sim::unit
{

/**
 * One process of the simulated unit: a program started with its standard output and error on
 * one pipe, whose lines a reader thread appends to a log file and keeps, so a caller can wait
 * for a line (a stand-in's ready line, a service's log line) without the child ever blocking
 * on a full pipe. Any thread may signal, wait for and read a process. The destructor ends a child still
 * running (SIGTERM, SIGKILL when that does not end it within 5 s) and reaps it; when a sanitizer reported in
 * the child's output, it writes that output to this process's standard error.
 */
class UnitProcess
{
public:
    /// Starts path with the arguments (argv[0] is the path) and the extra environment
    /// ("NAME=VALUE", on top of this process's); throws std::runtime_error.
    UnitProcess(std::string name, const std::string& path, const std::vector<std::string>& arguments,
                const std::string& logPath, const std::vector<std::string>& environment = {});
    ~UnitProcess();
    UnitProcess(const UnitProcess&) = delete;
    UnitProcess& operator=(const UnitProcess&) = delete;

    const std::string& getName() const { return m_Name; }
    pid_t getPid() const { return m_Pid; }

    /// The first line at or after line index from that contains text; its index, or empty
    /// after realTimeoutMs or once the output ended without one.
    std::optional<size_t> waitForLine(const std::string& text, int realTimeoutMs, size_t from = 0);
    /// The line of that index (as waitForLine gave it).
    std::string getLine(size_t index) const;
    /// How many lines came so far.
    size_t getLineCount() const;
    /// Every line so far.
    std::vector<std::string> getLines() const;

    void signal(int signalNumber);
    /// Waits for the end: the exit code, 128 + signal, or empty after realTimeoutMs.
    std::optional<int> wait(int realTimeoutMs);
    /// SIGTERM, then SIGKILL after graceMs; the exit code.
    int stop(int graceMs = 5000);
    bool hasEnded();

private:
    void readOutput();
    /// The exit code once the child was reaped (reaps it when it has ended).
    std::optional<int> reap();

    const std::string m_Name;
    pid_t m_Pid;
    int m_Output;
    std::ofstream m_Log; // written by the reader thread only
    // Set by the reader thread, read by the destructor after joining it.
    bool m_SanitizerReported = false;
    std::mutex m_ExitMutex; // guards m_ExitCode, the reaping and every signal to the child
    std::optional<int> m_ExitCode;

    mutable std::mutex m_Mutex; // guards m_Lines, m_OutputEnded
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
    bool m_OutputEnded = false;

    std::thread m_Reader;
};

} // namespace orv::sim::unit

#endif
