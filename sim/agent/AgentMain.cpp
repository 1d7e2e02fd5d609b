// karvex-agent: the stand-in download agent of the other processor.
// What it does and every switch: HELP below (karvex-agent --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/agent/DownloadAgent.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using orv::sim::agent::DownloadAgent;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in download agent of the other processor.

  karvex-agent [--bus URL] [--name NAME] [--root DIR] [--hw-version N]
               [--module DEVICE:NAME:VERSION:TYPE]... [--error DEVICE]... [--silent DEVICE]...
               [--fail-update DEVICE]... [--step-ms MS] [DEVICE ...]

Serves the agent's named object (NAME, the protocol's by default) in the channel directory
of ORV_IPC_DIR for the DEVICEs, in this order (none is fine). Flash images and script logs
lie in "/orv/sim/agent/" below DIR ("/" by default). With --bus it connects to the event-bus
manager at URL as "SWDLAGENT" and sends the progress and result events of flashes and
scripts there. Prints "karvex-agent ready: N devices", then one line per request and
outcome, until SIGTERM or SIGINT. Switches:
  --bus URL         the event-bus manager to send progress and results to (none: no events)
  --name NAME       the named object it serves (default: the protocol's)
  --root DIR        the root below which its files lie (default "/")
  --hw-version N    the hardware version it reports for every device
  --module DEVICE:NAME:VERSION:TYPE  a module installed on the device, with its version
                    and type (repeatable)
For tests:
  --error DEVICE    every command of the device answers with an error
  --silent DEVICE   no command of the device is ever answered
  --fail-update DEVICE  every flash and script of the device answers with an error; its
                    queries are answered as usual
  --step-ms MS      a flash or script takes MS per progress step (four steps)
)";

// Hands back 2, so each bad command line can leave run through this one call, before signals are
// blocked or a client or agent exists.
int usage()
{
    std::fprintf(stderr, "usage: karvex-agent [--bus URL] [--name NAME] [--root DIR] [--hw-version N] "
                         "[--module DEVICE:NAME:VERSION:TYPE]... [--error DEVICE]... [--silent DEVICE]... "
                         "[--fail-update DEVICE]... [--step-ms MS] [DEVICE ...]\n");
    return 2;
}

// Signed or unsigned 32 bits, as the wire carries them.
int32_t number(const std::string& text)
{
    // The accepted range spans both readings of 32 bits, and the cast keeps the bit pattern:
    // 4000000000 is stored as -294967296, while -5 stays -5.
    return static_cast<int32_t>(orv::sim::standin::parseNumberIn(text, INT32_MIN, UINT32_MAX));
}

// DEVICE:NAME:VERSION:TYPE
void addModule(DownloadAgent::Options& options, const std::string& text)
{
    // Only the first three reads stop at a colon; the fourth takes the rest, so in "d:app:5:1:9"
    // the type text is "1:9". An empty name passes, but "d:app:5:" is refused because nothing is
    // left for the fourth read.
    std::istringstream fields(text);
    std::string device, name, version, type;
    if (!std::getline(fields, device, ':') || !std::getline(fields, name, ':') ||
        !std::getline(fields, version, ':') || !std::getline(fields, type))
    {
        throw std::invalid_argument("not DEVICE:NAME:VERSION:TYPE: " + text);
    }
    // Repeating the switch for one device appends to its list, and that order is the order of the
    // version reply. The hardware index is fixed at 0. The device is not compared with the served
    // ones, since those may still follow on the command line.
    options.m_Modules[device].push_back({name, 0, number(version), number(type)});
}

using orv::sim::standin::printLine;

int run(int argc, char** argv)
{
    DownloadAgent::Options options;
    std::string bus;
    // A malformed number or module gives the usage message.
    try
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // A switch given last has no value, so it matches none of the branches that need one
            // and falls through to the '-' branch, which prints the usage. A value may itself
            // start with a dash, as in "--hw-version -1".
            const bool hasValue = i + 1 < argc;
            if (argument == "--bus" && hasValue)
            {
                bus = argv[++i];
            }
            else if (argument == "--name" && hasValue)
            {
                options.m_Name = argv[++i];
            }
            else if (argument == "--root" && hasValue)
            {
                options.m_Root = argv[++i];
            }
            else if (argument == "--hw-version" && hasValue)
            {
                options.m_HardwareVersion = number(argv[++i]);
            }
            else if (argument == "--module" && hasValue)
            {
                addModule(options, argv[++i]);
            }
            else if (argument == "--error" && hasValue)
            {
                options.m_ErrorDevices.insert(argv[++i]);
            }
            else if (argument == "--silent" && hasValue)
            {
                options.m_SilentDevices.insert(argv[++i]);
            }
            else if (argument == "--fail-update" && hasValue)
            {
                options.m_FailUpdateDevices.insert(argv[++i]);
            }
            else if (argument == "--step-ms" && hasValue)
            {
                // The pause applies to each of the four progress steps, so 250 makes a flash or
                // script last about one second.
                options.m_StepMs =
                    static_cast<uint32_t>(orv::sim::standin::parseNumberIn(argv[++i], 0, UINT32_MAX));
            }
            else if (!argument.empty() && argument[0] == '-')
            {
                return usage();
            }
            else
            {
                // The position on the command line becomes the device index that requests carry,
                // so the order must be kept.
                options.m_Devices.push_back(argument);
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        // Only the parsing is covered here. The std::invalid_argument that the agent's constructor
        // throws for an unusable device name is raised further down and leaves run as an
        // exception.
        return usage();
    }
    options.m_Report = [](const std::string& line) { printLine("karvex-agent " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Declaration order matters: locals are destroyed in reverse, so the agent goes first and
    // joins its workers while the client they send through, and the serializer that client points
    // to, still exist.
    orv::communication::OrvEventSerializer serializer;
    std::unique_ptr<orv::communication::CommunicationClient> pClient;
    // Without --bus the pointer stays null, and the agent then serves requests as usual but sends
    // no events.
    if (!bus.empty())
    {
        pClient = std::make_unique<orv::communication::CommunicationClient>(&serializer);
        pClient->connect("SWDLAGENT", bus.c_str(), false);
    }
    // A new thread inherits the signal mask of its creator, so the agent must be built after the
    // stop signals are blocked.
    DownloadAgent agent(options, pClient.get());
    // Printed once the constructor has created the served object, so whoever starts the program
    // can wait for this line before sending requests.
    printLine("karvex-agent ready: " + std::to_string(options.m_Devices.size()) + " devices");
    int signal = 0;
    // The main thread rests here while other threads serve requests. Either signal ends the wait,
    // and the return then runs the destructors that stop the agent in order.
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-agent", HELP, run, argc, argv);
}
