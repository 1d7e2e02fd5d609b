#ifndef KARVEX_SIM_STANDIN_STANDINMAIN_H
#define KARVEX_SIM_STANDIN_STANDINMAIN_H

#include <csignal>
#include <string>
#include <vector>

namespace orv::sim::standin
{

/// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts later:
/// call it before any thread starts. Returns the two for sigwait or sigtimedwait.
sigset_t blockStopSignals();

/// Returns run(argc, argv); an exception leaving it is printed as "PROGRAM: WHAT" on stderr
/// and gives 1.
int runReportingErrors(const char* pProgram, int (*run)(int, char**), int argc, char** argv);
/// The same, after printHelpWhenAsked: 0 without running when the help was asked for.
int runReportingErrors(const char* pProgram, const char* pHelp, int (*run)(int, char**), int argc,
                       char** argv);

/// When an argument before any "--" is "--help" or "-h", prints help (what the program does
/// and what each switch and command does) on the standard output and returns true.
bool printHelpWhenAsked(int argc, char** argv, const char* pHelp);

/// A wrong command line: prints "PROGRAM: WHAT" and then the usage on the standard error, and
/// returns 2, the exit code of a wrong command line. WHAT names what is wrong, in the words of
/// the texts below where one fits (as karvex-sim words them).
int commandLineError(const char* pProgram, const std::string& what, const char* pUsage);
/// unknown switch 'ARGUMENT'
std::string unknownSwitch(const std::string& argument);
/// unknown command 'WORD'
std::string unknownCommand(const std::string& word);
/// wrong arguments of command 'WORD' (FORM)
std::string wrongArguments(const std::string& word, const std::string& form);
/// SWITCH needs a value
std::string missingValue(const std::string& option);
/// SWITCH takes TAKES, not 'VALUE'
std::string wrongValue(const std::string& option, const std::string& value, const std::string& takes);
/// Empty for a URL of a form the bus client takes (whether a manager answers there is not
/// asked), else "not a bus URL 'URL' (WHY)".
std::string faultOfBusUrl(const std::string& url);
/// the bus is gone: WHO ends (a program whose bus manager went away)
std::string busGone(const std::string& who);
/// The words with the separator between each two.
std::string joined(const std::vector<std::string>& words, const std::string& separator);

/// Writes the line and a line end to the standard output and flushes it; one line at a time
/// from any thread, so a test reading the output never sees two mixed.
void printLine(const std::string& line);

/// The whole text as a number in base 10, 16 (0x optional) or 0 (decimal, or hexadecimal
/// after 0x; a leading 0 is no octal), a '-' at most before it; std::invalid_argument with
/// the text for anything else (blanks, a '+', trailing characters), or a number out of range.
long long parseNumber(const std::string& text, int base = 0);

/// parseNumber within min..max: std::invalid_argument also for a number outside, and for
/// any '-' where min is not below 0.
long long parseNumberIn(const std::string& text, long long min, long long max, int base = 0);

/// parseNumberIn that answers false instead of throwing; value is set only for true.
bool tryParseNumberIn(const std::string& text, long long min, long long max, long long& value, int base = 0);

} // namespace orv::sim::standin

#endif
