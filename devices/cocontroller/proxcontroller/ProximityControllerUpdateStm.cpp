/*
 * Drives the update from two constant tables: STATES lists the states and TRANSITIONS what each
 * event does in them, while small action and guard functions work on the shared Data pool. An
 * action sends one request and stores the answer to wait for in m_ExpectedAnswer. The matching
 * event moves the machine on and sends the next request; EVT_TIMEOUT leads to a choice state that
 * repeats or gives up. Flash reset runs first, then a write and a read-back for each frame, then
 * re-initialisation. Data::init() must have filled the budgets before EVT_START.
 */
#include "devices/cocontroller/proxcontroller/ProximityControllerUpdateStm.h"

#include "devices/cocontroller/CoControllerActions.h"
#include "devices/cocontroller/api/ProximityControllerCommands.h"
#include "devices/cocontroller/proxcontroller/Data.h"
#include "foundation/stm/StmActions.h"

#include <iterator>

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

using namespace orv::common::stm;
using E = ProximityControllerUpdateStm::EventEnum;
using Commands = ProximityControllerCommands;

namespace
{
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x41, 0xBB, 0xB2, 0xC5, 0xDB, 0x00, 0x00};

// The reference points into the frame list, so the list must not be changed while an action uses
// it.
const std::vector<uint8_t>& currentFrame(const Data& data)
{
    // at() throws std::out_of_range when the index is past the last frame, and so also for index 0
    // of an empty list.
    return data.m_Frames->at(data.m_FrameIndex);
}

// Wraps a body into the action signature of the tables; the body sees the pool as `data`. A null
// pool or one of another type makes the action do nothing. The body is variadic because commas
// inside braces, unlike those in parentheses, would split it into several macro arguments.
#define KARVEX_PROX_ACTION(NAME_, ...)                                                                       \
    void NAME_(IDataPool* pDataPool, IEventParameter*)                                                       \
    {                                                                                                        \
        if (Data* pData = dynamic_cast<Data*>(pDataPool))                                                    \
        {                                                                                                    \
            Data& data = *pData;                                                                             \
            __VA_ARGS__;                                                                                     \
        }                                                                                                    \
    }
// The ready answer must also carry READY_YES; the step answers are told apart by their command
// byte alone. A write takes that byte from the frame itself. The read-back turns the frame into
// its own check: B4 04 01 00 03 0A 0B 0C gives the request B4 05 01 00 03 and the awaited answer
// B5 05 0A 0B 0C, so different data is not accepted as success. A frame shorter than its head
// throws at at(4), before begin() + HEAD_SIZE could pass its end.
KARVEX_PROX_ACTION(sendReadyRequest, sendRequest(data, Commands::REQUEST, Commands::READY,
                                                 {Commands::ANSWER, Commands::READY, Commands::READY_YES}))
KARVEX_PROX_ACTION(sendFlashResetStep1, sendRequest(data, Commands::REQUEST, Commands::FLASH_RESET_STEP1,
                                                    {Commands::ANSWER, Commands::FLASH_RESET_STEP1}))
KARVEX_PROX_ACTION(sendFlashResetStep2, sendRequest(data, Commands::REQUEST, Commands::FLASH_RESET_STEP2,
                                                    {Commands::ANSWER, Commands::FLASH_RESET_STEP2}))
KARVEX_PROX_ACTION(sendFlashResetStep3, sendRequest(data, Commands::REQUEST, Commands::FLASH_RESET_STEP3,
                                                    {Commands::ANSWER, Commands::FLASH_RESET_STEP3}))
KARVEX_PROX_ACTION(sendFlashResetStep4, sendRequest(data, Commands::REQUEST, Commands::FLASH_RESET_STEP4,
                                                    {Commands::ANSWER, Commands::FLASH_RESET_STEP4}))
KARVEX_PROX_ACTION(sendReinitStep1, sendRequest(data, Commands::REQUEST, Commands::REINIT_STEP1,
                                                {Commands::ANSWER, Commands::REINIT_STEP1}))
KARVEX_PROX_ACTION(sendReinitStep2, sendRequest(data, Commands::REQUEST, Commands::REINIT_STEP2,
                                                {Commands::ANSWER, Commands::REINIT_STEP2}))
KARVEX_PROX_ACTION(writeCurrentFrame, {
    const std::vector<uint8_t>& frame = currentFrame(data);
    data.m_ExpectedAnswer = {Commands::ANSWER, frame.at(1)};
    data.sendMessage(frame);
})
KARVEX_PROX_ACTION(readBackCurrentFrame, {
    const std::vector<uint8_t>& frame = currentFrame(data);
    const std::vector<uint8_t> request{Commands::REQUEST, Commands::READ_FRAME, frame.at(2), frame.at(3),
                                       frame.at(4)};
    data.m_ExpectedAnswer = {Commands::ANSWER, Commands::READ_FRAME};
    data.m_ExpectedAnswer.insert(data.m_ExpectedAnswer.end(), frame.begin() + Commands::HEAD_SIZE,
                                 frame.end());
    data.sendMessage(request);
})
KARVEX_PROX_ACTION(nextFrame, {
    ++data.m_FrameIndex;
    data.m_WriteReadRetryCounter = data.m_MaxRetries;
})
KARVEX_PROX_ACTION(decrementReinitRetryCounter, --data.m_ReinitRetryCounter)
KARVEX_PROX_ACTION(decrementWriteReadRetryCounter, --data.m_WriteReadRetryCounter)
#undef KARVEX_PROX_ACTION

