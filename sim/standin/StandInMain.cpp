#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <stdexcept>

namespace orv::sim::standin
{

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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

int runReportingErrors(const char* pProgram, int (*run)(int, char**), int argc, char** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s: %s\n", pProgram, e.what());
        return 1;
    }
}

void printLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(s_OutputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

long long parseNumber(const std::string& text, int base)
{
    char* pEnd = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &pEnd, base);
    if (text.empty() || pEnd == nullptr || *pEnd != '\0' || errno != 0)
    {
        throw std::invalid_argument(text);
    }
    return value;
}

} // namespace orv::sim::standin
