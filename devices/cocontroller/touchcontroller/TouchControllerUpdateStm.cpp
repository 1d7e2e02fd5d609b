/*
 * Drives a touch controller update as a table of states and transitions. A start event sends a
 * ready request, then come a flash reset and command 08, and after them the blocks, one at a time,
 * each sent once the one before is answered. After each frame the machine waits for two statuses
 * and goes on to the next frame, or to the init request and a final ready request. Time-outs lead
 * to a repeat within a budget or to a state query that can restart the frame. Positions, budgets
 * and the awaited answer live in the data pool, so it must be initialised before the start.
 */
#include "devices/cocontroller/touchcontroller/TouchControllerUpdateStm.h"

#include "devices/cocontroller/CoControllerActions.h"
#include "devices/cocontroller/api/TouchControllerCommands.h"
#include "devices/cocontroller/touchcontroller/Data.h"
#include "foundation/stm/StmActions.h"
#include "platform/common/system/Thread.h"

#include <iterator>

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

using namespace orv::common::stm;
using E = TouchControllerUpdateStm::EventEnum;
using Commands = TouchControllerCommands;

namespace
{
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x41, 0xBB, 0xB2, 0xC7, 0x04, 0x00, 0x00};

// The body is variadic because the commas in its braced lists would otherwise split it into
// several macro arguments. It runs with data bound to the pool; for a null pool or one of another
// type the action does nothing.
#define KARVEX_TOUCH_ACTION(NAME_, ...)                                                                      \
    void NAME_(IDataPool* pDataPool, IEventParameter*)                                                       \
    {                                                                                                        \
        if (Data* pData = dynamic_cast<Data*>(pDataPool))                                                    \
        {                                                                                                    \
            Data& data = *pData;                                                                             \
            __VA_ARGS__;                                                                                     \
        }                                                                                                    \
    }
// The ready request also awaits the value READY_YES as a third byte, whereas the flash reset and
// command 08 requests await just the answer and command bytes.
KARVEX_TOUCH_ACTION(sendReadyRequest, sendRequest(data, Commands::REQUEST, Commands::READY,
                                                  {Commands::ANSWER, Commands::READY, Commands::READY_YES}))
KARVEX_TOUCH_ACTION(sendFlashResetRequest, sendRequest(data, Commands::REQUEST, Commands::FLASH_RESET,
                                                       {Commands::ANSWER, Commands::FLASH_RESET}))
KARVEX_TOUCH_ACTION(sendCommand08, sendRequest(data, Commands::REQUEST, Commands::COMMAND08,
                                               {Commands::ANSWER, Commands::COMMAND08}))
