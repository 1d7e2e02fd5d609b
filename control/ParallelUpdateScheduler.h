#ifndef KARVEX_CONTROL_PARALLELUPDATESCHEDULER_H
#define KARVEX_CONTROL_PARALLELUPDATESCHEDULER_H

#include "control/DefaultUpdateScheduler.h"

#include <cstdint>

namespace orv::velmora::system::swdownload::schedule
{

/**
 * The scheduler of the parallel launcher. With more than one update thread each step
 * queue is ordered so that the batches that must come first leave first: modules with
 * update status 8, then deletions of files and folders, then main-unit files, main-unit
 * flash, external devices and other internal devices, critical ones first within one
 * update type. With one thread it orders as the default scheduler does.
 */
class ParallelUpdateScheduler : public DefaultUpdateScheduler
{
public:
    explicit ParallelUpdateScheduler(uint32_t maxParallelDevices);

    void sortScheduleByPriority() override;

private:
    const uint32_t m_MaxParallelDevices;
};

} // namespace orv::velmora::system::swdownload::schedule

#endif
