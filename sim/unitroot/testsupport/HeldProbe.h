#ifndef KARVEX_SIM_UNITROOT_TESTSUPPORT_HELDPROBE_H
#define KARVEX_SIM_UNITROOT_TESTSUPPORT_HELDPROBE_H

#include <string>
#include <vector>

namespace orv::sim::unitroot::testsupport
{

/**
 * A "bwrap" that holds the runner's first probe (its run of "/bin/true") until it is ended, as
 * a loaded machine makes the probe slow: it prints HELD_LINE on the standard output and waits.
 * Every other run is the real bubblewrap's. Put getFolder() first in the runner's PATH:
 *
 *     "PATH=" + probe.getFolder() + ":$PATH"
 */
class HeldProbe
{
public:
    static const char* const HELD_LINE;

    /// Writes the program into folder (which exists); throws std::runtime_error when no
    /// bubblewrap is found in PATH.
    explicit HeldProbe(const std::string& folder);

    const std::string& getFolder() const { return m_Folder; }

    /**
     * The words that make /bin/sh run command with this probe first in PATH and its temporary
     * folder at tmp; inBackground, the shell starts it in the background and waits for it, so
     * that killing the shell ends the command's parent.
     */
    std::vector<std::string> shellWords(const std::string& tmp, bool inBackground,
                                        const std::vector<std::string>& command) const;

private:
    const std::string m_Folder;
};

/// A way a stop reaches a program: a signal of its own, or the end of its parent (SIGKILL to the
/// shell that started it in the background).
struct StopWay
{
    const char* how;
    int signal;
    bool parentKilled;
};
/// SIGINT, SIGTERM and the parent killed.
extern const StopWay STOP_WAYS[3];

} // namespace orv::sim::unitroot::testsupport

#endif
