#ifndef KARVEX_FOUNDATION_STM_ABSTRACTSTATEMACHINE_H
#define KARVEX_FOUNDATION_STM_ABSTRACTSTATEMACHINE_H

#include "foundation/stm/IStateMachine.h"
#include "foundation/stm/StmTables.h"

#include <list>

namespace orv::common::stm
{

// Runs a hierarchical state machine described by constant tables. A concrete machine only
// supplies its tables, functions and per-instance buffers through the accessors below; its
// constructor zeroes its history table and calls reset().
//
// No lock and no thread: one thread at a time drives a machine, and actions, guards, the
// error handler and observers must not call fireEvent, start or reset of their own machine.
// A table that leads outside itself throws NullPointerException "Corrupt state-machine".
class AbstractStateMachine : public IStateMachine
{
public:
    // Frees the observer list, not the observers.
    ~AbstractStateMachine() override;

    AbstractStateMachine(const AbstractStateMachine&) = delete;
    AbstractStateMachine& operator=(const AbstractStateMachine&) = delete;

    // Processes one event to completion, including the completion events it causes.
    void fireEvent(EventId event, IEventParameter* pParameter) override;
    // Enters the initial configuration; false when the data pool or parameter check refuses.
    bool start(IEventParameter* pParameter) override;
    StateId getCurrentState() const override;
    // Runs the do action of the current state.
    void callStateAction(IEventParameter* pParameter) override;
    // Back to not started, history forgotten; observers stay registered.
    void reset() override;
    // Ignores null; the same observer may be added more than once.
    void addObserver(IStmObserveWorker* pObserver) override;
    // Removes every entry of the observer.
    void removeObserver(IStmObserveWorker* pObserver) override;

protected:
    AbstractStateMachine();

    virtual const uint8_t* getVersionInformation() const = 0;
    virtual uint16_t getVersionInformationLength() const = 0;
    virtual const StateRecord* getStateTable() const = 0;
    virtual uint16_t getNumberOfStates() const = 0;
    virtual StateId getInitialState() const = 0;
    virtual const TransitionRecord* getTransitionTable() const = 0;
    // Records of the transition table: a state's transitions must lie inside it.
    virtual uint16_t getNumberOfTransitions() const = 0;
    // Every machine returns 0; the engine never calls it.
    virtual uint32_t getReservedValue() const = 0;
    virtual HistoryEntry* getHistoryTable() = 0;
    virtual uint16_t getHistoryTableSize() const = 0;
    virtual StateId* getExitPathBuffer() = 0;
    virtual StateId* getEntryPathBuffer() = 0;
    // Entries of each path buffer: the levels of the deepest state, root included.
    virtual uint16_t getMaxDepth() const = 0;
    virtual Action getErrorHandler() const = 0;
    // True for null or an instance of the machine's parameter class.
    virtual bool checkEventParameter(IEventParameter* pParameter) const = 0;
    // True for null or an instance of the machine's data class.
    virtual bool checkDataPool(IDataPool* pDataPool) const = 0;

private:
    struct InitialTarget
    {
        StateId m_Child;
        Action m_pAction;
    };

    const StateRecord* findState(StateId state) const;
    const StateRecord& requireState(StateId state) const;
    HistoryEntry& requireHistory(StateId state);

    const TransitionRecord* findTransition(StateId state, EventId event);
    StateId resolveTransitionTarget(const TransitionRecord& transition);
    InitialTarget resolveInitialTarget(StateId state, StateId remembered, bool historyFlag) const;
    void recordHistory(StateId state);
    uint16_t buildPath(StateId innermost, StateId* pBuffer) const;
    void executeTransition(const TransitionRecord& transition, IEventParameter* pParameter);
    void enterInitialStates(StateId state, bool historyFlag, IEventParameter* pParameter);
    void notePseudoState(const StateRecord& record);
    void runExitAction(StateId state, const StateRecord& record, IEventParameter* pParameter);
    void runAction(Action pAction, IEventParameter* pParameter);
    void runErrorHandler(IEventParameter* pParameter);

    template <typename... Params, typename... Args>
    void notify(void (IStmObserveWorker::*pNotice)(Params...), Args... args);

    StateId m_CurrentState;
    // False only inside an operation, while a completion event is owed.
    bool m_Stable;
    std::list<IStmObserveWorker*> m_Observers;
};

} // namespace orv::common::stm

#endif
