/*
 * Keeps reported progress and results in call order, and lets the number of isAborted calls decide
 * when the abort comes.
 */
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"

#include <limits>

namespace orv::velmora::system::swdownload::progress
{

// The largest size_t as limit means no abort until a test sets one.
FakeDownloadStatusTracker::FakeDownloadStatusTracker(const std::string& moduleName)
    : m_ModuleName(moduleName), m_AbortQueries(0), m_AbortAfter(std::numeric_limits<std::size_t>::max())
{
}

void FakeDownloadStatusTracker::updateProgress(double percent)
{
    // Calling an empty std::function would throw.
    if (m_ProgressHook)
    {
        m_ProgressHook(percent);
    }
    m_Progress.push_back(percent);
}

void FakeDownloadStatusTracker::finish(int result)
{
    m_Results.push_back(result);
}

std::string FakeDownloadStatusTracker::getModuleName()
{
    return m_ModuleName;
}

bool FakeDownloadStatusTracker::isAborted()
{
    return m_AbortQueries++ >= m_AbortAfter;
}

void FakeDownloadStatusTracker::abortAfterQueries(std::size_t count)
{
    // Queries made before this call count towards the limit as well.
    m_AbortAfter = count;
}

} // namespace orv::velmora::system::swdownload::progress
