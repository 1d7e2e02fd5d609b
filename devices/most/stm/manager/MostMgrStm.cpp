/*
 * Defines the manager's hierarchical state machine as a table of states and a table of
 * transitions, together with the actions and guards they point to. The base class receives both
 * tables; actions get the data pool and the event parameter, cast them, and then change Data or
 * call the download manager. In the usual course a mode is requested and broadcast, the devices
 * report back, and the machine settles in normal operation or in download mode, where further
 * requests queue behind the active device. State ids are row numbers starting at 1, so the tables
 * and the name lists have to change together.
 */
#include "devices/most/stm/manager/MostMgrStm.h"

#include "devices/most/MostDevice.h"
#include "devices/most/MostDeviceParams.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/manager/Data.h"
#include "platform/common/logging/Logger.h"

#include <functional>
#include <iterator>

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

using namespace orv::common::stm;
using E = MostMgrStm::EventEnum;

namespace
{
// Goes to the base class with its size in the constructor; no code here reads the bytes.
const uint8_t VERSION[] = {0x00, 0x00, 0x01, 0x48, 0xA8, 0x76, 0xF1, 0xDD, 0x00, 0x00};

const orv::common::logging::Logger& stmLogger()
{
    // Built on first use, which C++ makes thread-safe, so logging does not depend on the order in
    // which static objects of different sources are initialised.
    static const orv::common::logging::Logger s_Logger("orv.system.zuru.device.most.stm");
    return s_Logger;
}

void logCastFailure(const char* action, const void* pDataPool, const void* pParameter)
{
    stmLogger() << 5 << "MostMgrStm_ActionHandler/" << action << "(): Cast failed"
                << " (pDataPool=0x" << std::hex << reinterpret_cast<uintptr_t>(pDataPool) << ", pParam=0x"
                << reinterpret_cast<uintptr_t>(pParameter) << ")!";
}

// Gives the pool as Data, or logs and returns null when the pool is null, has another type or
// carries no download manager. After a non-null result the actions can use
// getMostDownloadManager() without a check of their own. The log text is the same in all three
// cases; a zero pDataPool in it points to the first. The parameter is passed in for that log line
// only.
Data* dataOf(const char* action, IDataPool* pDataPool, const void* pParameter)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    if (pData == nullptr || pData->getMostDownloadManager() == nullptr)
    {
        logCastFailure(action, pDataPool, pParameter);
        return nullptr;
    }
    return pData;
}

template <class P> const P* parameterOf(const char* action, IDataPool* pDataPool, IEventParameter* pParameter)
{
    // The cast of a null pointer is null as well, so an event without a parameter and one with the
    // wrong container are treated alike. P has to be the very container type that was sent: a
    // container of DeviceIdentifier does not pass for one of MostDeviceParams.
    const auto* pTyped = dynamic_cast<const P*>(pParameter);
    if (pTyped == nullptr)
    {
        logCastFailure(action, pDataPool, pParameter);
    }
    return pTyped;
}

// The common part of the two broadcasts.
void executeMostDownloadManagerFunction(const std::function<bool(IManagerActions*)>& function,
                                        IDataPool* pDataPool, const char* text)
{
    // The parameter is not handed down to this point, so a failure is logged with pParam as zero,
    // and under this function's name for both broadcasts.
    Data* pData = dataOf("executeMostDownloadManagerFunction", pDataPool, nullptr);
    if (pData == nullptr)
    {
        return;
    }
    if (!function)
    {
        throw std::bad_function_call();
    }
    // A false result ends in a log line. Actions return nothing, so the machine is not told: after
    // a failed mode broadcast it still goes on to state 5 and waits there for device reports.
    if (!function(pData->getMostDownloadManager()))
    {
        stmLogger() << 4 << "Failed to " << text << ".";
    }
}

