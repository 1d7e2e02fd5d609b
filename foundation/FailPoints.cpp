/*
 * Ends or stops the process at a named point, and logs old file contents so that a later call can
 * take back what a power loss would have lost. Every entry point but rollBack takes s_Mutex and
 * works on s_Configuration, which the first use fills from the environment. beforeChange, renamed
 * and synced append binary records while the file work goes on; rollBack parses them in the same
 * order and layout, so both sides must change together. Numbers are stored in the machine's own
 * byte order.
 */
#include "foundation/FailPoints.h"

// Built into crash-test programs only: without KARVEX_FAILPOINTS this file is empty.
#ifdef KARVEX_FAILPOINTS

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::common::utils
{

namespace
{

struct Configuration
{
    bool m_Read = false;
    std::string m_Point;
    uint64_t m_Hit = 0;
    bool m_Stop = false;
    int m_Trace = -1;
    int m_Undo = -1;
    std::map<std::string, uint64_t> m_Counts;
};

std::mutex s_Mutex; // guards s_Configuration and every write to the trace and undo files
Configuration s_Configuration;

void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    // write may take only a part, so the rest goes out in further turns; an interrupting signal
    // just repeats the turn, and any other failure gives up.
    while (done < bytes.size())
    {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return;
        }
        done += static_cast<size_t>(written);
    }
}

int openLog(const char* variable)
{
    const char* const path = std::getenv(variable);
    if (path == nullptr || *path == '\0')
    {
        return -1;
    }
    // O_APPEND puts each write at the end, even when a restarted or parallel process adds to the
    // same log, and O_CLOEXEC keeps the descriptor out of programs the process executes.
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

Configuration& configuration()
{
    Configuration& config = s_Configuration;
    if (!config.m_Read)
    {
        config.m_Read = true;
        const char* const point = std::getenv("KARVEX_FAILPOINT");
        if (point != nullptr)
        {
            const std::string text = point;
            const std::string::size_type colon = text.rfind(':');
            config.m_Point = text.substr(0, colon);
            // The text after the last colon is the count: "shadow.synced:3" fires at the third
            // visit, "shadow.synced" at the first. A count without digits is 0 and never fires,
            // since the first visit already counts as 1.
            config.m_Hit =
                colon == std::string::npos ? 1 : std::strtoull(text.c_str() + colon + 1, nullptr, 10);
        }
        const char* const stop = std::getenv("KARVEX_FAILPOINT_STOP");
        config.m_Stop = stop != nullptr && std::string(stop) == "1";
        config.m_Trace = openLog("KARVEX_FAILPOINT_TRACE");
        config.m_Undo = openLog("KARVEX_FAILPOINT_UNDO");
    }
    return config;
}

// One record of the undo log: a kind byte, the path's length and bytes, then for changes
// whether the path existed, and its old bytes with their length.
std::string record(char kind, const std::string& path)
{
    const uint32_t length = static_cast<uint32_t>(path.size());
    std::string bytes(1, kind);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof(length));
    bytes += path;
    return bytes;
}

bool readFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
    {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return true;
}

std::string parentOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

void FailPoints::hit(const char* name, const std::function<void()>& lastAction)
{
    std::unique_lock<std::mutex> lock(s_Mutex);
    Configuration& config = configuration();
    const uint64_t count = ++config.m_Counts[name];
    if (config.m_Trace >= 0)
    {
        writeAll(config.m_Trace, std::string(name) + "\n");
    }
    if (config.m_Point != name || config.m_Hit != count)
    {
        return;
    }
    if (lastAction)
    {
        // Runs under s_Mutex, which is not recursive: an action that reaches a fail point or one
        // of the file macros would block itself here.
        lastAction();
    }
    if (config.m_Stop)
    {
        // Every thread stands still until continued; no other thread waits for the points' lock.
        lock.unlock();
        ::kill(::getpid(), SIGSTOP);
        return;
    }
    // Every thread stops here, as at a reset: nothing is flushed or destroyed any more.
    ::kill(::getpid(), SIGKILL);
    for (;;)
    {
        ::pause();
    }
}

void FailPoints::beforeChange(const std::string& path, bool nameChange)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    Configuration& config = configuration();
    if (config.m_Undo < 0)
    {
        return;
    }
    std::string content;
    // The whole old content goes into the log, so the caller must come here before it truncates
    // the file or renames over it.
    const bool existed = readFile(path, content);
    std::string bytes = record(nameChange ? 'N' : 'W', path);
    bytes += existed ? '1' : '0';
    const uint64_t size = content.size();
    bytes.append(reinterpret_cast<const char*>(&size), sizeof(size));
    bytes += content;
    // A write to "a/b" that held "xy" takes 1 + 4 + 3 + 1 + 8 + 2 = 19 bytes. The log needs no
    // fsync here: bytes handed to the kernel outlive a killed process.
    writeAll(config.m_Undo, bytes);
}

void FailPoints::renamed(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    Configuration& config = configuration();
    if (config.m_Undo >= 0)
    {
        // Both go out in one string, since rollBack demands the F record right behind its R.
        writeAll(config.m_Undo, record('R', to) + record('F', from));
    }
}

