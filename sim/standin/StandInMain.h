#ifndef KARVEX_SIM_STANDIN_STANDINMAIN_H
#define KARVEX_SIM_STANDIN_STANDINMAIN_H

#include <csignal>

namespace orv::sim::standin
{

/// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts later:
/// call it before any thread starts. Returns the two for sigwait or sigtimedwait.
sigset_t blockStopSignals();

/// Returns run(argc, argv); an exception leaving it is printed as "PROGRAM: WHAT" on stderr
/// and gives 1.
int runReportingErrors(const char* pProgram, int (*run)(int, char**), int argc, char** argv);

} // namespace orv::sim::standin

#endif
