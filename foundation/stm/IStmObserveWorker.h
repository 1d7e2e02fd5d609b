#ifndef KARVEX_FOUNDATION_STM_ISTMOBSERVEWORKER_H
#define KARVEX_FOUNDATION_STM_ISTMOBSERVEWORKER_H

#include "foundation/stm/StmTables.h"

namespace orv::common::stm
{

// Action types of onCallActionOfState.
const int STATE_ACTION_ENTRY = 0;
const int STATE_ACTION_DO = 1;
const int STATE_ACTION_EXIT = 2;

// Observer of a machine (tracing, logging). Called synchronously on the thread driving the
// machine, in the order the observers were added; it must not drive its own machine.
class IStmObserveWorker
{
public:
    virtual ~IStmObserveWorker();
    // Sent once when the observer is added.
    virtual void onVersionInformationOfConcreteStm(const uint8_t* pData, uint16_t length) = 0;
    // About to process an event, the completion event included.
    virtual void onFireEvent(EventId event) = 0;
    virtual void onCallActionOfState(int actionType, StateId state) = 0;
    // A state has been entered; stable is true when the machine will rest in it.
    virtual void onStateChange(StateId from, bool stable, StateId to) = 0;
    virtual void onCallActionOfTransition(StateId source, EventId event, StateId target,
                                          TransitionNumber transition, bool internal) = 0;
    // The initial or default history action of that state is about to run.
    virtual void onCallActionOfInitializingTransition(StateId state) = 0;
    // No state of the current configuration has a transition for the event.
    virtual void onError_UnsupportedEvent(EventId event) = 0;
    virtual void onError_Unspecified() = 0;
};

} // namespace orv::common::stm

#endif