void FailPoints::synced(char kind, const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    Configuration& config = configuration();
    if (config.m_Undo >= 0)
    {
        writeAll(config.m_Undo, record(kind, path));
    }
}

// Replays the log into pending, then writes the old states back. m_DataSynced says that the file's
// present bytes are on the medium, m_NameChanged that its folder still needs an fsync; an entry
// leaves pending once a sync has covered what it still lacked. It also asks the disk which files
// exist, so it must run before anything else touches what the killed process left.
std::vector<std::string> FailPoints::rollBack(const std::string& undoLog)
{
    struct Pending
    {
        bool m_Existed;
        std::string m_Content;
        bool m_NameChanged;
        bool m_DataSynced;
    };
    std::string log;
    readFile(undoLog, log);
    // The oldest change of each path since it was last durable.
    std::map<std::string, Pending> pending;
    std::vector<std::string> order;
    size_t at = 0;
    const auto take = [&](size_t count)
    {
        // at never passes log.size(), so the difference can't wrap, whatever length a damaged
        // record claims.
        if (count > log.size() - at)
        {
            throw std::runtime_error("undo log cut short: " + undoLog);
        }
        const std::string bytes = log.substr(at, count);
        at += count;
        return bytes;
    };
    while (at < log.size())
    {
        const char kind = take(1)[0];
        uint32_t length = 0;
        std::memcpy(&length, take(sizeof(length)).data(), sizeof(length));
        const std::string path = take(length);
        if (kind == 'W' || kind == 'N')
        {
            const bool existed = take(1)[0] == '1';
            uint64_t size = 0;
            std::memcpy(&size, take(sizeof(size)).data(), sizeof(size));
            const std::string content = take(static_cast<size_t>(size));
            const auto found = pending.find(path);
            // Only the first record since the last sync keeps its content: if A becomes B and then
            // C without a sync, a power loss brings back A.
            if (found == pending.end())
            {
                // Renaming or removing a file that was whole on the medium changes its name only.
                pending[path] = Pending{existed, content, kind == 'N' || !existed, kind == 'N' && existed};
                order.push_back(path);
            }
            else
            {
                found->second.m_NameChanged = found->second.m_NameChanged || kind == 'N';
                // A later write makes synced data unsynced again; a rename or removal leaves the
                // flag as it was.
                found->second.m_DataSynced = found->second.m_DataSynced && kind == 'N';
            }
        }
        else if (kind == 'R')
        {
            // The target now holds the source's data: durable when that was.
            if (take(1)[0] != 'F')
            {
                throw std::runtime_error("undo log holds a rename without its source: " + undoLog);
            }
            std::memcpy(&length, take(sizeof(length)).data(), sizeof(length));
            const std::string from = take(length);
            const auto source = pending.find(from);
            // A source without an entry has no unsynced change, so its data counts as durable.
            const bool durable = source == pending.end() || source->second.m_DataSynced;
            const auto target = pending.find(path);
            if (target != pending.end())
            {
                target->second.m_DataSynced = durable;
            }
        }
        else if (kind == 'S')
        {
            const auto found = pending.find(path);
            if (found != pending.end())
            {
                found->second.m_DataSynced = true;
                // An overwritten old file is durable with its own fsync; a new or renamed one
                // still waits for the D record of its folder.
                if (!found->second.m_NameChanged)
                {
                    pending.erase(found);
                }
            }
        }
        else if (kind == 'D')
        {
            for (auto it = pending.begin(); it != pending.end();)
            {
                Pending& entry = it->second;
                if (parentOf(it->first) != path)
                {
                    ++it;
                    continue;
                }
                if (entry.m_DataSynced || !exists(it->first))
                {
                    it = pending.erase(it);
                    continue;
                }
                // The name is durable now; the data written since is not: it was empty then.
                if (!entry.m_Existed)
                {
                    entry.m_Existed = true;
                    entry.m_Content.clear();
                }
                entry.m_NameChanged = false;
                ++it;
            }
        }
        else if (kind == 'A')
        {
            pending.clear();
        }
        else
        {
            throw std::runtime_error("undo log holds an unknown record: " + undoLog);
        }
    }
    std::vector<std::string> restored;
    // Newest first. A path dropped by a sync and changed again stands in order twice; the first
    // meeting restores and erases it, the second finds nothing.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
    {
        const auto found = pending.find(*it);
        if (found == pending.end())
        {
            continue;
        }
        if (found->second.m_Existed)
        {
            std::ofstream out(*it, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
            out << found->second.m_Content;
        }
        else
        {
            ::unlink(it->c_str());
        }
        restored.push_back(*it);
        pending.erase(found);
    }
    return restored;
}

void FailPoints::reset()
{
    std::lock_guard<std::mutex> lock(s_Mutex);
    Configuration& config = s_Configuration;
    if (config.m_Trace >= 0)
    {
        ::close(config.m_Trace);
    }
    if (config.m_Undo >= 0)
    {
        ::close(config.m_Undo);
    }
    config = Configuration();
}

} // namespace orv::common::utils

#endif
