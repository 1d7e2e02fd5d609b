#ifndef ORV_SIM_UNITROOT_UNITROOT_H
#define ORV_SIM_UNITROOT_UNITROOT_H

#include <string>
#include <vector>

namespace orv::sim::unitroot
{

/**
 * Runs commands with a directory as their root file system (bubblewrap): the directory is
 * bound as "/" (so "/orv/...", "/media/..." and "/tmp" are its own), the host's /usr and
 * library directories read-only, a fresh /proc and /dev, and the host's /sys read-only (the
 * service looks there for the loop devices that hold files). Processes started on the same
 * directory see the same files and the same channel sockets (ORV_IPC_DIR is reset to its
 * default inside, which lies in the root's /tmp). Inside, KARVEX_UNIT_ROOT holds the root's
 * path on the host. bubblewrap and the command end when the caller ends. They run in a process
 * group of their own: a terminal's Ctrl-C reaches the runner alone, which passes it on to the
 * command, as a signal sent to the runner's pid is. A stop signal (SIGTERM, SIGINT, SIGHUP) that
 * comes before the command runs is kept: nothing is started after it.
 */
class UnitRoot
{
public:
    struct Options
    {
        /// Host paths made visible read-only at the same place (the build tree).
        std::vector<std::string> m_ReadOnly;
        /// Host paths made visible writable at the same place.
        std::vector<std::string> m_Writable;
        /// Working directory inside; "/" when empty.
        std::string m_WorkingDirectory;
    };

    /// Creates the unit's skeleton in root (orv, media, tmp, the library links) and marks it
    /// as a unit root (UnitRootMark); keeps what is there. Throws std::runtime_error for a root
    /// that is the host's "/".
    static void prepare(const std::string& root);
    /// A new empty directory for a throw-away root, in freshParent().
    static std::string createFresh();
    /// Where createFresh makes a root: $TMPDIR, or /tmp.
    static std::string freshParent();
    /// Removes a throw-away root (links are not followed).
    static void remove(const std::string& root);

    /// The bubblewrap command line for the command; userNamespace adds a user namespace
    /// (for hosts where bubblewrap may not mount without one).
    static std::vector<std::string> commandLine(const std::string& root,
                                                const std::vector<std::string>& command,
                                                const Options& options, bool userNamespace);
    /// Runs the command inside the root and returns its exit code (128 + signal when
    /// killed); throws std::runtime_error when bubblewrap cannot set the root up. Once a stop
    /// signal came, or when one comes before the command runs, it returns 128 + that signal
    /// and starts nothing more (a start under way is ended).
    static int run(const std::string& root, const std::vector<std::string>& command, const Options& options);
    /// From here on this process keeps the stop signals (run does it too): the first is
    /// remembered and stops what run would start, and one that comes while a command runs is
    /// passed on to it.
    static void keepStopSignals();
    /// Whether the last run ended for a stop that came before its command ran.
    static bool stoppedBeforeCommand();
};

} // namespace orv::sim::unitroot

#endif
