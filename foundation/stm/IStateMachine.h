/*
 * Defines how callers drive and observe a state machine: start enters the initial configuration,
 * fireEvent then moves it along, callStateAction works on the state reached, and reset leads back
 * to where start is needed again.
 */
#ifndef KARVEX_FOUNDATION_STM_ISTATEMACHINE_H
#define KARVEX_FOUNDATION_STM_ISTATEMACHINE_H

#include "foundation/stm/StmTables.h"

namespace orv::common::stm
{

class IStmObserveWorker;

class IStateMachine
{
public:
    virtual ~IStateMachine();
    virtual IDataPool* getDataPool() = 0;
    virtual void fireEvent(EventId event, IEventParameter* pParameter) = 0;
    virtual bool start(IEventParameter* pParameter) = 0;
    virtual StateId getCurrentState() const = 0;
    virtual void callStateAction(IEventParameter* pParameter) = 0;
    virtual void reset() = 0;
    virtual void addObserver(IStmObserveWorker* pObserver) = 0;
    virtual void removeObserver(IStmObserveWorker* pObserver) = 0;
};

} // namespace orv::common::stm

#endif