// Set as the initial action of state 2, so it belongs to the step to the first child, choice 26,
// and comes before the mode broadcast that follows from entry point 12. State 29 leads back to 2,
// which announces availability again once the block has returned.
void action_BroadcastDownloadManagerAvailability(IDataPool* pDataPool, IEventParameter*)
{
    executeMostDownloadManagerFunction([](IManagerActions* pManager)
                                       { return pManager->broadcastDownloadManagerAvailability(true); },
                                       pDataPool, "broadcast download manager availability");
}

void action_BroadcastRequestedMode(IDataPool* pDataPool, IEventParameter*)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    // NONE only fills the gap for a missing pool; the helper then stops at its own check, so this
    // value is not broadcast. With a valid pool the mode was set on the way here: every transition
    // into entry point 12 has an action that sets it, and 11 repeats the mode already in force.
    const uint8_t mode = pData != nullptr ? pData->getRequestedMode() : Data::NONE;
    executeMostDownloadManagerFunction([mode](IManagerActions* pManager)
                                       { return pManager->broadcastDownloadControl(mode, true); },
                                       pDataPool, "set all MOST devices into download mode");
}

// Generates one action for each call on Data that needs no event parameter. CALL_ is pasted behind
// the pointer, arguments included, and #NAME_ turns the action's name into the text for the
// failure log. Since dataOf() also requires a download manager, a pool without one leaves Data
// unchanged, even for calls that do not use the manager.
#define KARVEX_DATA_ACTION(NAME_, CALL_)                                                                     \
    void NAME_(IDataPool* pDataPool, IEventParameter*)                                                       \
    {                                                                                                        \
        if (Data* pData = dataOf(#NAME_, pDataPool, nullptr))                                                \
        {                                                                                                    \
            pData->CALL_;                                                                                    \
        }                                                                                                    \
    }
// The three mode setters store the command byte that action_BroadcastRequestedMode() sends
// afterwards. Normal operation (0) and start application (7) remain distinct on the bus, yet
// isRequestedModeNormalOperation() accepts both, so both end in state 16. action_ReadyForReboot()
// runs on exactly that step, from 15 to 16, and so raises the semaphore only after the devices
// have reported back.
KARVEX_DATA_ACTION(action_SetRequestedMode_NormalOperation, setRequestedMode(0))
KARVEX_DATA_ACTION(action_SetRequestedMode_DownloadMode, setRequestedMode(1))
KARVEX_DATA_ACTION(action_SetRequestedMode_StartApplication, setRequestedMode(7))
KARVEX_DATA_ACTION(action_ResetAutoRetriesDone, resetAutoRetriesDone())
KARVEX_DATA_ACTION(action_IncrementAutoRetriesDone, incrementAutoRetriesDone())
KARVEX_DATA_ACTION(action_ReadyForReboot, getReadyForRebootSemaphore().up())
#undef KARVEX_DATA_ACTION

void action_ResetAutoRetriesDoneAndBroadcastRequestedMode(IDataPool* pDataPool, IEventParameter* pParameter)
{
    // The counter is cleared before the manager is called. Only entry point 12, a fresh start,
    // uses this action; entry point 11, the way back from error handling, broadcasts without the
    // reset. Two user time-outs in a row therefore leave the counter at 2, and the next start puts
    // it back to 0.
    action_ResetAutoRetriesDone(pDataPool, pParameter);
    action_BroadcastRequestedMode(pDataPool, pParameter);
}

// Runs on the completion step out of choice 8 or 18, not on EVT_GET_DEVICE_DESCRIPTION itself. It
// therefore relies on the machine still passing that event's parameter after the choice; without
// it the cast fails, which is logged, and no device is updated.
void action_UpdateDeviceInfo(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_UpdateDeviceInfo", pDataPool, pParameter);
    const auto* pParams = pData != nullptr ? parameterOf<ParameterContainer1<MostDeviceParams>>(
                                                 "action_UpdateDeviceInfo", pDataPool, pParameter)
                                           : nullptr;
    if (pParams != nullptr)
    {
        pData->getMostDownloadManager()->updateDeviceInfo(pParams->getValue());
    }
}

// The counterpart for the unguarded branch of the same choices. The decision between the two rests
// on the known flag in Data alone, so the flag has to be set for the device in question before the
// event is handled.
void action_AddNewDevice(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_AddNewDevice", pDataPool, pParameter);
    const auto* pParams =
        pData != nullptr
            ? parameterOf<ParameterContainer1<MostDeviceParams>>("action_AddNewDevice", pDataPool, pParameter)
            : nullptr;
    if (pParams != nullptr)
    {
        pData->getMostDownloadManager()->addNewDevice(pParams->getValue());
    }
}

// Belongs to an internal transition of state 20: while one device downloads, further requests are
// stored and the state is neither left nor entered again. The stored requests are taken up after
// EVT_EXTERN_DOWNLOAD_FINISHED, through choice 22.
void action_addDeviceToQueue(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_addDeviceToQueue", pDataPool, pParameter);
    const auto* pDevice = pData != nullptr ? parameterOf<ParameterContainer1<DeviceIdentifier>>(
                                                 "action_addDeviceToQueue", pDataPool, pParameter)
                                           : nullptr;
    if (pDevice != nullptr)
    {
        pData->addDownloadRequest(pDevice->getValue());
    }
}

// Gives the slot to one device and serves two transitions. From idle (21 to 20) the request event
// names the device, which starts at once without passing through the queue. From choice 22 the
// oldest queued request is taken. Example: A asks while idle and starts; B and C ask meanwhile and
// are queued; when A has finished, B is popped and started, and C stays in the queue.
void action_NotifyNextDeviceStartDownload(IDataPool* pDataPool, IEventParameter* pParameter)
{
    stmLogger() << 1 << "action_NotifyNextDeviceStartDownload()";
    Data* pData = dataOf("action_NotifyNextDeviceStartDownload", pDataPool, pParameter);
    if (pData == nullptr)
    {
        return;
    }
    MostDeviceCollection::DevicePtr device;
    // A plain cast instead of parameterOf(), because a missing identifier is a normal case here,
    // when a download has finished, and must not be logged as a failure.
    if (const auto* pDevice = dynamic_cast<const ParameterContainer1<DeviceIdentifier>*>(pParameter))
    {
        device = pData->getDeviceCollection().getDevice(pDevice->getValue());
    }
    else if (pData->isDownloadRequestQueueEmpty())
    {
        stmLogger() << 5 << "action_NotifyNextDeviceStartDownload(): No device identifier available!";
    }
    else
    {
        // popDownloadRequest() needs a non-empty queue, which the branch above ensures. The
        // request is gone from the queue even if the collection does not know the device.
        device = pData->getDeviceCollection().getDevice(pData->popDownloadRequest());
    }
    if (device.isNull())
    {
        stmLogger() << 5 << "action_NotifyNextDeviceStartDownload(): Could not find device!";
        return;
    }
    device->notifyStartDownload();
}

// Set as the initial action of state 30, so the question is put on the way to child 31, where the
// machine then waits for the answer. It needs a parameter with the device and its state; otherwise
// the failure is logged and no question is asked.
void action_RequestUserInputForDownloadControlError(IDataPool* pDataPool, IEventParameter* pParameter)
{
    Data* pData = dataOf("action_RequestUserInputForDownloadControlError", pDataPool, pParameter);
    const auto* pError = pData != nullptr
                             ? parameterOf<ParameterContainer2<DeviceIdentifier, unsigned char>>(
                                   "action_RequestUserInputForDownloadControlError", pDataPool, pParameter)
                             : nullptr;
    if (pError != nullptr)
    {
        pData->getMostDownloadManager()->requestUserInput("device mode error", pError->getFirst(), "",
                                                          pError->getSecond());
    }
}

void handleError(IDataPool*, IEventParameter*) {}

// Turns a const member function of Data into a plain function that fits the Guard type; each
// predicate yields its own instance. A missing or foreign pool counts as false, so a choice then
// falls through to its unguarded row.
template <bool (Data::*PREDICATE)() const> bool guard(IDataPool* pDataPool)
{
    const Data* pData = dynamic_cast<const Data*>(pDataPool);
    return pData != nullptr && (pData->*PREDICATE)();
}

// Written out, like the next one, because the Data method is not const and so does not match the
// template's pointer type.
bool haveAllDevicesReportedBack(IDataPool* pDataPool)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    return pData != nullptr && pData->haveAllDevicesReportedBack();
}

bool isAnyDeviceRetryPending(IDataPool* pDataPool)
{
    Data* pData = dynamic_cast<Data*>(pDataPool);
    return pData != nullptr && pData->isAnyDeviceRetryPending();
}

// These are pointers already, which is why the transition table uses them without an ampersand,
// unlike the two functions above. They have to stand before the table that copies them.
const Guard isAcceptableState = &guard<&Data::isAcceptableState>;
const Guard isDeviceKnown = &guard<&Data::isDeviceKnown>;
const Guard isRequestedModeNormalOperation = &guard<&Data::isRequestedModeNormalOperation>;
const Guard isRequestedModeDownloadMode = &guard<&Data::isRequestedModeDownloadMode>;
const Guard isLastDeviceStateRebooting = &guard<&Data::isLastDeviceStateRebooting>;
const Guard isDownloadRequestQueueEmpty = &guard<&Data::isDownloadRequestQueueEmpty>;

// Short names that keep the state table readable. Its ids start at 1, and 0 in the parent or
// initial child column means none. The last two columns select a slice of TRANSITIONS counted from
// 0: the row of state 19 reads parent 2, first child 21, transitions 26 and 27. An inserted
// transition therefore shifts the start index of every later group, and each has to be corrected
// by hand.
const uint32_t S = STATE_KIND_STATE;
// A choice is left as soon as it is reached, through the first row whose guard holds. The group of
// each choice ends with an unguarded row, so there is a way out whatever the guards say.
const uint32_t C = STATE_KIND_CHOICE;
// State 3 has no initial child and is entered through these points: 12 for a new start, 11 to
// resume after an error. Both broadcast the mode and go on to state 5.
const uint32_t IN = STATE_KIND_ENTRY_POINT;
// Exit points pass control from a nested state to what follows it: 13 leads to download mode, 15
// to normal operation and 14 to error handling. A reboot reported in download mode goes through 28
// to state 37, and a lost block through 27 to state 29.
const uint32_t OUT = STATE_KIND_EXIT_POINT;
// Used in every row, so no state remembers its last child: a return to 19 after a reboot begins at
// 21 again, even if 20 was active before.
const uint32_t NO = HISTORY_MODE_NONE;

// kind, parent, initial child, default history target, history owner, history mode, entry,
// do, exit, initial action, default history action, first transition, transitions.
const StateRecord STATES[MostMgrStm::STATE_COUNT] = {
    {S, 0, 2, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {S, 1, 26, 0, 0, NO, nullptr, nullptr, nullptr, &action_BroadcastDownloadManagerAvailability, nullptr, 0,
     0},
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1},
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {S, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 4},
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 2},
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 7, 2},
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 9, 2},
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 11, 3},
    {C, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 14, 2},
    {IN, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 16, 1},
    {IN, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 17, 1},
    {OUT, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 18, 1},
    {OUT, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 19, 1},
    {OUT, 3, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 20, 1},
    {S, 2, 17, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 21, 2},
    {S, 16, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 23, 1},
    {C, 16, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 24, 2},
    {S, 2, 21, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 26, 2},
    {S, 19, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 28, 3},
    {S, 19, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 31, 3},
    {C, 19, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 34, 2},
    {OUT, 19, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 36, 1},
    {OUT, 19, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 37, 1},
    {S, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 38, 2},
    {C, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 40, 2},
    {OUT, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 42, 1},
    {OUT, 2, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 43, 1},
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 44, 2},
    {S, 1, 31, 0, 0, NO, nullptr, nullptr, nullptr, &action_RequestUserInputForDownloadControlError, nullptr,
     0, 0},
    {S, 30, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 46, 4},
    {OUT, 30, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 50, 1},
    {OUT, 30, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 51, 1},
    {OUT, 30, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 52, 1},
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 53, 3},
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0},
    {S, 1, 0, 0, 0, NO, nullptr, nullptr, nullptr, nullptr, nullptr, 56, 2},
};

