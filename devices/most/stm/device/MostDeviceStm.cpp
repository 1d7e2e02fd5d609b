/*
 * Defines the state machine that takes one MOST device through its update, as constant tables
 * handed to TableStateMachine. On the usual path the device enters download mode, the manager is
 * asked for the download slot, the device is told that a download is available, and it then opens
 * and closes files until it reports the download finished. A choice then either offers the next
 * module or raises the update-processed semaphore. Actions and guards are free functions that
 * recover Data from the pool pointer and act through it.
 */
#include "devices/most/stm/device/MostDeviceStm.h"

#include "control/api/progress/IProgressTracker.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/device/Data.h"
#include "platform/common/logging/Logger.h"

#include <iterator>

namespace orv::velmora::system::swdownload::device::most::stm::device
{

using namespace orv::common::stm;
using E = MostDeviceStm::EventEnum;

namespace
{
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x48, 0xC1, 0x22, 0x1C, 0x2F, 0x00, 0x00};

// Built on the first call, so it does not depend on the order in which static objects of different
// source files are initialised.
const orv::common::logging::Logger& stmLogger()
{
    static const orv::common::logging::Logger s_Logger("orv.system.zuru.device.most.stm");
    return s_Logger;
}

// The data pool of an action, or null after logging the failed cast.
Data* dataOf(const char* action, IDataPool* pDataPool, const void* pParameter)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    // A pool without a device is turned away too, which lets the actions use getMostDevice()
    // without a check of their own.
    if (pData == nullptr || pData->getMostDevice() == nullptr)
    {
        stmLogger() << 5 << "MostMgrStm_ActionHandler/" << action << "(): Cast failed"
                    << " (pDataPool=0x" << std::hex << reinterpret_cast<uintptr_t>(pDataPool) << ", pParam=0x"
                    << reinterpret_cast<uintptr_t>(pParameter) << ")!";
        return nullptr;
    }
    return pData;
}

// The parameter has to be a ParameterContainer1 of exactly T: one holding an int does not pass for
// unsigned short. The returned pointer refers into the parameter, so it is valid only while that
// object lives.
template <class T> const T* parameterOf(const char* action, IDataPool* pDataPool, IEventParameter* pParameter)
{
    const auto* pTyped = dynamic_cast<const ParameterContainer1<T>*>(pParameter);
    if (pTyped == nullptr)
    {
        stmLogger() << 5 << "MostMgrStm_ActionHandler/" << action << "(): Cast failed"
                    << " (pDataPool=0x" << std::hex << reinterpret_cast<uintptr_t>(pDataPool) << ", pParam=0x"
                    << reinterpret_cast<uintptr_t>(pParameter) << ")!";
        return nullptr;
    }
    return &pTyped->getValue();
}

