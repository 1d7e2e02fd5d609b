#pragma once

// Runs a piece of the service in a child process of a crash test, with the kill points of a
// failpoint build armed from the environment: to trace every point reached, or to end the
// child at one (point, hit) as a reset (kill) or a power loss (kill, then the unsynced file
// changes rolled back).

#include "foundation/FailPoints.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Only a build with the kill points has them to arm.
#ifdef KARVEX_FAILPOINTS

namespace orv::velmora::system::swdownload::test
{

/// A point and its hit (from 1), as KARVEX_FAILPOINT takes it.
struct KillPoint
{
    std::string m_Name;
    uint64_t m_Hit = 0;

    std::string text() const { return m_Name + ":" + std::to_string(m_Hit); }
    bool operator<(const KillPoint& other) const
    {
        return std::make_pair(m_Name, m_Hit) < std::make_pair(other.m_Name, other.m_Hit);
    }
};

enum class KillMode
{
    NONE,  ///< runs to its end
    TRACE, ///< runs to its end, listing every point reached
    RESET, ///< ends at the point; what reached the files stays
    POWER  ///< ends at the point; changes no sync made durable are undone
};

/// How a child ended.
struct ChildEnd
{
    bool m_Killed = false; ///< at its kill point
    int m_ExitCode = -1;   ///< when it ended by itself
    std::vector<KillPoint> m_Trace;
};

class CrashChild
{
public:
    /// Files for the trace and the undo log, in a folder that survives the child.
    explicit CrashChild(std::string workFolder) : m_Folder(std::move(workFolder)) {}

    /// Forks, runs body in the child (its return value is the exit code) and waits.
    ChildEnd run(const std::function<int()>& body, KillMode mode, const KillPoint& point = KillPoint()) const
    {
        const std::string trace = m_Folder + "/failpoint.trace";
        const std::string undo = m_Folder + "/failpoint.undo";
        ::unlink(trace.c_str());
        ::unlink(undo.c_str());
        const pid_t child = ::fork();
        if (child < 0)
        {
            throw std::runtime_error("fork failed");
        }
        if (child == 0)
        {
            ::unsetenv("KARVEX_FAILPOINT");
            ::unsetenv("KARVEX_FAILPOINT_TRACE");
            ::unsetenv("KARVEX_FAILPOINT_UNDO");
            if (mode == KillMode::TRACE)
            {
                ::setenv("KARVEX_FAILPOINT_TRACE", trace.c_str(), 1);
            }
            if (mode == KillMode::RESET || mode == KillMode::POWER)
            {
                ::setenv("KARVEX_FAILPOINT", point.text().c_str(), 1);
            }
            if (mode == KillMode::POWER)
            {
                ::setenv("KARVEX_FAILPOINT_UNDO", undo.c_str(), 1);
            }
            orv::common::utils::FailPoints::reset();
            int code = 99;
            try
            {
                code = body();
            }
            catch (const std::exception& e)
            {
                std::fprintf(stderr, "crash child: %s\n", e.what());
                code = 98;
            }
            catch (...)
            {
                code = 98;
            }
            // No destructor of the parent's objects runs here: as a process ends at a reset.
            std::fflush(nullptr);
            ::_exit(code);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0)
        {
        }
        ChildEnd end;
        end.m_Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        end.m_ExitCode =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (mode == KillMode::POWER && end.m_Killed)
        {
            orv::common::utils::FailPoints::rollBack(undo);
        }
        if (mode == KillMode::TRACE)
        {
            end.m_Trace = readTrace(trace);
        }
        return end;
    }

    /// Each line of a trace file as the point and its hit so far.
    static std::vector<KillPoint> readTrace(const std::string& path)
    {
        std::vector<KillPoint> points;
        std::map<std::string, uint64_t> counts;
        std::ifstream in(path);
        std::string name;
        while (std::getline(in, name))
        {
            points.push_back(KillPoint{name, ++counts[name]});
        }
        return points;
    }

private:
    const std::string m_Folder;
};

} // namespace orv::velmora::system::swdownload::test

#endif
