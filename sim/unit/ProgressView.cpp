#include "sim/unit/ProgressView.h"

#include <algorithm>

namespace orv::sim::unit
{

namespace
{
const int BAR_WIDTH = 30;
}

ProgressView::ProgressView(std::FILE* pOutput, bool terminal) : m_pOutput(pOutput), m_Terminal(terminal) {}

std::string ProgressView::bar(const UnitProgress& progress, int width)
{
    const int done = progress.succeeded + progress.failed;
    const int filled = progress.modules > 0 ? std::min(width, done * width / progress.modules) : 0;
    std::string text = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '.') + "] " + std::to_string(done) +
                       "/" + std::to_string(progress.modules) + " modules";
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

void ProgressView::progress(const UnitProgress& progress)
{
    const std::string text = bar(progress, BAR_WIDTH);
    std::lock_guard<std::mutex> lock(m_Mutex);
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
    std::fflush(m_pOutput);
}

void ProgressView::finish()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Terminal && m_BarShown)
    {
        std::fprintf(m_pOutput, "\n");
        m_BarShown = false;
    }
    std::fflush(m_pOutput);
}

} // namespace orv::sim::unit
