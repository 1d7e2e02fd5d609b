/*
 * Wraps an event and its parameter in one queue entry; the shared_ptr owns the parameter from then
 * on, so callers must not delete it.
 */
#include "devices/can/extcan/ExtCanStmObserver.h"

#include "foundation/stm/IEventParameter.h"

namespace orv::velmora::system::swdownload::device::stm::extcan
{

void ExtCanStmObserver::pushEvent(int event, orv::common::stm::IEventParameter* pParameter)
{
    m_pQueue->push(
        ExtCanStm::SQueueData{std::shared_ptr<orv::common::stm::IEventParameter>(pParameter), event});
}

} // namespace orv::velmora::system::swdownload::device::stm::extcan
