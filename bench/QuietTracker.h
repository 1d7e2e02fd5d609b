#ifndef KARVEX_BENCH_QUIETTRACKER_H
#define KARVEX_BENCH_QUIETTRACKER_H

#include "control/api/progress/IDownloadStatusTracker.h"

#include <string>

namespace karvex::bench
{

/// A progress tracker that does nothing, so that only the work itself is timed.
class QuietTracker : public orv::velmora::system::swdownload::progress::IDownloadStatusTracker
{
public:
    void updateProgress(double) override {}
    void finish(int) override {}
    std::string getModuleName() override { return "bench"; }
    bool isAborted() override { return false; }
};

} // namespace karvex::bench

#endif