// An action that asks one thing of the device.
#define KARVEX_DEVICE_ACTION(NAME_, CALL_)                                                                   \
    void NAME_(IDataPool* pDataPool, IEventParameter*)                                                       \
    {                                                                                                        \
        if (Data* pData = dataOf(#NAME_, pDataPool, nullptr))                                                \
        {                                                                                                    \
            pData->getMostDevice()->CALL_;                                                                   \
        }                                                                                                    \
    }
// CALL_ is pasted in behind getMostDevice()->, so its arguments are evaluated when the action runs
// and may name pData; action_initFlashTimeoutTimer reads the stored timeout this way. The event
// parameter is ignored, so pParam in the error text is 0 for these actions.
KARVEX_DEVICE_ACTION(action_initKeepAliveTimer, resetKeepAliveTimer())
KARVEX_DEVICE_ACTION(action_resetKeepAliveTimer, resetKeepAliveTimer())
KARVEX_DEVICE_ACTION(action_deleteKeepAliveTimer, killKeepAliveTimer())
KARVEX_DEVICE_ACTION(action_initDownloadAvailableReponseTimer, resetDownloadAvailableResponseTimer())
KARVEX_DEVICE_ACTION(action_deleteDownloadAvailableResponseTimer, killDownloadAvailableResponseTimer())
KARVEX_DEVICE_ACTION(action_initFlashTimeoutTimer, startFlashTimeoutTimer(pData->getFlashTimeout()))
KARVEX_DEVICE_ACTION(action_deleteFlashTimeoutTimer, killFlashTimeoutTimer())
KARVEX_DEVICE_ACTION(action_NotifyManagerDownloadRequest, notifyManagerDownloadRequest())
KARVEX_DEVICE_ACTION(action_DownloadControl_Specific_DownloadAvailable, sendDownloadAvailable())
KARVEX_DEVICE_ACTION(action_DownloadControl_Specific_DownloadAborted, sendDownloadAborted())
KARVEX_DEVICE_ACTION(action_HandleCommunicationTimeout, handleCriticalError("device is not responding."))
#undef KARVEX_DEVICE_ACTION

void action_SetDeviceReady(IDataPool* pDataPool, IEventParameter*)
{
    if (Data* pData = dataOf("action_SetDeviceReady", pDataPool, nullptr))
    {
        pData->setDeviceReady(true);
    }
}

void action_SetDeviceNotReady(IDataPool* pDataPool, IEventParameter*)
{
    if (Data* pData = dataOf("action_SetDeviceNotReady", pDataPool, nullptr))
    {
        // The flag outlasts the state: if a device goes from state 25 to 24 and then sends a
        // notification, choice 27 leads it back to 25 while the flag is false.
        pData->setDeviceReady(false);
    }
}

// Runs on the way from state 13 to 11, with the timeout in seconds as the event's parameter. If
// the pool or the parameter has the wrong type, neither the timeout nor the timer is touched.
void action_FlashTimeOutDuringProcessing(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_FlashTimeOutDuringProcessing", pDataPool, pParameter);
    const uint16_t* pSeconds =
        pData != nullptr
            ? parameterOf<unsigned short>("action_FlashTimeOutDuringProcessing", pDataPool, pParameter)
            : nullptr;
    if (pSeconds != nullptr)
    {
        // The entry action of state 11 starts its timer with the stored value, so it has to be
        // stored before that action runs.
        pData->setFlashTimeout(*pSeconds);
        // Stops the keep-alive timer for the flash time; the transition on EVT_STOP_FLASH_TIMEOUT
        // starts it again through action_resetKeepAliveTimer.
        pData->getMostDevice()->killKeepAliveTimer();
    }
}

void action_CompleteUpdateProcessing(IDataPool* pDataPool, IEventParameter*)
{
    if (Data* pData = dataOf("action_CompleteUpdateProcessing", pDataPool, nullptr))
    {
        // Lets the device's update run go on. The table uses this action only on the fallback of
        // choice 20, when hasNextModule has returned false.
        pData->getUpdateProcessedSemaphore().up();
    }
}

void action_updateProgressBar(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_updateProgressBar", pDataPool, pParameter);
    const signed char* pPercent =
        pData != nullptr ? parameterOf<signed char>("action_updateProgressBar", pDataPool, pParameter)
                         : nullptr;
    if (pPercent == nullptr)
    {
        return;
    }
    stmLogger() << 3 << "MOST update progress: " << static_cast<int>(*pPercent);
    // Without a tracker the progress is only logged. The value is passed on as it came, 50 as
    // 50.0, under the name of the module current at that moment.
    if (progress::IProgressTracker* pTracker = pData->getProgressTracker())
    {
        pTracker->updateModuleProgress(pData->getCurrentModuleName(), static_cast<double>(*pPercent));
    }
}

// Empty, yet named by internal transitions of states 12 and 13, so EVT_REQ_SET_USER_INFO has a row
// there and leaves the state unchanged.
void action_updateUserInfo(IDataPool*, IEventParameter*) {}

void handleError(IDataPool*, IEventParameter*) {}

// Guards the abort in state 5 by the download state stored in Data, not by the machine's own
// state: 3 blocks the abort, another value such as the initial 0xFF lets it through. A pool of the
// wrong type gives false.
bool isNotDownloading(IDataPool* pDataPool)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    return pData != nullptr && !pData->isDownloading();
}

// A guard with side effects: in the compatibility mode it closes the current module and opens the
// next, so a second evaluation for the same finished download would skip a module. With two
// modules the first finished download gives true and leads to state 8, the second gives false and
// leads to state 17. In the new update mode it is false and changes nothing.
bool hasNextModule(IDataPool* pDataPool)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    return pData != nullptr && pData->hasNextModule();
}

// Decides choices 26 and 27: true leads to state 25, false to state 2. Data starts out ready,
// which selects state 2.
bool isDeviceNotReady(IDataPool* pDataPool)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    return pData != nullptr && !pData->isDeviceReady();
}

