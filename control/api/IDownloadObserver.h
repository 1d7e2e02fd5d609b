#ifndef KARVEX_CONTROL_API_IDOWNLOADOBSERVER_H
#define KARVEX_CONTROL_API_IDOWNLOADOBSERVER_H

namespace orv::velmora::system::swdownload::observers
{

/// Told of the course of an update as a whole, on the thread of whoever reports it.
class IDownloadObserver
{
public:
    virtual ~IDownloadObserver() {}
    /// The update selection on the HMI got the focus.
    virtual void onEnterUpdateSelection() = 0;
    /// It lost the focus.
    virtual void onExitUpdateSelection() = 0;
    /// An update was started, from the HMI or from diagnosis.
    virtual void onStartDownload() = 0;
    /// The download thread begins to run the plan.
    virtual void onStartUpdate() = 0;
    /// An update ended; true when no module update failed.
    virtual void onFinishUpdate(bool success) = 0;
};

} // namespace orv::velmora::system::swdownload::observers

#endif
