#ifndef KARVEX_CONTROL_API_PROGRESS_IDOWNLOADSTATUSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_IDOWNLOADSTATUSTRACKER_H

#include <string>

namespace orv::velmora::system::swdownload::progress
{

/// The progress scope of one module, handed to the code that copies, reads or flashes it.
class IDownloadStatusTracker
{
public:
    virtual ~IDownloadStatusTracker() = default;

    /// Progress of the module in percent.
    virtual void updateProgress(double percent) = 0;
    /// The module's result; reported once.
    virtual void finish(int result) = 0;
    virtual std::string getModuleName() = 0;
    /// Whether the user asked to abort; long loops ask once per block.
    virtual bool isAborted() = 0;
};

} // namespace orv::velmora::system::swdownload::progress

#endif
