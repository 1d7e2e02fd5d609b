#ifndef KARVEX_CONTROL_API_PROGRESS_DEFAULTSTATUSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_DEFAULTSTATUSTRACKER_H

#include "control/api/progress/IDownloadStatusTracker.h"

#include <string>

namespace orv::velmora::system::swdownload::progress
{

class IProgressTracker;

/**
 * The progress scope of one module towards one tracker: it starts the module when made and
 * finishes it exactly once, with result 0 when it is destroyed without finish. An empty
 * module name makes it silent; it still answers isAborted.
 */
class DefaultStatusTracker : public IDownloadStatusTracker
{
public:
    DefaultStatusTracker(IProgressTracker& tracker, const std::string& module);
    ~DefaultStatusTracker() override;
    DefaultStatusTracker(const DefaultStatusTracker&) = delete;
    DefaultStatusTracker& operator=(const DefaultStatusTracker&) = delete;

    void updateProgress(double percent) override;
    /// Reports the result, then falls silent.
    void finish(int result) override;
    /// Empty after finish.
    std::string getModuleName() override;
    bool isAborted() override;

private:
    IProgressTracker& m_Tracker;
    // The thread that works on the module only.
    std::string m_Module;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
