/*
 * Describes the extended-CAN protocol as constant tables of states and transitions, which the base
 * class runs together with the action and guard functions. The usual way leads from Startup
 * through NormalOperation, DownloadMode and DownloadAvailable into Downloading, where
 * WaitingForFile and FileOpen alternate for the module files. A finished, aborted or interrupted
 * download goes through RestartJunction back into Startup, where the synchronising begins again.
 * The tables are tied together by position: a state's id is its row index plus one, and its
 * transitions form one unbroken run, so rows cannot be moved or inserted on their own.
 */
#include "devices/can/extcan/ExtCanStm.h"

#include "devices/can/extcan/ExtCanStmActions.h"
#include "devices/can/extcan/ExtCanStmData.h"
#include "foundation/stm/StmActions.h"

#include <iterator>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

using namespace orv::common::stm;
using E = ExtCanStm::EventEnum;
using St = ExtCanStm::StateEnum;

namespace
{
// A millisecond time stamp (big-endian) and two zero bytes.
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x4B, 0x26, 0xAA, 0x04, 0x0B, 0x00, 0x00};

// In the rows below, 0 as parent or initial child means there is none. The last two numbers select
// the state's run of transitions: WaitingForFile has 15 and 4, so rows 15 to 18 of the transition
// table are its own, and FileOpen starts at 19.
const uint32_t S = STATE_KIND_STATE;
// The rows of a choice carry the completion event and a guard; the real guard stands at group
// position 0 and otherwise at 1. RebootFlagChoice thus goes to WaitingForDownloadMode when the
// reboot flag is set and to WaitingForNormalOperation when it is not.
const uint32_t C = STATE_KIND_CHOICE;
// RestartJunction is the one entry point. It leads to WaitingForRestart, while entering Startup by
// default leads to WaitingForNotification: after a download the display must first request
// most-stable again before its notification counts.
const uint32_t IN = STATE_KIND_ENTRY_POINT;
// An exit point lets a second action follow on the way out: finishing a download first answers the
// finished status, then DownloadFinishedJunction sends the start-application command.
const uint32_t OUT = STATE_KIND_EXIT_POINT;
// Used in each row, so re-entering Downloading or Startup begins at the initial child or an entry
// point, not at the substate left before.
const uint32_t NO = HISTORY_MODE_NONE;

// kind, parent, initial child, default history target, history owner, history mode, entry,
// do, exit, initial action, default history action, first transition, transitions.
const StateRecord STATES[ExtCanStm::STATE_COUNT] = {
    {S, 0, 12, 0, 0, NO, nullptr, nullptr, nullptr, &action_MostStable_false, nullptr, 0, 0}, // 1 Active
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 5},                   // 2 Aborting
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 2},                   // 3 Aborted
    {S, 1, 0, 0, 0, NO, &action_Set_DeviceRebootFlag_false, nullptr, nullptr, nullptr, nullptr, 7,
     2},                                                                       // 4 DownloadAvailable
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 9, 4},    // 5 DownloadMode
    {S, 1, 7, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 13, 2},   // 6 Downloading
    {S, 6, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 15, 4},   // 7 WaitingForFile
    {S, 6, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 19, 3},   // 8 FileOpen
    {OUT, 6, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 22, 1}, // 9 DownloadFinishedJunction
    {OUT, 6, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 23, 1}, // 10 DownloadRebootJunction
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 24, 4},   // 11 NormalOperation
    {S, 1, 14, 0, 0, NO, nullptr, nullptr, nullptr, &action_MostStable_true, nullptr, 0, 0}, // 12 Startup
    {S, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 28, 2},  // 13 WaitingForRestart
    {S, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 30, 2},  // 14 WaitingForNotification
    {S, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 32, 3},  // 15 WaitingForDownloadMode
    {S, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 35, 3},  // 16 WaitingForNormalOperation
    {C, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 38, 2},  // 17 RebootFlagChoice
    {IN, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 40, 1}, // 18 RestartJunction
    {OUT, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 41, 1}, // 19 DownloadModeJunction
    {OUT, 12, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 42, 1}, // 20 NormalOperationJunction
    {C, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 43, 2},    // 21 DownloadChoice
};