// Transitions that run two actions.
using ActionBody = void(IDataPool*, IEventParameter*);
// Flash reset and programming both wait for ready on the same counter. Refilling it here gives the
// second wait a full budget, whatever the first one used up.
ActionBody& resetReadyAndSendFlashResetStep1 = bothActions<resetReadyRetryCounter, sendFlashResetStep1>;
// Serves the ready retry of both phases. With a budget of 3, the counter goes 3, 2, 1, 0 over
// three repeats, and the time-out after that fails: four requests in all.
ActionBody& decrementReadyAndSendReadyRequest = bothActions<decrementReadyRetryCounter, sendReadyRequest>;
// A time-out in any of the four steps starts the sequence again at step 1, not at the step that
// failed. The four steps share this budget, and no transition refills it.
ActionBody& decrementFlashResetAndSendFlashResetStep1 =
    bothActions<decrementFlashResetRetryCounter, sendFlashResetStep1>;
// The index has to move before the write, or the frame just checked would go out again. nextFrame
// also refills the write and read-back budget, which therefore counts per frame and not per
// update.
ActionBody& nextFrameAndWriteCurrentFrame = bothActions<nextFrame, writeCurrentFrame>;
// Used after a time-out in either re-initialisation step: both draw on one budget and begin again
// with step 1.
ActionBody& decrementReinitAndSendReinitStep1 = bothActions<decrementReinitRetryCounter, sendReinitStep1>;
// A failed read-back is not simply read again: the frame is written once more, then checked.
// Time-outs of the write and of the read-back use up the same budget.
ActionBody& decrementWriteReadAndWriteCurrentFrame =
    bothActions<decrementWriteReadRetryCounter, writeCurrentFrame>;

// A guard gets the pool as `pData` and is false for a null pool or one of another type, so the
// condition can use the pointer without its own check.
#define KARVEX_PROX_GUARD(NAME_, CONDITION_)                                                                 \
    bool NAME_(IDataPool* pDataPool)                                                                         \
    {                                                                                                        \
        const Data* pData = dynamic_cast<const Data*>(pDataPool);                                            \
        return pData != nullptr && (CONDITION_);                                                             \
    }
// A choice state asks these before it decrements, and the decrement is on the `otherwise` branch
// only. That order keeps the unsigned counters from wrapping below zero.
KARVEX_PROX_GUARD(isReinitRetryCounterZero, pData->m_ReinitRetryCounter == 0)
KARVEX_PROX_GUARD(isWriteReadRetryCounterZero, pData->m_WriteReadRetryCounter == 0)
#undef KARVEX_PROX_GUARD

const uint32_t S = STATE_KIND_STATE;
// Choice states wait for no event: they are left on COMPLETION_EVENT, with the guarded way out at
// position 0 and `otherwise` at position 1.
const uint32_t C = STATE_KIND_CHOICE;
// The exit points carry the outcome. Both failed exits and the programming phase's done exit set
// the result on the way back to Idle; the flash-reset done exit leads on to Programming and sets
// none.
const uint32_t OUT = STATE_KIND_EXIT_POINT;
// With no history in any row, a new EVT_START begins at the ready request again, wherever the last
// run ended. State numbers count from 1, but the first-transition column counts from 0: WaitStep3
// has 3, 2 and so owns the entries 3 and 4 of TRANSITIONS.
const uint32_t NO = HISTORY_MODE_NONE;

// kind, parent, initial child, default history target, history owner, history mode, entry,
// do, exit, initial action, default history action, first transition, transitions.
const StateRecord STATES[ProximityControllerUpdateStm::STATE_COUNT] = {
    {S, 0, 2, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},             // 1 (root)
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1},             // 2 Idle
    {S, 1, 8, 0, 0, NO, nullptr, nullptr, nullptr, &sendReadyRequest, nullptr, 0, 0},   // 3 FlashReset
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 2},             // 4 WaitStep4
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 2},             // 5 WaitStep3
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 2},             // 6 WaitStep1
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 7, 2},             // 7 WaitStep2
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 9, 2},             // 8 WaitReady
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 11, 2},            // 9 ReadyRetry_Choice
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 13, 2},            // 10 Retry_Choice
    {OUT, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 15, 1},          // 11 Exit_Failed
    {OUT, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 16, 1},          // 12 Exit_Done
    {S, 1, 18, 0, 0, NO, nullptr, nullptr, nullptr, &writeCurrentFrame, nullptr, 0, 0}, // 13 Programming
    {S, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 17, 2},           // 14 WaitReinitStep2
    {S, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 19, 2},           // 15 WaitReadBack
    {S, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 21, 2},           // 16 WaitReinitStep1
    {S, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 23, 2},           // 17 WaitReady
    {S, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 25, 2},           // 18 WaitWrite
    {C, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 27, 2},           // 19 LastFrame_Choice
    {C, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 29, 2},   // 20 ReadyRetry_Choice
    {C, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 31, 2},   // 21 ReinitRetry_Choice
    {C, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 33, 2},   // 22 WriteReadRetry_Choice
    {OUT, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 35, 1}, // 23 Exit_Failed
    {OUT, 13, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 36, 1}, // 24 Exit_Done
};

