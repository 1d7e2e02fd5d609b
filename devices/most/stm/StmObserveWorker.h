#ifndef KARVEX_DEVICES_MOST_STM_STMOBSERVEWORKER_H
#define KARVEX_DEVICES_MOST_STM_STMOBSERVEWORKER_H

#include "foundation/stm/IStmObserveWorker.h"
#include "platform/common/logging/Logger.h"

#include <string>

namespace orv::velmora::system::swdownload::device::most::stm
{

/**
 * Writes the trace of one MOST machine: the events it receives, the states it changes to,
 * the events it ignores. Stm names its events and states with its static getEventName
 * (EventId) and getStateName (StateId), each with its fallback for unknown ids. Runs on the
 * MOST thread only, like its machine.
 */
template <class Stm, int LEVEL> class StmObserveWorker : public orv::common::stm::IStmObserveWorker
{
public:
    explicit StmObserveWorker(const std::string& name)
        : m_Logger("orv.system.zuru.device.most.stm"), m_Name(name), m_CurrentState(0)
    {
    }

    void onVersionInformationOfConcreteStm(const uint8_t*, uint16_t) override {}
    void onFireEvent(orv::common::stm::EventId event) override
    {
        if (event != orv::common::stm::COMPLETION_EVENT)
        {
            m_Logger << 1 << "State machine " << m_Name << " received " << eventText(event) << " in state "
                     << stateText(m_CurrentState);
        }
    }
    void onCallActionOfState(int, orv::common::stm::StateId) override {}
    void onStateChange(orv::common::stm::StateId from, bool, orv::common::stm::StateId to) override
    {
        if (from != to)
        {
            m_Logger << 1 << "State machine " << m_Name << " changes state from " << stateText(from) << " to "
                     << stateText(to);
        }
        m_CurrentState = to;
    }
    void onCallActionOfTransition(orv::common::stm::StateId, orv::common::stm::EventId,
                                  orv::common::stm::StateId, orv::common::stm::TransitionNumber,
                                  bool) override
    {
    }
    void onCallActionOfInitializingTransition(orv::common::stm::StateId) override {}
    void onError_UnsupportedEvent(orv::common::stm::EventId event) override
    {
        m_Logger << 2 << "State machine " << m_Name << " ignores " << eventText(event) << " in state "
                 << stateText(m_CurrentState);
    }
    void onError_Unspecified() override
    {
        m_Logger << 5 << "State machine " << m_Name << " encountered an unspecified error!";
    }

    orv::common::stm::StateId getCurrentState() const { return m_CurrentState; }

private:
    static std::string eventText(orv::common::stm::EventId event)
    {
        return std::to_string(event) + "_" + Stm::getEventName(event);
    }
    static std::string stateText(orv::common::stm::StateId state)
    {
        return std::to_string(state) + "_" + Stm::getStateName(state);
    }

    orv::common::logging::Logger m_Logger;
    const std::string m_Name;
    orv::common::stm::StateId m_CurrentState; // only on the MOST thread
};

} // namespace orv::velmora::system::swdownload::device::most::stm

#endif
