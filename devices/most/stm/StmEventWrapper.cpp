/*
 * Carries one state machine event to the thread that calls process(), which fires it into the
 * machine.
 */
#include "devices/most/stm/StmEventWrapper.h"

#include "foundation/stm/AbstractStateMachine.h"
#include "foundation/stm/IEventParameter.h"

namespace orv::velmora::system::swdownload::device::most::stm
{

StmEventWrapper::StmEventWrapper(orv::common::stm::AbstractStateMachine& machine,
                                 orv::common::stm::EventId eventId,
                                 std::unique_ptr<orv::common::stm::IEventParameter> parameter)
    : m_Machine(machine), m_EventId(eventId), m_pParameter(std::move(parameter))
{
}

// Defined here, where IEventParameter is complete, as the unique_ptr needs to delete it.
StmEventWrapper::~StmEventWrapper() = default;

void StmEventWrapper::process()
{
    // Only lent to the machine: the parameter lives until this wrapper is destroyed.
    m_Machine.fireEvent(m_EventId, m_pParameter.get());
}

std::string StmEventWrapper::getEventName() const
{
    return std::to_string(m_EventId);
}

} // namespace orv::velmora::system::swdownload::device::most::stm
