#ifndef KARVEX_CONTROL_DEFAULTUPDATELAUNCHER_H
#define KARVEX_CONTROL_DEFAULTUPDATELAUNCHER_H

#include "control/IUpdateLauncher.h"
#include "control/ScheduleEntry.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
}

namespace orv::velmora::system::swdownload::schedule
{

/**
 * Runs a step's device updates one after another on the calling thread (the download
 * thread). Each device is waited for until it is ready (at most about 30 s; a device that
 * stays not ready has its modules failed and is passed over), flashed with a journal
 * writer of its own, and its modules' results go to the observers. While a batch with a
 * critical module runs, the persisted download state is 2; it goes back to 1 only after
 * such a batch succeeded. The step stops at the first device update that leaves the
 * state anything but 1. Exceptions pass to the caller.
 */
class DefaultUpdateLauncher : public IUpdateLauncher
{
public:
    /// Seconds (polls) the launchers wait for a device to become ready.
    static constexpr int READY_WAIT_SECONDS = 30;

    DefaultUpdateLauncher(IUpdateScheduler* pScheduler, progress::IProgressTracker* pProgressTracker,
                          observers::ObserverRegistry* pObserverRegistry, IDownloadSystem* pDownloadSystem);

    int launch(int32_t step) override;
    virtual void updateDevice(DeviceSchedule& schedule);
    /// The result of the step so far (a LaunchResult).
    virtual int getState() const { return m_State; }

protected:
    /// Waits for the device as the readiness rule says; whether it became ready.
    bool waitUntilReady(const DeviceSchedule& schedule, const device::DeviceIdentifier& identifier);
    /// Tells the observers every module's result, in list order.
    void notifyModules(const DeviceSchedule& schedule);

    orv::common::logging::Logger m_Logger;
    IDownloadSystem* const m_pDownloadSystem;

private:
    int m_State; // the download thread's only
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
