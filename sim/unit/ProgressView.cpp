/*
 * Turns a run's progress into text bars and writes them to one stdio stream. The module and
 * payload reports each build a text and pass it to show(), which drops repeats and remembers the
 * rest. line() uses that remembered text to put the bar back under a message. One mutex covers the
 * stream, the remembered text and the bar flag; the static text builders touch none of them.
 */
#include "sim/unit/ProgressView.h"

#include <algorithm>

namespace orv::sim::unit
{

namespace
{
const int BAR_WIDTH = 30;

// "[#####.....] ": done of total as a bar of width characters.
std::string barOf(uint64_t done, uint64_t total, int width)
{
    // In floating point: done times width may pass 64 bits.
    const uint64_t filled =
        total > 0 ? std::min<uint64_t>(uint64_t(width),
                                       static_cast<uint64_t>(static_cast<long double>(done) * width / total))
                  : 0;
    // filled never exceeds width, so the unsigned subtraction cannot wrap: 3 of 8 at width 30
    // gives 11 '#' and 19 '.'.
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(uint64_t(width) - filled), '.') + "] ";
}
} // namespace

ProgressView::ProgressView(std::FILE* pOutput, bool terminal) : m_pOutput(pOutput), m_Terminal(terminal) {}

std::string ProgressView::bar(const UnitProgress& progress, int width)
{
    // Failed modules count as done, so failures do not keep the bar from filling.
    const int done = progress.succeeded + progress.failed;
    // A negative count becomes 0 here, as the cast to unsigned would make it huge.
    std::string text = barOf(static_cast<uint64_t>(std::max(done, 0)),
                             static_cast<uint64_t>(std::max(progress.modules, 0)), width) +
                       std::to_string(done) + "/" + std::to_string(progress.modules) + " modules";
    if (progress.failed > 0)
    {
        text += ", " + std::to_string(progress.failed) + " failed";
    }
    if (!progress.activeDevices.empty())
    {
        text += "  running:";
        for (const std::string& device : progress.activeDevices)
        {
            text += " " + device;
        }
    }
    return text;
}

void ProgressView::line(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Terminal && m_BarShown)
    {
        // Clears the bar, writes the line, draws the bar again below it.
        std::fprintf(m_pOutput, "\r\033[K%s\n%s", text.c_str(), m_LastProgress.c_str());
    }
    else
    {
        std::fprintf(m_pOutput, "%s\n", text.c_str());
    }
    std::fflush(m_pOutput);
}

std::string ProgressView::payloadBar(uint64_t written, uint64_t total, int width)
{
    // The total picks the unit for both figures, and the shift rounds down: 100000 of 262144 bytes
    // shows as 97/256 KiB.
    const bool mebibytes = total >= 1024 * 1024;
    const unsigned shift = mebibytes ? 20 : 10;
    return barOf(written, total, width) + std::to_string(written >> shift) + "/" +
           std::to_string(total >> shift) + (mebibytes ? " MiB" : " KiB") + " of the payload written";
}

void ProgressView::progress(const UnitProgress& progress)
{
    show(bar(progress, BAR_WIDTH));
}

void ProgressView::payload(uint64_t written, uint64_t total)
{
    show(payloadBar(written, total, BAR_WIDTH));
}

void ProgressView::show(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Compares the rendered text, so small payload steps that change no printed figure write
    // nothing.
    if (text == m_LastProgress)
    {
        return;
    }
    m_LastProgress = text;
    if (m_Terminal)
    {
        std::fprintf(m_pOutput, "\r\033[K%s", text.c_str());
        m_BarShown = true;
    }
    else
    {
        std::fprintf(m_pOutput, "progress %s\n", text.c_str());
    }
    // The bar ends without a newline, so a line-buffered stream would hold it back unflushed.
    std::fflush(m_pOutput);
}

void ProgressView::finish()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clearing the flag makes a second call add no blank line.
    if (m_Terminal && m_BarShown)
    {
        std::fprintf(m_pOutput, "\n");
        m_BarShown = false;
    }
    std::fflush(m_pOutput);
}

} // namespace orv::sim::unit
