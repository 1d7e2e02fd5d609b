// karvex-display: the stand-in display on the vehicle CAN, basic protocol.
//
//   karvex-display URL [--image FILE] [--pages SIZE,COUNT,FIRST,LAST] [--hw-variant TEXT]
//                  [--app-version TEXT] [--bolo-version TEXT] [--answer N]
//                  [--lose N [--lost-error CODE]] [--error LETTERS] [--malformed LETTERS]
//
// Connects to the event-bus manager at URL as "DISPLAY" and answers the service's frames over
// its EEPROM and pages in FILE (default /orv/sim/display.img of the unit root; created with
// every byte 0xFF when missing). Prints "karvex-display ready" once the manager routes the
// frames to it, then one line per notable thing ("karvex-display application started after N
// page writes", a switch that acted, a refused frame), until SIGTERM or SIGINT. Switches:
//   --pages S,C,F,L        page size, count, first and last page (default 256,64,2,65)
//   --hw-variant TEXT      four variant and two hardware-version characters (default ABT11A)
//   --app-version TEXT     the application version (default 1.2)
//   --bolo-version TEXT    the boot loader's version (default 0.9)
//   --answer N             answer the first N frames, then none (0: silent)
//   --lose N               send the bus's lost-event notice for frame N instead of answering
//   --lost-error CODE      the notice's error code (default 5)
//   --error LETTERS        answer these commands with an error
//   --malformed LETTERS    answer these commands with a frame of the wrong form
// Numbers are decimal or 0x hexadecimal.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/display/DisplayStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace orv::communication;
using orv::sim::display::DisplayStandIn;

namespace
{
// Sent to itself: once it comes back, the manager has the stand-in's subscriptions.
const uint32_t SELF_CHECK_ID = 0x080904FE;

std::mutex s_OutputMutex; // one line at a time on the standard output

void print(const std::string& line)
{
    std::lock_guard<std::mutex> lock(s_OutputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-display URL [--image FILE] [--pages SIZE,COUNT,FIRST,LAST] [--hw-variant "
                 "TEXT] [--app-version TEXT] [--bolo-version TEXT] [--answer N] [--lose N [--lost-error "
                 "CODE]] [--error LETTERS] [--malformed LETTERS]\n");
    return 2;
}

// The whole text as a number, decimal or 0x hexadecimal; std::invalid_argument otherwise.
long long number(const std::string& text)
{
    char* pEnd = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &pEnd, 0);
    if (text.empty() || pEnd == nullptr || *pEnd != '\0' || errno != 0)
    {
        throw std::invalid_argument(text);
    }
    return value;
}

uint16_t number16(const std::string& text)
{
    const long long value = number(text);
    if (value < 0 || value > 0xFFFF)
    {
        throw std::invalid_argument(text);
    }
    return static_cast<uint16_t>(value);
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    DisplayStandIn::Options options;
    try
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            const bool hasValue = i + 1 < argc;
            if (!hasValue)
            {
                return usage();
            }
            const std::string value = argv[++i];
            if (argument == "--image")
            {
                options.m_ImagePath = value;
            }
            else if (argument == "--pages")
            {
                std::string rest = value + ",";
                uint16_t* fields[] = {&options.m_Pages.pageSize, &options.m_Pages.pageCount,
                                      &options.m_Pages.firstPage, &options.m_Pages.lastPage};
                for (uint16_t* pField : fields)
                {
                    const size_t comma = rest.find(',');
                    if (comma == std::string::npos)
                    {
                        return usage();
                    }
                    *pField = number16(rest.substr(0, comma));
                    rest.erase(0, comma + 1);
                }
                if (!rest.empty())
                {
                    return usage();
                }
            }
            else if (argument == "--hw-variant")
            {
                options.m_HwVariant = value;
            }
            else if (argument == "--app-version")
            {
                options.m_AppVersion = value;
            }
            else if (argument == "--bolo-version")
            {
                options.m_BoloVersion = value;
            }
            else if (argument == "--answer")
            {
                options.m_AnswerCount = number(value);
            }
            else if (argument == "--lose")
            {
                options.m_LoseFrame = static_cast<uint32_t>(number(value));
            }
            else if (argument == "--lost-error")
            {
                options.m_LostError = static_cast<int32_t>(number(value));
            }
            else if (argument == "--error")
            {
                options.m_ErrorCommands = value;
            }
            else if (argument == "--malformed")
            {
                options.m_MalformedCommands = value;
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
    options.m_Report = [](const std::string& line) { print("karvex-display " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("DISPLAY", url.c_str(), false);
    DisplayStandIn standIn(client, serializer, options);
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-display", url))
    {
        return 1;
    }
    print("karvex-display ready");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-display", run, argc, argv);
}