// Row n of STATES, counted from 1, describes state n; 0 as parent or child stands for none. The
// last two columns select a run of TRANSITIONS: state 12 has 19 and 7, so its rows are indexes 19
// to 25. The transitions therefore have to stay grouped by source, and adding one means raising
// the count of its state and the first index of the states whose rows come after it.
const uint32_t S = STATE_KIND_STATE;
// Choices are left by completion transitions. Where there are two, the guarded one has position 0
// and the unguarded one position 1, as the fallback.
const uint32_t C = STATE_KIND_CHOICE;
// Entry and exit points only pass control on: 21 leads to 6, 22 to 19, 16 to 20 and 23 to 4, each
// by one unguarded completion transition.
const uint32_t IN = STATE_KIND_ENTRY_POINT;
const uint32_t OUT = STATE_KIND_EXIT_POINT;
// State 10 is the one row with a history mode. The history flag is set only on its keep-alive
// transition to itself, so that a keep-alive in state 13 returns there instead of starting again
// at the initial child 12.
const uint32_t NO = HISTORY_MODE_NONE;

// kind, parent, initial child, default history target, history owner, history mode, entry,
// do, exit, initial action, default history action, first transition, transitions.
const StateRecord STATES[MostDeviceStm::STATE_COUNT] = {
    {S, 0, 26, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0}, // 1 MostDeviceStm
    {S, 1, 3, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2},  // 2 Default
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 2, 3},  // 3 Unknown
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 1},  // 4 Normal
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 6, 1},  // 5 DownloadMode
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 7, 2},  // 6 Idle
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 9, 1},  // 7 Queued
    {S, 5, 0, 0, 0, NO, &action_initDownloadAvailableReponseTimer, nullptr,
     &action_deleteDownloadAvailableResponseTimer, nullptr, nullptr, 10, 3}, // 8 WaitingForResponse
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 13, 2}, // 9 DownloadAborted
    {S, 5, 12, 0, 10, HISTORY_MODE_ON_HISTORY_FLAG, &action_initKeepAliveTimer, nullptr,
     &action_deleteKeepAliveTimer, nullptr, nullptr, 15, 3}, // 10 Downloading
    {S, 10, 0, 0, 0, NO, &action_initFlashTimeoutTimer, nullptr, &action_deleteFlashTimeoutTimer, nullptr,
     nullptr, 18, 1},                                                           // 11 FlashTimeout
    {S, 10, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 19, 7},   // 12 Downloading_Idle
    {S, 10, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 26, 5},   // 13 ProcessingFile
    {S, 10, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 31, 1},   // 14 Rebooting
    {C, 10, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 32, 1},   // 15 LastState_Choice
    {OUT, 10, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 33, 1}, // 16 Exit_Finish
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 34, 2},    // 17 DownloadFinished
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 36, 1},    // 18 PreDownloadingReboot
    {S, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 37, 1},    // 19 WaitingForDownload
    {C, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 38, 2},    // 20 DownloadMode_Choice
    {IN, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 40, 1},   // 21 Entry_Normal
    {IN, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 41, 1},   // 22 Entry_WaitingForDownload
    {OUT, 5, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 42, 1},  // 23 Exit_Normal
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 43, 1},    // 24 Lost
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 44, 2},    // 25 NotReady
    {C, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 46, 2},    // 26 Init_Ready_Choice
    {C, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 48, 2},    // 27 LostDevice_Ready_Choice
};

