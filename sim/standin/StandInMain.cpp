#include "sim/standin/StandInMain.h"

#include <cstdio>
#include <exception>
#include <pthread.h>

namespace orv::sim::standin
{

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

} // namespace orv::sim::standin
