// karvex-hmi: the stand-in head-unit HMI, on the service's own interface tables.
// What it does and every switch: HELP below (karvex-hmi --help).
#include "hmi/runtime/testsupport/FieldText.h"
#include "sim/hmi/StandInHmi.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using orv::sim::hmi::StandInHmi;
using orv::sim::standin::printLine;
using orv::velmora::hmi::dsi::testsupport::parseValue;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in head-unit HMI, on the service's own interface tables.

  karvex-hmi URL [--name NAME] [--answer SELECTION] [--popups FILE] [--timeout SECONDS]
             [--follow-update] [--stay] [COMMAND ...]

Connects to the bus manager at URL (as karvex-sim prints it) for instance 0, prints
"karvex-hmi ready", then one line per message the service sends and per request sent,
structures with the field names of the interface table:

  sent ZuruSelection.setMedium(1005): 4
  response ZuruSelection.setMedium(2002): 1, "release", ["a", "b"]
  attribute ZuruProgress.TriggerPanel(3): 2, 1            (value, state)
  exception ZuruProgress.exception(4095): 8305, "Not supported exception", 1000

  --name NAME          the bus client's name (default "HMI")
  --answer SELECTION   answer every popup (ZuruProgress indicatePopUp) without a script line
                       with handleUserSelection(its number, its first text, SELECTION)
  --popups FILE        answer the popups in order by the lines of FILE ("SELECTION [TEXT the
                       popup's line contains]", '#' comments); a popup that does not match is
                       an error
  --timeout SECONDS    how long expect, wait and popups wait (default 10)
  --follow-update      follow an update through the service's restarts as the head unit's
                       HMI does: ask for the TriggerPanel at once and at every start of the
                       service, which resumes an update pending since the restart (3) or
                       shows its summary (2); without it such an update waits for ever
  --stay               after the commands, run on until SIGTERM or SIGINT

COMMANDs run in order, each one argument (or "-": one per line of the standard input):
  send IFACE REQUEST [ARG ...]   IFACE selection, progress, deviceinfo or logging; ARGs as
                                 printed: 4, true, "two words", null, [1, 2]
  expect IFACE NAME              the next response or information NAME ("exception" for an
                                 exception response) within the time-out
  wait IFACE ATTRIBUTE VALUE     until the attribute's last value prints as VALUE
  popups                         until every line of the popup script was used
Without commands, or with --stay, it then runs until SIGTERM or SIGINT. Switches may stand
before the URL too. When the bus manager goes away (its unit ended), it prints "karvex-hmi:
the bus is gone: the HMI ends" and ends with 3. Exit 0; 1 when a command failed or timed out
or a popup did not match the script; 2 for a wrong command line (a URL of a wrong form, an
interface, request, response or attribute the tables do not have, arguments a request does
not take, or a popup script it cannot read, too), before it connects.
)";

// The exit code when the bus manager went away (0: done, 1: a command failed, 2: a wrong
// command line).
const int EXIT_BUS_GONE = 3;

const char* const USAGE = "usage: karvex-hmi URL [--name NAME] [--answer SELECTION] [--popups FILE] "
                          "[--timeout SECONDS] [--follow-update] [--stay] [COMMAND ...]\n";

// A wrong command line: what is wrong and the usage; exit code 2.
int usage(const std::string& what)
{
    return orv::sim::standin::commandLineError("karvex-hmi", what, USAGE);
}

