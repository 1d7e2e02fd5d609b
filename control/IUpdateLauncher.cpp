/*
 * Stores the three pointers that derived launchers work with; it neither checks them for null nor
 * deletes them, so a launcher must be destroyed before they are.
 */
#include "control/IUpdateLauncher.h"

namespace orv::velmora::system::swdownload::schedule
{

IUpdateLauncher::IUpdateLauncher(IUpdateScheduler* pScheduler, progress::IProgressTracker* pProgressTracker,
                                 observers::ObserverRegistry* pObserverRegistry)
    : m_pScheduler(pScheduler), m_pProgressTracker(pProgressTracker), m_pObserverRegistry(pObserverRegistry)
{
}

IUpdateLauncher::~IUpdateLauncher() = default;

} // namespace orv::velmora::system::swdownload::schedule
