/*
 * Drives AbstractStateMachine through a small hand-written table and checks the exact order of
 * everything it does. Actions and the observer write into the trace of one shared Pool, so notices
 * and actions can be compared as a single sequence. The first test runs scripts: a prelude whose
 * trace is dropped, then the steps whose trace and final state must match. The second test damages
 * a copy of the tables or the sizes reported with them and expects the last step of each script to
 * throw.
 */
#include "foundation/stm/AbstractStateMachine.h"

#include "foundation/stm/IDataPool.h"
#include "foundation/stm/IEventParameter.h"
#include "foundation/stm/IStmObserveWorker.h"
#include "platform/common/errors/NullPointerException.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::common::stm;

namespace
{

// One synthetic machine with every construct the engine interprets:
//
//  Root ── Idle
//       ├─ Work (composite, history on the history flag) ── A, B, Done (final)
//       ├─ Choice
//       └─ Deep (composite, deep history on plain entry, default history Z) ── Inner ── X, Y
//                                                                          └─ Z
enum State : StateId
{
    // The numbers tie three lists together: a state's record is STATES[id - 1] and its name is
    // STATE_NAMES[id]. DONE, for example, is 7, so its record is STATES[6]. A new state must go in
    // at the same place in all of them.
    ROOT = 1,
    IDLE,
    WORK,
    A,
    B,
    // Left at once through its completion transitions 16 and 17; when neither guard passes the
    // machine stays here and the error handler runs.
    CHOICE,
    // Has no transitions of its own, so the completion event after its exit is answered by Work's
    // transition 9.
    DONE,
    // Inner names Deep as its history owner, so the scope covers both levels: Deep remembers Inner
    // and Inner remembers Y, and re-entry follows the two entries down to the leaf.
    DEEP,
    INNER,
    X,
    Y,
    Z,
    // Equals the number of states only because ids start at 1 without gaps and Z is the last.
    STATE_COUNT = Z
};
const char* const STATE_NAMES[] = {"-",    "Root", "Idle",  "Work", "A", "B", "Choice",
                                   "Done", "Deep", "Inner", "X",    "Y", "Z"};

enum Event : EventId
{
    // Sorts below the completion event 0, so Idle's NEG record has to stand before its other
    // records; an unsigned comparison would put it last.
    NEG = -1,
    GO = 1,
    NEXT,
    SELF,
    INTERNAL,
    OUT,
    BACK,
    CHOOSE,
    GUARDED,
    FINISH,
    DEEP_IN,
    TO_Y,
    RESTART,
    UNKNOWN
};
const char* const EVENT_NAMES[] = {"NEG",      "COMPLETION", "GO",   "NEXT",    "SELF",
                                   "INTERNAL", "OUT",        "BACK", "CHOOSE",  "GUARDED",
                                   "FINISH",   "DEEP_IN",    "TO_Y", "RESTART", "UNKNOWN"};

std::string stateName(StateId state)
{
    // Id 0 prints as a dash; an id past the table prints as a number instead of reading beyond the
    // names.
    return state <= STATE_COUNT ? STATE_NAMES[state] : std::to_string(state);
}

std::string eventName(EventId event)
{
    // The names start at NEG = -1, hence the shift by one: NEG reads index 0, the completion event
    // index 1, GO index 2.
    return event >= NEG && event <= UNKNOWN ? EVENT_NAMES[event + 1] : std::to_string(event);
}

struct Pool : IDataPool
{
    // Answer of the guard isLeft, which decides transitions 6, 12 and 16.
    bool m_Left = false;
    bool m_Right = false;
    // Compared by address, so an equal but different parameter object would count as wrong.
    IEventParameter* m_pExpectedParameter = nullptr;
    std::vector<std::string> m_Trace;
};

struct Parameter : IEventParameter
{
};

// A sibling of Parameter, so the dynamic_cast in checkEventParameter yields null for it and start
// refuses.
struct ForeignParameter : IEventParameter
{
};

// Actions write their own names, so a wrong function pointer shows up in the trace.
enum ActionName
{
    // Indexes ACTION_NAMES, so both lists must keep the same order and length.
    ROOT_INIT,
    WORK_ENTRY,
    WORK_EXIT,
    WORK_INIT,
    A_ENTRY,
    A_EXIT,
    B_ENTRY,
    B_DO,
    B_EXIT,
    DONE_EXIT,
    DEEP_INIT,
    DEEP_DEFAULT_HISTORY,
    INNER_INIT,
    T_GO,
    T_TO_A,
    T_TO_B,
    T_FINISHED,
    T_NEXT,
    T_STAY,
    T_SELF,
    T_INTERNAL,
    T_LEFT,
    HANDLER
};
const char* const ACTION_NAMES[] = {
    "Root.init", "Work.entry", "Work.exit", "Work.init", "A.entry",    "A.exit", "B.entry", "B.do",
    "B.exit",    "Done.exit",  "Deep.init", "Deep.dh",   "Inner.init", "Go",     "ToA",     "ToB",
    "Finished",  "Next",       "Stay",      "Self",      "Internal",   "Left",   "handler"};

// An Action is a plain function pointer and cannot carry a name along; making the name a template
// argument gives each action its own function and so its own pointer for the tables.
template <ActionName NAME> void act(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Pool* pPool = static_cast<Pool*>(pDataPool);
    pPool->m_Trace.push_back(ACTION_NAMES[NAME]);
    // No expected trace contains this entry, so it fails the case. That also proves that actions
    // run by a completion event receive the parameter of the call that caused it.
    if (pParameter != pPool->m_pExpectedParameter)
    {
        pPool->m_Trace.push_back("!parameter");
    }
}

bool isLeft(IDataPool* pDataPool)
{
    return static_cast<Pool*>(pDataPool)->m_Left;
}

bool isRight(IDataPool* pDataPool)
{
    return static_cast<Pool*>(pDataPool)->m_Right;
}

const uint32_t S = STATE_KIND_STATE;
// Used by Deep and Inner: DEEP_IN carries no history flag and still restores what was remembered.
const uint32_t H1 = HISTORY_MODE_ON_PLAIN_ENTRY;
// Used by Work: once B was the last active child, BACK, with the flag, returns to B, while GO,
// without it, starts again at A.
const uint32_t H3 = HISTORY_MODE_ON_HISTORY_FLAG;

// kind, parent, initial, default history, history owner, history mode,
// entry, do, exit, initial action, default history action, first transition, count
const StateRecord STATES[STATE_COUNT] = {
    {S, 0, IDLE, 0, 0, 0, nullptr, nullptr, nullptr, act<ROOT_INIT>, nullptr, 0, 1},
    {S, ROOT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 7},
    {S, ROOT, A, 0, WORK, H3, act<WORK_ENTRY>, nullptr, act<WORK_EXIT>, act<WORK_INIT>, nullptr, 8, 2},
    {S, WORK, 0, 0, 0, 0, act<A_ENTRY>, nullptr, act<A_EXIT>, nullptr, nullptr, 10, 2},
    {S, WORK, 0, 0, 0, 0, act<B_ENTRY>, act<B_DO>, act<B_EXIT>, nullptr, nullptr, 12, 3},
    {STATE_KIND_CHOICE, ROOT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 15, 2},
    {STATE_KIND_FINAL, WORK, 0, 0, 0, 0, nullptr, nullptr, act<DONE_EXIT>, nullptr, nullptr, 0, 0},
    {S, ROOT, INNER, Z, DEEP, H1, nullptr, nullptr, nullptr, act<DEEP_INIT>, act<DEEP_DEFAULT_HISTORY>, 0, 0},
    {S, DEEP, X, 0, DEEP, H1, nullptr, nullptr, nullptr, act<INNER_INIT>, nullptr, 0, 0},
    {S, INNER, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {S, INNER, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {S, DEEP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 17, 1},
};

// source, target, internal, history, event, guard, action, position; the number reported to
// observers is the index + 1.
const TransitionRecord TRANSITIONS[] = {
    {ROOT, IDLE, 0, 0, OUT, nullptr, nullptr, 0},        // 1
    {IDLE, IDLE, 0, 0, NEG, nullptr, nullptr, 0},        // 2
    {IDLE, WORK, 0, 0, GO, nullptr, act<T_GO>, 0},       // 3
    {IDLE, WORK, 0, 1, BACK, nullptr, nullptr, 0},       // 4
    {IDLE, CHOICE, 0, 0, CHOOSE, nullptr, nullptr, 0},   // 5
    {IDLE, A, 0, 0, GUARDED, isLeft, act<T_TO_A>, 0},    // 6
    {IDLE, B, 0, 0, GUARDED, nullptr, act<T_TO_B>, 1},   // 7
    {IDLE, DEEP, 0, 0, DEEP_IN, nullptr, nullptr, 0},    // 8
    {WORK, IDLE, 0, 0, 0, nullptr, act<T_FINISHED>, 0},  // 9
    {WORK, A, 0, 0, RESTART, nullptr, nullptr, 0},       // 10
    {A, B, 0, 0, NEXT, nullptr, act<T_NEXT>, 0},         // 11
    {A, A, 0, 0, OUT, isLeft, act<T_STAY>, 0},           // 12
    {B, B, 0, 0, SELF, nullptr, act<T_SELF>, 0},         // 13
    {B, B, 1, 0, INTERNAL, nullptr, act<T_INTERNAL>, 0}, // 14
    {B, DONE, 0, 0, FINISH, nullptr, nullptr, 0},        // 15
    {CHOICE, A, 0, 0, 0, isLeft, act<T_LEFT>, 0},        // 16
    {CHOICE, Z, 0, 0, 0, isRight, nullptr, 1},           // 17
    {Z, Y, 0, 0, TO_Y, nullptr, nullptr, 0},             // 18
};

// The engine passes these ten bytes to an observer as it is added; the observer compares them and
// logs version:10, with an exclamation mark if they differ.
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x4B, 0x26, 0xAA, 0x04, 0x0B, 0x00, 0x00};
const uint16_t MAX_DEPTH = 4; // Root, Deep, Inner, X

// Takes its tables, history size and initial state from outside, so the same class runs both the
// intact and the damaged tables. It keeps only pointers: pool and tables must outlive it.
class TestMachine : public AbstractStateMachine
{
public:
    TestMachine(Pool* pPool, const StateRecord* pStates, const TransitionRecord* pTransitions,
                uint16_t historySize, StateId initial)
        : m_pPool(pPool), m_pStates(pStates), m_pTransitions(pTransitions),
          m_TransitionCount(static_cast<uint16_t>(std::size(TRANSITIONS))), m_HistorySize(historySize),
          m_Initial(initial)
    {
        // The array has no initializer and would otherwise hold indeterminate values.
        m_History.fill(HistoryEntry{0});
        // Called from this constructor because virtual calls made here reach the accessors below;
        // during the base constructor they would not.
        reset();
    }

    IDataPool* getDataPool() override { return m_pPool; }

protected:
    const uint8_t* getVersionInformation() const override { return VERSION; }
    uint16_t getVersionInformationLength() const override { return sizeof(VERSION); }
    const StateRecord* getStateTable() const override { return m_pStates; }
    uint16_t getNumberOfStates() const override { return STATE_COUNT; }
    StateId getInitialState() const override { return m_Initial; }
    const TransitionRecord* getTransitionTable() const override { return m_pTransitions; }
    // Stays at 18 for the copied tables too, so a damaging function may change records but must
    // not add or remove any.
    uint16_t getNumberOfTransitions() const override { return m_TransitionCount; }
    uint32_t getReservedValue() const override { return 0; }
    HistoryEntry* getHistoryTable() override { return m_History.data(); }
    // Only the reported size varies. The array behind it has an entry for each state, so a
    // reported 5 tests the engine's own check without any access outside the array.
    uint16_t getHistoryTableSize() const override { return m_HistorySize; }
    StateId* getExitPathBuffer() override { return m_ExitPath.data(); }
    StateId* getEntryPathBuffer() override { return m_EntryPath.data(); }
    uint16_t getMaxDepth() const override { return MAX_DEPTH; }
    Action getErrorHandler() const override { return act<HANDLER>; }
    bool checkEventParameter(IEventParameter* pParameter) const override
    {
        return pParameter == nullptr || dynamic_cast<Parameter*>(pParameter) != nullptr;
    }
    bool checkDataPool(IDataPool* pDataPool) const override
    {
        return pDataPool == nullptr || dynamic_cast<Pool*>(pDataPool) != nullptr;
    }

private:
    Pool* m_pPool;
    const StateRecord* m_pStates;
    const TransitionRecord* m_pTransitions;
    uint16_t m_TransitionCount;
    uint16_t m_HistorySize;
    StateId m_Initial;
    std::array<HistoryEntry, STATE_COUNT> m_History;
    std::array<StateId, MAX_DEPTH> m_ExitPath;
    std::array<StateId, MAX_DEPTH> m_EntryPath;
};

// Writes every notice into the pool's trace, between the actions' own entries.
class TraceObserver : public IStmObserveWorker
{
public:
    // Keeps a reference, so the pool must outlive the observer.
    explicit TraceObserver(Pool& pool) : m_Pool(pool) {}

    void onVersionInformationOfConcreteStm(const uint8_t* pData, uint16_t length) override
    {
        // The length is compared first; std::equal reads as many bytes of VERSION as it is told
        // and would run past its end for a longer block.
        bool same = length == sizeof(VERSION) && std::equal(pData, pData + length, VERSION);
        log("version:" + std::to_string(length) + (same ? "" : "!"));
    }
    void onFireEvent(EventId event) override { log("fire:" + eventName(event)); }
    void onCallActionOfState(int actionType, StateId state) override
    {
        // Indexed by STATE_ACTION_ENTRY, STATE_ACTION_DO and STATE_ACTION_EXIT, that is 0, 1 and
        // 2.
        const char* const TYPES[] = {"entry:", "do:", "exit:"};
        log(TYPES[actionType] + stateName(state));
    }
    void onStateChange(StateId from, bool stable, StateId to) override
    {
        // An asterisk marks a state the machine only passes through: entering Work by GO gives
        // Idle>Work* and then Work>A.
        log("state:" + stateName(from) + ">" + stateName(to) + (stable ? "" : "*"));
    }
    void onCallActionOfTransition(StateId source, EventId event, StateId target, TransitionNumber transition,
                                  bool internal) override
    {
        // The number is the record's index + 1, and a trailing i marks an internal transition:
        // B,INTERNAL>B#14i is TRANSITIONS[13].
        log("trans:" + stateName(source) + "," + eventName(event) + ">" + stateName(target) + "#" +
            std::to_string(transition) + (internal ? "i" : ""));
    }
    void onCallActionOfInitializingTransition(StateId state) override { log("init:" + stateName(state)); }
    void onError_UnsupportedEvent(EventId event) override { log("unsupported:" + eventName(event)); }
    void onError_Unspecified() override { log("unspecified"); }

private:
    void log(const std::string& line) { m_Pool.m_Trace.push_back(line); }
    Pool& m_Pool;
};

// Script steps besides the events themselves.
const int START = 1000;
const int START_FOREIGN = 1001; // start with a parameter of another class
const int DO = 1002;
const int RESET = 1003;
const int ADD_AGAIN = 1004; // the observer a second time
const int REMOVE = 1005;

// One scripted case. The two guard answers hold for the prelude as well as for the steps.
struct Sequence
{
    const char* m_Name;
    bool m_Left;
    bool m_Right;
    std::vector<int> m_Prelude; // brings the machine where the case starts; not traced
    std::vector<int> m_Steps;
    const char* m_ExpectedTrace;
    StateId m_ExpectedState;
};

// The traces fix the engine's order: exits from the innermost state outwards, the transition's
// action, then for each entered state its notice and its entry action. A notice about an action
// appears only where the table has one, so leaving Idle logs no exit. RESTART shows this from B: B
// and Work exit, Work is entered again as Work>Work*, then A. Transition 10 names A itself, so
// Work's initial action does not run. In the last case both registrations vanish with one REMOVE,
// leaving the second UNKNOWN with just the handler's entry.
const Sequence SEQUENCES[] = {
    {"start descends through initial children, root unannounced",
     false,
     false,
     {},
     {START},
     "init:Root Root.init state:Root>Idle start:1",
     IDLE},
    {"start refuses a parameter of another class", false, false, {}, {START_FOREIGN}, "start:0", 0},
    {"event before start runs the error handler without a notice",
     false,
     false,
     {},
     {GO},
     "fire:GO handler",
     0},
    {"do action before start is an unspecified error", false, false, {}, {DO}, "unspecified handler", 0},
    {"event without transition anywhere",
     false,
     false,
     {START},
     {UNKNOWN},
     "fire:UNKNOWN unsupported:UNKNOWN handler",
     IDLE},
    {"negative event ids sort before the others",
     false,
     false,
     {START},
     {NEG},
     "fire:NEG state:Idle>Idle",
     IDLE},
    {"plain entry into a composite runs its initial action",
     false,
     false,
     {START},
     {GO},
     "fire:GO trans:Idle,GO>Work#3 Go state:Idle>Work* entry:Work Work.entry init:Work Work.init "
     "state:Work>A "
     "entry:A A.entry",
     A},
    {"sibling transition stays below the common ancestor",
     false,
     false,
     {START, GO},
     {NEXT},
     "fire:NEXT exit:A A.exit trans:A,NEXT>B#11 Next state:A>B entry:B B.entry",
     B},
    {"self transition leaves and enters the state",
     false,
     false,
     {START, GO, NEXT},
     {SELF},
     "fire:SELF exit:B B.exit trans:B,SELF>B#13 Self state:B>B entry:B B.entry",
     B},
    {"internal transition only runs its action",
     false,
     false,
     {START, GO, NEXT},
     {INTERNAL},
     "fire:INTERNAL trans:B,INTERNAL>B#14i Internal",
     B},
    {"do action of the current state", false, false, {START, GO, NEXT}, {DO}, "do:B B.do", B},
    {"transition of an ancestor into its own descendant re-enters the ancestor",
     false,
     false,
     {START, GO, NEXT},
     {RESTART},
     "fire:RESTART exit:B B.exit exit:Work Work.exit state:Work>Work* entry:Work Work.entry state:Work>A "
     "entry:A A.entry",
     A},
    {"passing guard in the state wins over the ancestor",
     true,
     false,
     {START, GO},
     {OUT},
     "fire:OUT exit:A A.exit trans:A,OUT>A#12 Stay state:A>A entry:A A.entry",
     A},
    {"failing guard falls back to the ancestor's transition",
     false,
     false,
     {START, GO},
     {OUT},
     "fire:OUT exit:A A.exit exit:Work Work.exit state:Root>Root* state:Root>Idle",
     IDLE},
    {"group of two takes its first record when the guard passes",
     true,
     false,
     {START},
     {GUARDED},
     "fire:GUARDED trans:Idle,GUARDED>A#6 ToA state:Idle>Work* entry:Work Work.entry state:Idle>A entry:A "
     "A.entry",
     A},
    {"group of two takes its second record when the guard fails",
     false,
     false,
     {START},
     {GUARDED},
     "fire:GUARDED trans:Idle,GUARDED>B#7 ToB state:Idle>Work* entry:Work Work.entry state:Idle>B entry:B "
     "B.entry",
     B},
    {"history flag re-enters the remembered child without initial action",
     false,
     false,
     {START, GO, NEXT, OUT},
     {BACK},
     "fire:BACK state:Idle>Work* entry:Work Work.entry state:Work>B entry:B B.entry",
     B},
    {"plain entry ignores history kept for the history flag",
     false,
     false,
     {START, GO, NEXT, OUT},
     {GO},
     "fire:GO trans:Idle,GO>Work#3 Go state:Idle>Work* entry:Work Work.entry init:Work Work.init "
     "state:Work>A "
     "entry:A A.entry",
     A},
    {"history flag with nothing remembered enters the initial child",
     false,
     false,
     {START},
     {BACK},
     "fire:BACK state:Idle>Work* entry:Work Work.entry init:Work Work.init state:Work>A entry:A A.entry",
     A},
    {"first history entry goes to the default history target",
     false,
     false,
     {START},
     {DEEP_IN},
     "fire:DEEP_IN state:Idle>Deep* init:Deep Deep.dh state:Deep>Z",
     Z},
    {"deep history re-enters the remembered leaf",
     false,
     false,
     {START, DEEP_IN, TO_Y, OUT},
     {DEEP_IN},
     "fire:DEEP_IN state:Idle>Deep* state:Deep>Inner* state:Inner>Y",
     Y},
    {"reset forgets history",
     false,
     false,
     {START, DEEP_IN, TO_Y, OUT, RESET, START},
     {DEEP_IN},
     "fire:DEEP_IN state:Idle>Deep* init:Deep Deep.dh state:Deep>Z",
     Z},
    {"choice is left by its completion transition within the call",
     true,
     false,
     {START},
     {CHOOSE},
     "fire:CHOOSE state:Idle>Choice* fire:COMPLETION trans:Choice,COMPLETION>A#16 Left state:Choice>Work* "
     "entry:Work Work.entry state:Choice>A entry:A A.entry",
     A},
    {"choice whose guards all fail stays in the choice",
     false,
     false,
     {START},
     {CHOOSE},
     "fire:CHOOSE state:Idle>Choice* fire:COMPLETION unsupported:COMPLETION handler unspecified handler",
     CHOICE},
    {"final state exits at once and completes its parent",
     false,
     false,
     {START, GO, NEXT},
     {FINISH},
     "fire:FINISH exit:B B.exit state:B>Done* exit:Done Done.exit fire:COMPLETION exit:Work Work.exit "
     "trans:Work,COMPLETION>Idle#9 Finished state:Work>Idle",
     IDLE},
    {"observer added twice hears twice until removed once",
     false,
     false,
     {START},
     {ADD_AGAIN, UNKNOWN, REMOVE, UNKNOWN},
     "version:10 fire:UNKNOWN fire:UNKNOWN unsupported:UNKNOWN unsupported:UNKNOWN handler handler",
     IDLE},
};

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
    {
        // Entries are separated by one space, the form in which the expected traces are written.
        text += (text.empty() ? "" : " ") + line;
    }
    return text;
}

class AbstractStateMachineTest : public ::testing::Test
{
protected:
    // Each step passes this one parameter, except START_FOREIGN, so its address is what act()
    // expects.
    AbstractStateMachineTest() : m_Observer(m_Pool) { m_Pool.m_pExpectedParameter = &m_Parameter; }