KARVEX_TOUCH_ACTION(sendCurrentBlock, {
    // Past the last block there is nothing to send; the wait then runs into its time-out.
    if (data.m_BlockIndex < data.m_BlockCount && data.m_BlockIndex < data.m_Blocks->size())
    {
        // m_BlockCount is a copy made by init, so the size is tested as well: at() would throw if
        // the list had become shorter since.
        const std::vector<uint8_t>& block = data.m_Blocks->at(data.m_BlockIndex);
        // Byte 1 of a block is its command, 0x04 for data and 0x05 for the closing block, so the
        // awaited answer follows the kind of block sent. It is set before sending, so that it is
        // in place when a quick answer arrives.
        data.m_ExpectedAnswer = {Commands::ANSWER, block.at(1)};
        data.sendMessage(block);
    }
})
KARVEX_TOUCH_ACTION(sendBldStateRequest, {
    data.m_ExpectedAnswer = {Commands::ANSWER, Commands::BLD_STATE, Commands::STATUS_80};
    data.m_Receiver.clearQueue();
    data.sendMessage({Commands::REQUEST, Commands::BLD_STATE, 0x00, 0x00, 0x00});
})
KARVEX_TOUCH_ACTION(sendInitRequest, {
    // The controller needs the time after the last frame.
    orv::common::system::Thread::sleep(TouchControllerUpdateStm::INIT_PAUSE_MS);
    sendRequest(data, Commands::REQUEST, Commands::INIT, {Commands::ANSWER, Commands::INIT});
})
KARVEX_TOUCH_ACTION(nextBlock, {
    ++data.m_BlockIndex;
    ++data.m_PartIndex;
})
KARVEX_TOUCH_ACTION(nextFrame, {
    ++data.m_FrameIndex;
    ++data.m_BlockIndex;
    data.m_PartIndex = 0;
    data.m_BldStateRetryCounter = data.m_MaxRetries;
    data.m_FramePartRetryCounter = data.m_MaxRetries;
    data.m_FrameRetryCounter = data.m_MaxRetries;
})
KARVEX_TOUCH_ACTION(restartFrame, {
    data.m_BlockIndex = static_cast<uint16_t>(data.m_BlockIndex - data.m_PartIndex);
    data.m_PartIndex = 0;
    data.m_BldStateRetryCounter = data.m_MaxRetries;
    data.m_FramePartRetryCounter = data.m_MaxRetries;
})
KARVEX_TOUCH_ACTION(decrementInitRetryCounter, --data.m_InitRetryCounter)
KARVEX_TOUCH_ACTION(decrementBldStateRetryCounter, --data.m_BldStateRetryCounter)
KARVEX_TOUCH_ACTION(decrementFramePartRetryCounter, --data.m_FramePartRetryCounter)
KARVEX_TOUCH_ACTION(decrementFrameRetryCounter, --data.m_FrameRetryCounter)
#undef KARVEX_TOUCH_ACTION

// Transitions that run two actions.
using ActionBody = void(IDataPool*, IEventParameter*);
// nextBlock must come first, or the block just answered would be sent again. It raises the part
// index together with the block index, so their difference stays the index of the frame's first
// block, which restartFrame relies on.
ActionBody& nextBlockAndSendCurrentBlock = bothActions<nextBlock, sendCurrentBlock>;
// The first ready wait and the final one share a budget. Refilling it here gives the final wait
// all its tries, however many the first one used.
ActionBody& resetReadyAndSendFlashResetRequest = bothActions<resetReadyRetryCounter, sendFlashResetRequest>;
// This budget is refilled by init alone, not by nextFrame. The time-outs of states 5, 7, 8 and 9
// all draw on it, so it bounds the flash resets of the whole update.
ActionBody& decrementFlashResetAndSendFlashResetRequest =
    bothActions<decrementFlashResetRetryCounter, sendFlashResetRequest>;
// Used when the state query itself gets no answer. The budget is full again with each new frame
// and each restart of a frame.
ActionBody& decrementBldStateAndSendBldStateRequest =
    bothActions<decrementBldStateRetryCounter, sendBldStateRequest>;
// Each repeat pauses for INIT_PAUSE_MS again, since the pause is part of sendInitRequest.
ActionBody& decrementInitAndSendInitRequest = bothActions<decrementInitRetryCounter, sendInitRequest>;
// Serves both the first and the final ready wait; the target state in the table tells them apart.
ActionBody& decrementReadyAndSendReadyRequest = bothActions<decrementReadyRetryCounter, sendReadyRequest>;
// Runs after restartFrame has moved back to the frame's first block. With the closing block at
// index 13 and part index 3, 13 - 3 = 10 is sent next. restartFrame refills the state query and
// block budgets but not this one, which is what stops a frame from restarting forever.
ActionBody& decrementFrameAndSendCurrentBlock = bothActions<decrementFrameRetryCounter, sendCurrentBlock>;
// The block index is unchanged here, so the block that got no answer goes out again.
ActionBody& decrementFramePartAndSendCurrentBlock =
    bothActions<decrementFramePartRetryCounter, sendCurrentBlock>;

// The pool is reached through a pointer to const, so a condition can read the counters but not
// change them. A null pool or one of another type makes the guard false.
#define KARVEX_TOUCH_GUARD(NAME_, CONDITION_)                                                                \
    bool NAME_(IDataPool* pDataPool)                                                                         \
    {                                                                                                        \
        const Data* pData = dynamic_cast<const Data*>(pDataPool);                                            \
        return pData != nullptr && (CONDITION_);                                                             \
    }
