// karvex-display: the stand-in display on the vehicle CAN, basic protocol, and with --extended
// What it does and every switch: HELP below (karvex-display --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "sim/display/DisplayStandIn.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::communication;
using orv::sim::display::DisplayStandIn;
using orv::sim::standin::parseNumber;
using orv::sim::standin::printLine;
using orv::velmora::system::swdownload::device::abt::AbtSwInfo;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in display on the vehicle CAN, basic protocol, and with --extended
the extended protocol too.

  karvex-display URL [--image FILE] [--pages SIZE,COUNT,FIRST,LAST] [--hw-variant TEXT]
                 [--app-version TEXT] [--bolo-version TEXT] [--answer N]
                 [--lose N [--lost-error CODE]] [--error LETTERS [--error-window FIRST,COUNT]]
                 [--malformed LETTERS]
                 [--extended NAME [--ext-module NAME,HW,BL,APP]... [--ext-block-size N]
                  [--ext-reboot 1] [--ext-silent-after N] [--ext-refuse-block N [--ext-refuse-code C]]
                  [--ext-restart-at N]]

Connects to the event-bus manager at URL as "DISPLAY" and answers the service's frames over
its EEPROM and pages in the --image FILE (default /orv/sim/display.img of the unit root; created with
every byte 0xFF when missing). Prints "karvex-display ready" once the manager routes the
frames to it, then one line per notable thing ("karvex-display application started after N
page writes", a switch that acted, a refused frame), until SIGTERM or SIGINT. Switches:
  --pages S,C,F,L        page size, count, first and last page (default 256,64,2,65)
  --hw-variant TEXT      four variant and two hardware-version characters (default ABT11A)
  --app-version TEXT     the application version (default 1.2)
  --bolo-version TEXT    the boot loader's version (default 0.9)
  --answer N             answer the first N frames, then none (0: silent)
  --lose N               send the bus's lost-event notice for frame N instead of answering
  --lost-error CODE      the notice's error code (default 5)
  --error LETTERS        answer these commands with an error
  --error-window F,C     only at their F-th to (F+C-1)-th frame, counted per command from 1
  --malformed LETTERS    answer these commands with a frame of the wrong form
  --extended NAME        also speak the extended protocol as the display NAME (its
                         description's device name, at most 8 characters)
  --ext-module N,H,B,A   a module of its description: name (at most 4 characters),
                         hardware index, boot-loader and application version (repeatable;
                         default DUV,11,9,12)
  --ext-block-size N     the largest block it reads (default 256)
  --ext-reboot 1         on download available, reboot into the boot loader first
  --ext-silent-after N   fall silent after the N-th block
  --ext-refuse-block N   answer the N-th block with an error report (code C of
                         --ext-refuse-code, default 0x85), once
  --ext-restart-at N     restart at the N-th block, once
The extended display keeps each module it loads in IMAGE.NAME.app or IMAGE.NAME.bl and
prints "karvex-display loaded NAME app|bl VERSION: N bytes", "karvex-display download
finished", "karvex-display application started" and its other steps.
Numbers are decimal or 0x hexadecimal.
)";

// Sent to itself: once it comes back, the manager has the stand-in's subscriptions.
const uint32_t SELF_CHECK_ID = 0x080904FE;

// The returned 2 becomes run's own result, so a rejected command line ends with a different status
// than a bus route that does not come up, for which run returns 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-display URL [--image FILE] [--pages SIZE,COUNT,FIRST,LAST] [--hw-variant "
                 "TEXT] [--app-version TEXT] [--bolo-version TEXT] [--answer N] [--lose N [--lost-error "
                 "CODE]] [--error LETTERS [--error-window FIRST,COUNT]] [--malformed LETTERS] [--extended "
                 "NAME [--ext-module NAME,HW,BL,APP]... "
                 "[--ext-block-size N] [--ext-reboot 1] [--ext-silent-after N] [--ext-refuse-block N "
                 "[--ext-refuse-code C]] [--ext-restart-at N]]\n");
    return 2;
}

