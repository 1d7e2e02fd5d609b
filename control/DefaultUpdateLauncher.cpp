/*
 * Drains one step of the schedule: launch asks the scheduler for a device's batch, updateDevice
 * waits for the device, flashes the batch and reports the results, and the loop repeats while
 * m_State is LAUNCH_UPDATED. m_State carries the outcome from updateDevice back to launch. A
 * critical batch is bracketed by two download states, so one that breaks off midway leaves
 * STATE_EMERGENCY set.
 */
#include "control/DefaultUpdateLauncher.h"

#include "control/IUpdateScheduler.h"
#include "control/LameClientHandling.h"
#include "control/ObserverRegistry.h"
#include "control/api/DeviceCodes.h"
#include "control/api/DownloadDeviceList.h"
#include "control/api/progress/IProgressTracker.h"
#include "state/DownloadJournalWriter.h"
#include "state/IDownloadSystem.h"

namespace orv::velmora::system::swdownload::schedule
{

using device::DownloadRetryCode;

DefaultUpdateLauncher::DefaultUpdateLauncher(IUpdateScheduler* pScheduler,
                                             progress::IProgressTracker* pProgressTracker,
                                             observers::ObserverRegistry* pObserverRegistry,
                                             IDownloadSystem* pDownloadSystem)
    : IUpdateLauncher(pScheduler, pProgressTracker, pObserverRegistry), m_Logger("orv.system.zuru.schedule"),
      m_pDownloadSystem(pDownloadSystem), m_State(LAUNCH_NOTHING_UPDATED)
{
}

int DefaultUpdateLauncher::launch(int32_t step)
{
    m_State = LAUNCH_NOTHING_UPDATED;
    for (;;)
    {
        DeviceSchedule schedule = m_pScheduler->getDeviceSchedule(step);
        // No device and no modules together mean that the scheduler has nothing to hand out.
        // m_State then still holds the last batch's outcome, or LAUNCH_NOTHING_UPDATED if there
        // was none.
        if (!schedule.first && schedule.second.empty())
        {
            return m_State;
        }
        m_Logger << 3 << "Found " << schedule.second.size() << " Updates for device: "
                 << (schedule.first ? schedule.first->getDeviceIdentifier().getName() : std::string()) << ".";
        updateDevice(schedule);
        if (m_State != LAUNCH_UPDATED)
        {
            return m_State;
        }
    }
}

bool DefaultUpdateLauncher::waitUntilReady(const DeviceSchedule& schedule,
                                           const device::DeviceIdentifier& identifier)
{
    device::DownloadDeviceList devices;
    devices.addDevice(schedule.first);
    const device::LameClientHandling::Names names{identifier.toString()};
    return device::LameClientHandling::waitForLameClientsToBeReady(names, devices, READY_WAIT_SECONDS,
                                                                   m_pProgressTracker);
}

void DefaultUpdateLauncher::notifyModules(const DeviceSchedule& schedule)
{
    for (const module::ModuleUpdate::Ptr& module : schedule.second)
    {
        if (module)
        {
            const module::ModuleIdentifier identity(*module);
            m_pObserverRegistry->notifyModuleUpdateFinished(identity, module->getUpdateResult());
        }
    }
}

void DefaultUpdateLauncher::updateDevice(DeviceSchedule& schedule)
{
    if (!schedule.first)
    {
        m_Logger << 5 << "updateDevice: schedule without a device, " << schedule.second.size()
                 << " modules left alone";
        return;
    }
    const device::DeviceIdentifier identifier = schedule.first->getDeviceIdentifier();
    if (!waitUntilReady(schedule, identifier))
    {
        m_Logger << 3 << "Device " << identifier.toString() << " is not ready to be updated";
        m_pScheduler->getDownloadPlan().failDeviceUpdates(identifier);
        return;
    }
    const bool critical = IUpdateScheduler::hasCriticalModule(schedule);
    if (critical)
    {
        // Must come before flashModules: if the flash is cut short or throws, the emergency state
        // has to be in place already.
        m_pDownloadSystem->setDownloadState(IDownloadSystem::STATE_EMERGENCY);
    }
    DownloadJournalWriter journal;
    const int answer = schedule.first->flashModules(schedule.second, journal, *m_pProgressTracker);
    // Runs before the answer is judged, so observers also hear of batches that failed or were
    // aborted.
    notifyModules(schedule);
    if (!critical)
    {
        // Without a critical module the batch counts as updated whatever its modules' results, so
        // single failures do not stop the step; only the abort test below can still change that.
        m_State = LAUNCH_UPDATED;
        if (answer == DownloadRetryCode::skip_device)
        {
            m_pScheduler->failUpdates(identifier);
        }
    }
    else if (answer != DownloadRetryCode::success)
    {
        // Returns before the abort test, so a critical failure is reported as such even if the
        // tracker is aborted too.
        m_State = LAUNCH_CRITICAL_FAILED;
        return;
    }
    else
    {
        m_State = LAUNCH_UPDATED;
    }
    // A critical batch gets here only with the answer success, so for it only isAborted can still
    // change the state.
    if (m_pProgressTracker->isAborted() || answer == DownloadRetryCode::skip_all ||
        answer == DownloadRetryCode::abort_all)
    {
        m_State = LAUNCH_ABORTED;
    }
    // A critical batch that ends as aborted keeps STATE_EMERGENCY.
    if (critical && m_State == LAUNCH_UPDATED)
    {
        m_pDownloadSystem->setDownloadState(IDownloadSystem::STATE_UPDATE);
    }
}

} // namespace orv::velmora::system::swdownload::schedule
