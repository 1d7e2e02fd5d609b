#ifndef KARVEX_CONTROL_SCHEDULEENTRY_H
#define KARVEX_CONTROL_SCHEDULEENTRY_H

#include "control/api/IDownloadDevice.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <list>
#include <utility>

namespace orv::velmora::system::swdownload::schedule
{

/// How a queued module update is classed by its device and target.
enum UpdateType : int32_t
{
    UPDATE_TYPE_MAIN_UNIT_FLASH = 1,
    UPDATE_TYPE_MAIN_UNIT_FILE = 2,
    UPDATE_TYPE_EXTERNAL_DEVICE = 8,
    UPDATE_TYPE_OTHER_INTERNAL_DEVICE = 16
};

/// One queued module update: the device to update, the plan's own module update (shared,
/// never copied) and its update type.
struct ScheduleEntry
{
    orv::common::types::SmartPtr<device::IDownloadDevice> device;
    module::ModuleUpdate::Ptr module;
    int32_t updateType;
};

using ScheduleEntryList = std::list<ScheduleEntry>;

/// The batch a scheduler hands to a launcher: one device and the modules to install on it,
/// in queue order. No device and no modules: the step has no batch to give now.
using DeviceSchedule =
    std::pair<orv::common::types::SmartPtr<device::IDownloadDevice>, device::IDownloadDevice::ModuleList>;

} // namespace orv::velmora::system::swdownload::schedule

#endif