// The text is parsed into a long long and checked before it is narrowed, because the cast alone
// would wrap: 65536 would become 0. Out-of-range values throw std::invalid_argument, which the
// option loop in run turns into the usage text.
uint16_t number16(const std::string& text)
{
    const long long value = parseNumber(text);
    if (value < 0 || value > 0xFFFF)
    {
        throw std::invalid_argument(text);
    }
    return static_cast<uint16_t>(value);
}

// The same check as number16 for 32-bit values. 0xFFFFFFFF is still accepted and 0x100000000
// throws, where the bare cast would have given 0.
uint32_t number32(const std::string& text)
{
    const long long value = parseNumber(text);
    if (value < 0 || value > 0xFFFFFFFFLL)
    {
        throw std::invalid_argument(text);
    }
    return static_cast<uint32_t>(value);
}

// The comma-separated fields of value; std::invalid_argument unless there are count.
std::vector<std::string> fields(const std::string& value, size_t count)
{
    std::vector<std::string> result;
    // The added comma lets the last field end like the others, so the loop needs no special case
    // after it. "3,2" becomes "3,2,", yields "3" and "2" and leaves rest empty. An empty field
    // between two commas is kept as an empty string, and an empty value gives one empty field.
    std::string rest = value + ",";
    for (size_t comma = rest.find(','); comma != std::string::npos; comma = rest.find(','))
    {
        result.push_back(rest.substr(0, comma));
        rest.erase(0, comma + 1);
    }
    if (result.size() != count || !rest.empty())
    {
        throw std::invalid_argument(value);
    }
    return result;
}

