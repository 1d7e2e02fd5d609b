#ifndef KARVEX_CONTROL_IDOWNLOADMANAGERVIEW_H
#define KARVEX_CONTROL_IDOWNLOADMANAGERVIEW_H

#include "control/api/DownloadDeviceList.h"
#include "metainfo/DownloadPlan.h"

#include <mutex>

namespace orv::velmora::system::swdownload
{
class DownloadHistory;
}

namespace orv::velmora::system::swdownload::utils
{

/// What the post-update checks read of the download manager; the manager implements it.
class IDownloadManagerView
{
public:
    virtual ~IDownloadManagerView() = default;

    /// 0 idle, 4 summary of a completed download shown, 5 back documentation shown.
    virtual int getState() = 0;
    virtual schedule::DownloadPlan getCurrentDownloadPlan() = 0;
    virtual DownloadHistory& getHistory() = 0;
    /// A copy of the registered devices.
    virtual device::DownloadDeviceList getDownloadDevices() const = 0;
    /// Held while the device table file is written.
    virtual std::mutex& getDeviceTableMutex() = 0;
};

} // namespace orv::velmora::system::swdownload::utils

#endif
