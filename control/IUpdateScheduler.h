#ifndef KARVEX_CONTROL_IUPDATESCHEDULER_H
#define KARVEX_CONTROL_IUPDATESCHEDULER_H

#include "control/ScheduleEntry.h"
#include "metainfo/DownloadPlan.h"

#include <cstdint>

namespace orv::velmora::system::swdownload
{
namespace device
{
class DownloadDeviceList;
}
namespace schedule
{
class DeviceDownloadPlan;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::schedule
{

/// The update steps, one bit each. They run in the order PreScripts, Bootloader, System,
/// Application-Exclusive, Applications, Emergency Images, PostScript.
enum UpdateStep : int32_t
{
    STEP_PRE_SCRIPTS = 0x01,
    STEP_BOOTLOADER = 0x02,
    STEP_SYSTEM = 0x04,
    STEP_APPLICATIONS = 0x08,
    STEP_APPLICATION_EXCLUSIVE = 0x10,
    STEP_EMERGENCY_IMAGES = 0x20,
    STEP_POST_SCRIPT = 0x40
};

/**
 * Turns one run's download plan into a queue per update step and hands the queues out one
 * device batch at a time. Modules that are not updated in their step are recorded as
 * failed: journal entries and update result 3. Not guarded: every call on one scheduler
 * is serialised by its callers (the parallel launcher under its launch mutex).
 */
class IUpdateScheduler
{
public:
    virtual ~IUpdateScheduler();

    /// Builds every step queue anew from the plan's pending modules of the listed devices.
    virtual void createUpdateSchedule(const DownloadPlan& plan,
                                      const device::DownloadDeviceList& devices) = 0;
    /// The step's next batch, taken out of its queue; empty when none may run now.
    virtual DeviceSchedule getDeviceSchedule(int32_t step) = 0;
    /// The entries queued now in the steps of the mask.
    virtual uint32_t getNumberOfUpdates(uint8_t stepMask) = 0;
    /// The step's queue as it is; the queue is empty afterwards.
    virtual ScheduleEntryList takeSchedule(int32_t step) = 0;
    /// Records the pending modules as failed and drops every failed module from the queues.
    virtual void failUpdates(const DeviceDownloadPlan& devicePlan) = 0;
    virtual void failUpdates(const ScheduleEntryList& entries) = 0;
    /// The same for the device's modules that the journal does not list yet.
    virtual void failUpdates(const device::DeviceIdentifier& device) = 0;
    virtual bool isCustomerUpdateMode();

    /**
     * The batch is being updated: until endDeviceUpdate its device gets no further batch,
     * so no device is updated by two threads at once, and its modules count as not ready
     * for the modules that depend on them, whatever result they show meanwhile.
     */
    virtual void beginDeviceUpdate(const DeviceSchedule& schedule) = 0;
    virtual void endDeviceUpdate(const DeviceSchedule& schedule) = 0;

    /// The scheduler's own copy of the plan; it shares the plan's module updates.
    DownloadPlan& getDownloadPlan() { return m_DownloadPlan; }
    static void setCritical(const module::ModuleUpdate::Ptr& module, bool critical);
    static bool hasCriticalModule(const DeviceSchedule& schedule);
    static bool hasCriticalModule(const ScheduleEntryList& entries);

protected:
    DownloadPlan m_DownloadPlan;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
