/*
 * Builds the matching pair of scheduler and launcher for an update run. A customer update gets the
 * default pair and ignores the device limit; other updates get the parallel pair, both halves
 * given the same thread count. The scheduler is made first because the launcher takes a raw
 * pointer to it, while the run owns both.
 */
#include "control/DefaultUpdateLauncher.h"
#include "control/DefaultUpdateScheduler.h"
#include "control/IUpdateRunFactory.h"
#include "control/ParallelUpdateLauncher.h"
#include "control/ParallelUpdateScheduler.h"

namespace orv::velmora::system::swdownload::schedule
{

UpdateRun UpdateRunFactory::create(bool customerUpdate, int maxParallelDevices,
                                   progress::IProgressTracker& tracker,
                                   observers::ObserverRegistry* pObservers, IDownloadSystem& downloadSystem)
{
    UpdateRun run;
    if (customerUpdate)
    {
        run.m_pScheduler = std::make_unique<DefaultUpdateScheduler>();
        run.m_pLauncher = std::make_unique<DefaultUpdateLauncher>(run.m_pScheduler.get(), &tracker,
                                                                  pObservers, &downloadSystem);
        return run;
    }
    // A negative value in a plan file is no thread count: one thread, as for 0.
    const auto threads = static_cast<uint32_t>(maxParallelDevices > 0 ? maxParallelDevices : 0);
    run.m_pScheduler = std::make_unique<ParallelUpdateScheduler>(threads);
    run.m_pLauncher = std::make_unique<ParallelUpdateLauncher>(run.m_pScheduler.get(), &tracker, pObservers,
                                                               &downloadSystem, threads);
    // Returning hands on the unique pointers, not the objects behind them, so the launcher's
    // scheduler pointer stays valid.
    return run;
}

} // namespace orv::velmora::system::swdownload::schedule
