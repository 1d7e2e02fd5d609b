/*
 * Gives the schedulers their common queries: the customer mode is read from the scheduler's own
 * plan copy, while the critical mark lives in the module updates, so setting it is seen by
 * everyone who shares them.
 */
#include "control/IUpdateScheduler.h"

namespace orv::velmora::system::swdownload::schedule
{

IUpdateScheduler::~IUpdateScheduler() = default;

bool IUpdateScheduler::isCustomerUpdateMode()
{
    return m_DownloadPlan.isCustomerUpdateMode();
}

void IUpdateScheduler::setCritical(const module::ModuleUpdate::Ptr& module, bool critical)
{
    if (module)
    {
        module->setCritical(critical);
    }
}

// Null modules are passed over, and an empty schedule has no critical module.
bool IUpdateScheduler::hasCriticalModule(const DeviceSchedule& schedule)
{
    for (const module::ModuleUpdate::Ptr& module : schedule.second)
    {
        if (module && module->isCritical())
        {
            return true;
        }
    }
    return false;
}

bool IUpdateScheduler::hasCriticalModule(const ScheduleEntryList& entries)
{
    for (const ScheduleEntry& entry : entries)
    {
        if (entry.module && entry.module->isCritical())
        {
            return true;
        }
    }
    return false;
}

} // namespace orv::velmora::system::swdownload::schedule
