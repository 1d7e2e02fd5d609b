/*
 * Drops progress below the highest passed on, and fits later work into what is left above it.
 */
#include "files/ForwardProgress.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::utils
{

void ForwardProgress::updateProgress(double percent)
{
    if (percent >= m_Top)
    {
        m_Top = percent;
        m_Tracker.updateProgress(percent);
    }
}

progress::ProgressRange ForwardProgress::rest(const progress::ProgressRange& range) const
{
    const double end = range.map(100.0);
    // For a range from 20 to 80 with m_Top at 50, start is 50 and the scale 0.3.
    const double start = std::min(std::max(m_Top, range.getOffset()), end);
    return progress::ProgressRange(start, (end - start) / 100.0);
}

} // namespace orv::velmora::system::swdownload::utils
