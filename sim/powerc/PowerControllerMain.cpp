// karvex-powerc: the stand-in power-management controller.
// What it does and every switch: HELP below (karvex-powerc --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/powerc/PowerControllerStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace orv::communication;
using orv::sim::powerc::PowerControllerStandIn;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in power-management controller.

  karvex-powerc URL [--image FILE] [--version TEXT] [--answer N] [--lose N [--lost-error CODE]]
                [--corrupt-read OFFSET] [--status S,M,Z,C,R,I]

Connects to the event-bus manager at URL as "POWERC" and answers the service's frames over
its 64 KiB memory in the --image FILE (default /orv/sim/powerc.img of the unit root; created erased when
missing). Prints "karvex-powerc ready" once the manager routes the requests to it, then one
line per notable thing ("karvex-powerc marked valid after 21 erases, W writes, R reads", a switch that
acted, a refused frame), until SIGTERM or SIGINT. Switches (for tests):
  --version TEXT         the version answer (default PWRC0110)
  --answer N             answer the first N requests, then none (0: silent)
  --lose N               send the bus's lost-event notice for request N instead of answering
  --lost-error CODE      the notice's error code (default 5)
  --corrupt-read OFFSET  the read of the block at OFFSET answers with one bit flipped
  --status S,M,Z,C,R,I   publish this power-management status before every answer
Numbers are decimal or 0x hexadecimal.
)";

// Sent to itself: once it comes back, the manager has the stand-in's subscriptions.
const uint32_t SELF_CHECK_ID = 0x080906FE;

using orv::sim::standin::parseNumber;
using orv::sim::standin::printLine;

// Returns 2, which run() passes on as its result, so wrong usage differs from the 1 of a failed
// bus route.
int usage()
{
    std::fprintf(stderr, "usage: karvex-powerc URL [--image FILE] [--version TEXT] [--answer N] [--lose N "
                         "[--lost-error CODE]] [--corrupt-read OFFSET] [--status S,M,Z,C,R,I]\n");
    return 2;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    PowerControllerStandIn::Options options;
    try
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // A switch in last place has no value, matches none of the branches below and ends in
            // the usage text. Each branch takes its value with ++i, so the loop does not see it as
            // a switch.
            const bool hasValue = i + 1 < argc;
            if (argument == "--image" && hasValue)
            {
                options.m_ImagePath = argv[++i];
            }
            else if (argument == "--version" && hasValue)
            {
                options.m_Version = argv[++i];
            }
            else if (argument == "--answer" && hasValue)
            {
                options.m_AnswerCount = parseNumber(argv[++i]);
            }
            else if (argument == "--lose" && hasValue)
            {
                options.m_LoseRequest = static_cast<uint32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--lost-error" && hasValue)
            {
                options.m_LostError = static_cast<int32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--corrupt-read" && hasValue)
            {
                // Compared with the offset in the read frame, which counts from the start of the
                // flash area and not from the start of the memory. A negative number matches no
                // read.
                options.m_CorruptReadOffset = static_cast<int32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--status" && hasValue)
            {
                // With the extra comma each of the six numbers ends in one, so the last needs no
                // special case. "1,2,3,4,5" becomes "1,2,3,4,5," and has no comma left for the
                // sixth number, which gives the usage text.
                std::string values = std::string(argv[++i]) + ",";
                for (int& value : options.m_Status)
                {
                    const size_t comma = values.find(',');
                    if (comma == std::string::npos)
                    {
                        return usage();
                    }
                    value = static_cast<int>(parseNumber(values.substr(0, comma)));
                    values.erase(0, comma + 1);
                }
                // Text left after six numbers means that there were too many: a seventh "7" would
                // remain as "7,".
                if (!values.empty())
                {
                    return usage();
                }
                options.m_PublishStatus = true;
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        // A number that cannot be parsed is treated like an unknown switch.
        return usage();
    }
    options.m_Report = [](const std::string& line) { printLine("karvex-powerc " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Created after the signals are blocked because a new thread inherits the signal mask of the
    // thread that starts it.
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("POWERC", url.c_str(), false);
    PowerControllerStandIn standIn(client, serializer, options);
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-powerc", url))
    {
        return 1;
    }
    // Printed only when the route stands, so whoever waits for this line can send requests at
    // once.
    printLine("karvex-powerc ready");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-powerc", HELP, run, argc, argv);
}
