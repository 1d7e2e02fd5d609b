#include "sim/standin/StandInMain.h"

#include "bus/client/Connection.h"
#include "foundation/DecimalText.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <stdexcept>

namespace orv::sim::standin
{

namespace utils = orv::velmora::system::swdownload::utils;

namespace
{
std::mutex s_OutputMutex; // one line at a time on the standard output
}

sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A blocked signal stays pending instead of ending the process, so one that arrives before the
    // program starts to wait for it is not lost.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int runReportingErrors(const char* pProgram, int (*run)(int, char**), int argc, char** argv)
{
    try
    {
        // Only exceptions derived from std::exception become exit code 1; any other type passes on
        // to the caller.
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", pProgram, e.what());
        return 1;
    }
}

int runReportingErrors(const char* pProgram, const char* pHelp, int (*run)(int, char**), int argc,
                       char** argv)
{
    return printHelpWhenAsked(argc, argv, pHelp) ? 0 : runReportingErrors(pProgram, run, argc, argv);
}

bool printHelpWhenAsked(int argc, char** argv, const char* pHelp)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--")
        {
            // Words after "--" are not switches, so a "--help" there is left for run to handle.
            return false;
        }
        if (argument == "--help" || argument == "-h")
        {
            std::fputs(pHelp, stdout);
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}

int commandLineError(const char* pProgram, const std::string& what, const char* pUsage)
{
    std::fprintf(stderr, "%s: %s\n%s", pProgram, what.c_str(), pUsage);
    return 2;
}

std::string unknownSwitch(const std::string& argument)
{
    return "unknown switch '" + argument + "'";
}

std::string unknownCommand(const std::string& word)
{
    return "unknown command '" + word + "'";
}

std::string wrongArguments(const std::string& word, const std::string& form)
{
    return "wrong arguments of command '" + word + "' (" + form + ")";
}

std::string missingValue(const std::string& option)
{
    return option + " needs a value";
}

std::string wrongValue(const std::string& option, const std::string& value, const std::string& takes)
{
    return option + " takes " + takes + ", not '" + value + "'";
}

std::string faultOfBusUrl(const std::string& url)
{
    try
    {
        orv::communication::client::Connection::checkUrl(url.c_str());
        return std::string();
    }
    catch (const std::exception& e)
    {
        return "not a bus URL '" + url + "' (" + e.what() + ")";
    }
}

std::string busGone(const std::string& who)
{
    return "the bus is gone: " + who + " ends";
}

std::string joined(const std::vector<std::string>& words, const std::string& separator)
{
    std::string text;
    for (const std::string& word : words)
    {
        text += (text.empty() ? "" : separator) + word;
    }
    return text;
}

void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(s_OutputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

long long parseNumber(const std::string& text, int base)
{
    const bool negative = !text.empty() && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    // At least one character must follow the 0x. A bare "0x" with base 0 therefore counts as
    // decimal and fails at the x.
    const bool prefixed =
        text.size() > first + 2 && text[first] == '0' && (text[first + 1] == 'x' || text[first + 1] == 'X');
    if ((base != 0 && base != 10 && base != 16) || (base == 10 && prefixed))
    {
        throw std::invalid_argument(text);
    }
    if (base == 16 || prefixed)
    {
        // strtoll itself would skip blanks and take a '+' or a second sign.
        const size_t digits = first + (prefixed ? 2 : 0);
        if (digits >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[digits])))
        {
            throw std::invalid_argument(text);
        }
        char* pEnd = nullptr;
        // strtoll reports an overflow only through errno and never clears it, so an old error
        // would otherwise reject a good number. "0x8000000000000000" is one above the largest
        // value and ends here with errno set.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &pEnd, 16);
        if (pEnd == nullptr || *pEnd != '\0' || errno != 0)
        {
            throw std::invalid_argument(text);
        }
        return value;
    }
    // Decimal, also where strtoll would read a leading 0 as octal.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    std::string::size_type pos = first;
    uint64_t magnitude = 0;
    // The scan must also have reached the end of the text, or "12abc" would pass as 12. The limit
    // is one higher after a '-', because the smallest value has the magnitude 9223372036854775808.
    if (utils::scanDecimal(text, pos, limit, magnitude) != utils::DecimalScan::FITS || pos != text.size())
    {
        throw std::invalid_argument(text);
    }
    // Negating while still unsigned avoids signed overflow: for the magnitude 9223372036854775808,
    // 0 - magnitude wraps to the same bits, which are those of INT64_MIN.
    return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

long long parseNumberIn(const std::string& text, long long min, long long max, int base)
{
    const bool negative = !text.empty() && text[0] == '-';
    const long long value = parseNumber(text, base);
    // The sign is taken from the text because "-0" parses to 0, which would otherwise pass a range
    // starting at 0.
    if ((negative && min >= 0) || value < min || value > max)
    {
        throw std::invalid_argument(text);
    }
    return value;
}

bool tryParseNumberIn(const std::string& text, long long min, long long max, long long& value, int base)
{
    try
    {
        // When the parse throws, the assignment does not happen and the caller's value stays as it
        // was.
        value = parseNumberIn(text, min, max, base);
        return true;
    }
    catch (const std::invalid_argument&)
    {
        return false;
    }
}

} // namespace orv::sim::standin
