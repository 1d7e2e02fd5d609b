#ifndef KARVEX_CONTROL_API_IDOWNLOADDEVICE_H
#define KARVEX_CONTROL_API_IDOWNLOADDEVICE_H

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{
class DownloadJournalWriter;
namespace module
{
class ModuleUpdate;
}
namespace progress
{
class IProgressTracker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device
{

/// A device as the update run sees it: it updates a whole list of modules in one call and
/// answers what the plan builder, the module selection and the schedulers ask of it.
class IDownloadDevice
{
public:
    using ModuleList = std::vector<orv::common::types::SmartPtr<module::ModuleUpdate>>;

    virtual ~IDownloadDevice() = default;

    /**
     * Updates the modules in list order, sets each module's update result and records each
     * module in the journal and on the tracker. Failures of single tasks go to the user
     * through the tracker, they are not thrown. Returns a DownloadRetryCode: success when
     * every module was handled, skip_device to give up the rest of this device, skip_all
     * (or abort_all) to give up the whole update.
     */
    virtual int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                             progress::IProgressTracker& tracker) = 0;
    /// The registry's key of the device.
    virtual DeviceIdentifier getDeviceIdentifier() = 0;
    /// A DeviceState.
    virtual int getDeviceState() = 0;
    /// The DownloadType of an update of the module to the destination.
    virtual int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) = 0;
    virtual uint32_t getDeviceHwVersion() = 0;
    /// The modules installed on the device with their versions.
    virtual std::vector<module::ModuleIdentifier> getCurrentSwVersions() = 0;
    /// The customer-update flag of the plan, set before the device is updated.
    virtual void setDeviceFlag(bool flag) = 0;
    /// True exactly when the object is also an IExternalDevice; the registry relies on it.
    virtual bool isExternal() = 0;
};

} // namespace orv::velmora::system::swdownload::device

#endif
