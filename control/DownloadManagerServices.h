#ifndef KARVEX_CONTROL_DOWNLOADMANAGERSERVICES_H
#define KARVEX_CONTROL_DOWNLOADMANAGERSERVICES_H

#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::velmora::common
{
class HardwareVersionInfo;
}

namespace orv::velmora::system::swdownload
{
class IZuruPowerManagementControl;
namespace device
{
class DownloadDeviceList;
class IDownloadDevice;
class IRemounter;
} // namespace device
namespace media
{
class IMediaSource;
}
namespace metainfo
{
class IComponent;
}
namespace progress
{
class IProgressTracker;
}
namespace schedule
{
class IPlanSource;
class IUpdateRunFactory;
} // namespace schedule
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload
{

/**
 * What the download manager reaches outside itself, in one place so that a test can replace
 * any of it. An entry left empty is filled with the unit's real object by withDefaults.
 */
struct DownloadManagerServices
{
    using ComponentPtr = orv::common::types::SmartPtr<metainfo::IComponent>;
    using DevicePtr = orv::common::types::SmartPtr<device::IDownloadDevice>;

    /// The unit's hardware facts, for the history, the selection file and the plans.
    std::shared_ptr<const orv::velmora::common::HardwareVersionInfo> m_pHardware;
    /// The updater's power-management requests.
    std::shared_ptr<IZuruPowerManagementControl> m_pPowerControl;
    /// The update media present.
    std::shared_ptr<media::IMediaSource> m_pMedia;
    /// Blocks the calling thread; the clock service's sleep.
    std::function<void(uint32_t milliseconds)> m_SleepMillis;
    /// Makes the unit's partitions writable and read-only again.
    std::shared_ptr<device::IRemounter> m_pRemounter;
    /// Moves staged keys into their final storage.
    std::function<void(progress::IProgressTracker& tracker)> m_MoveKeys;
    /// Switches on the write protection of every flash device of the snapshot.
    std::function<void(const device::DownloadDeviceList& devices)> m_EnableWriteProtect;
    /// Release detections and plans; by default over m_pHardware and the trusted root key.
    std::shared_ptr<schedule::IPlanSource> m_pPlanSource;
    /// The scheduler and launcher pair of a run.
    std::shared_ptr<schedule::IUpdateRunFactory> m_pUpdateRuns;
    /// The component of the front controller's firmware, empty when the device gives none.
    std::function<ComponentPtr(const DevicePtr& front, const std::string& name)> m_FrontComponent;

    /// A copy with every empty entry filled with the unit's real object.
    DownloadManagerServices withDefaults() const;
};

} // namespace orv::velmora::system::swdownload

#endif
