/*
 * Checks the pieces that connect the generic state machine to the MOST device code: the wrapper
 * that carries an event with its parameter, the observer that traces a machine to the log, and the
 * null check for allocations. They run against a three-state machine built from hand-written
 * tables. A fired event reaches record() through the transition table, and record() notes the
 * parameter in the pool, where the tests read it back.
 */
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/StmEventWrapper.h"
#include "devices/most/stm/StmObserveWorker.h"
#include "foundation/stm/AbstractStateMachine.h"
#include "foundation/stm/IDataPool.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::common::stm;
using namespace orv::velmora::system::swdownload::device::most::stm;
using orv::common::logging::LogCapture;

namespace
{

// Root (1) with the children Idle (2) and Busy (3): event 1 goes Idle -> Busy and hands its
// parameter to the action, event 2 re-enters Busy.
struct Pool : IDataPool
{
    // One entry for each run of record(): the parameter's value as text, or "none".
    std::vector<std::string> seen;
};

// Counts its own destruction in a counter outside, which shows when the owner deletes it. The
// counter is held by reference and must outlive the container.
struct Counted : ParameterContainer1<int>
{
    explicit Counted(int value, int& destroyed) : ParameterContainer1<int>(value), m_Destroyed(destroyed) {}
    ~Counted() override { ++m_Destroyed; }
    int& m_Destroyed;
};

void record(IDataPool* pPool, IEventParameter* pParameter)
{
    // The cast gives null for a null parameter as well as for one of another type, so both are
    // noted as "none".
    auto* pContainer = dynamic_cast<ParameterContainer1<int>*>(pParameter);
    static_cast<Pool*>(pPool)->seen.push_back(pContainer ? std::to_string(pContainer->getValue()) : "none");
}

// Rows stand in ID order, state 1 at index 0. The second and third values link the tree: Idle and
// Busy name 1 as their parent, and Root names 2 as the child entered at the start.
const StateRecord STATES[] = {
    {STATE_KIND_STATE, 0, 2, 0, 0, HISTORY_MODE_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {STATE_KIND_STATE, 1, 0, 0, 0, HISTORY_MODE_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1},
    {STATE_KIND_STATE, 1, 0, 0, 0, HISTORY_MODE_NONE, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1},
};
// Only the first row has an action, so event 2 adds nothing to the pool. Event 9 is in no row,
// which makes it the ignored one in the observer test.
const TransitionRecord TRANSITIONS[] = {
    {2, 3, 0, 0, 1, nullptr, &record, 0},
    {3, 3, 0, 0, 2, nullptr, nullptr, 0},
};
const uint8_t VERSION[] = {1, 2};

class TinyStm : public AbstractStateMachine
{
public:
    explicit TinyStm(Pool* pPool) : m_pPool(pPool)
    {
        // The array has no initializer, so it is filled before reset() runs. Calling reset() here,
        // not in the base constructor, lets it reach this class's overrides.
        m_History.fill(HistoryEntry{0});
        reset();
    }
    IDataPool* getDataPool() override { return m_pPool; }

    static const char* getEventName(EventId event)
    {
        return event == 1 ? "EVT_GO" : event == 2 ? "EVT_AGAIN" : "(unknown event)";
    }
    static const char* getStateName(StateId state)
    {
        static const char* NAMES[] = {"Tiny", "Tiny_Idle", "Tiny_Busy"};
        // The range check guards the index: 1 gives NAMES[0], 3 gives NAMES[2], and 0 or 4 never
        // touches the array.
        return state >= 1 && state <= 3 ? NAMES[state - 1] : "(unknown state)";
    }

protected:
    const uint8_t* getVersionInformation() const override { return VERSION; }
    uint16_t getVersionInformationLength() const override { return sizeof VERSION; }
    const StateRecord* getStateTable() const override { return STATES; }
    uint16_t getNumberOfStates() const override { return 3; }
    StateId getInitialState() const override { return 1; }
    const TransitionRecord* getTransitionTable() const override { return TRANSITIONS; }
    uint16_t getNumberOfTransitions() const override { return 2; }
    uint32_t getReservedValue() const override { return 0; }
    HistoryEntry* getHistoryTable() override { return m_History.data(); }
    uint16_t getHistoryTableSize() const override { return 3; }
    StateId* getExitPathBuffer() override { return m_ExitPath.data(); }
    StateId* getEntryPathBuffer() override { return m_EntryPath.data(); }
    // Root plus one level of children. The exit and entry path buffers have the same size, so a
    // deeper tree needs all three raised together.
    uint16_t getMaxDepth() const override { return 2; }
    Action getErrorHandler() const override { return nullptr; }
    bool checkEventParameter(IEventParameter*) const override { return true; }
    bool checkDataPool(IDataPool*) const override { return true; }

private:
    Pool* m_pPool;
    std::array<HistoryEntry, 3> m_History;
    std::array<StateId, 2> m_ExitPath;
    std::array<StateId, 2> m_EntryPath;
};

TEST(StmGlueTest, AWrapperFiresItsEventWithItsParameterAndDeletesItEitherWay)
{
    Pool pool;
    TinyStm machine(&pool);
    machine.start(nullptr);
    int destroyed = 0;
    {
        // Never processed: leaving the block deletes the parameter without firing, so the counter
        // rises while the pool stays empty.
        StmEventWrapper never(machine, 1, std::make_unique<Counted>(7, destroyed));
    }
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(pool.seen.empty());

    StmEventWrapper go(machine, 1, std::make_unique<Counted>(42, destroyed));
    // The wrapper reports the event's ID as text, not the name "EVT_GO" that the machine has for
    // it.
    EXPECT_EQ("1", go.getEventName());
    go.process();
    EXPECT_EQ(std::vector<std::string>{"42"}, pool.seen);
    EXPECT_EQ(3, machine.getCurrentState());
    EXPECT_EQ(1, destroyed); // still the wrapper's

    // Busy has no transition for event 1, so the machine must be brought back to Idle before it
    // can fire again. The pool is not cleared, which is why "42" is still there below.
    machine.reset();
    machine.start(nullptr);
    StmEventWrapper(machine, 1, nullptr).process();
    EXPECT_EQ((std::vector<std::string>{"42", "none"}), pool.seen);
}

TEST(StmGlueTest, TheObserverTracesEventsStateChangesAndIgnoredEvents)
{
    LogCapture capture;
    Pool pool;
    TinyStm machine(&pool);
    StmObserveWorker<TinyStm, 3> observer("Radio#1");
    // Added before start(), otherwise the first change from 1_Tiny to 2_Tiny_Idle would be missing
    // from the trace.
    machine.addObserver(&observer);
    machine.start(nullptr);
    machine.fireEvent(1, nullptr);
    machine.fireEvent(2, nullptr); // from Busy to Busy: no change line
    machine.fireEvent(9, nullptr);
    // The observer is declared after the machine and so destroyed before it; removing it first
    // leaves the machine no pointer to a dead object.
    machine.removeObserver(&observer);

    std::vector<std::string> lines;
    for (const std::string& line : capture->getMessages())
    {
        // Matches only at position 0, so other captured messages are left out.
        if (line.rfind("State machine ", 0) == 0)
        {
            lines.push_back(line);
        }
    }
    // An event's line comes before the change it causes. Event 9 gives two lines, received and
    // then ignored.
    EXPECT_EQ((std::vector<std::string>{
                  "State machine Radio#1 changes state from 1_Tiny to 2_Tiny_Idle",
                  "State machine Radio#1 received 1_EVT_GO in state 2_Tiny_Idle",
                  "State machine Radio#1 changes state from 2_Tiny_Idle to 3_Tiny_Busy",
                  "State machine Radio#1 received 2_EVT_AGAIN in state 3_Tiny_Busy",
                  "State machine Radio#1 received 9_(unknown event) in state 3_Tiny_Busy",
                  "State machine Radio#1 ignores 9_(unknown event) in state 3_Tiny_Busy",
              }),
              lines);
    EXPECT_EQ(3, observer.getCurrentState());
}

TEST(StmGlueTest, EnsureAllocatedRefusesNull)
{
    int value = 0;
    EXPECT_EQ(&value, ensureAllocated(&value));
    EXPECT_THROW(ensureAllocated(static_cast<int*>(nullptr)), std::bad_alloc);
}

} // namespace