// source, target, internal, history, event, guard, action, position in its group.
const TransitionRecord TRANSITIONS[] = {
    {2, 3, 0, 0, E::EVT_START, nullptr, nullptr, 0},
    {4, 12, 0, 0, E::EVT_FLASH_RESET_STEP4_DONE, nullptr, nullptr, 0},
    {4, 10, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {5, 4, 0, 0, E::EVT_FLASH_RESET_STEP3_DONE, nullptr, &sendFlashResetStep4, 0},
    {5, 10, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {6, 7, 0, 0, E::EVT_FLASH_RESET_STEP1_DONE, nullptr, &sendFlashResetStep2, 0},
    {6, 10, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {7, 5, 0, 0, E::EVT_FLASH_RESET_STEP2_DONE, nullptr, &sendFlashResetStep3, 0},
    {7, 10, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {8, 6, 0, 0, E::EVT_READY, nullptr, &resetReadyAndSendFlashResetStep1, 0},
    {8, 9, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {9, 11, 0, 0, COMPLETION_EVENT, &isReadyRetryCounterZero, nullptr, 0},
    {9, 8, 0, 0, COMPLETION_EVENT, &otherwise, &decrementReadyAndSendReadyRequest, 1},
    {10, 11, 0, 0, COMPLETION_EVENT, &isFlashResetRetryCounterZero, nullptr, 0},
    {10, 6, 0, 0, COMPLETION_EVENT, &otherwise, &decrementFlashResetAndSendFlashResetStep1, 1},
    {11, 2, 0, 0, COMPLETION_EVENT, nullptr, &setResultFailure, 0},
    {12, 13, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {14, 17, 0, 0, E::EVT_REINIT_STEP2_DONE, nullptr, &sendReadyRequest, 0},
    {14, 21, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {15, 19, 0, 0, E::EVT_FRAME_PROGRAMMED, nullptr, nullptr, 0},
    {15, 22, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {16, 14, 0, 0, E::EVT_REINIT_STEP1_DONE, nullptr, &sendReinitStep2, 0},
    {16, 21, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {17, 24, 0, 0, E::EVT_READY, nullptr, &resetReadyRetryCounter, 0},
    {17, 20, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {18, 15, 0, 0, E::EVT_FRAME_WRITTEN, nullptr, &readBackCurrentFrame, 0},
    {18, 22, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {19, 16, 0, 0, COMPLETION_EVENT, &isLastFrame, &sendReinitStep1, 0},
    {19, 18, 0, 0, COMPLETION_EVENT, &otherwise, &nextFrameAndWriteCurrentFrame, 1},
    {20, 23, 0, 0, COMPLETION_EVENT, &isReadyRetryCounterZero, nullptr, 0},
    {20, 17, 0, 0, COMPLETION_EVENT, &otherwise, &decrementReadyAndSendReadyRequest, 1},
    {21, 23, 0, 0, COMPLETION_EVENT, &isReinitRetryCounterZero, nullptr, 0},
    {21, 16, 0, 0, COMPLETION_EVENT, &otherwise, &decrementReinitAndSendReinitStep1, 1},
    {22, 23, 0, 0, COMPLETION_EVENT, &isWriteReadRetryCounterZero, nullptr, 0},
    {22, 18, 0, 0, COMPLETION_EVENT, &otherwise, &decrementWriteReadAndWriteCurrentFrame, 1},
    {23, 2, 0, 0, COMPLETION_EVENT, nullptr, &setResultFailure, 0},
    {24, 2, 0, 0, COMPLETION_EVENT, nullptr, &setResultSuccess, 0},
};
} // namespace

// The transition count follows the table by itself, but the first-transition column does not. A
// row inserted in the middle moves the start index of every later state by one, and rows of one
// source state must stay together.
ProximityControllerUpdateStm::ProximityControllerUpdateStm(Data* pDataPool)
    : TableStateMachine(pDataPool, {VERSION, sizeof VERSION, STATES, 1, TRANSITIONS,
                                    static_cast<uint16_t>(std::size(TRANSITIONS)), &setResultFailure})
{
}

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller
