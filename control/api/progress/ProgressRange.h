#ifndef KARVEX_CONTROL_API_PROGRESS_PROGRESSRANGE_H
#define KARVEX_CONTROL_API_PROGRESS_PROGRESSRANGE_H

#include <cstdint>

namespace orv::velmora::system::swdownload::progress
{

/**
 * Maps a step's own 0..100 % into its share of the caller's 0..100 %:
 * map(value) = offset + value * scale. Offset is the percentage of the whole already covered
 * before the step, scale the fraction of the whole one percent of the step is worth.
 */
class ProgressRange
{
public:
    ProgressRange(double offset, double scale);
    /// A step of chunk units out of total, after done units; all 0 when total is 0.
    ProgressRange(uint64_t total, uint64_t done, uint64_t chunk);
    /// The range (offset, scale) nested into parent.
    ProgressRange(double offset, double scale, const ProgressRange& parent);
    /// The byte-count form nested into parent.
    ProgressRange(uint64_t total, uint64_t done, uint64_t chunk, const ProgressRange& parent);

    double map(double value) const { return m_Offset + value * m_Scale; }

    double getOffset() const { return m_Offset; }
    double getScale() const { return m_Scale; }

private:
    void nestInto(const ProgressRange& parent);

    double m_Offset;
    double m_Scale;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
