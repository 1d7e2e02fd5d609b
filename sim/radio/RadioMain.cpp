// karvex-radio: the stand-in radio service for the SDARS tuner update.
// What it does and every switch: HELP below (karvex-radio --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/radio/RadioStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace orv::communication;
using orv::sim::radio::RadioStandIn;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in radio service for the SDARS tuner update.

  karvex-radio URL [--version A.B.C] [--no-version] [--silent] [--fail RESULT]

Connects to the event-bus manager at URL as "RADIO". It answers the version request with
the tuner's firmware version and each update start with progress and a result, after reading
the firmware file the start names ("/net/imx6" stripped) from its own file system, the unit
root. Prints "karvex-radio ready" once the manager routes the requests to it, then one line
per notable thing ("karvex-radio flashed PATH, N bytes", a switch that acted, a refused
start), until SIGTERM or SIGINT. Switches (for tests):
  --version A.B.C   the tuner's firmware version (default 10.16.4, the least the service takes)
  --no-version      leave the version request unanswered
  --silent          take an update start and answer nothing
  --fail RESULT     end every update with this result (1..255) instead of success
)";

// Sent to itself: once it comes back, the manager has the stand-in's subscriptions.
const uint32_t SELF_CHECK_ID = 0x040000FE;

using orv::sim::standin::printLine;

// Returns the exit code 2, so that run() can end with "return usage()" wherever an argument is
// refused.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-radio URL [--version A.B.C] [--no-version] [--silent] [--fail RESULT]\n");
    return 2;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    RadioStandIn::Options options;
    try
    {
        // A switch that takes a value steps i past it. As the last argument it has no value,
        // matches no branch and ends in usage().
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            const bool hasValue = i + 1 < argc;
            if (argument == "--version" && hasValue)
            {
                // Throws std::invalid_argument for a malformed version, which the catch below
                // turns into the usage text.
                options.m_Version = RadioStandIn::parseVersion(argv[++i]);
            }
            else if (argument == "--no-version")
            {
                options.m_NoVersion = true;
            }
            else if (argument == "--silent")
            {
                options.m_SilentUpdate = true;
            }
            else if (argument == "--fail" && hasValue)
            {
                long long result = 0;
                // 0 is refused because m_Result 0 stands for success; the upper bound lets the
                // number fit the uint8_t below.
                if (!orv::sim::standin::tryParseNumberIn(argv[++i], 1, 255, result, 10))
                {
                    return usage();
                }
                options.m_Result = static_cast<uint8_t>(result);
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        return usage();
    }
    options.m_Report = [](const std::string& line) { printLine("karvex-radio " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("RADIO", url.c_str(), false);
    // Made after connect(), since its receivers subscribe through the client, and declared after
    // client and serializer, so that it is destroyed before them.
    RadioStandIn standIn(client, serializer, options);
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-radio", url))
    {
        return 1;
    }
    printLine("karvex-radio ready");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-radio", HELP, run, argc, argv);
}
