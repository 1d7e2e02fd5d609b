/*
 * Writes a bwrap script that stops its first probe and otherwise runs the real program, and
 * composes the shell words that put it first in PATH. The constructor finds the real program,
 * makes the pipe and then writes the script. The script prints HELD_LINE when it stops, which
 * tells a test when to apply one of STOP_WAYS.
 */
#include "sim/unitroot/testsupport/HeldProbe.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::sim::unitroot::testsupport
{

const char* const HeldProbe::HELD_LINE = "bwrap: the probe is held";

const StopWay STOP_WAYS[3] = {
    {"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"its parent killed", SIGKILL, true}};

namespace
{
std::string realBubblewrap(const std::string& except)
{
    const char* pPath = std::getenv("PATH");
    std::string path = pPath != nullptr ? pPath : "";
    // With "/a:/b" this tries /a, then /b, and ends with begin at 6. Empty entries are skipped,
    // and so is the probe's own folder, since the script would otherwise exec itself.
    for (std::string::size_type begin = 0; begin <= path.size();)
    {
        std::string::size_type end = path.find(':', begin);
        end = end == std::string::npos ? path.size() : end;
        const std::string folder = path.substr(begin, end - begin);
        const std::string program = folder + "/bwrap";
        if (!folder.empty() && folder != except && ::access(program.c_str(), X_OK) == 0)
        {
            return program;
        }
        begin = end + 1;
    }
    throw std::runtime_error("no bwrap in PATH");
}
} // namespace

HeldProbe::HeldProbe(const std::string& folder) : m_Folder(folder)
{
    const std::string real = realBubblewrap(folder);
    // The probe waits to open a pipe that no one writes: it sleeps until it is ended.
    const std::string hold = folder + "/hold";
    if (::mkfifo(hold.c_str(), 0600) != 0)
    {
        throw std::runtime_error("cannot make " + hold);
    }
    const std::string program = folder + "/bwrap";
    // The loop leaves the last argument in $last. Only the first mkdir succeeds, so a later probe
    // runs straight through. The temporary stream closes with this statement, before the file is
    // made executable.
    std::ofstream(program) << "#!/bin/sh\n"
                              "for last; do :; done\n"
                              "if [ \"$last\" = /bin/true ] && mkdir '"
                           << folder << "/held' 2>/dev/null; then\n"
                           << "    echo '" << HELD_LINE << "'\n"
                           << "    read -r line < '" << hold << "'\n"
                           << "fi\n"
                              "exec '"
                           << real << "' \"$@\"\n";
    if (::chmod(program.c_str(), 0700) != 0)
    {
        throw std::runtime_error("cannot make " + program + " a program");
    }
}

std::vector<std::string> HeldProbe::shellWords(const std::string& tmp, bool inBackground,
                                               const std::vector<std::string>& command) const
{
    const std::string environment = "TMPDIR='" + tmp + "' PATH='" + m_Folder + "':\"$PATH\" ";
    // With exec the command takes over the shell's process, so a signal sent to the child reaches
    // it directly.
    std::vector<std::string> words{"-c", environment +
                                             (inBackground ? "\"$0\" \"$@\" & wait" : "exec \"$0\" \"$@\"")};
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

} // namespace orv::sim::unitroot::testsupport
