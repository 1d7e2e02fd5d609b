// karvex-tester: the stand-in vehicle diagnosis tester of the software download.
// What it does and every switch: HELP below (karvex-tester --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/client/Connection.h"
#include "diagnosis/api/DiagnosisEvents.h"
#include "platform/common/logging/Logger.h"
#include "sim/standin/BusGoneWatch.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/StandInMain.h"
#include "sim/tester/AnswerWait.h"
#include "sim/tester/DatapoolResponder.h"
#include "sim/tester/DiagnosisTester.h"
#include "sim/tester/SystemReportRecorder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orv::communication;
using orv::sim::standin::printLine;
using orv::sim::tester::AnswerWait;
using orv::sim::tester::DatapoolResponder;
using orv::sim::tester::DiagnosisTester;
using orv::sim::tester::SystemReportRecorder;
namespace diag = orv::velmora::system::swdownload::diagnosis;
namespace events = diag::events;

namespace
{
// What --help prints.
const char* const HELP = R"HELP(The stand-in vehicle diagnosis tester of the software download.

  karvex-tester URL [--timeout MS] [--datapool ID=VALUE[:STATUS]]... COMMAND [ARGUMENTS]

Connects to the event-bus manager at URL as "TESTER", prints "karvex-tester ready" once
the manager routes the service's answers to it, sends the command's request and prints
every answer, notification and system report of the service as one line each, an answer's
code followed by what it means ("start-answer 3 (start refused or failed)", "download-status
2 0 0 (finished with success)", "update-finished", "system-report "SUMMARY" "DETAILS"", ...).
Commands:
  listen                        print every line until SIGTERM or SIGINT
  choose-medium CODE            medium choice (0 internal, 1 SD 1, 2 SD 2, 3 USB, 255 network);
                                ends with its answer
  start NAME                    start the update of the release NAME (padded with blanks to
                                21 bytes); ends with the final answer 0 or 3
  back-documentation            show the back documentation; ends with its answer
  confirm                       confirm the back documentation (no answer)
  coding ANIMATION MOST         coding byte 18 = ANIMATION, byte 19 bit 5 = MOST (0 or 1)
  read WHAT                     WHAT: train-names, download-status, medium-status,
                                device-list; ends with its answer
  read-eeprom ADDRESS LENGTH    ends with its answer
  write-eeprom ADDRESS HEX      HEX: the bytes, two digits each; ends with its answer
  read-adaption MASK            ends with its answer
  write-adaption MASK [HMI DAMPING]   the default dimming values; ends with its answer
--datapool ID=VALUE[:STATUS] answers the service's data-pool requests for ID (8264, 8372)
with VALUE and STATUS (default 4) while the command runs. --timeout bounds each wait for
an answer (default 30000 ms); switches may stand before the URL too. Numbers are decimal or
0x hexadecimal. A read-out the service left unanswered as it restarted is sent again once its
new start announces itself. Exit 0 when the answer came, 1 without it (the message says why none may
have come), when the bus manager went away (its unit ended; listen ends then too) or on an
error, 2 for a wrong command line (a URL of a wrong form too), 3 when a start got only
"start-answer 5" within the time-out, 4 when the service refused the request or it failed
(a routine's answer 3: medium refused, start refused or failed, back documentation refused).
)HELP";

// Sent to itself: once it comes back, the manager has the tester's subscriptions (and has
// routed every request sent before it).
const uint32_t SELF_CHECK_ID = 0x080308FE;
// How long a stopped listener waits for its last answers to leave.
const uint32_t STOP_DRAIN_MS = 2000;
// The step in which the wait for an answer looks for a stop signal and the end of the bus.
const long STEP_MS = 100;

const char* const USAGE =
    "usage: karvex-tester URL [--timeout MS] [--datapool ID=VALUE[:STATUS]]... COMMAND [ARGUMENTS]\n"
    "commands: listen | choose-medium CODE | start NAME | back-documentation | confirm |\n"
    "  coding ANIMATION MOST | read train-names|download-status|medium-status|device-list |\n"
    "  read-eeprom ADDRESS LENGTH | write-eeprom ADDRESS HEX | read-adaption MASK |\n"
    "  write-adaption MASK [HMI DAMPING]\n";

// A wrong command line: what is wrong and the usage; exit code 2.
int usage(const std::string& what)
{
    return orv::sim::standin::commandLineError("karvex-tester", what, USAGE);
}

// The whole text as a number in [low, high], decimal or 0x hexadecimal; else
// std::invalid_argument saying so.
long long number(const std::string& text, long long low, long long high)
{
    long long value = 0;
    if (!orv::sim::standin::tryParseNumberIn(text, low, high, value))
    {
        throw std::invalid_argument("a number from " + std::to_string(low) + " to " + std::to_string(high) +
                                    ", not '" + text + "'");
    }
    return value;
}

std::vector<uint8_t> bytesOf(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    long long value = 0;
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        if (i + 1 == hex.size() || !orv::sim::standin::tryParseNumberIn(hex.substr(i, 2), 0, 0xFF, value, 16))
        {
            throw std::invalid_argument("two hexadecimal digits a byte, not '" + hex + "'");
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

struct DatapoolValue
{
    int id;
    int value;
    uint8_t status;
};

DatapoolValue datapoolValueOf(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
    {
        throw std::invalid_argument(text);
    }
    DatapoolValue value{static_cast<int>(number(text.substr(0, equals), 0, 0x7FFFFFFF)), 0,
                        DatapoolResponder::STATUS_VALID};
    std::string rest = text.substr(equals + 1);
    const size_t colon = rest.find(':');
    if (colon != std::string::npos)
    {
        value.status = static_cast<uint8_t>(number(rest.substr(colon + 1), 0, 0xFF));
        rest.erase(colon);
    }
    value.value = static_cast<int>(number(rest, -0x80000000LL, 0xFFFFFFFFLL));
    return value;
}

// Why the service may leave a request unanswered: a pending update after a restart holds the
// service's answers until the HMI asks for the TriggerPanel.
const char* const PENDING_UPDATE_SILENCE =
    "after a restart a pending update waits for the HMI's TriggerPanel request: karvex-hmi --follow-update";
// The service has the display's EEPROM and adaption values only from the CAN display, and
// answers nothing where the unit has none.
const char* const NO_DISPLAY_SILENCE =
    "the service answers the display's EEPROM and adaption requests only on a unit with the CAN "
    "display: without one, no answer comes";
// A request that is not safe to repeat is not sent again after a restart: its answer may be lost.
const char* const RESTART_SILENCE =
    "the service restarted after the request was sent, and its new start may not have got it: ask again";

// What a command sends, which answer ends it (0: none, it ends once the request is routed), why
// that answer may not come, and whether the request is safe to send again (a read-out: a start
// that restarts before it answers takes it with it).
struct Command
{
    std::function<bool(DiagnosisTester&)> send;
    uint32_t answer = 0;
    const char* silence = PENDING_UPDATE_SILENCE;
    bool repeatable = false;
};

// Each command's form, for the error of a wrong one.
const std::map<std::string, const char*> COMMAND_FORMS{
    {"listen", "listen"},
    {"choose-medium", "choose-medium CODE"},
    {"start", "start NAME"},
    {"back-documentation", "back-documentation"},
    {"confirm", "confirm"},
    {"coding", "coding ANIMATION MOST"},
    {"read", "read train-names|download-status|medium-status|device-list"},
    {"read-eeprom", "read-eeprom ADDRESS LENGTH"},
    {"write-eeprom", "write-eeprom ADDRESS HEX"},
    {"read-adaption", "read-adaption MASK"},
    {"write-adaption", "write-adaption MASK [HMI DAMPING]"},
};

// The command of a known name; std::invalid_argument with what is wrong with its arguments
// (nothing for a wrong count).
Command knownCommandOf(const std::vector<std::string>& words)
{
    const std::string& name = words[0];
    const size_t arguments = words.size() - 1;
    auto need = [&](size_t count)
    {
        if (arguments != count)
        {
            throw std::invalid_argument("");
        }
    };
    if (name == "listen")
    {
        need(0);
        return Command{};
    }
    if (name == "choose-medium")
    {
        need(1);
        const int32_t code = static_cast<int32_t>(number(words[1], -0x80000000LL, 0x7FFFFFFF));
        return Command{[code](DiagnosisTester& t) { return t.chooseMedium(code); },
                       events::MEDIUM_CHOICE_ANSWER};
    }
    if (name == "start")
    {
        need(1);
        const std::string release = words[1];
        return Command{[release](DiagnosisTester& t) { return t.start(release); }, events::START_ANSWER};
    }
    if (name == "back-documentation")
    {
        need(0);
        return Command{[](DiagnosisTester& t) { return t.showBackDocumentation(); },
                       events::BACK_DOCUMENTATION_ANSWER};
    }
    if (name == "confirm")
    {
        need(0);
        return Command{[](DiagnosisTester& t) { return t.confirm(); }, 0};
    }
    if (name == "coding")
    {
        need(2);
        diag::payload::C_CodingInformation coding;
        coding.setField(diag::payload::C_CodingInformation::START_ANIMATION,
                        static_cast<uint32_t>(number(words[1], 0, 0xFF)));
        coding.setField(diag::payload::C_CodingInformation::MOST_REQUIRED,
                        static_cast<uint32_t>(number(words[2], 0, 1)));
        coding.setValid(true);
        return Command{[coding](DiagnosisTester& t) { return t.sendCoding(coding); }, 0};
    }
    if (name == "read")
    {
        need(1);
        static const std::map<std::string, std::pair<uint32_t, uint32_t>> s_ReadOuts{
            {"train-names", {events::TRAIN_NAME_LIST_REQUEST, events::TRAIN_NAME_LIST}},
            {"download-status", {events::DOWNLOAD_STATUS_REQUEST, events::DOWNLOAD_STATUS}},
            {"medium-status", {events::MEDIUM_STATUS_REQUEST, events::MEDIUM_STATUS}},
            {"device-list", {events::DEVICE_LIST_REQUEST, events::DEVICE_LIST}}};
        const auto it = s_ReadOuts.find(words[1]);
        if (it == s_ReadOuts.end())
        {
            throw std::invalid_argument("no read-out '" + words[1] + "'");
        }
        const uint32_t request = it->second.first;
        return Command{[request](DiagnosisTester& t) { return t.request(request); }, it->second.second,
                       PENDING_UPDATE_SILENCE, true};
    }
    if (name == "read-eeprom")
    {
        need(2);
        const uint16_t address = static_cast<uint16_t>(number(words[1], 0, 0xFFFF));
        const uint16_t length = static_cast<uint16_t>(number(words[2], 0, 0xFFFF));
        return Command{[address, length](DiagnosisTester& t) { return t.readEeprom(address, length); },
                       events::READ_ABT_EEPROM_ANSWER, NO_DISPLAY_SILENCE, true};
    }
    if (name == "write-eeprom")
    {
        need(2);
        const uint16_t address = static_cast<uint16_t>(number(words[1], 0, 0xFFFF));
        const std::vector<uint8_t> data = bytesOf(words[2]);
        return Command{[address, data](DiagnosisTester& t) { return t.writeEeprom(address, data); },
                       events::WRITE_ABT_EEPROM_ANSWER, NO_DISPLAY_SILENCE};
    }
    if (name == "read-adaption")
    {
        need(1);
        const uint8_t mask = static_cast<uint8_t>(number(words[1], 0, 0xFF));
        return Command{[mask](DiagnosisTester& t) { return t.readAdaption(mask); },
                       events::ADAPTION_READING_ANSWER, NO_DISPLAY_SILENCE, true};
    }
    if (name == "write-adaption")
    {
        if (arguments != 1 && arguments != 3)
        {
            throw std::invalid_argument("");
        }
        diag::payload::C_DiagRequest_AdaptionDataZuru values;
        values.setMask(static_cast<uint8_t>(number(words[1], 0, 0xFF)));
        if (arguments == 3)
        {
            values.setPHmiDisplay(static_cast<uint8_t>(number(words[2], 0, 0xFF)));
            values.setPDampingDisplay(static_cast<uint8_t>(number(words[3], 0, 0xFF)));
        }
        return Command{[values](DiagnosisTester& t) { return t.writeAdaption(values); },
                       events::ADAPTION_WRITING_ANSWER, NO_DISPLAY_SILENCE};
    }
    throw std::logic_error("no command " + name);
}

// The command of the words; std::invalid_argument with what is wrong with them.
Command commandOf(const std::vector<std::string>& words)
{
    const auto form = COMMAND_FORMS.find(words[0]);
    if (form == COMMAND_FORMS.end())
    {
        throw std::invalid_argument(orv::sim::standin::unknownCommand(words[0]));
    }
    try
    {
        return knownCommandOf(words);
    }
    catch (const std::invalid_argument& e)
    {
        const std::string detail = e.what();
        throw std::invalid_argument(orv::sim::standin::wrongArguments(words[0], form->second) +
                                    (detail.empty() ? "" : ": " + detail));
    }
}

// The tester's bus client, connected so that the tester learns when the manager is gone.
struct TesterLink
{
    TesterLink(OrvEventSerializer& serializer, const std::string& url)
        : connectionLogger("orv.communication.comclient"), watch(client,
                                                                 [this]
                                                                 {
                                                                     busGone = true;
                                                                     // Wakes the listener's sigwait.
                                                                     kill(getpid(), SIGTERM);
                                                                 }),
          client(&serializer)
    {
        client.connect(
            "TESTER", orv::communication::client::Connection::create(&watch, &connectionLogger, url.c_str()));
    }

    // Set on the connection's receive thread once the manager is gone (its unit ended): no
    // answer can come any more.
    std::atomic<bool> busGone{false};
    // Before the client: the connection's receive thread calls them until the client has ended.
    orv::common::logging::Logger connectionLogger;
    orv::sim::standin::BusGoneWatch watch;
    CommunicationClient client;
};

// Exit codes beside 0 (answered), 1 (no answer, an error) and 2 (a wrong command line).
const int EXIT_ONLY_RUNNING = 3;
const int EXIT_REFUSED = 4;

int run(int argc, char** argv)
{
    std::string url;
    uint32_t timeoutMs = 30000;
    std::vector<DatapoolValue> datapool;
    std::vector<std::string> words;
    Command command;
    // Switches stand before the command, before or after the URL.
    int i = 1;
    for (; i < argc && (url.empty() || std::string(argv[i]).rfind("--", 0) == 0); ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) != 0)
        {
            const std::string fault = orv::sim::standin::faultOfBusUrl(argument);
            if (!fault.empty())
            {
                return usage(fault);
            }
            url = argument;
            continue;
        }
        if (argument != "--timeout" && argument != "--datapool")
        {
            return usage(orv::sim::standin::unknownSwitch(argument));
        }
        if (i + 1 == argc)
        {
            return usage(orv::sim::standin::missingValue(argument));
        }
        const std::string value = argv[++i];
        try
        {
            if (argument == "--timeout")
            {
                timeoutMs = static_cast<uint32_t>(number(value, 0, 0xFFFFFFFFLL));
            }
            else
            {
                datapool.push_back(datapoolValueOf(value));
            }
        }
        catch (const std::invalid_argument&)
        {
            return usage(orv::sim::standin::wrongValue(argument, value,
                                                       argument == "--timeout"
                                                           ? "a number of milliseconds from 0 to 4294967295"
                                                           : "ID=VALUE[:STATUS]"));
        }
    }
    if (url.empty())
    {
        return usage("no URL");
    }
    words.assign(argv + i, argv + argc);
    if (words.empty())
    {
        return usage("no command");
    }
    try
    {
        command = commandOf(words);
    }
    catch (const std::invalid_argument& e)
    {
        return usage(e.what());
    }
    const bool listen = words[0] == "listen";

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    OrvEventSerializer serializer;
    TesterLink link(serializer, url);
    CommunicationClient& client = link.client;
    const std::atomic<bool>& busGone = link.busGone;
    DiagnosisTester tester(client, serializer, printLine);
    SystemReportRecorder reports(client, serializer, printLine);
    DatapoolResponder responder(client, serializer, printLine);
    for (const DatapoolValue& value : datapool)
    {
        responder.holdValue(value.id, value.value, value.status);
    }
    if (!orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-tester", url))
    {
        return 1;
    }
    printLine("karvex-tester ready");
    if (listen)
    {
        // The end of the bus sends the stop signal too.
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (busGone)
        {
            std::fprintf(stderr, "karvex-tester: %s\n", orv::sim::standin::busGone("the tester").c_str());
            return 1;
        }
        // Answers already printed as sent leave for the manager before the client goes.
        client.drain(STOP_DRAIN_MS);
        return 0;
    }
    const std::string asked = orv::sim::standin::joined(words, " ");
    AnswerWait answerWait(
        tester, command.send, command.answer, command.repeatable,
        [&asked]
        {
            std::fprintf(stderr,
                         "karvex-tester: the service restarted before it answered \"%s\": asked again\n",
                         asked.c_str());
        });
    if (!answerWait.send())
    {
        std::fprintf(stderr, "karvex-tester: the request could not be sent\n");
        return 1;
    }
    if (command.answer == 0)
    {
        // The manager handles one sender's frames in order: once this comes back, the
        // request has been routed.
        return orv::sim::standin::waitForBusRoute(client, serializer, SELF_CHECK_ID, "karvex-tester", url)
                   ? 0
                   : 1;
    }
    // Waits for the answer in steps, so that a stop signal ends the wait as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Read before the answers: an answer that came before the bus went still counts.
        const bool ended = busGone;
        const DiagnosisTester::Outcome outcome = answerWait.look();
        if (answerWait.hasFailedToSend())
        {
            std::fprintf(stderr, "karvex-tester: the request could not be sent again after a restart\n");
            return 1;
        }
        if (outcome == DiagnosisTester::Outcome::ANSWERED)
        {
            return 0;
        }
        if (outcome == DiagnosisTester::Outcome::REFUSED)
        {
            std::fprintf(stderr, "karvex-tester: asked \"%s\": the service refused it, or it failed\n",
                         asked.c_str());
            return EXIT_REFUSED;
        }
        if (ended)
        {
            std::fprintf(stderr, "karvex-tester: asked \"%s\": %s\n", asked.c_str(),
                         orv::sim::standin::busGone("the tester").c_str());
            return 1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            if (outcome == DiagnosisTester::Outcome::RUNNING)
            {
                std::fprintf(
                    stderr,
                    "karvex-tester: asked \"%s\": the service answered that it runs, but gave no final "
                    "answer within %u ms\n",
                    asked.c_str(), timeoutMs);
                return EXIT_ONLY_RUNNING;
            }
            std::fprintf(
                stderr, "karvex-tester: asked \"%s\": the service did not answer within %u ms (%s)\n",
                asked.c_str(), timeoutMs,
                answerWait.hasRestarted() && !command.repeatable ? RESTART_SILENCE : command.silence);
            return 1;
        }
        answerWait.wait(std::chrono::milliseconds(STEP_MS));
        sigset_t pending;
        sigpending(&pending);
        // The end of the bus signals too: the loop's next round says so.
        if (!busGone && (sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT)))
        {
            return 1;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-tester", HELP, run, argc, argv);
}