// Reads the switches into two option sets, joins them, then connects and serves until a stop
// signal arrives. The command line is checked completely before the bus or the image file is
// touched, so a usage error leaves no trace of either.
int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    DisplayStandIn::Options options;
    orv::sim::display::ExtendedDisplay::Options extended;
    // Set before the switches are read, so that --ext-block-size can replace it.
    extended.m_Description.maxBlockSize = 256;
    try
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // Switches come in pairs of name and value, so a last argument without a partner is
            // refused before its name is looked at.
            const bool hasValue = i + 1 < argc;
            if (!hasValue)
            {
                return usage();
            }
            // Moves i on to the value, and the loop's own increment then steps to the next switch.
            // A value is therefore taken as it stands, even if it begins with two dashes.
            const std::string value = argv[++i];
            if (argument == "--image")
            {
                options.m_ImagePath = value;
            }
            else if (argument == "--pages")
            {
                // The added comma ends the last number too. The targets are filled in the order of
                // the array: 256,64,2,65 sets a page size of 256, 64 pages, first page 2 and last
                // page 65, which is 2 + 64 - 1. The local array hides the function fields inside
                // this branch.
                std::string rest = value + ",";
                uint16_t* fields[] = {&options.m_Pages.pageSize, &options.m_Pages.pageCount,
                                      &options.m_Pages.firstPage, &options.m_Pages.lastPage};
                for (uint16_t* pField : fields)
                {
                    const size_t comma = rest.find(',');
                    // No comma left means fewer than four numbers were given: "256,64,2" runs out
                    // on the fourth pass.
                    if (comma == std::string::npos)
                    {
                        return usage();
                    }
                    *pField = number16(rest.substr(0, comma));
                    rest.erase(0, comma + 1);
                }
                // Text left over after the fourth number means that too many were given.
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
                // DisplayStandIn::handleFrame applies this limit only when it is not negative, so
                // 0 is a real limit that silences the display from the first frame on.
                options.m_AnswerCount = parseNumber(value);
            }
            else if (argument == "--lose")
            {
                options.m_LoseFrame = static_cast<uint32_t>(parseNumber(value));
            }
            else if (argument == "--lost-error")
            {
                options.m_LostError = static_cast<int32_t>(parseNumber(value));
            }
            else if (argument == "--error")
            {
                // The text is kept as it is; DisplayStandIn compares its characters with the
                // command byte that starts each frame, so upper and lower case differ.
                options.m_ErrorCommands = value;
            }
            else if (argument == "--error-window")
            {
                const std::vector<std::string> parts = fields(value, 2);
                options.m_ErrorFrom = number32(parts[0]);
                options.m_ErrorCount = number32(parts[1]);
                // Occurrences are counted from 1, so a start of 0 would match no frame properly,
                // and DisplayStandIn reads a count of 0 as "no window", which would put the error
                // on every occurrence. Both are refused here.
                if (options.m_ErrorFrom == 0 || options.m_ErrorCount == 0)
                {
                    return usage();
                }
            }
            else if (argument == "--malformed")
            {
                options.m_MalformedCommands = value;
            }
            else if (argument == "--extended")
            {
                if (value.empty() || value.size() > 8)
                {
                    return usage();
                }
                // This flag alone decides whether DisplayStandIn builds an ExtendedDisplay. The
                // --ext- switches only fill extended, so without --extended they change nothing.
                options.m_Extended = true;
                extended.m_Description.name = value;
            }
            else if (argument == "--ext-module")
            {
                const std::vector<std::string> parts = fields(value, 4);
                if (parts[0].empty() || parts[0].size() > 4)
                {
                    return usage();
                }
                AbtSwInfo module;
                module.name = parts[0];
                module.hwIndex = static_cast<uint8_t>(number16(parts[1]) & 0xFF);
                module.blVersion = number32(parts[2]);
                module.appVersion = number32(parts[3]);
                // Each --ext-module adds one entry, in command-line order. The first one already
                // keeps the default module below from being added.
                extended.m_Description.modules.push_back(module);
            }
            else if (argument == "--ext-block-size")
            {
                extended.m_Description.maxBlockSize = number16(value);
            }
            else if (argument == "--ext-reboot")
            {
                // Any number other than 0 turns the reboot on, and 0 turns it off again.
                extended.m_RebootForDownload = parseNumber(value) != 0;
            }
            else if (argument == "--ext-silent-after")
            {
                extended.m_SilentAfterBlocks = number32(value);
            }
            else if (argument == "--ext-refuse-block")
            {
                extended.m_RefuseBlock = number32(value);
            }
            else if (argument == "--ext-refuse-code")
            {
                extended.m_RefuseCode = static_cast<uint8_t>(number16(value) & 0xFF);
            }
            else if (argument == "--ext-restart-at")
            {
                extended.m_RestartAtBlock = number32(value);
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        // Reached for a bad number or a wrong field count from number16, number32 or fields. Other
        // exception types are not caught here and leave run.
        return usage();
    }
    // The default is added after the loop rather than before it, so that modules from the command
    // line replace it instead of joining it.
    if (extended.m_Description.modules.empty())
    {
        AbtSwInfo module;
        module.name = "DUV";
        module.hwIndex = 11;
        module.blVersion = 9;
        module.appVersion = 12;
        extended.m_Description.modules.push_back(module);
    }
    // Taken only now because --image may follow the --ext- switches on the command line. The
    // module files are named after the image path, so both sets of options must agree on it.
    extended.m_ModulePrefix = options.m_ImagePath;
    // Assigned last, once the description, the modules and the prefix are complete.
    options.m_ExtendedOptions = extended;
    // DisplayStandIn reports bare lines such as "silent from frame 4"; the program's name is put
    // in front here.
    options.m_Report = [](const std::string& line) { printLine("karvex-display " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Nothing that could start a thread may move above the blocking of the signals: a new thread
    // inherits the signal mask of its creator, and a thread with the stop signals unblocked could
    // receive them in place of sigwait.
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("DISPLAY", url.c_str(), false);
    // Built before the wait for the route, so its receiver already exists when the ready line
    // tells others to start sending. It works on client and serializer, so it is declared after
    // them and destroyed before them.
    DisplayStandIn standIn(client, serializer, options);
    // When the route does not come up, run ends with 1 and the ready line is not printed, so a
    // process waiting for that line is not misled.
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-display", url))
    {
        return 1;
    }
    printLine("karvex-display ready");
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

// Exceptions that run does not catch, such as the std::runtime_error of DisplayMemory for an image
// file of the wrong size, pass through the wrapper called here.
int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-display", HELP, run, argc, argv);
}