// source, target, internal, history, event, guard, action, position in its group.
const TransitionRecord TRANSITIONS[] = {
    {2, 24, 0, 0, E::EVT_INFO_COMMUNICATION_TIMEOUT, nullptr, &action_HandleCommunicationTimeout, 0},
    {2, 25, 0, 0, E::EVT_INFO_DEVICE_NOT_READY, nullptr, &action_SetDeviceNotReady, 0},
    {3, 4, 0, 0, E::EVT_DOWNLOAD_STATE_NORMAL, nullptr, nullptr, 0},
    {3, 22, 0, 0, E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD, nullptr, nullptr, 0},
    {3, 21, 0, 0, E::EVT_DOWNLOAD_STATE_DOWNLOAD_MODE, nullptr, nullptr, 0},
    {4, 21, 0, 0, E::EVT_DOWNLOAD_STATE_DOWNLOAD_MODE, nullptr, nullptr, 0},
    {5, 9, 0, 0, E::EVT_EXTERN_ABORT_DOWNLOAD, &isNotDownloading,
     &action_DownloadControl_Specific_DownloadAborted, 0},
    {6, 7, 0, 0, E::EVT_EXTERN_DOWNLOAD_AVAILABLE, nullptr, &action_NotifyManagerDownloadRequest, 0},
    {6, 23, 0, 0, E::EVT_DOWNLOAD_STATE_NORMAL, nullptr, nullptr, 0},
    {7, 8, 0, 0, E::EVT_MGR_NOTIFICATION_START_DOWNLOAD, nullptr,
     &action_DownloadControl_Specific_DownloadAvailable, 0},
    {8, 8, 0, 0, E::EVT_EXTERN_DOWNLOAD_AVAILABLE, nullptr,
     &action_DownloadControl_Specific_DownloadAvailable, 0},
    {8, 10, 0, 0, E::EVT_DOWNLOAD_STATE_DOWNLOADING, nullptr, nullptr, 0},
    {8, 18, 0, 0, E::EVT_DOWNLOAD_STATE_REBOOTING, nullptr, nullptr, 0},
    {9, 4, 0, 0, E::EVT_DOWNLOAD_STATE_NORMAL, nullptr, nullptr, 0},
    {9, 19, 0, 0, E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD, nullptr, nullptr, 0},
    {10, 10, 0, 1, E::EVT_INFO_KEEP_ALIVE, nullptr, &action_resetKeepAliveTimer, 0},
    {10, 8, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, &action_DownloadControl_Specific_DownloadAvailable, 0},
    {10, 8, 0, 0, E::EVT_INFO_MGR_ERROR, nullptr, nullptr, 0},
    {11, 15, 0, 0, E::EVT_STOP_FLASH_TIMEOUT, nullptr, &action_resetKeepAliveTimer, 0},
    {12, 11, 0, 0, E::EVT_START_FLASH_TIMEOUT, nullptr, &action_initFlashTimeoutTimer, 0},
    {12, 16, 0, 0, E::EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED, nullptr, nullptr, 0},
    {12, 14, 0, 0, E::EVT_DOWNLOAD_STATE_REBOOTING, nullptr, nullptr, 0},
    {12, 12, 1, 0, E::EVT_REQ_GET_DEVICE_DESCRIPTION, nullptr, nullptr, 0},
    {12, 13, 0, 0, E::EVT_REQ_OPEN_SYSTEM_FILE, nullptr, nullptr, 0},
    {12, 12, 1, 0, E::EVT_REQ_SET_PROGRESS_BAR, nullptr, &action_updateProgressBar, 0},
    {12, 12, 1, 0, E::EVT_REQ_SET_USER_INFO, nullptr, &action_updateUserInfo, 0},
    {13, 11, 0, 0, E::EVT_START_FLASH_TIMEOUT, nullptr, &action_FlashTimeOutDuringProcessing, 0},
    {13, 13, 0, 0, E::EVT_REQ_GET_BLOCK_EX, nullptr, nullptr, 0},
    {13, 12, 0, 0, E::EVT_REQ_CLOSE_FILE, nullptr, nullptr, 0},
    {13, 13, 1, 0, E::EVT_REQ_SET_PROGRESS_BAR, nullptr, &action_updateProgressBar, 0},
    {13, 13, 1, 0, E::EVT_REQ_SET_USER_INFO, nullptr, &action_updateUserInfo, 0},
    {14, 12, 0, 0, E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD, nullptr, nullptr, 0},
    {15, 13, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {16, 20, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {17, 23, 0, 0, E::EVT_DOWNLOAD_STATE_NORMAL, nullptr, nullptr, 0},
    {17, 19, 0, 0, E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD, nullptr, nullptr, 0},
    {18, 8, 0, 0, E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD, nullptr,
     &action_DownloadControl_Specific_DownloadAvailable, 0},
    {19, 7, 0, 0, E::EVT_EXTERN_DOWNLOAD_AVAILABLE, nullptr, &action_NotifyManagerDownloadRequest, 0},
    {20, 8, 0, 0, COMPLETION_EVENT, &hasNextModule, &action_DownloadControl_Specific_DownloadAvailable, 0},
    {20, 17, 0, 0, COMPLETION_EVENT, nullptr, &action_CompleteUpdateProcessing, 1},
    {21, 6, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {22, 19, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {23, 4, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 0},
    {24, 27, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, nullptr, 0},
    {25, 24, 0, 0, E::EVT_INFO_COMMUNICATION_TIMEOUT, nullptr, nullptr, 0},
    {25, 2, 0, 0, E::EVT_INFO_DEVICE_READY, nullptr, &action_SetDeviceReady, 0},
    {26, 25, 0, 0, COMPLETION_EVENT, &isDeviceNotReady, nullptr, 0},
    {26, 2, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 1},
    {27, 25, 0, 0, COMPLETION_EVENT, &isDeviceNotReady, nullptr, 0},
    {27, 2, 0, 0, COMPLETION_EVENT, nullptr, nullptr, 1},
};

// Indexed by event id minus 1, so the order has to follow the event ids from 1 up.
const char* const EVENT_NAMES[] = {
    "EVT_START_FLASH_TIMEOUT",
    "EVT_STOP_FLASH_TIMEOUT",
    "EVT_EXTERN_ABORT_DOWNLOAD",
    "EVT_EXTERN_DOWNLOAD_AVAILABLE",
    "EVT_MGR_NOTIFICATION_START_DOWNLOAD",
    "EVT_DOWNLOAD_STATE_NORMAL",
    "EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD",
    "EVT_DOWNLOAD_STATE_DOWNLOAD_MODE",
    "EVT_DOWNLOAD_STATE_DOWNLOADING",
    "EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED",
    "EVT_DOWNLOAD_STATE_REBOOTING",
    "EVT_INFO_KEEP_ALIVE",
    "EVT_INFO_COMMUNICATION_TIMEOUT",
    "EVT_INFO_DEVICE_NOT_READY",
    "EVT_INFO_DEVICE_READY",
    "EVT_INFO_NOTIFICATION",
    "EVT_REQ_GET_DEVICE_DESCRIPTION",
    "EVT_REQ_OPEN_SYSTEM_FILE",
    "EVT_REQ_GET_BLOCK_EX",
    "EVT_REQ_CLOSE_FILE",
    "EVT_REQ_SET_PROGRESS_BAR",
    "EVT_REQ_SET_USER_INFO",
    "EVT_INFO_MGR_ERROR",
};

// Same order as STATES, indexed by state id minus 1. STATE_COUNT fixes the size: a name too many
// does not compile, while one too few leaves a null pointer for getStateName to return.
const char* const STATE_NAMES[MostDeviceStm::STATE_COUNT] = {
    "MostDeviceStm",
    "MostDeviceStm_Default",
    "MostDeviceStm_Default_Unknown",
    "MostDeviceStm_Default_Normal",
    "MostDeviceStm_Default_DownloadMode",
    "MostDeviceStm_Default_DownloadMode_Idle",
    "MostDeviceStm_Default_DownloadMode_Queued",
    "MostDeviceStm_Default_DownloadMode_WaitingForResponse",
    "MostDeviceStm_Default_DownloadMode_DownloadAborted",
    "MostDeviceStm_Default_DownloadMode_Downloading",
    "MostDeviceStm_Default_DownloadMode_Downloading_FlashTimeout",
    "MostDeviceStm_Default_DownloadMode_Downloading_Idle",
    "MostDeviceStm_Default_DownloadMode_Downloading_ProcessingFile",
    "MostDeviceStm_Default_DownloadMode_Downloading_Rebooting",
    "MostDeviceStm_Default_DownloadMode_Downloading_LastState_Choice",
    "MostDeviceStm_Default_DownloadMode_Downloading_Exit_Finish",
    "MostDeviceStm_Default_DownloadMode_DownloadFinished",
    "MostDeviceStm_Default_DownloadMode_PreDownloadingReboot",
    "MostDeviceStm_Default_DownloadMode_WaitingForDownload",
    "MostDeviceStm_Default_DownloadMode_Choice",
    "MostDeviceStm_Default_DownloadMode_Entry_Normal",
    "MostDeviceStm_Default_DownloadMode_Entry_WaitingForDownload",
    "MostDeviceStm_Default_DownloadMode_Exit_Normal",
    "MostDeviceStm_Lost",
    "MostDeviceStm_NotReady",
    "MostDeviceStm_Init_Ready_Choice",
    "MostDeviceStm_LostDevice_Ready_Choice",
};
} // namespace

// The tables have static storage, so they outlive the machine. std::size counts the transitions,
// so a new row needs no change here.
MostDeviceStm::MostDeviceStm(Data* pDataPool)
    : TableStateMachine(pDataPool, {VERSION, sizeof VERSION, STATES, 1, TRANSITIONS,
                                    static_cast<uint16_t>(std::size(TRANSITIONS)), &handleError})
{
}

const char* MostDeviceStm::getEventName(EventId event)
{
    // The range is tested before the array is read: 1 gives EVT_START_FLASH_TIMEOUT, 23 gives
    // EVT_INFO_MGR_ERROR, and 0 or 24 the fallback text.
    return event >= 1 && static_cast<size_t>(event) <= std::size(EVENT_NAMES) ? EVENT_NAMES[event - 1]
                                                                              : "(unknown event)";
}

const char* MostDeviceStm::getStateName(StateId state)
{
    return state >= 1 && state <= STATE_COUNT ? STATE_NAMES[state - 1] : "(unknown state)";
}
} // namespace orv::velmora::system::swdownload::device::most::stm::device
