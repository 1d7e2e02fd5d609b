#ifndef KARVEX_CONTROL_DEFAULTUPDATESCHEDULER_H
#define KARVEX_CONTROL_DEFAULTUPDATESCHEDULER_H

#include "control/IUpdateScheduler.h"
#include "control/ScheduleQueue.h"
#include "platform/common/logging/Logger.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::schedule
{

/**
 * The scheduler of the sequential launcher, and the base of the parallel one.
 *
 * Each pending module (selected, result neither 2 nor 3) goes into the step of the download
 * type its device reports (an exclusive application into Application-Exclusive), classed
 * by update type; a boot loader, system or application flash outside a customer update is
 * marked critical. Each queue is then sorted: main-unit flash first, critical modules
 * first within the two groups. A module waits in its queue until the module it depends on
 * has been updated with success (a deselected one does not hold it back); one whose
 * dependency is absent never runs.
 */
class DefaultUpdateScheduler : public IUpdateScheduler
{
public:
    DefaultUpdateScheduler();

    void createUpdateSchedule(const DownloadPlan& plan, const device::DownloadDeviceList& devices) override;
    DeviceSchedule getDeviceSchedule(int32_t step) override;
    uint32_t getNumberOfUpdates(uint8_t stepMask) override;
    ScheduleEntryList takeSchedule(int32_t step) override;
    void failUpdates(const DeviceDownloadPlan& devicePlan) override;
    void failUpdates(const ScheduleEntryList& entries) override;
    void failUpdates(const device::DeviceIdentifier& device) override;
    void beginDeviceUpdate(const DeviceSchedule& schedule) override;
    void endDeviceUpdate(const DeviceSchedule& schedule) override;

    /// Orders every step queue; createUpdateSchedule calls it last.
    virtual void sortScheduleByPriority();

    /// The step's queue in its order, for inspection.
    ScheduleQueue::Entries getSchedule(int32_t step) const;

protected:
    void sortQueues(const ScheduleQueue::Less& less);

    orv::common::logging::Logger m_Logger;

private:
    using FailedEntries = std::vector<std::pair<std::string, std::string>>;

    void preSchedule(const orv::common::types::SmartPtr<device::IDownloadDevice>& device,
                     const module::ModuleUpdate::Ptr& module);
    void updateSchedule();
    bool checkDependency(const module::ModuleUpdate& module);
    /// Collects the module's journal entries into failed; written by writeFailed.
    void writeFailJournalEntries(const module::ModuleUpdate::Ptr& module, FailedEntries& failed,
                                 std::vector<module::ModuleUpdate::Ptr>& modules);
    void writeFailed(const FailedEntries& failed, const std::vector<module::ModuleUpdate::Ptr>& modules);
    static bool isUpdatePending(const module::ModuleUpdate& module);
    static bool isMainUnitDevice(const std::string& name);

    const std::map<int32_t, int32_t> m_StepOfDownloadType;
    std::map<int32_t, ScheduleQueue> m_Schedule;
    std::map<const device::IDownloadDevice*, int> m_DevicesInFlight;
    std::set<const module::ModuleUpdate*> m_ModulesInFlight;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
