#ifndef KARVEX_CONTROL_IUPDATERUNFACTORY_H
#define KARVEX_CONTROL_IUPDATERUNFACTORY_H

#include "control/IUpdateLauncher.h"
#include "control/IUpdateScheduler.h"

#include <memory>

namespace orv::velmora::system::swdownload
{
class IDownloadSystem;
}

namespace orv::velmora::system::swdownload::schedule
{

/// The scheduler and launcher of one run of a plan; the launcher goes first.
struct UpdateRun
{
    std::unique_ptr<IUpdateScheduler> m_pScheduler;
    std::unique_ptr<IUpdateLauncher> m_pLauncher;

    UpdateRun() = default;
    UpdateRun(UpdateRun&&) = default;
    UpdateRun& operator=(UpdateRun&&) = default;
    ~UpdateRun() { m_pLauncher.reset(); }
};

/// Makes the scheduler and launcher pair of a run.
class IUpdateRunFactory
{
public:
    virtual ~IUpdateRunFactory() = default;
    /// The sequential pair for a customer update, else the parallel pair with that many threads.
    virtual UpdateRun create(bool customerUpdate, int maxParallelDevices, progress::IProgressTracker& tracker,
                             observers::ObserverRegistry* pObservers, IDownloadSystem& downloadSystem) = 0;
};

/// The schedulers and launchers of this subsystem.
class UpdateRunFactory : public IUpdateRunFactory
{
public:
    UpdateRun create(bool customerUpdate, int maxParallelDevices, progress::IProgressTracker& tracker,
                     observers::ObserverRegistry* pObservers, IDownloadSystem& downloadSystem) override;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
