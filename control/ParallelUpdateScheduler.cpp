/*
 * Orders the step queues for an update with several threads. parallelKey turns an entry into a
 * tuple, and sortScheduleByPriority passes sortQueues a comparison of two such tuples, so the
 * leftmost differing field decides. With a limit of 0 or 1 the base class does the sorting.
 */
#include "control/ParallelUpdateScheduler.h"

#include <climits>
#include <tuple>

namespace orv::velmora::system::swdownload::schedule
{

namespace
{
const int UPDATE_STATUS_FIRST = 8;
const uint32_t MODULE_TYPE_DELETE_FILES = 5;
const uint32_t MODULE_TYPE_DELETE_DIRS = 6;

// (group, rank of the update type, not critical): the last two count only in group 2.
std::tuple<int, int32_t, bool> parallelKey(const ScheduleEntry& entry)
{
    if (entry.module && entry.module->getUpdateStatus() == UPDATE_STATUS_FIRST)
    {
        return std::make_tuple(0, 0, false);
    }
    const uint32_t moduleType = entry.module ? entry.module->getModuleType() : 0;
    if (moduleType == MODULE_TYPE_DELETE_FILES || moduleType == MODULE_TYPE_DELETE_DIRS)
    {
        return std::make_tuple(1, 0, false);
    }
    // UPDATE_TYPE_MAIN_UNIT_FILE is 2 and would sort after flash at 1, so it gets the lowest rank.
    // false sorts before true, hence the negated critical flag: critical flash (2, 1, false) leads
    // other flash (2, 1, true).
    const int32_t rank = entry.updateType == UPDATE_TYPE_MAIN_UNIT_FILE ? INT32_MIN : entry.updateType;
    return std::make_tuple(2, rank, !(entry.module && entry.module->isCritical()));
}
} // namespace

ParallelUpdateScheduler::ParallelUpdateScheduler(uint32_t maxParallelDevices)
    : m_MaxParallelDevices(maxParallelDevices)
{
}

void ParallelUpdateScheduler::sortScheduleByPriority()
{
    m_Logger << 1 << "ParallelUpdateScheduler::sortScheduleByPriority";
    if (m_MaxParallelDevices <= 1)
    {
        DefaultUpdateScheduler::sortScheduleByPriority();
        return;
    }
    m_Logger << 1 << "More than one update thread available.";
    sortQueues([](const ScheduleEntry& left, const ScheduleEntry& right)
               { return parallelKey(left) < parallelKey(right); });
}

} // namespace orv::velmora::system::swdownload::schedule
