#ifndef KARVEX_CONTROL_IUPDATELAUNCHER_H
#define KARVEX_CONTROL_IUPDATELAUNCHER_H

#include <cstdint>

namespace orv::velmora::system::swdownload
{
namespace observers
{
class ObserverRegistry;
}
namespace progress
{
class IProgressTracker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::schedule
{

class IUpdateScheduler;

/// Results of IUpdateLauncher::launch.
enum LaunchResult : int
{
    /// No device update of the step ended (none offered, or the first was not ready).
    LAUNCH_NOTHING_UPDATED = 0,
    /// Device updates ended normally; the plan goes on.
    LAUNCH_UPDATED = 1,
    /// A device with a critical module did not succeed.
    LAUNCH_CRITICAL_FAILED = 4,
    /// The user aborted, or a device asked to skip everything.
    LAUNCH_ABORTED = 5
};

/**
 * Runs the device updates of one update step, batch by batch as the scheduler hands them
 * out. The scheduler, tracker and registry are the caller's and outlive the launcher.
 */
class IUpdateLauncher
{
public:
    IUpdateLauncher(IUpdateScheduler* pScheduler, progress::IProgressTracker* pProgressTracker,
                    observers::ObserverRegistry* pObserverRegistry);
    virtual ~IUpdateLauncher();

    /// Updates the step's devices; a LaunchResult. Above 1 the remaining steps must not run.
    virtual int launch(int32_t step) = 0;

protected:
    IUpdateScheduler* const m_pScheduler;
    progress::IProgressTracker* const m_pProgressTracker;
    observers::ObserverRegistry* const m_pObserverRegistry;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
