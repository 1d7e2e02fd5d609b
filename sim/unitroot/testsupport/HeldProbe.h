#ifndef KARVEX_SIM_UNITROOT_TESTSUPPORT_HELDPROBE_H
#define KARVEX_SIM_UNITROOT_TESTSUPPORT_HELDPROBE_H

#include <string>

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

private:
    const std::string m_Folder;
};

} // namespace orv::sim::unitroot::testsupport

#endif