/// Words separated by blanks; a quoted text or a bracketed list is one word.
std::vector<std::string> splitWords(const std::string& command)
{
    // Quotes and brackets stay in the words, since the argument parser needs them to tell texts
    // and lists apart. For example, send selection setMedium "two words" [1, 2] gives five words,
    // the last being the whole list.
    std::vector<std::string> words;
    std::string word;
    bool inQuotes = false;
    int depth = 0;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i)
    {
        const char c = command[i];
        if (!inQuotes && depth == 0 && (c == ' ' || c == '\t'))
        {
            if (inWord)
            {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        word += c;
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the text. Both characters are kept for the parser.
        if (c == '\\' && inQuotes && i + 1 < command.size())
        {
            word += command[++i];
        }
        else if (c == '"')
        {
            inQuotes = !inQuotes;
        }
        else if (!inQuotes && c == '[')
        {
            ++depth;
        }
        else if (!inQuotes && c == ']' && depth > 0)
        {
            // A closing bracket without an opening one leaves the depth at 0. A negative depth
            // would stop blanks from separating words for the rest of the command.
            --depth;
        }
    }
    // The last word has no blank after it. A quote or bracket left open also ends here, with the
    // rest of the command as one word.
    if (inWord)
    {
        words.push_back(word);
    }
    return words;
}

// Each command: its name, how many words may follow it, and its form for the error.
struct CommandForm
{
    const char* name;
    // Both bounds count the words after the command's name.
    size_t least;
    size_t most;
    const char* form;
};
// The least counts also protect the indexing below: wait needs three words because runCommand
// reads words[3]. A new command needs a row here as well as a branch in faultOf and runCommand.
const CommandForm COMMAND_FORMS[] = {
    {"send", 2, SIZE_MAX, "send IFACE REQUEST [ARG ...]"},
    {"expect", 2, 2, "expect IFACE NAME"},
    {"wait", 3, 3, "wait IFACE ATTRIBUTE VALUE"},
    {"popups", 0, 0, "popups"},
};

/// Empty for a command the HMI can run (words not empty): of a known form, naming an interface
/// and a request, message or attribute of it; else what is wrong with it.
std::string faultOf(const std::vector<std::string>& words)
{
    for (const CommandForm& command : COMMAND_FORMS)
    {
        if (words[0] != command.name)
        {
            continue;
        }
        const size_t count = words.size() - 1;
        // This has to come before the checks below, which use words[1] and words[2] unseen.
        if (count < command.least || count > command.most)
        {
            return orv::sim::standin::wrongArguments(words[0], command.form);
        }
        try
        {
            if (words[0] == "send")
            {
                // At least two words follow "send", so begin() + 3 is at most end(), and a request
                // without arguments gives an empty list.
                StandInHmi::checkRequest(words[1], words[2],
                                         std::vector<std::string>(words.begin() + 3, words.end()));
            }
            else if (words[0] == "expect")
            {
                StandInHmi::checkMessageName(words[1], words[2]);
            }
            else if (words[0] == "wait")
            {
                // The value to wait for is not checked, as it is only compared with the printed
                // text; a value that never appears ends in a time-out.
                StandInHmi::checkAttribute(words[1], words[2]);
            }
        }
        catch (const std::invalid_argument& e)
        {
            return orv::sim::standin::wrongArguments(words[0], command.form) + ": " + e.what();
        }
        // A known name ends the search here, so the end of the loop is reached only by an unknown
        // command.
        return std::string();
    }
    return orv::sim::standin::unknownCommand(words[0]);
}

/// True when the command succeeded.
bool runCommand(StandInHmi& hmi, const std::string& command, int timeoutMs)
{
    const std::vector<std::string> words = splitWords(command);
    if (words.empty())
    {
        // A blank line counts as done, so a command list on the standard input may contain empty
        // lines.
        return true;
    }
    // Commands from the command line were checked before connecting, but for lines of the standard
    // input this is the only check.
    const std::string fault = faultOf(words);
    if (!fault.empty())
    {
        printLine(fault);
        return false;
    }
    try
    {
        if (words[0] == "send")
        {
            hmi.send(words[1], words[2], std::vector<std::string>(words.begin() + 3, words.end()));
            return true;
        }
        // Send has returned already and faultOf lets only four names through, so what is neither
        // expect nor wait here is popups.
        const bool done = words[0] == "expect" ? hmi.expect(words[1], words[2], timeoutMs).has_value()
                          : words[0] == "wait" ? hmi.waitForAttribute(words[1], words[2], words[3], timeoutMs)
                                               : hmi.waitForPopupScript(timeoutMs);
        if (!done)
        {
            printLine("timed out: " + command);
        }
        return done;
    }
    catch (const std::exception& e)
    {
        // An exception makes the command fail instead of ending the program, so run can still
        // report the popup errors and choose the exit code.
        printLine(std::string("failed: ") + command + ": " + e.what());
    }
    return false;
}

// Works in three stages: it reads and checks the whole command line, then connects, then runs the
// commands. Each return of 2 lies in the first stage, so a wrong command line never touches the
// bus.
int run(int argc, char** argv)
{
    std::string url;
    std::string name = "HMI";
    std::vector<orv::sim::hmi::PopupAnswer> popupScript;
    bool hasPopupScript = false;
    int answer = -1;
    // A separate flag is needed because the answer may be any whole number, so -1 cannot stand for
    // "not given". For the script a flag tells an empty one from none.
    bool hasAnswer = false;
    bool stay = false;
    bool follow = false;
    int timeoutMs = StandInHmi::DEFAULT_WAIT_MS;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool valued = argument == "--name" || argument == "--answer" || argument == "--popups" ||
                            argument == "--timeout";
        // Checked once for all switches with a value, so each argv[++i] below has an argument to
        // read. That argument is taken even if it looks like a switch: "--name --stay" names the
        // client "--stay".
        if (valued && i + 1 == argc)
        {
            return usage(orv::sim::standin::missingValue(argument));
        }
        if (argument == "--name")
        {
            name = argv[++i];
        }
        else if (argument == "--answer")
        {
            const std::string value = argv[++i];
            try
            {
                answer = parseValue<int>(value);
            }
            catch (const std::invalid_argument&)
            {
                return usage(orv::sim::standin::wrongValue(argument, value, "a whole number"));
            }
            hasAnswer = true;
        }
        else if (argument == "--popups")
        {
            try
            {
                popupScript = StandInHmi::readPopupScript(argv[++i]);
            }
            catch (const std::runtime_error& e)
            {
                return usage(e.what());
            }
            hasPopupScript = true;
        }
        else if (argument == "--timeout")
        {
            const std::string value = argv[++i];
            int seconds = 0;
            try
            {
                seconds = parseValue<int>(value);
            }
            catch (const std::invalid_argument&)
            {
                // no number: refused below as 0
            }
            // The upper limit also keeps the product below in range: 86400 seconds are 86,400,000
            // ms, which fits an int of 32 bits.
            if (seconds < 1 || seconds > 86400)
            {
                return usage(
                    orv::sim::standin::wrongValue(argument, value, "a number of seconds from 1 to 86400"));
            }
            timeoutMs = seconds * 1000;
        }
        else if (argument == "--stay")
        {
            stay = true;
        }
        else if (argument == "--follow-update")
        {
            follow = true;
        }
        else if (argument.rfind("--", 0) == 0)
        {
            // Only words beginning with two dashes count as switches, so a single "-" passes on to
            // the commands.
            return usage(orv::sim::standin::unknownSwitch(argument));
        }
        else if (url.empty())
        {
            // The first word that is no switch, wherever the switches stand.
            const std::string fault = orv::sim::standin::faultOfBusUrl(argument);
            if (!fault.empty())
            {
                return usage(fault);
            }
            url = argument;
        }
        else
        {
            // Commands read from the standard input are judged as they come.
            const std::vector<std::string> words = splitWords(argument);
            // Words are split here only for the check; the argument is stored unsplit, and
            // runCommand splits it again.
            const std::string fault = argument == "-" || words.empty() ? std::string() : faultOf(words);
            if (!fault.empty())
            {
                return usage(fault);
            }
            commands.push_back(argument);
        }
    }

    if (url.empty())
    {
        return usage("no URL");
    }

    // The signals are blocked before the HMI is created, so threads started from then on inherit
    // the mask and the signal is left for sigwait.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    // Nothing reaches an HMI whose manager has gone, nor does anything of the unit remain.
    StandInHmi hmi(url, name, 0,
                   []
                   {
                       printLine("karvex-hmi: " + orv::sim::standin::busGone("the HMI"));
                       // Ends the process at once, without destructors or exit handlers, so it
                       // does not depend on the main thread, which may be waiting for a message or
                       // a signal.
                       std::_Exit(EXIT_BUS_GONE);
                   });
    hmi.setLineCallback(printLine);
    // The ways of answering popups are set before any command runs, so a popup that a command
    // causes already finds them.
    if (hasAnswer)
    {
        hmi.answerPopupsWith(answer);
    }
    if (hasPopupScript)
    {
        hmi.setPopupScript(popupScript);
    }
    printLine("karvex-hmi ready");
    if (follow)
    {
        // Comes before the commands, which can then wait for the attribute this asks for.
        hmi.followUpdate();
    }

    bool ok = true;
    for (const std::string& command : commands)
    {
        if (command == "-")
        {
            std::string line;
            // Reading stops at the end of the input or at the first failure. A wrong command found
            // here gives exit code 1, not 2, since the connection already exists.
            while (ok && std::getline(std::cin, line))
            {
                ok = runCommand(hmi, line, timeoutMs);
            }
        }
        else
        {
            ok = runCommand(hmi, command, timeoutMs);
        }
        if (!ok)
        {
            // Later commands usually build on earlier ones, so none runs after a failure.
            break;
        }
    }
    // "-" counts as a command, so without --stay the program ends once the input does. After a
    // failure it does not wait, even with --stay.
    if (ok && (stay || commands.empty()))
    {
        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
    // Read after the wait, so that popups which arrived during --stay count too. One error is
    // enough to turn a successful run into exit code 1.
    for (const std::string& error : hmi.getPopupErrors())
    {
        printLine("popup error: " + error);
        ok = false;
    }
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-hmi", HELP, run, argc, argv);
}
