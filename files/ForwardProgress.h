#ifndef KARVEX_FILES_FORWARDPROGRESS_H
#define KARVEX_FILES_FORWARDPROGRESS_H

#include "control/api/progress/IDownloadStatusTracker.h"
#include "control/api/progress/ProgressRange.h"

namespace orv::velmora::system::swdownload::utils
{

/**
 * A copy's progress, passed on to tracker, never lower than the highest it passed on: a copy that
 * changes its way part-way (no room for what it staged) goes on from where it was, in what is left
 * of its range (rest), and the module's progress never goes back.
 */
class ForwardProgress : public progress::IDownloadStatusTracker
{
public:
    explicit ForwardProgress(progress::IDownloadStatusTracker& tracker) : m_Tracker(tracker) {}

    void updateProgress(double percent) override;
    void finish(int result) override { m_Tracker.finish(result); }
    std::string getModuleName() override { return m_Tracker.getModuleName(); }
    bool isAborted() override { return m_Tracker.isAborted(); }

    /// What is left of range from the highest progress passed on: range's end, from there.
    progress::ProgressRange rest(const progress::ProgressRange& range) const;

private:
    progress::IDownloadStatusTracker& m_Tracker;
    double m_Top = -1.0; // the highest progress passed on; none yet
};

} // namespace orv::velmora::system::swdownload::utils

#endif
