#ifndef FOUNDATION_FAILPOINTS_H
#define FOUNDATION_FAILPOINTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Kill points for the crash tests. Only a build with KARVEX_FAILPOINTS carries them; in every
// other build each macro below is nothing at all, so release programs hold no trace of them.
//
//   KARVEX_FAILPOINT("journal.written");               a point where the process may die
//   KARVEX_FAILPOINT_DO("journal.midLine", [&] {...});  the same, running a last action first
//   KARVEX_UNSYNCED_WRITE(path);   before data of path changes (a write, a truncate, a create)
//   KARVEX_UNSYNCED_NAME(path);    before path is renamed, replaced by a rename or removed
//   KARVEX_RENAMED(from, to);      after a rename: to holds what from held, as durable as it was
//   KARVEX_SYNCED_FILE(path);      after fsync of path
//   KARVEX_SYNCED_FOLDER(dir);     after fsync of the folder dir
//   KARVEX_SYNCED_ALL();           after sync()
//
// The file macros feed the undo log of a simulated power loss: what a change would lose if
// the power failed before the matching sync. See FailPoints for the environment that arms them.
#ifdef KARVEX_FAILPOINTS
#define KARVEX_FAILPOINT(name) ::orv::common::utils::FailPoints::hit(name)
#define KARVEX_FAILPOINT_DO(name, action) ::orv::common::utils::FailPoints::hit(name, action)
#define KARVEX_UNSYNCED_WRITE(path) ::orv::common::utils::FailPoints::beforeChange(path, false)
#define KARVEX_UNSYNCED_NAME(path) ::orv::common::utils::FailPoints::beforeChange(path, true)
#define KARVEX_RENAMED(from, to) ::orv::common::utils::FailPoints::renamed(from, to)
#define KARVEX_SYNCED_FILE(path) ::orv::common::utils::FailPoints::synced('S', path)
#define KARVEX_SYNCED_FOLDER(dir) ::orv::common::utils::FailPoints::synced('D', dir)
#define KARVEX_SYNCED_ALL() ::orv::common::utils::FailPoints::synced('A', std::string())
#else
#define KARVEX_FAILPOINT(name) ((void)0)
#define KARVEX_FAILPOINT_DO(name, action) ((void)0)
#define KARVEX_UNSYNCED_WRITE(path) ((void)0)
#define KARVEX_UNSYNCED_NAME(path) ((void)0)
#define KARVEX_RENAMED(from, to) ((void)0)
#define KARVEX_SYNCED_FILE(path) ((void)0)
#define KARVEX_SYNCED_FOLDER(dir) ((void)0)
#define KARVEX_SYNCED_ALL() ((void)0)
#endif

#ifdef KARVEX_FAILPOINTS
namespace orv::common::utils
{

/**
 * The kill points of a crash-test build, configured once per process from the environment:
 *
 *   KARVEX_FAILPOINT=NAME:HIT      the HIT-th time (from 1) the process reaches point NAME it
 *                                  ends itself with SIGKILL, every thread at once
 *   KARVEX_FAILPOINT_STOP=1        there the process stops itself (SIGSTOP) in place of ending,
 *                                  and goes on where it is continued (SIGCONT): what another
 *                                  process does while it stands at that point
 *   KARVEX_FAILPOINT_TRACE=FILE    every point reached is appended to FILE, one name a line
 *   KARVEX_FAILPOINT_UNDO=FILE     the undo log of unsynced file changes is appended to FILE;
 *                                  after the kill, rollBack(FILE) undoes what a power loss
 *                                  would have lost
 *
 * Points are counted per process and name, under one lock (s_Mutex in FailPoints.cpp).
 */
class FailPoints
{
public:
    FailPoints() = delete;

    static void hit(const char* name, const std::function<void()>& lastAction = std::function<void()>());
    static void beforeChange(const std::string& path, bool nameChange);
    static void renamed(const std::string& from, const std::string& to);
    /// kind 'S' a file, 'D' a folder, 'A' everything.
    static void synced(char kind, const std::string& path);

    /**
     * Puts back every change of the undo log that no later sync made durable: data written
     * since the file's last fsync, and files created, renamed or removed since their folder's
     * last fsync. Returns the paths restored, in the order done.
     */
    static std::vector<std::string> rollBack(const std::string& undoLog);

    /// Forgets the configuration and counts; the next point reads the environment again.
    static void reset();
};

} // namespace orv::common::utils
#endif

#endif