// Marks steps taken without waiting for an outside event; in this table they leave choices, entry
// points and exit points only. Example with requested mode 1 and a reported state of 2:
// EVT_DEVICE_STATE leads from 5 to 6, the state is acceptable, so on to 7; once all devices have
// reported back, 9 and 13 lead to 19. If some are outstanding, 7 returns to 5. A reported state of
// 5 fails in 6, and 10 sends the machine to 4, which has no rows of its own and is left through
// its parent's EVT_FBLOCK_NOT_AVAILABLE.
const EventId DONE = COMPLETION_EVENT;

// source, target, internal, history, event, guard, action, position in its group.
const TransitionRecord TRANSITIONS[] = {
    {3, 27, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {5, 6, 0, 0, E::EVT_DEVICE_STATE, nullptr, nullptr, 0},
    {5, 5, 0, 0, E::EVT_FBLOCK_AVAILABLE, nullptr, nullptr, 0},
    {5, 8, 0, 0, E::EVT_GET_DEVICE_DESCRIPTION, nullptr, nullptr, 0},
    {5, 5, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, nullptr, 0},
    {6, 7, 0, 0, DONE, isAcceptableState, nullptr, 0},
    {6, 10, 0, 0, DONE, nullptr, nullptr, 1},
    {7, 9, 0, 0, DONE, &haveAllDevicesReportedBack, nullptr, 0},
    {7, 5, 0, 0, DONE, nullptr, nullptr, 1},
    {8, 5, 0, 0, DONE, isDeviceKnown, &action_UpdateDeviceInfo, 0},
    {8, 5, 0, 0, DONE, nullptr, &action_AddNewDevice, 1},
    {9, 15, 0, 0, DONE, isRequestedModeNormalOperation, nullptr, 0},
    {9, 13, 0, 0, DONE, isRequestedModeDownloadMode, nullptr, 1},
    {9, 14, 0, 0, DONE, nullptr, nullptr, 2},
    {10, 4, 0, 0, DONE, isLastDeviceStateRebooting, nullptr, 0},
    {10, 5, 0, 0, DONE, nullptr, nullptr, 1},
    {11, 5, 0, 0, DONE, nullptr, &action_BroadcastRequestedMode, 0},
    {12, 5, 0, 0, DONE, nullptr, &action_ResetAutoRetriesDoneAndBroadcastRequestedMode, 0},
    {13, 19, 0, 0, DONE, nullptr, nullptr, 0},
    {14, 30, 0, 0, DONE, nullptr, nullptr, 0},
    {15, 16, 0, 0, DONE, nullptr, &action_ReadyForReboot, 0},
    {16, 12, 0, 0, E::EVT_EXTERN_DOWNLOAD_MODE, nullptr, &action_SetRequestedMode_DownloadMode, 0},
    {16, 27, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {17, 18, 0, 0, E::EVT_GET_DEVICE_DESCRIPTION, nullptr, nullptr, 0},
    {18, 17, 0, 0, DONE, isDeviceKnown, &action_UpdateDeviceInfo, 0},
    {18, 17, 0, 0, DONE, nullptr, &action_AddNewDevice, 1},
    {19, 28, 0, 0, E::EVT_DEVICE_STATE, isLastDeviceStateRebooting, nullptr, 0},
    {19, 27, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {20, 22, 0, 0, E::EVT_EXTERN_DOWNLOAD_FINISHED, nullptr, nullptr, 0},
    {20, 20, 1, 0, E::EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE, nullptr, &action_addDeviceToQueue, 0},
    {20, 23, 0, 0, E::EVT_EXTERN_DOWNLOAD_ABORT, nullptr, nullptr, 0},
    {21, 20, 0, 0, E::EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE, nullptr, &action_NotifyNextDeviceStartDownload, 0},
    {21, 23, 0, 0, E::EVT_EXTERN_DOWNLOAD_ABORT, nullptr, nullptr, 0},
    {21, 24, 0, 0, E::EVT_EXTERN_START_APPLICATION, nullptr, nullptr, 0},
    {22, 21, 0, 0, DONE, isDownloadRequestQueueEmpty, nullptr, 0},
    {22, 20, 0, 0, DONE, nullptr, &action_NotifyNextDeviceStartDownload, 1},
    {23, 25, 0, 0, DONE, nullptr, nullptr, 0},
    {24, 12, 0, 0, DONE, nullptr, &action_SetRequestedMode_StartApplication, 0},
    {25, 27, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {25, 12, 0, 0, E::EVT_EXTERN_START_APPLICATION, nullptr, &action_SetRequestedMode_StartApplication, 0},
    {26, 12, 0, 0, DONE, &isAnyDeviceRetryPending, &action_SetRequestedMode_DownloadMode, 0},
    {26, 12, 0, 0, DONE, nullptr, &action_SetRequestedMode_NormalOperation, 1},
    {27, 29, 0, 0, DONE, nullptr, nullptr, 0},
    {28, 37, 0, 0, DONE, nullptr, nullptr, 0},
    {29, 2, 0, 0, E::EVT_FBLOCK_AVAILABLE, nullptr, nullptr, 0},
    {29, 2, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, nullptr, 0},
    {31, 32, 0, 0, E::EVT_USER_INPUT_ABORT, nullptr, nullptr, 0},
    {31, 33, 0, 0, E::EVT_USER_INPUT_RETRY, nullptr, nullptr, 0},
    {31, 34, 0, 0, E::EVT_USER_INPUT_SKIP, nullptr, nullptr, 0},
    {31, 33, 0, 0, E::EVT_USER_INPUT_TIMEOUT, nullptr, &action_IncrementAutoRetriesDone, 0},
    {32, 25, 0, 0, DONE, nullptr, nullptr, 0},
    {33, 11, 0, 0, DONE, nullptr, nullptr, 0},
    {34, 36, 0, 0, DONE, nullptr, nullptr, 0},
    {35, 37, 0, 0, E::EVT_FBLOCK_AVAILABLE, nullptr, nullptr, 0},
    {35, 35, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {35, 19, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, nullptr, 0},
    {37, 35, 0, 0, E::EVT_FBLOCK_NOT_AVAILABLE, nullptr, nullptr, 0},
    {37, 19, 0, 0, E::EVT_INFO_NOTIFICATION, nullptr, nullptr, 0},
};

// Looked up by event id minus 1, so the order has to follow the ids in EventEnum without gaps. The
// array takes its size from the list, and the compiler does not notice a forgotten name.
const char* const EVENT_NAMES[] = {
    "EVT_DEVICE_STATE",          "EVT_EXTERN_DOWNLOAD_MODE",     "EVT_FBLOCK_AVAILABLE",
    "EVT_FBLOCK_NOT_AVAILABLE",  "EVT_GET_DEVICE_DESCRIPTION",   "EVT_VERSION_ERROR",
    "EVT_INFO_NOTIFICATION",     "EVT_EXTERN_DOWNLOAD_FINISHED", "EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE",
    "EVT_EXTERN_DOWNLOAD_ABORT", "EVT_EXTERN_START_APPLICATION", "EVT_EXTERN_REBOOT",
    "EVT_USER_INPUT_ABORT",      "EVT_USER_INPUT_RETRY",         "EVT_USER_INPUT_SKIP",
    "EVT_USER_INPUT_TIMEOUT",
};

// Same order as the rows of STATES, since both are indexed by state id minus 1. Too many names
// fail to compile, but a missing one leaves a null pointer at the end and shifts those behind the
// gap.
const char* const STATE_NAMES[MostMgrStm::STATE_COUNT] = {
    "MostMgrStm",
    "MostMgrStm_FBlockAvailable",
    "MostMgrStm_FBlockAvailable_DownloadControl",
    "MostMgrStm_FBlockAvailable_DownloadControl_WaitForDeviceReboot",
    "MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices",
    "MostMgrStm_FBlockAvailable_DownloadControl_AcceptableState_Choice",
    "MostMgrStm_FBlockAvailable_DownloadControl_AllDevicesChangedMode_Choice",
    "MostMgrStm_FBlockAvailable_DownloadControl_DeviceKnown_Choice",
    "MostMgrStm_FBlockAvailable_DownloadControl_RequestedMode_Choice",
    "MostMgrStm_FBlockAvailable_DownloadControl_StateIsRebooting_Choice",
    "MostMgrStm_FBlockAvailable_DownloadControl_Entry_Resume",
    "MostMgrStm_FBlockAvailable_DownloadControl_Entry_Start",
    "MostMgrStm_FBlockAvailable_DownloadControl_Exit_DownloadMode",
    "MostMgrStm_FBlockAvailable_DownloadControl_Exit_Failure",
    "MostMgrStm_FBlockAvailable_DownloadControl_Exit_NormalOperation",
    "MostMgrStm_FBlockAvailable_NormalOperation",
    "MostMgrStm_FBlockAvailable_NormalOperation_Idle",
    "MostMgrStm_FBlockAvailable_NormalOperation_DeviceKnown_Choice",
    "MostMgrStm_FBlockAvailable_DownloadMode",
    "MostMgrStm_FBlockAvailable_DownloadMode_ActiveDownload",
    "MostMgrStm_FBlockAvailable_DownloadMode_Idle",
    "MostMgrStm_FBlockAvailable_DownloadMode_EmptyQueue_Choice",
    "MostMgrStm_FBlockAvailable_DownloadMode_Exit_Abort",
    "MostMgrStm_FBlockAvailable_DownloadMode_Exit_Restart",
    "MostMgrStm_FBlockAvailable_DownloadAborted",
    "MostMgrStm_FBlockAvailable_IsDownloading_Choice",
    "MostMgrStm_FBlockAvailable_Exit_CriticalUnlock",
    "MostMgrStm_FBlockAvailable_Exit_Reboot",
    "MostMgrStm_FBlockUnavailable",
    "MostMgrStm_HandleErrors",
    "MostMgrStm_HandleErrors_WaitForUserInput",
    "MostMgrStm_HandleErrors_Exit_Abort",
    "MostMgrStm_HandleErrors_Exit_Retry",
    "MostMgrStm_HandleErrors_Exit_Skip",
    "MostMgrStm_Reboot",
    "MostMgrStm_Stop",
    "MostMgrStm_WaitForReboot",
};
} // namespace

// The tables have static storage, so the pointers handed over stay valid as long as any machine
// exists. The number of transitions follows from the array, but the slices in STATES do not adapt
// by themselves.
MostMgrStm::MostMgrStm(Data* pDataPool)
    : TableStateMachine(pDataPool, {VERSION, sizeof VERSION, STATES, 1, TRANSITIONS,
                                    static_cast<uint16_t>(std::size(TRANSITIONS)), &handleError})
{
}

const char* MostMgrStm::getEventName(EventId event)
{
    // Id 0 and ids beyond the list get the fallback text, so the result is never null: 1 gives
    // "EVT_DEVICE_STATE", 16 gives "EVT_USER_INPUT_TIMEOUT", 17 gives the fallback.
    return event >= 1 && static_cast<size_t>(event) <= std::size(EVENT_NAMES) ? EVENT_NAMES[event - 1]
                                                                              : "(unknown event ID)";
}

const char* MostMgrStm::getStateName(StateId state)
{
    return state >= 1 && state <= STATE_COUNT ? STATE_NAMES[state - 1] : "(unknown state ID)";
}
} // namespace orv::velmora::system::swdownload::device::most::stm::manager
