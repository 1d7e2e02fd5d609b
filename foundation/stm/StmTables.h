#ifndef KARVEX_FOUNDATION_STM_STMTABLES_H
#define KARVEX_FOUNDATION_STM_STMTABLES_H

#include <cstdint>

namespace orv::common::stm
{

class IDataPool;
class IEventParameter;

// States are numbered 1..N in the order of their records; 0 means "no state".
using StateId = uint16_t;
// 0 is the completion event the engine fires by itself; a machine's own events are positive.
using EventId = int16_t;
// Index of a transition record + 1, as reported to observers.
using TransitionNumber = uint16_t;

using Action = void (*)(IDataPool* pDataPool, IEventParameter* pParameter);
using Guard = bool (*)(IDataPool* pDataPool);

const EventId COMPLETION_EVENT = 0;

// Values of StateRecord::m_Kind. Every kind but STATE_KIND_STATE is a pseudo-state the engine
// leaves at once through its completion transition.
const uint32_t STATE_KIND_STATE = 0;
const uint32_t STATE_KIND_CHOICE = 1;
const uint32_t STATE_KIND_FINAL = 3;
const uint32_t STATE_KIND_ENTRY_POINT = 4;
const uint32_t STATE_KIND_EXIT_POINT = 5;

// Values of StateRecord::m_HistoryMode.
const uint32_t HISTORY_MODE_NONE = 0;
// History applies when the state is entered by a transition without the history flag.
const uint32_t HISTORY_MODE_ON_PLAIN_ENTRY = 1;
// History applies when the state is entered by a transition with the history flag.
const uint32_t HISTORY_MODE_ON_HISTORY_FLAG = 3;

// One record per state, in state-id order. The field order is the table format every
// concrete machine is written in.
struct StateRecord
{
    uint32_t m_Kind;
    StateId m_Parent;
    // 0 for a leaf.
    StateId m_InitialChild;
    // Child entered when history applies but nothing is remembered yet; 0 = none.
    StateId m_DefaultHistoryTarget;
    // 0: no history kept; own id: outermost state of a history scope; other: nested in a scope.
    StateId m_HistoryOwner;
    uint32_t m_HistoryMode;
    Action m_pEntryAction;
    // Run only on request (callStateAction).
    Action m_pDoAction;
    Action m_pExitAction;
    // Run when the initial child is entered by default.
    Action m_pInitialAction;
    // Run when the default history target is entered.
    Action m_pDefaultHistoryAction;
    uint32_t m_FirstTransition;
    uint32_t m_TransitionCount;
};

// Sorted by source, then event (signed); records with the same source and event form a group
// tried in table order, m_Position counting from 0 within the group.
struct TransitionRecord
{
    StateId m_Source;
    StateId m_Target;
    // 1: nothing is left or entered, only the action runs.
    uint8_t m_Internal;
    // 1: the target is entered with its history.
    uint8_t m_History;
    EventId m_Event;
    // Null counts as true.
    Guard m_pGuard;
    Action m_pAction;
    uint16_t m_Position;
    // Some tables carry it; the engine never reads it.
    uint16_t m_Reserved = 0;
};

// One per state, in state-id order: the child remembered for that state, 0 when none.
struct HistoryEntry
{
    StateId m_Child;
};

// Orders two TransitionRecords by source (unsigned), then event (signed); untyped for bsearch.
int compareTransition(const void* pFirst, const void* pSecond);

} // namespace orv::common::stm

#endif