    void run(TestMachine& machine, const std::vector<int>& steps)
    {
        for (int step : steps)
        {
            switch (step)
            {
            case START:
                // The argument is evaluated before push_back runs, so the result follows the
                // entries made by start itself, as in "state:Root>Idle start:1".
                m_Pool.m_Trace.push_back(std::string("start:") + (machine.start(&m_Parameter) ? "1" : "0"));
                break;
            case START_FOREIGN:
            {
                ForeignParameter foreign;
                m_Pool.m_Trace.push_back(std::string("start:") + (machine.start(&foreign) ? "1" : "0"));
                break;
            }
            case DO:
                machine.callStateAction(&m_Parameter);
                break;
            case RESET:
                machine.reset();
                break;
            case ADD_AGAIN:
                machine.addObserver(&m_Observer);
                break;
            case REMOVE:
                machine.removeObserver(&m_Observer);
                break;
            default:
                // Event ids here lie between -1 and 13 and the special steps begin at 1000, so a
                // remaining value can only be an event.
                machine.fireEvent(static_cast<EventId>(step), &m_Parameter);
            }
        }
    }

    // Declared before the observer, which refers to it: members are built in this order and
    // destroyed in reverse.
    Pool m_Pool;
    Parameter m_Parameter;
    TraceObserver m_Observer;
};

TEST_F(AbstractStateMachineTest, ScriptedSequencesProduceTheExpectedTrace)
{
    for (const Sequence& sequence : SEQUENCES)
    {
        SCOPED_TRACE(sequence.m_Name);
        m_Pool.m_Left = sequence.m_Left;
        m_Pool.m_Right = sequence.m_Right;
        // A new machine for each case, so neither the current state nor history carries over from
        // the one before.
        TestMachine machine(&m_Pool, STATES, TRANSITIONS, STATE_COUNT, ROOT);
        machine.addObserver(&m_Observer);
        run(machine, sequence.m_Prelude);
        // The pool is shared by all cases. This drops the prelude's entries and the version notice
        // from addObserver, so only the steps are compared.
        m_Pool.m_Trace.clear();

        run(machine, sequence.m_Steps);

        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(sequence.m_ExpectedTrace, join(m_Pool.m_Trace));
        EXPECT_EQ(sequence.m_ExpectedState, machine.getCurrentState());
    }
}

struct CorruptTable
{
    const char* m_Name;
    // Edits the copied tables in place; cases that change only a size or the initial state leave
    // it empty.
    std::function<void(std::vector<StateRecord>&, std::vector<TransitionRecord>&)> m_Break;
    uint16_t m_HistorySize;
    StateId m_Initial;
    std::vector<int> m_Steps; // the last one must throw
};

TEST_F(AbstractStateMachineTest, TableLeadingOutsideItselfThrowsCorruptStateMachine)
{
    using States = std::vector<StateRecord>;
    using Transitions = std::vector<TransitionRecord>;
    // In the edits t counts from 0 and s is indexed by id - 1. In the first case both GUARDED
    // records, indexes 5 and 6, claim position 7, which puts the start of their group at -2 or -1,
    // ahead of index 1 where Idle's records begin. With Idle's first transition at 18 its records
    // would start just past the table's last index, 17. A history size of 5 leaves no entry for
    // Deep, whose id is 8. Steps before the last must still succeed: with A's parent broken, GO
    // gets through and NEXT throws.
    const CorruptTable CASES[] = {
        {"position before the state's first transition",
         [](States&, Transitions& t) { t[5].m_Position = t[6].m_Position = 7; },
         STATE_COUNT,
         ROOT,
         {START, GUARDED}},
        {"position into another group",
         [](States&, Transitions& t)
         {
             // Both records now lead to index 4, by 5 - 1 and by 6 - 2. That is Idle's CHOOSE
             // record: inside Idle's range but of another event, whichever of the two the search
             // finds.
             t[5].m_Position = 1;
             t[6].m_Position = 2;
         },
         STATE_COUNT,
         ROOT,
         {START, GUARDED}},
        {"transition target beyond the states",
         [](States&, Transitions& t) { t[2].m_Target = 99; },
         STATE_COUNT,
         ROOT,
         {START, GO}},
        {"initial child beyond the states",
         [](States& s, Transitions&) { s[WORK - 1].m_InitialChild = 99; },
         STATE_COUNT,
         ROOT,
         {START, GO}},
        {"parent beyond the states",
         [](States& s, Transitions&) { s[A - 1].m_Parent = 99; },
         STATE_COUNT,
         ROOT,
         {START, GO, NEXT}},
        {"state its own parent",
         [](States& s, Transitions&) { s[IDLE - 1].m_Parent = IDLE; },
         STATE_COUNT,
         ROOT,
         {START, UNKNOWN}},
        {"history table shorter than the states", [](States&, Transitions&) {}, 5, ROOT, {START, DEEP_IN}},
        {"first transition past the table",
         [](States& s, Transitions& t) { s[IDLE - 1].m_FirstTransition = static_cast<uint32_t>(t.size()); },
         STATE_COUNT,
         ROOT,
         {START, GO}},
        {"transitions running past the table",
         [](States& s, Transitions& t)
         { s[IDLE - 1].m_TransitionCount = static_cast<uint32_t>(t.size()) + 1; },
         STATE_COUNT,
         ROOT,
         {START, GO}},
        {"initial state beyond the states",
         [](States&, Transitions&) {},
         STATE_COUNT,
         STATE_COUNT + 1,
         {START}},
    };
    for (const CorruptTable& corrupt : CASES)
    {
        SCOPED_TRACE(corrupt.m_Name);
        // Fresh copies for each case keep one case's damage out of the next.
        States states(std::begin(STATES), std::end(STATES));
        Transitions transitions(std::begin(TRANSITIONS), std::end(TRANSITIONS));
        corrupt.m_Break(states, transitions);
        // Holds pointers into the two vectors, so they must not be resized from here on; declared
        // after them, it is also destroyed first.
        TestMachine machine(&m_Pool, states.data(), transitions.data(), corrupt.m_HistorySize,
                            corrupt.m_Initial);
        std::vector<int> steps = corrupt.m_Steps;
        int last = steps.back();
        steps.pop_back();
        // Runs outside the try block, so an exception that comes too early fails the test instead
        // of passing for the expected one. For a script of START alone nothing runs here.
        run(machine, steps);

        try
        {
            run(machine, {last});
            // Reached only if the step returned normally; it records the failure and goes on to
            // the next case.
            ADD_FAILURE() << "no exception";
        }
        catch (const orv::common::errors::NullPointerException& e)
        {
            // Compares the characters, not the pointers; an exception of an unrelated type is not
            // caught here and fails the test.
            EXPECT_STREQ("Corrupt state-machine", e.what());
        }
    }
}

} // namespace
