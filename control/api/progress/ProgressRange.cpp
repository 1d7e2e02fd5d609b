/*
 * Turns a step's share of a whole into an offset and a scale, given directly or derived from unit
 * counts. The nesting constructors first set the step's own range and then rebase it into the
 * parent's.
 */
#include "control/api/progress/ProgressRange.h"

namespace orv::velmora::system::swdownload::progress
{

ProgressRange::ProgressRange(double offset, double scale) : m_Offset(offset), m_Scale(scale) {}

ProgressRange::ProgressRange(uint64_t total, uint64_t done, uint64_t chunk) : m_Offset(0.0), m_Scale(0.0)
{
    if (total != 0)
    {
        // Dividing as integers would truncate 500 / 2000 to 0 instead of 0.25.
        const double whole = static_cast<double>(total);
        m_Offset = static_cast<double>(done) / whole * 100.0;
        m_Scale = static_cast<double>(chunk) / whole;
    }
}

ProgressRange::ProgressRange(double offset, double scale, const ProgressRange& parent)
    : m_Offset(offset), m_Scale(scale)
{
    nestInto(parent);
}

ProgressRange::ProgressRange(uint64_t total, uint64_t done, uint64_t chunk, const ProgressRange& parent)
    : ProgressRange(total, done, chunk)
{
    nestInto(parent);
}

void ProgressRange::nestInto(const ProgressRange& parent)
{
    // A range (80, 0.2) in a parent (20, 0.5) becomes offset 20 + 80 * 0.5 = 60 and scale 0.1, so
    // its 100 % maps to 70.
    m_Offset = parent.m_Offset + m_Offset * parent.m_Scale;
    m_Scale = parent.m_Scale * m_Scale;
}

} // namespace orv::velmora::system::swdownload::progress