// Transitions that run two actions.
using ActionBody = void(IDataPool*, IEventParameter*);
// A reference to a function, so that taking its address in the table gives an ordinary action
// pointer. This pair answers a display that reports rebooting in DownloadAvailable or
// WaitingForFile: the flag set here steers it back to DownloadAvailable after the restart.
ActionBody& setRebootFlagAndRebooting =
    bothActions<action_Set_DeviceRebootFlag_true, action_DownloadStatus_Status_Rebooting>;
// While Aborting, a block request gets no data but the error and the abort command, and a close
// request gets the abort command alone. The state is left only when the display reports the
// download as aborted.
ActionBody& deviceIsAbortedAndDownloadAborted =
    bothActions<action_ErrorStatus_DeviceIsAborted, action_DownloadControl_Status_DownloadAborted>;

// source, target, internal, history, event, guard, action, position in its group.
const TransitionRecord TRANSITIONS[] = {
    {St::Aborting, St::Aborting, 0, 0, E::EVT_CLIENT_ERROR_INFO, nullptr, nullptr, 0},
    {St::Aborting, St::Aborting, 0, 0, E::EVT_CLIENT_PROGRESS_BAR, nullptr, nullptr, 0},
    {St::Aborting, St::Aborting, 0, 0, E::EVT_CLIENT_CLOSE_FILE, nullptr,
     &action_DownloadControl_Status_DownloadAborted, 0},
    {St::Aborting, St::Aborting, 0, 0, E::EVT_CLIENT_GET_BLOCK_EX, nullptr,
     &deviceIsAbortedAndDownloadAborted, 0},
    {St::Aborting, St::Aborted, 0, 0, E::EVT_CLIENT_STATUS_DOWNLOAD_ABORTED, nullptr,
     &action_DownloadStatus_Status_DownloadAborted, 0},
    {St::Aborted, St::RestartJunction, 0, 0, E::EVT_CLIENT_STATUS_REBOOTING, nullptr,
     &action_DownloadStatus_Status_Rebooting, 0},
    {St::Aborted, St::RestartJunction, 0, 0, E::EVT_SERVER_DOWNLOAD_END, nullptr,
     &action_DownloadControl_Status_StartApplication, 0},
    {St::DownloadAvailable, St::Downloading, 0, 0, E::EVT_CLIENT_STATUS_DOWNLOADING, nullptr,
     &action_DownloadStatus_Status_Downloading, 0},
    {St::DownloadAvailable, St::RestartJunction, 0, 0, E::EVT_CLIENT_STATUS_REBOOTING, nullptr,
     &setRebootFlagAndRebooting, 0},
    {St::DownloadMode, St::DownloadMode, 0, 0, E::EVT_CLIENT_DEV_DES_SET, nullptr, &action_DevDesSet, 0},
    {St::DownloadMode, St::DownloadMode, 0, 0, E::EVT_CLIENT_STATUS_DOWNLOAD_MODE, nullptr,
     &action_DownloadStatus_Status_DownloadMode, 0},
    {St::DownloadMode, St::DownloadMode, 0, 0, E::EVT_CLIENT_STATUS_WAITING_FOR_DL, nullptr,
     &action_DownloadStatus_Status_WaitingForDL, 0},
    {St::DownloadMode, St::DownloadAvailable, 0, 0, E::EVT_SERVER_DOWNLOAD_AVAILABLE, nullptr,
     &action_DownloadControl_Status_DownloadAvailable, 0},
    {St::Downloading, St::RestartJunction, 0, 0, E::EVT_CLIENT_MOST_STABLE_REQUEST, nullptr,
     &action_DownloadingAbort_MostStable, 0},
    {St::Downloading, St::Aborting, 0, 0, E::EVT_SERVER_ABORT, nullptr, &action_DownloadingAbort_Extern, 0},
    {St::WaitingForFile, St::WaitingForFile, 0, 0, E::EVT_CLIENT_DEV_DES_GET, nullptr,
     &action_DeviceDescription_Status, 0},
    {St::WaitingForFile, St::FileOpen, 0, 0, E::EVT_CLIENT_OPEN_SYS_FILE, nullptr,
     &action_Response_OpenSysFile, 0},
    {St::WaitingForFile, St::DownloadFinishedJunction, 0, 0, E::EVT_CLIENT_STATUS_DOWNLOAD_FINISHED, nullptr,
     &action_DownloadStatus_Status_DownloadFinished, 0},
    {St::WaitingForFile, St::DownloadRebootJunction, 0, 0, E::EVT_CLIENT_STATUS_REBOOTING, nullptr, nullptr,
     0},
    {St::FileOpen, St::FileOpen, 0, 0, E::EVT_CLIENT_PROGRESS_BAR, nullptr, &action_Set_ProgressBar, 0},
    {St::FileOpen, St::WaitingForFile, 0, 0, E::EVT_CLIENT_CLOSE_FILE, nullptr, &action_Response_CloseFile,
     0},
    {St::FileOpen, St::FileOpen, 0, 0, E::EVT_CLIENT_GET_BLOCK_EX, nullptr, &action_Response_GetBlockEx, 0},
    {St::DownloadFinishedJunction, St::RestartJunction, 0, 0, COMPLETION_EVENT, nullptr,
     &action_DownloadControl_Status_StartApplication, 0},
    {St::DownloadRebootJunction, St::RestartJunction, 0, 0, COMPLETION_EVENT, nullptr,
     &setRebootFlagAndRebooting, 0},
    {St::NormalOperation, St::NormalOperation, 0, 0, E::EVT_CLIENT_DEV_DES_SET, nullptr, &action_DevDesSet,
     0},
    {St::NormalOperation, St::NormalOperation, 0, 0, E::EVT_CLIENT_STATUS_NORMAL_OPERATION, nullptr,
     &action_DownloadStatus_Status_NormalOperation, 0},
    {St::NormalOperation, St::NormalOperation, 0, 0, E::EVT_CLIENT_STATUS_WAITING_FOR_DL, nullptr,
     &action_DownloadStatus_Status_WaitingForDL, 0},
    {St::NormalOperation, St::DownloadMode, 0, 0, E::EVT_SERVER_DOWNLOAD_MODE, nullptr,
     &action_DownloadControl_Status_DownloadMode, 0},
    {St::WaitingForRestart, St::WaitingForNotification, 0, 0, E::EVT_CLIENT_MOST_STABLE_REQUEST, nullptr,
     &action_MostStable_true, 0},
    {St::WaitingForRestart, St::WaitingForRestart, 0, 0, E::EVT_CLIENT_STATUS_REBOOTING, nullptr,
     &action_DownloadStatus_Status_Rebooting, 0},
    {St::WaitingForNotification, St::RebootFlagChoice, 0, 0, E::EVT_CLIENT_NOTIFICATION, nullptr, nullptr, 0},
    {St::WaitingForNotification, St::WaitingForNotification, 0, 0, E::EVT_CLIENT_MOST_STABLE_REQUEST, nullptr,
     &action_MostStable_true, 0},
    {St::WaitingForDownloadMode, St::WaitingForDownloadMode, 0, 0, E::EVT_CLIENT_DEV_DES_SET, nullptr,
     &action_DevDesSet, 0},
    {St::WaitingForDownloadMode, St::DownloadModeJunction, 0, 0, E::EVT_CLIENT_STATUS_DOWNLOAD_MODE, nullptr,
     &action_DownloadStatus_Status_DownloadMode, 0},
    {St::WaitingForDownloadMode, St::DownloadModeJunction, 0, 0, E::EVT_CLIENT_STATUS_WAITING_FOR_DL, nullptr,
     &action_DownloadStatus_Status_WaitingForDL, 0},
    {St::WaitingForNormalOperation, St::WaitingForNormalOperation, 0, 0, E::EVT_CLIENT_DEV_DES_SET, nullptr,
     &action_DevDesSet, 0},
    {St::WaitingForNormalOperation, St::NormalOperationJunction, 0, 0, E::EVT_CLIENT_STATUS_NORMAL_OPERATION,
     nullptr, &action_DownloadStatus_Status_NormalOperation, 0},
    {St::WaitingForNormalOperation, St::NormalOperationJunction, 0, 0, E::EVT_CLIENT_STATUS_WAITING_FOR_DL,
     nullptr, &action_DownloadStatus_Status_WaitingForDL, 0},
    {St::RebootFlagChoice, St::WaitingForDownloadMode, 0, 0, COMPLETION_EVENT, &isDeviceRebootFlag,
     &action_DownloadControl_Status_DownloadMode, 0},
    {St::RebootFlagChoice, St::WaitingForNormalOperation, 0, 0, COMPLETION_EVENT, &otherwise,
     &action_DownloadControl_Status_NormalOperation, 1},
    {St::RestartJunction, St::WaitingForRestart, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {St::DownloadModeJunction, St::DownloadChoice, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {St::NormalOperationJunction, St::NormalOperation, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {St::DownloadChoice, St::DownloadAvailable, 0, 0, COMPLETION_EVENT, &isDeviceRebootFlag,
     &action_DownloadControl_Status_DownloadAvailable, 0},
    {St::DownloadChoice, St::DownloadMode, 0, 0, COMPLETION_EVENT, &otherwise, nullptr, 1},
};
// The last run, DownloadChoice with 43 and 2, ends at 43 + 2 = 45. A row added for Aborted, for
// example, shifts the first-transition number of each state whose run comes later, and those must
// be raised by hand; this check notices a changed total but not a wrong start.
// EVT_CLIENT_PROTOCOL_ERROR has no row, so it reaches handleError in whatever state it arrives.
static_assert(std::size(TRANSITIONS) == 45, "the extended-CAN machine has 45 transitions");

// Must keep the order of StateEnum, since getStateName indexes it by id minus one: FileOpen has id
// 8 and stands at index 7.
const char* const STATE_NAMES[ExtCanStm::STATE_COUNT] = {
    "Active",
    "Aborting",
    "Aborted",
    "DownloadAvailable",
    "DownloadMode",
    "Downloading",
    "WaitingForFile",
    "FileOpen",
    "DownloadFinishedJunction",
    "DownloadRebootJunction",
    "NormalOperation",
    "Startup",
    "WaitingForRestart",
    "WaitingForNotification",
    "WaitingForDownloadMode",
    "WaitingForNormalOperation",
    "RebootFlagChoice",
    "RestartJunction",
    "DownloadModeJunction",
    "NormalOperationJunction",
    "DownloadChoice",
};
} // namespace

// The tables have static storage, so they outlive a machine built on them. Active is the outermost
// state, the parent of the whole tree.
ExtCanStm::ExtCanStm(ExtCanStmData* pDataPool)
    : TableStateMachine(pDataPool, {VERSION, sizeof VERSION, STATES, St::Active, TRANSITIONS,
                                    static_cast<uint16_t>(std::size(TRANSITIONS)), &handleError})
{
}

const char* ExtCanStm::getStateName(StateId state)
{
    // Both bounds are tested before indexing: id 0 would give index -1, and id 22 would read past
    // the last name.
    return state >= 1 && state <= STATE_COUNT ? STATE_NAMES[state - 1] : "?";
}

} // namespace orv::velmora::system::swdownload::device::stm::extcan