// These guards stand first in their choice, ahead of the branch that decrements, so an unsigned
// counter is not taken below 0. With a budget of 3 a request goes out four times: once at first
// and three times as a repeat. The fourth time-out finds 0 and leads to the failed exit.
KARVEX_TOUCH_GUARD(isInitRetryCounterZero, pData->m_InitRetryCounter == 0)
KARVEX_TOUCH_GUARD(isBldStateRetryCounterZero, pData->m_BldStateRetryCounter == 0)
KARVEX_TOUCH_GUARD(isFramePartRetryCounterZero, pData->m_FramePartRetryCounter == 0)
KARVEX_TOUCH_GUARD(isFrameRetryCounterZero, pData->m_FrameRetryCounter == 0)
#undef KARVEX_TOUCH_GUARD

const uint32_t S = STATE_KIND_STATE;
// Choice states wait for nothing: their transitions all use the completion event, and the guards
// pick one. The record with position 0 holds the special case, and the one with position 1 takes
// everything else.
const uint32_t C = STATE_KIND_CHOICE;
// Both exit points go back to Idle and set the result on the way, so another start event can begin
// a new update.
const uint32_t OUT = STATE_KIND_EXIT_POINT;
// No state here keeps a history, so each update starts again at WaitReady.
const uint32_t NO = HISTORY_MODE_NONE;

// kind, parent, initial child, default history target, history owner, history mode, entry,
// do, exit, initial action, default history action, first transition, transitions.
const StateRecord STATES[TouchControllerUpdateStm::STATE_COUNT] = {
    {S, 0, 24, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},           // 1 (root)
    {S, 1, 13, 0, 0, NO, nullptr, nullptr, nullptr, &sendReadyRequest, nullptr, 0, 0}, // 2 Update
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2},            // 3 WaitStatus02
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 2},            // 4 WaitInitAnswer
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 4, 2},    // 5 WaitFlashResetAnswer
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 6, 2},    // 6 WaitBldState
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 8, 2},    // 7 WaitCommand08Answer
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 10, 2},   // 8 WaitStatusC0
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 12, 2},   // 9 WaitStatus80
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 14, 2},   // 10 WaitStatus04
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 16, 3},   // 11 WaitBlockAnswer
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 19, 2},   // 12 WaitFinalReady
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 21, 2},   // 13 WaitReady
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 23, 2},   // 14 LastFrame_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 25, 2},   // 15 FlashResetRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 27, 2},   // 16 BldStateRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 29, 2},   // 17 InitRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 31, 2},   // 18 FinalReadyRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 33, 2},   // 19 ReadyRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 35, 2},   // 20 FrameRetry_Choice
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 37, 2},   // 21 FramePartRetry_Choice
    {OUT, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 39, 1}, // 22 Exit_Failed
    {OUT, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 40, 1}, // 23 Exit_Done
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 41, 1},   // 24 Idle
};

