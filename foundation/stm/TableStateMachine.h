#ifndef KARVEX_FOUNDATION_STM_TABLESTATEMACHINE_H
#define KARVEX_FOUNDATION_STM_TABLESTATEMACHINE_H

#include "foundation/stm/AbstractStateMachine.h"

#include <array>
#include <cstdint>

namespace orv::common::stm
{

// The constant tables of one machine, as its generator wrote them.
struct StmTableSet
{
    const uint8_t* m_pVersion;
    uint16_t m_VersionLength;
    const StateRecord* m_pStates;
    StateId m_InitialState;
    const TransitionRecord* m_pTransitions;
    uint16_t m_TransitionCount;
    // Called for an event without a transition.
    Action m_ErrorHandler;
};

// A machine of STATES states, nested at most DEPTH deep (root included), over a data pool of
// class Data and event parameters of class Parameter (null is taken for either). A concrete
// machine derives from it and hands over its tables; the buffers live here.
template <class Data, class Parameter, uint16_t STATES, uint16_t DEPTH>
class TableStateMachine : public AbstractStateMachine
{
public:
    static constexpr uint16_t STATE_COUNT = STATES;
    static constexpr uint16_t MAX_DEPTH = DEPTH;

    IDataPool* getDataPool() override { return m_pDataPool; }

protected:
    TableStateMachine(Data* pDataPool, const StmTableSet& tables) : m_pDataPool(pDataPool), m_Tables(tables)
    {
        m_History.fill(HistoryEntry{0});
        reset();
    }

    const uint8_t* getVersionInformation() const override { return m_Tables.m_pVersion; }
    uint16_t getVersionInformationLength() const override { return m_Tables.m_VersionLength; }
    const StateRecord* getStateTable() const override { return m_Tables.m_pStates; }
    uint16_t getNumberOfStates() const override { return STATES; }
    StateId getInitialState() const override { return m_Tables.m_InitialState; }
    const TransitionRecord* getTransitionTable() const override { return m_Tables.m_pTransitions; }
    uint16_t getNumberOfTransitions() const override { return m_Tables.m_TransitionCount; }
    uint32_t getReservedValue() const override { return 0; }
    HistoryEntry* getHistoryTable() override { return m_History.data(); }
    uint16_t getHistoryTableSize() const override { return STATES; }
    StateId* getExitPathBuffer() override { return m_ExitPath.data(); }
    StateId* getEntryPathBuffer() override { return m_EntryPath.data(); }
    uint16_t getMaxDepth() const override { return DEPTH; }
    Action getErrorHandler() const override { return m_Tables.m_ErrorHandler; }
    bool checkEventParameter(IEventParameter* pParameter) const override
    {
        return pParameter == nullptr || dynamic_cast<Parameter*>(pParameter) != nullptr;
    }
    bool checkDataPool(IDataPool* pDataPool) const override
    {
        return pDataPool == nullptr || dynamic_cast<Data*>(pDataPool) != nullptr;
    }

private:
    Data* const m_pDataPool;
    const StmTableSet m_Tables;
    std::array<HistoryEntry, STATES> m_History{};
    std::array<StateId, DEPTH> m_ExitPath{};
    std::array<StateId, DEPTH> m_EntryPath{};
};

} // namespace orv::common::stm

#endif
