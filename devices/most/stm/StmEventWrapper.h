#ifndef KARVEX_DEVICES_MOST_STM_STMEVENTWRAPPER_H
#define KARVEX_DEVICES_MOST_STM_STMEVENTWRAPPER_H

#include "devices/most/IEventWrapper.h"
#include "foundation/stm/StmTables.h"

#include <memory>
#include <string>

namespace orv::common::stm
{
class AbstractStateMachine;
class IEventParameter;
} // namespace orv::common::stm

namespace orv::velmora::system::swdownload::device::most::stm
{

/**
 * A machine event on its way to the MOST thread: processing it fires the event with its
 * parameter into the machine. The wrapper owns the parameter; the machine outlives it.
 */
class StmEventWrapper : public utils::IEventWrapper
{
public:
    StmEventWrapper(orv::common::stm::AbstractStateMachine& machine, orv::common::stm::EventId eventId,
                    std::unique_ptr<orv::common::stm::IEventParameter> parameter);
    ~StmEventWrapper() override;

    void process() override;
    /// The event id in decimal.
    std::string getEventName() const override;

private:
    orv::common::stm::AbstractStateMachine& m_Machine;
    const orv::common::stm::EventId m_EventId;
    std::unique_ptr<orv::common::stm::IEventParameter> m_pParameter;
};

} // namespace orv::velmora::system::swdownload::device::most::stm

#endif