// source, target, internal, history, event, guard, action, position in its group.
const TransitionRecord TRANSITIONS[] = {
    {3, 6, 0, 0, E::EVT_TIMEOUT, nullptr, &sendBldStateRequest, 0},
    {3, 10, 0, 0, E::EVT_STATUS_02, nullptr, nullptr, 0},
    {4, 12, 0, 0, E::EVT_INIT_DONE, nullptr, &sendReadyRequest, 0},
    {4, 17, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {5, 8, 0, 0, E::EVT_FLASH_RESET_DONE, nullptr, nullptr, 0},
    {5, 15, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {6, 16, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {6, 20, 0, 0, E::EVT_STATUS_80, nullptr, &restartFrame, 0},
    {7, 9, 0, 0, E::EVT_COMMAND08_DONE, nullptr, nullptr, 0},
    {7, 15, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {8, 15, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {8, 7, 0, 0, E::EVT_STATUS_C0, nullptr, &sendCommand08, 0},
    {9, 15, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {9, 11, 0, 0, E::EVT_STATUS_80, nullptr, &sendCurrentBlock, 0},
    {10, 6, 0, 0, E::EVT_TIMEOUT, nullptr, &sendBldStateRequest, 0},
    {10, 14, 0, 0, E::EVT_STATUS_04, nullptr, nullptr, 0},
    {11, 3, 0, 0, E::EVT_FRAME_PROGRAMMED, nullptr, nullptr, 0},
    {11, 11, 0, 0, E::EVT_BLOCK_COLLECTED, nullptr, &nextBlockAndSendCurrentBlock, 0},
    {11, 21, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {12, 23, 0, 0, E::EVT_READY, nullptr, &resetReadyRetryCounter, 0},
    {12, 18, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {13, 5, 0, 0, E::EVT_READY, nullptr, &resetReadyAndSendFlashResetRequest, 0},
    {13, 19, 0, 0, E::EVT_TIMEOUT, nullptr, nullptr, 0},
    {14, 4, 0, 0, COMPLETION_EVENT, &isLastFrame, &sendInitRequest, 0},
    {14, 9, 0, 0, COMPLETION_EVENT, &otherwise, &nextFrame, 1},
    {15, 22, 0, 0, COMPLETION_EVENT, &isFlashResetRetryCounterZero, nullptr, 0},
    {15, 5, 0, 0, COMPLETION_EVENT, &otherwise, &decrementFlashResetAndSendFlashResetRequest, 1},
    {16, 22, 0, 0, COMPLETION_EVENT, &isBldStateRetryCounterZero, nullptr, 0},
    {16, 6, 0, 0, COMPLETION_EVENT, &otherwise, &decrementBldStateAndSendBldStateRequest, 1},
    {17, 22, 0, 0, COMPLETION_EVENT, &isInitRetryCounterZero, nullptr, 0},
    {17, 4, 0, 0, COMPLETION_EVENT, &otherwise, &decrementInitAndSendInitRequest, 1},
    {18, 22, 0, 0, COMPLETION_EVENT, &isReadyRetryCounterZero, nullptr, 0},
    {18, 12, 0, 0, COMPLETION_EVENT, &otherwise, &decrementReadyAndSendReadyRequest, 1},
    {19, 22, 0, 0, COMPLETION_EVENT, &isReadyRetryCounterZero, nullptr, 0},
    {19, 13, 0, 0, COMPLETION_EVENT, &otherwise, &decrementReadyAndSendReadyRequest, 1},
    {20, 22, 0, 0, COMPLETION_EVENT, &isFrameRetryCounterZero, nullptr, 0},
    {20, 11, 0, 0, COMPLETION_EVENT, &otherwise, &decrementFrameAndSendCurrentBlock, 1},
    {21, 22, 0, 0, COMPLETION_EVENT, &isFramePartRetryCounterZero, nullptr, 0},
    {21, 11, 0, 0, COMPLETION_EVENT, &otherwise, &decrementFramePartAndSendCurrentBlock, 1},
    {22, 24, 0, 0, COMPLETION_EVENT, nullptr, &setResultFailure, 0},
    {23, 24, 0, 0, COMPLETION_EVENT, nullptr, &setResultSuccess, 0},
    {24, 2, 0, 0, E::EVT_START, nullptr, nullptr, 0},
};
} // namespace

// States are numbered from 1 in table order and 0 stands for none, so the 1 passed here is the
// root. The number of transitions is computed, but each state's first transition and count are
// written by hand: WaitBlockAnswer takes three from index 16. Inserting a transition therefore
// means raising the first index of the states after it, and inserting a state means renumbering
// parents, children, sources and targets.
TouchControllerUpdateStm::TouchControllerUpdateStm(Data* pDataPool)
    : TableStateMachine(pDataPool, {VERSION, sizeof VERSION, STATES, 1, TRANSITIONS,
                                    static_cast<uint16_t>(std::size(TRANSITIONS)), &setResultFailure})
{
}

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller
