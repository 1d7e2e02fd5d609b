#ifndef KARVEX_CONTROL_API_PROGRESS_SILENTSTATUSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_SILENTSTATUSTRACKER_H

#include "control/api/progress/IDownloadStatusTracker.h"

#include <string>

namespace orv::velmora::system::swdownload::progress
{

/// The tracker of work that belongs to no module's progress: it reports nothing and is never aborted.
class SilentStatusTracker : public IDownloadStatusTracker
{
public:
    void updateProgress(double) override {}
    void finish(int) override {}
    std::string getModuleName() override { return std::string(); }
    bool isAborted() override { return false; }
};

} // namespace orv::velmora::system::swdownload::progress

#endif
