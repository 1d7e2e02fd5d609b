/*
 * Runs a hierarchical state machine over tables that the derived class supplies through getters.
 * Start descends from the initial state to its innermost initial child. For an event, fireEvent
 * searches from the current state up through its parents, executeTransition runs the exit,
 * transition and entry actions, and enterInitialStates descends below the target. Landing in a
 * pseudo state clears m_Stable, which makes the machine fire COMPLETION_EVENT on itself. State ids
 * count from 1, and 0 stands for no state, so fireEvent only runs the error handler until start
 * has set one.
 */
#include "foundation/stm/AbstractStateMachine.h"

#include "foundation/stm/IStmObserveWorker.h"
#include "platform/common/errors/NullPointerException.h"

#include <algorithm>
#include <cstdlib>

namespace orv::common::stm
{

namespace
{

// Raised where the tables contradict themselves. As it never returns, callers can use the checked
// pointer or index straight after the test.
[[noreturn]] void throwCorrupt()
{
    throw errors::NullPointerException("Corrupt state-machine");
}

bool isPseudoState(uint32_t kind)
{
    return kind == STATE_KIND_CHOICE || kind == STATE_KIND_FINAL || kind == STATE_KIND_ENTRY_POINT ||
           kind == STATE_KIND_EXIT_POINT;
}

} // namespace

AbstractStateMachine::AbstractStateMachine() : m_CurrentState(0), m_Stable(true) {}

AbstractStateMachine::~AbstractStateMachine() = default;

// Params come from the method pointer and Args from the call, so an argument may differ in type
// and convert when the notice is called; a single pack would need both to match exactly.
template <typename... Params, typename... Args>
void AbstractStateMachine::notify(void (IStmObserveWorker::*pNotice)(Params...), Args... args)
{
    for (IStmObserveWorker* pObserver : m_Observers)
    {
        (pObserver->*pNotice)(args...);
    }
}

const StateRecord* AbstractStateMachine::findState(StateId state) const
{
    // With 5 states, id 1 is record 0 and id 5 is record 4; ids 0 and 6 give null.
    if (state == 0 || state > getNumberOfStates())
    {
        return nullptr;
    }
    return &getStateTable()[state - 1];
}

const StateRecord& AbstractStateMachine::requireState(StateId state) const
{
    const StateRecord* pRecord = findState(state);
    if (pRecord == nullptr)
    {
        throwCorrupt();
    }
    return *pRecord;
}

// The history table is indexed by state id like the state table. The descent asks for the entry of
// each state it passes, with or without history, so the table must cover all of those.
HistoryEntry& AbstractStateMachine::requireHistory(StateId state)
{
    if (state == 0 || state > getHistoryTableSize())
    {
        throwCorrupt();
    }
    return getHistoryTable()[state - 1];
}

void AbstractStateMachine::runAction(Action pAction, IEventParameter* pParameter)
{
    pAction(getDataPool(), pParameter);
}

void AbstractStateMachine::runErrorHandler(IEventParameter* pParameter)
{
    Action pHandler = getErrorHandler();
    if (pHandler != nullptr)
    {
        runAction(pHandler, pParameter);
    }
}

const TransitionRecord* AbstractStateMachine::findTransition(StateId state, EventId event)
{
    const StateRecord* pRecord = findState(state);
    if (pRecord == nullptr || pRecord->m_TransitionCount == 0)
    {
        return nullptr;
    }
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
    // overflow. With 10 transitions, a state starting at 8 with 3 records fails because 3 > 2.
    if (pRecord->m_FirstTransition > getNumberOfTransitions() ||
        pRecord->m_TransitionCount > getNumberOfTransitions() - pRecord->m_FirstTransition)
    {
        throwCorrupt();
    }
    const TransitionRecord* pFirst = getTransitionTable() + pRecord->m_FirstTransition;
    const TransitionRecord* pEnd = pFirst + pRecord->m_TransitionCount;
    TransitionRecord key{};
    key.m_Source = state;
    key.m_Event = event;
    // The state's records must be sorted as compareTransition orders them. Several may share
    // source and event, and bsearch may land on any of these: hitting the one with position 2 at
    // offset 6 leads back to offset 4.
    const TransitionRecord* pFound = static_cast<const TransitionRecord*>(
        std::bsearch(&key, pFirst, pRecord->m_TransitionCount, sizeof(TransitionRecord), compareTransition));
    if (pFound == nullptr)
    {
        return nullptr;
    }
    // The position leads back to the group's first record; it must stay within the state's
    // own records and land on the same group.
    if (pFound->m_Position > pFound - pFirst)
    {
        throwCorrupt();
    }
    const TransitionRecord* pGroup = pFound - pFound->m_Position;
    if (compareTransition(pGroup, &key) != 0)
    {
        throwCorrupt();
    }
    // Guards are tried in table order and the first record without a guard, or whose guard agrees,
    // wins. An unguarded record therefore hides those after it in its group. The fallback in
    // fireEvent searches the current state a second time, so a guard can run twice for one event
    // and should not change anything.
    for (const TransitionRecord* pCandidate = pGroup;
         pCandidate != pEnd && compareTransition(pCandidate, &key) == 0; ++pCandidate)
    {
        if (pCandidate->m_pGuard == nullptr || pCandidate->m_pGuard(getDataPool()))
        {
            return pCandidate;
        }
    }
    return nullptr;
}

// Serves fireEvent as a test for 0 only. The transition still enters m_Target itself, and
// enterInitialStates picks the child below it.
StateId AbstractStateMachine::resolveTransitionTarget(const TransitionRecord& transition)
{
    if (transition.m_History == 0)
    {
        return transition.m_Target;
    }
    StateId remembered = requireHistory(transition.m_Target).m_Child;
    if (remembered != 0)
    {
        return remembered;
    }
    const StateRecord& target = requireState(transition.m_Target);
    return target.m_DefaultHistoryTarget != 0 ? target.m_DefaultHistoryTarget : target.m_InitialChild;
}

AbstractStateMachine::InitialTarget
AbstractStateMachine::resolveInitialTarget(StateId state, StateId remembered, bool historyFlag) const
{
    const StateRecord& record = requireState(state);
    uint32_t applicableMode = historyFlag ? HISTORY_MODE_ON_HISTORY_FLAG : HISTORY_MODE_ON_PLAIN_ENTRY;
    // History counts only when the state's mode fits the way it is entered and it has a history
    // owner. Then the remembered child comes first, without an action, next the default history
    // target, and last the plain initial child.
    if (record.m_HistoryMode == applicableMode && record.m_HistoryOwner != 0)
    {
        if (remembered != 0)
        {
            return {remembered, nullptr};
        }
        if (record.m_DefaultHistoryTarget != 0)
        {
            return {record.m_DefaultHistoryTarget, record.m_pDefaultHistoryAction};
        }
    }
    return {record.m_InitialChild, record.m_pInitialAction};
}

// Stores in each ancestor that has a history owner the child through which the current state lies
// below it, and stops after an ancestor that owns its own history. With state 5 in 3 in 1, and 1
// owning the history of both, entry 3 gets 5 and entry 1 gets 3. Pseudo states are not remembered.
void AbstractStateMachine::recordHistory(StateId state)
{
    const StateRecord* pRecord = findState(state);
    if (pRecord == nullptr || pRecord->m_Kind != STATE_KIND_STATE)
    {
        return;
    }
    StateId below = state;
    StateId ancestor = pRecord->m_Parent;
    // More steps than states means the parents form a cycle.
    for (uint32_t steps = 1; ancestor != 0; ++steps)
    {
        if (steps > getNumberOfStates())
        {
            throwCorrupt();
        }
        const StateRecord& ancestorRecord = requireState(ancestor);
        if (ancestorRecord.m_HistoryOwner != 0)
        {
            requireHistory(ancestor).m_Child = below;
            if (ancestorRecord.m_HistoryOwner == ancestor)
            {
                return;
            }
        }
        below = ancestor;
        ancestor = ancestorRecord.m_Parent;
    }
}

uint16_t AbstractStateMachine::buildPath(StateId innermost, StateId* pBuffer) const
{
    // Keeps the innermost states when the chain is deeper than the buffer.
    uint16_t count = 0;
    StateId state = innermost;
    // The depth limit guards the buffer and also ends the walk when parents form a cycle. An
    // unknown id is stored before the walk breaks off, which is why the exit loop looks for a null
    // record.
    while (state != 0 && count < getMaxDepth())
    {
        pBuffer[count++] = state;
        const StateRecord* pRecord = findState(state);
        if (pRecord == nullptr)
        {
            break;
        }
        state = pRecord->m_Parent;
    }
    return count;
}

void AbstractStateMachine::executeTransition(const TransitionRecord& transition, IEventParameter* pParameter)
{
    StateId* pExit = getExitPathBuffer();
    StateId* pEntry = getEntryPathBuffer();
    // Both paths run from the innermost state outwards, so common ancestors are stripped from
    // their ends. Exit path 4, 2, 1 and entry path 5, 2, 1 with source 4 leave 4 to exit and 5 to
    // enter; with source 2 the stripping stops at 2, so 4 and 2 are left, then 2 and 5 entered.
    uint16_t exitCount = buildPath(m_CurrentState, pExit);
    uint16_t entryCount = buildPath(transition.m_Target, pEntry);

    // Keep the common ancestors, except the source itself: it is left and entered again.
    while (exitCount > 0 && entryCount > 0 && pExit[exitCount - 1] == pEntry[entryCount - 1])
    {
        if (pExit[exitCount - 1] == transition.m_Source)
        {
            break;
        }
        --exitCount;
        --entryCount;
    }
    // An internal transition leaves and enters nothing; only its action runs.
    if (transition.m_Internal != 0)
    {
        exitCount = 0;
        entryCount = 0;
    }

    // Must come while m_CurrentState still names the state being left; fireEvent assigns the new
    // one after this method returns.
    recordHistory(m_CurrentState);

    for (uint16_t i = 0; i < exitCount; ++i)
    {
        const StateRecord* pRecord = findState(pExit[i]);
        if (pRecord != nullptr)
        {
            runExitAction(pExit[i], *pRecord, pParameter);
        }
    }

    if (transition.m_pAction != nullptr)
    {
        // The one-based number comes from the record's address, so the reference must point into
        // the transition table; a copy would give a meaningless number.
        TransitionNumber number = static_cast<TransitionNumber>(&transition - getTransitionTable() + 1);
        notify(&IStmObserveWorker::onCallActionOfTransition, transition.m_Source, transition.m_Event,
               transition.m_Target, number, transition.m_Internal != 0);
        runAction(transition.m_pAction, pParameter);
    }

    const StateRecord* pTargetRecord = findState(transition.m_Target);
    // Counting down enters the outermost state first. The decrement sits in the test, so the
    // unsigned index also reaches 0: a count of 2 visits 1, then 0.
    for (uint16_t i = entryCount; i-- > 0;)
    {
        StateId state = pEntry[i];
        const StateRecord& record = requireState(state);
        if (pTargetRecord != nullptr)
        {
            // A state with an initial child is reported as unstable because the descent goes on
            // below it, and so is each state on the way to a pseudo state.
            bool stable = record.m_InitialChild == 0 && !isPseudoState(pTargetRecord->m_Kind);
            notify(&IStmObserveWorker::onStateChange, transition.m_Source, stable, state);
        }
        else
        {
            notify(&IStmObserveWorker::onError_Unspecified);
        }
        if (record.m_pEntryAction != nullptr)
        {
            notify(&IStmObserveWorker::onCallActionOfState, STATE_ACTION_ENTRY, state);
            runAction(record.m_pEntryAction, pParameter);
        }
    }
}

// Descends until a state has no further child, running initial and entry actions on the way. The
// entry action of the state passed in is not run here; for a transition's target executeTransition
// has done that.
void AbstractStateMachine::enterInitialStates(StateId state, bool historyFlag, IEventParameter* pParameter)
{
    if (state == 0)
    {
        return;
    }
    StateId current = state;
    // More steps than states means the initial children form a cycle.
    for (uint32_t steps = 1;; ++steps)
    {
        if (steps > getNumberOfStates())
        {
            throwCorrupt();
        }
        InitialTarget target = resolveInitialTarget(current, requireHistory(current).m_Child, historyFlag);
        if (target.m_Child == 0)
        {
            return;
        }
        if (target.m_pAction != nullptr)
        {
            notify(&IStmObserveWorker::onCallActionOfInitializingTransition, current);
            runAction(target.m_pAction, pParameter);
        }
        // Looks one level ahead so that observers learn whether the descent ends at this child.
        InitialTarget further =
            resolveInitialTarget(target.m_Child, requireHistory(target.m_Child).m_Child, historyFlag);
        notify(&IStmObserveWorker::onStateChange, current, further.m_Child == 0, target.m_Child);
        // Set before the entry action, so getCurrentState called during that action already names
        // the child.
        m_CurrentState = target.m_Child;
        const StateRecord& childRecord = requireState(target.m_Child);
        if (childRecord.m_pEntryAction != nullptr)
        {
            notify(&IStmObserveWorker::onCallActionOfState, STATE_ACTION_ENTRY, target.m_Child);
            runAction(childRecord.m_pEntryAction, pParameter);
        }
        current = target.m_Child;
    }
}

// Only clears the flag; start and fireEvent set it again just before they fire the completion
// event.
void AbstractStateMachine::notePseudoState(const StateRecord& record)
{
    if (isPseudoState(record.m_Kind))
    {
        m_Stable = false;
    }
}

void AbstractStateMachine::runExitAction(StateId state, const StateRecord& record,
                                         IEventParameter* pParameter)
{
    if (record.m_pExitAction != nullptr)
    {
        notify(&IStmObserveWorker::onCallActionOfState, STATE_ACTION_EXIT, state);
        runAction(record.m_pExitAction, pParameter);
    }
}

bool AbstractStateMachine::start(IEventParameter* pParameter)
{
    // A refused data pool or parameter leaves the machine's state as it was.
    if (!checkDataPool(getDataPool()) || !checkEventParameter(pParameter))
    {
        return false;
    }
    m_CurrentState = getInitialState();
    enterInitialStates(m_CurrentState, false, pParameter);
    const StateRecord& record = requireState(m_CurrentState);
    notePseudoState(record);
    if (record.m_Kind == STATE_KIND_FINAL)
    {
        runExitAction(m_CurrentState, record, pParameter);
    }
    if (!m_Stable)
    {
        // Must be set before the nested call: left false, the flag would make that call fire
        // another completion event even after reaching an ordinary state.
        m_Stable = true;
        fireEvent(COMPLETION_EVENT, pParameter);
    }
    return true;
}

void AbstractStateMachine::fireEvent(EventId event, IEventParameter* pParameter)
{
    notify(&IStmObserveWorker::onFireEvent, event);
    if (m_CurrentState == 0)
    {
        runErrorHandler(pParameter);
        return;
    }

    bool found = false;
    bool handled = false;
    const TransitionRecord* pTransition = findTransition(m_CurrentState, event);
    // A transition whose target resolves to 0 goes to the fallback, which finds it again and takes
    // it without this test.
    if (pTransition != nullptr && resolveTransitionTarget(*pTransition) != 0)
    {
        found = true;
        executeTransition(*pTransition, pParameter);
        m_CurrentState = pTransition->m_Target;
        enterInitialStates(pTransition->m_Target, pTransition->m_History != 0, pParameter);
        const StateRecord* pRecord = findState(m_CurrentState);
        if (pRecord != nullptr)
        {
            notePseudoState(*pRecord);
            if (pRecord->m_Kind == STATE_KIND_FINAL)
            {
                runExitAction(m_CurrentState, *pRecord, pParameter);
                // The parent becomes current once the final state's exit action has run, so the
                // completion event is looked up from the enclosing state.
                m_CurrentState = pRecord->m_Parent;
            }
            handled = true;
        }
    }
    else
    {
        // Fall back to the first ancestor (the current state included) with a transition.
        pTransition = nullptr;
        StateId state = m_CurrentState;
        for (uint32_t steps = 1; state != 0 && pTransition == nullptr; ++steps)
        {
            if (steps > getNumberOfStates())
            {
                throwCorrupt();
            }
            const StateRecord* pRecord = findState(state);
            if (pRecord == nullptr)
            {
                break;
            }
            pTransition = findTransition(state, event);
            state = pRecord->m_Parent;
        }
        if (pTransition != nullptr)
        {
            found = true;
            executeTransition(*pTransition, pParameter);
            // An internal transition found here keeps the current state, even when it belongs to
            // an ancestor.
            if (pTransition->m_Internal == 0)
            {
                m_CurrentState = pTransition->m_Target;
                enterInitialStates(pTransition->m_Target, pTransition->m_History != 0, pParameter);
            }
            const StateRecord& record = requireState(m_CurrentState);
            notePseudoState(record);
            if (record.m_Kind == STATE_KIND_FINAL)
            {
                runExitAction(m_CurrentState, record, pParameter);
            }
            handled = true;
        }
    }

    if (handled && !m_Stable)
    {
        m_Stable = true;
        fireEvent(COMPLETION_EVENT, pParameter);
    }

    if (handled)
    {
        // Read again because the nested completion event may have moved the machine on. Ending in
        // anything but an ordinary state counts as an error, although a transition ran.
        const StateRecord* pRecord = findState(m_CurrentState);
        if (pRecord != nullptr && pRecord->m_Kind == STATE_KIND_STATE)
        {
            return;
        }
    }
    // Tells a transition that was taken but ended badly from an event that no state on the way up
    // accepts.
    if (found)
    {
        notify(&IStmObserveWorker::onError_Unspecified);
    }
    else
    {
        notify(&IStmObserveWorker::onError_UnsupportedEvent, event);
    }
    runErrorHandler(pParameter);
}

StateId AbstractStateMachine::getCurrentState() const
{
    return m_CurrentState;
}

// Runs the do action of the current state alone, not those of its ancestors, and changes no state.
void AbstractStateMachine::callStateAction(IEventParameter* pParameter)
{
    const StateRecord* pRecord = findState(m_CurrentState);
    if (pRecord == nullptr || !checkEventParameter(pParameter))
    {
        notify(&IStmObserveWorker::onError_Unspecified);
        runErrorHandler(pParameter);
        return;
    }
    if (pRecord->m_pDoAction != nullptr)
    {
        notify(&IStmObserveWorker::onCallActionOfState, STATE_ACTION_DO, m_CurrentState);
        runAction(pRecord->m_pDoAction, pParameter);
    }
}

// Returns to the state before start and forgets all history without running exit actions.
// Observers stay registered.
void AbstractStateMachine::reset()
{
    m_CurrentState = 0;
    m_Stable = true;
    HistoryEntry* pHistory = getHistoryTable();
    std::fill(pHistory, pHistory + getHistoryTableSize(), HistoryEntry{0});
    std::fill(getExitPathBuffer(), getExitPathBuffer() + getMaxDepth(), StateId(0));
    std::fill(getEntryPathBuffer(), getEntryPathBuffer() + getMaxDepth(), StateId(0));
}

void AbstractStateMachine::addObserver(IStmObserveWorker* pObserver)
{
    if (pObserver == nullptr)
    {
        return;
    }
    // Only the pointer is kept, so the observer must live until it is removed. Adding it twice
    // makes it hear each notice twice.
    m_Observers.push_back(pObserver);
    pObserver->onVersionInformationOfConcreteStm(getVersionInformation(), getVersionInformationLength());
}

void AbstractStateMachine::removeObserver(IStmObserveWorker* pObserver)
{
    if (pObserver == nullptr)
    {
        return;
    }
    // Takes out every entry with this pointer, so one call also undoes repeated adding.
    m_Observers.remove(pObserver);
}

} // namespace orv::common::stm
