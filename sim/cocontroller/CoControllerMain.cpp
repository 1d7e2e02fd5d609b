// karvex-cocontroller: the stand-in front-panel controller.
// What it does and every switch: HELP below (karvex-cocontroller --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/cocontroller/FrontControllerStandIn.h"
#include "sim/cocontroller/ProximityControllerStandIn.h"
#include "sim/cocontroller/TouchControllerStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace orv::communication;
using orv::sim::cocontroller::FrontControllerStandIn;
using orv::sim::cocontroller::ProximityControllerStandIn;
using orv::sim::cocontroller::TouchControllerStandIn;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in front-panel controller.

  karvex-cocontroller URL [--image FILE] [--software MMmm] [--hardware N] [--bootloader MMmm]
                      [--stuck] [--answer N] [--fail CMD]

Connects to the event-bus manager at URL as "COCO" and answers the service's front
controller frames over its 64 KiB memory in the --image FILE (default /orv/sim/front.img of the unit
root; created erased when missing). Prints "karvex-cocontroller ready" once the manager
routes the requests to it, then one line per notable thing ("karvex-cocontroller copied
application after E erases, W writes, R reads", a switch that acted, a refused frame), until
SIGTERM or SIGINT. Switches (for tests):
  --software MMmm    the software version bytes as four hex digits (default 0215: 2.15)
  --hardware N       the hardware version byte (default 0x12)
  --bootloader MMmm  the boot loader version bytes (default 0105)
  --stuck            stuck in the boot loader: the software version answer says none
  --answer N         answer the first N requests, then none (0: silent)
  --fail CMD         answer the command byte CMD with an error
The proximity controller (memory in --prox-image FILE, default /orv/sim/prox.img):
  --prox-software MMmm    its software version bytes (default 0105: 105)
  --prox-answer N         answer its first N requests, then none
  --prox-corrupt-read A   the read-back of the frame at address A answers with a bit flipped
The touch controller (the frames it received in --touch-firmware FILE, default
/orv/sim/touch.bin, emptied at start and at each flash reset):
  --touch-software MMmm        its software version bytes
  --touch-drop-status N        leave out the status 04 after frame N once
  --touch-drop-status-times K  ... K times instead (4 in a row fail the update)
Numbers are decimal or 0x hexadecimal.
)";

// Sent to itself: once it comes back, the manager has the stand-in's subscriptions.
const uint32_t SELF_CHECK_ID = 0x080916FE;

using orv::sim::standin::parseNumber;
using orv::sim::standin::printLine;

// Bad arguments end with status 2, which a caller can tell from 1, when the bus route did not come
// up, and 0 after a stop signal.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-cocontroller URL [--image FILE] [--software MMmm] [--hardware N] "
                 "[--bootloader MMmm] [--stuck] [--answer N] [--fail CMD] [--prox-image FILE] "
                 "[--prox-software MMmm] [--prox-answer N] [--prox-corrupt-read A] [--touch-firmware FILE] "
                 "[--touch-software MMmm] [--touch-drop-status N] [--touch-drop-status-times K]\n");
    return 2;
}

// Four hex digits as two version bytes.
void versionBytes(const std::string& text, uint8_t& major, uint8_t& minor)
{
    // Without this check a text such as "215" would pass as 0x0215. The exception is the one run
    // turns into the usage message.
    if (text.size() != 4)
    {
        throw std::invalid_argument(text);
    }
    // "0215" is read as 0x0215, which gives major 0x02 and minor 0x15; the digits of a version are
    // thus kept as written.
    const auto value = static_cast<uint32_t>(parseNumber(text, 16));
    major = static_cast<uint8_t>(value >> 8);
    minor = static_cast<uint8_t>(value);
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    FrontControllerStandIn::Options options;
    ProximityControllerStandIn::Options prox;
    TouchControllerStandIn::Options touch;
    try
    {
        // Starts at 2 because the URL is positional and must come first.
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // A switch that needs a value but stands last matches none of its branches and ends in
            // the usage message. The value itself is not inspected here: in "--image --stuck" the
            // second word is taken as the file name.
            const bool hasValue = i + 1 < argc;
            if (argument == "--image" && hasValue)
            {
                // The increment steps over the value, so the loop does not read it as a switch.
                options.m_ImagePath = argv[++i];
            }
            else if (argument == "--software" && hasValue)
            {
                versionBytes(argv[++i], options.m_SoftwareMajor, options.m_SoftwareMinor);
            }
            else if (argument == "--bootloader" && hasValue)
            {
                versionBytes(argv[++i], options.m_BootloaderMajor, options.m_BootloaderMinor);
            }
            else if (argument == "--hardware" && hasValue)
            {
                options.m_HardwareVersion = static_cast<uint8_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--touch-firmware" && hasValue)
            {
                touch.m_FirmwarePath = argv[++i];
            }
            else if (argument == "--touch-software" && hasValue)
            {
                versionBytes(argv[++i], touch.m_SoftwareMajor, touch.m_SoftwareMinor);
            }
            else if (argument == "--touch-drop-status" && hasValue)
            {
                // Chooses the frame, while --touch-drop-status-times sets only how often; the two
                // may come in either order.
                touch.m_DropStatusOfFrame = static_cast<uint32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--touch-drop-status-times" && hasValue)
            {
                touch.m_DropStatusTimes = static_cast<uint32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--prox-image" && hasValue)
            {
                prox.m_ImagePath = argv[++i];
            }
            else if (argument == "--prox-software" && hasValue)
            {
                versionBytes(argv[++i], prox.m_SoftwareMajor, prox.m_SoftwareMinor);
            }
            else if (argument == "--prox-answer" && hasValue)
            {
                prox.m_AnswerCount = parseNumber(argv[++i]);
            }
            else if (argument == "--prox-corrupt-read" && hasValue)
            {
                prox.m_CorruptReadAddress = static_cast<int32_t>(parseNumber(argv[++i]));
            }
            else if (argument == "--stuck")
            {
                // A plain flag, so it is accepted in the last position as well.
                options.m_Stuck = true;
            }
            else if (argument == "--answer" && hasValue)
            {
                options.m_AnswerCount = parseNumber(argv[++i]);
            }
            else if (argument == "--fail" && hasValue)
            {
                options.m_FailCommand = static_cast<int32_t>(parseNumber(argv[++i]));
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        // A malformed number or version gets the same answer as an unknown switch.
        return usage();
    }
    options.m_Report = [](const std::string& line) { printLine("karvex-cocontroller " + line); };
    prox.m_Report = options.m_Report;
    touch.m_Report = options.m_Report;

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Created only after the signals are blocked: a new thread inherits the signal mask of the
    // thread that starts it, so threads started from here on leave SIGTERM and SIGINT to sigwait.
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("COCO", url.c_str(), false);
    FrontControllerStandIn standIn(client, serializer, options);
    ProximityControllerStandIn proxStandIn(client, serializer, prox);
    TouchControllerStandIn touchStandIn(client, serializer, touch);
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-cocontroller", url))
    {
        return 1;
    }
    // A program that starts this one can wait for this line and then send requests; printed before
    // the route check, it could let the first of them get lost.
    printLine("karvex-cocontroller ready");
    int signal = 0;
    // Because the signal is waited for and not handled asynchronously, run returns normally and
    // its local objects are destroyed in order. Which signal came makes no difference to the
    // status.
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // HELP is handed over with run because run has no case for --help; as the first argument it
    // would be taken for the URL there.
    return orv::sim::standin::runReportingErrors("karvex-cocontroller", HELP, run, argc, argv);
}
