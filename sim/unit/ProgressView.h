#ifndef KARVEX_SIM_UNIT_PROGRESSVIEW_H
#define KARVEX_SIM_UNIT_PROGRESSVIEW_H

#include "sim/unit/UnitDriver.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace orv::sim::unit
{

/**
 * Shows a run of the simulated unit on an output: on a terminal the progress is one bar,
 * redrawn in place, with the other lines above it; otherwise every change of the progress is a
 * plain line of its own. Any thread may call it.
 */
class ProgressView
{
public:
    ProgressView(std::FILE* pOutput, bool terminal);

    /// A line of its own (a step, a start of the service, a power-down).
    void line(const std::string& text);
    void progress(const UnitProgress& progress);
    /// The release's payload being written: "[#####.....] 96/256 MiB of the payload written".
    void payload(uint64_t written, uint64_t total);
    /// Ends the bar's line.
    void finish();

    /// "[#####.....] 3/8 modules, 1 failed  running: amp"
    static std::string bar(const UnitProgress& progress, int width);
    /// "[#####.....] 96/256 MiB of the payload written" (KiB below 1 MiB in all)
    static std::string payloadBar(uint64_t written, uint64_t total, int width);

private:
    // The bar on a terminal, else a "progress" line; nothing when it shows no change.
    void show(const std::string& text);

    std::FILE* const m_pOutput;
    const bool m_Terminal;
    std::mutex m_Mutex; // guards the output and m_LastProgress
    std::string m_LastProgress;
    bool m_BarShown = false;
};

} // namespace orv::sim::unit

#endif
