// karvex-hmi: the stand-in head-unit HMI, on the service's own interface tables.
// What it does and every switch: HELP below (karvex-hmi --help).
#include "hmi/runtime/testsupport/FieldText.h"
#include "sim/hmi/StandInHmi.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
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
Without commands, or with --stay, it then runs until SIGTERM or SIGINT. Exit 0; 1 when a
command failed or timed out or a popup did not match the script; 2 for a usage error.
)";

int usage()
{
    std::fprintf(stderr, "usage: karvex-hmi URL [--name NAME] [--answer SELECTION] [--popups FILE] "
                         "[--timeout SECONDS] [--follow-update] [--stay] [COMMAND ...]\n");
    return 2;
}

/// Words separated by blanks; a quoted text or a bracketed list is one word.
std::vector<std::string> splitWords(const std::string& command)
{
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
            --depth;
        }
    }
    if (inWord)
    {
        words.push_back(word);
    }
    return words;
}

/// True when the command succeeded.
bool runCommand(StandInHmi& hmi, const std::string& command, int timeoutMs)
{
    const std::vector<std::string> words = splitWords(command);
    if (words.empty())
    {
        return true;
    }
    try
    {
        if (words[0] == "send" && words.size() >= 3)
        {
            hmi.send(words[1], words[2], std::vector<std::string>(words.begin() + 3, words.end()));
            return true;
        }
        if (words[0] == "expect" && words.size() == 3)
        {
            if (hmi.expect(words[1], words[2], timeoutMs))
            {
                return true;
            }
            printLine("timed out: " + command);
            return false;
        }
        if (words[0] == "wait" && words.size() == 4)
        {
            if (hmi.waitForAttribute(words[1], words[2], words[3], timeoutMs))
            {
                return true;
            }
            printLine("timed out: " + command);
            return false;
        }
        if (words[0] == "popups" && words.size() == 1)
        {
            if (hmi.waitForPopupScript(timeoutMs))
            {
                return true;
            }
            printLine("timed out: " + command);
            return false;
        }
        printLine("unknown command: " + command);
    }
    catch (const std::exception& e)
    {
        printLine(std::string("failed: ") + command + ": " + e.what());
    }
    return false;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    std::string name = "HMI";
    std::string popupFile;
    int answer = -1;
    bool hasAnswer = false;
    bool stay = false;
    bool follow = false;
    int timeoutMs = StandInHmi::DEFAULT_WAIT_MS;
    std::vector<std::string> commands;
    for (int i = 2; i < argc; ++i)
    {
        const std::string argument = argv[i];
        try
        {
            if (argument == "--name" && i + 1 < argc)
            {
                name = argv[++i];
            }
            else if (argument == "--answer" && i + 1 < argc)
            {
                answer = parseValue<int>(argv[++i]);
                hasAnswer = true;
            }
            else if (argument == "--popups" && i + 1 < argc)
            {
                popupFile = argv[++i];
            }
            else if (argument == "--timeout" && i + 1 < argc)
            {
                const int seconds = parseValue<int>(argv[++i]);
                if (seconds < 1 || seconds > 86400)
                {
                    return usage();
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
                return usage();
            }
            else
            {
                commands.push_back(argument);
            }
        }
        catch (const std::invalid_argument&)
        {
            return usage();
        }
    }

    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    StandInHmi hmi(url, name);
    hmi.setLineCallback(printLine);
    if (hasAnswer)
    {
        hmi.answerPopupsWith(answer);
    }
    if (!popupFile.empty())
    {
        hmi.setPopupScript(StandInHmi::readPopupScript(popupFile));
    }
    printLine("karvex-hmi ready");
    if (follow)
    {
        hmi.followUpdate();
    }

    bool ok = true;
    for (const std::string& command : commands)
    {
        if (command == "-")
        {
            std::string line;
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
            break;
        }
    }
    if (ok && (stay || commands.empty()))
    {
        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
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
