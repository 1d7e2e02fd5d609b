/*
 * Carries out the guards and actions that the transition table names: they answer the display
 * through the device's receiver, keep the download's state in the data pool, and report results to
 * the progress tracker and the journal. Opening a file loads a whole module file into the pool,
 * block requests are cut from those bytes, and closing only marks the module as closed; it counts
 * as updated when the display opens another module or reports the download as finished. Code
 * waiting on the device is woken through semaphores, and a user answer is stored before they are
 * released.
 */
#include "devices/can/extcan/ExtCanStmActions.h"

#include "control/api/DeviceCodes.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/can/AbtCanDevice.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtExtCanDevice.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/extcan/ExtCanStmData.h"
#include "devices/can/extcan/ExtCanStmParameter.h"
#include "files/checksum/CheckedPayload.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/Logger.h"
#include "state/DownloadJournalWriter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

using abt::AbtCanEventReceiver;
using Frames = abt::AbtExtCanFrames;
using ModulePtr = ExtCanStmData::ModulePtr;

namespace
{
constexpr uint32_t MODULE_TYPE_BOOTLOADER = 1;
constexpr uint8_t MALFORMED_FRAME = 0xF2;
constexpr int POPUP_TYPE_DEVICE_ERROR = 3;

const orv::common::logging::Logger& logger()
{
    static const orv::common::logging::Logger s_Logger("orv.system.zuru.device.extcan.stm");
    return s_Logger;
}

// The machine hands over base pointers. A null pool or one of another type gives null here, which
// is why callers test the result and quietly do nothing.
ExtCanStmData* dataOf(IDataPool* pDataPool)
{
    return dynamic_cast<ExtCanStmData*>(pDataPool);
}

const ExtCanStmParameter* parameterOf(IEventParameter* pParameter)
{
    return dynamic_cast<const ExtCanStmParameter*>(pParameter);
}

AbtExtCanDevice* deviceOf(IDataPool* pDataPool)
{
    ExtCanStmData* pData = dataOf(pDataPool);
    return pData != nullptr ? pData->getDevice() : nullptr;
}

AbtCanEventReceiver* receiverOf(IDataPool* pDataPool)
{
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    return pDevice != nullptr ? pDevice->getReceiver() : nullptr;
}

void sendControl(IDataPool* pDataPool, uint8_t value)
{
    if (AbtCanEventReceiver* pReceiver = receiverOf(pDataPool))
    {
        pReceiver->sendControlStatus(value);
    }
}

// Answers the display with the status it reported and records it on the device. Both happen or
// neither: without a receiver nothing was answered, so the recorded state is not moved either.
void sendStatus(IDataPool* pDataPool, uint8_t status)
{
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pDevice != nullptr && pDevice->getReceiver() != nullptr)
    {
        pDevice->getReceiver()->sendDownloadStatusStatus(status);
        pDevice->setDownloadState(status);
    }
}

void sendError(IDataPool* pDataPool, uint8_t code)
{
    if (AbtCanEventReceiver* pReceiver = receiverOf(pDataPool))
    {
        pReceiver->sendErrorStatus(code);
    }
}

// The display restarted its application on our request and reports back.
void noteRestarted(ExtCanStmData& data, AbtExtCanDevice& device)
{
    // Cleared so that one start-application command leads to one release here; otherwise each
    // later normal-operation report would release the semaphore again.
    data.setRestartPending(false);
    logger() << 2 << "device is ready after restarting its applications.";
    device.releaseDownloadAvailableSemaphore();
}

// Stores the result on the module, then tells tracker and journal, each only if present. A null
// module is no error: callers rely on this when no module has been closed yet. With journal false
// the finish entry is left out, while result and tracker are still updated.
void finishModule(IDataPool* pDataPool, const ModulePtr& module, int result, bool journal)
{
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (!module || pDevice == nullptr)
    {
        return;
    }
    module->setUpdateResult(result);
    const DeviceIdentifier device = pDevice->getDeviceIdentifier();
    // The lambda captures locals by reference, so it must run before withUpdate returns and cannot
    // be kept for later.
    pDevice->withUpdate(
        [&](progress::IProgressTracker* pTracker, DownloadJournalWriter* pJournal)
        {
            if (pTracker != nullptr)
            {
                pTracker->finishModuleUpdate(makeModuleProgressText(device, module.get()), result);
            }
            if (pJournal != nullptr && journal)
            {
                pJournal->writeFinish(device.toString(), module->toString(), result);
            }
        });
}

void startProgress(AbtExtCanDevice& device, const ModulePtr& module)
{
    const DeviceIdentifier identifier = device.getDeviceIdentifier();
    device.withUpdate(
        [&](progress::IProgressTracker* pTracker, DownloadJournalWriter*)
        {
            if (pTracker != nullptr)
            {
                pTracker->startModuleUpdate(makeModuleProgressText(identifier, module.get()));
            }
        });
}

// The module's file as the display gets it: read once through the reader of medium files
// (a regular file reached without a link: the display names a module, never a path), exactly
// its record's size, and checked whatever the check type but skip, for nothing reads back what
// the display wrote. std::runtime_error with the reason when it cannot be served.
std::vector<uint8_t> readModuleFile(const module::ModuleUpdate& module)
{
    for (const module::UpdateTask& task : module.getTasks())
    {
        if (task.getType() == module::TASK_TYPE_FLASH)
        {
            return utils::readCheckedPayload(task.getSource(), task.getCheckSumData(),
                                             abt::AbtCanDevice::MAX_IMAGE_SIZE, "module file is too long");
        }
    }
    // Reached when no task is of the flash type, an empty task list included. The open action
    // catches it like a read failure and answers the display with an error.
    throw std::runtime_error("no flash step in module " + module.toString());
}

void logEntry(const char* pName, int level = 1)
{
    logger() << level << pName << " entry";
}
} // namespace

// Start, progress and finish calls pass a text built here, so the tracker gets the same name for a
// module throughout. For a device named Front and a bootloader module named Boot it is Front::Boot
// (Bootloader); without a module it is just Front.
std::string makeModuleProgressText(const DeviceIdentifier& device, const module::ModuleUpdate* pModule)
{
    if (pModule == nullptr)
    {
        return device.getName();
    }
    return device.getName() + "::" + pModule->getModuleName() +
           (pModule->getModuleType() == MODULE_TYPE_BOOTLOADER ? " (Bootloader)" : "");
}

// Leaves the closed module set, so a caller has to clear it afterwards, as the open and finished
// actions do, or the next report would finish it a second time.
void finishClosedModule(IDataPool* pDataPool, int result, bool journal)
{
    if (ExtCanStmData* pData = dataOf(pDataPool))
    {
        finishModule(pDataPool, pData->getClosedModule(), result, journal);
    }
}

void finishCurrentModule(IDataPool* pDataPool, int result, bool journal)
{
    if (ExtCanStmData* pData = dataOf(pDataPool))
    {
        finishModule(pDataPool, pData->getCurrentModule(), result, journal);
    }
}

// Guard of both choice states. Without data it is false, so the machine then takes the otherwise
// branch.
bool isDeviceRebootFlag(IDataPool* pDataPool)
{
    ExtCanStmData* pData = dataOf(pDataPool);
    return pData != nullptr && pData->getDeviceRebootFlag();
}

void action_MostStable_false(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_MostStable_false");
    if (AbtCanEventReceiver* pReceiver = receiverOf(pDataPool))
    {
        pReceiver->sendMostStable(0);
    }
}

void action_MostStable_true(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_MostStable_true");
    if (AbtCanEventReceiver* pReceiver = receiverOf(pDataPool))
    {
        pReceiver->sendMostStable(1);
    }
}

void action_DownloadControl_Status_NormalOperation(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadControl_Status_NormalOperation");
    sendControl(pDataPool, Frames::CONTROL_NORMAL_OPERATION);
}

void action_DownloadControl_Status_DownloadMode(IDataPool* pDataPool, IEventParameter*)
{
    logger() << 1 << "action_DownloadControl_Status_DownloadMode";
    sendControl(pDataPool, Frames::CONTROL_DOWNLOAD_MODE);
}

void action_DownloadControl_Status_DownloadAvailable(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadControl_Status_DownloadAvailable");
    sendControl(pDataPool, Frames::CONTROL_DOWNLOAD_AVAILABLE);
}

void action_DownloadControl_Status_StartApplication(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadControl_Status_StartApplication");
    ExtCanStmData* pData = dataOf(pDataPool);
    if (pData == nullptr || receiverOf(pDataPool) == nullptr)
    {
        return;
    }
    // Set before the command is sent, so that the display's next status report already finds it;
    // that report then releases the waiting side through noteRestarted.
    pData->setRestartPending(true);
    sendControl(pDataPool, Frames::CONTROL_START_APPLICATION);
}

void action_DownloadControl_Status_DownloadAborted(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadControl_Status_DownloadAborted");
    logger() << 1 << "action_DownloadControl_Status_DownloadAborted: Sending download abort command";
    sendControl(pDataPool, Frames::CONTROL_DOWNLOAD_ABORTED);
}

void action_DownloadingAbort_Extern(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadingAbort_Extern");
    logger() << 1 << "action_DownloadingAbort_Extern: Sending download abort command";
    sendControl(pDataPool, Frames::CONTROL_DOWNLOAD_ABORTED);
}

void action_ErrorStatus_DeviceIsAborted(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_ErrorStatus_DeviceIsAborted");
    sendError(pDataPool, Frames::ERROR_DOWNLOAD_ABORTED);
}

// Remembers that the display itself reboots in the middle of a download. After the restart both
// choice states read the flag and lead back to DownloadAvailable instead of normal operation.
void action_Set_DeviceRebootFlag_true(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_Set_DeviceRebootFlag_true");
    if (ExtCanStmData* pData = dataOf(pDataPool))
    {
        pData->setDeviceRebootFlag(true);
    }
}

// Entry action of DownloadAvailable. Clearing the flag here, after the choices have read it, makes
// the restart that follows a finished download lead to normal operation.
void action_Set_DeviceRebootFlag_false(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_Set_DeviceRebootFlag_false");
    if (ExtCanStmData* pData = dataOf(pDataPool))
    {
        pData->setDeviceRebootFlag(false);
    }
}

void action_DownloadStatus_Status_Downloading(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_Downloading");
    sendStatus(pDataPool, Frames::STATUS_DOWNLOADING);
}

void action_DownloadStatus_Status_Rebooting(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_Rebooting");
    sendStatus(pDataPool, Frames::STATUS_REBOOTING);
}

// Reaching download mode is what the waiting side needs before it can offer the download, so each
// answered report releases the semaphore, with no restart or running download required.
void action_DownloadStatus_Status_DownloadMode(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_DownloadMode");
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        return;
    }
    pDevice->getReceiver()->sendDownloadStatusStatus(Frames::STATUS_DOWNLOAD_MODE);
    logger() << 2 << "release semaphore if ready for download available";
    pDevice->releaseDownloadAvailableSemaphore();
    pDevice->setDownloadState(Frames::STATUS_DOWNLOAD_MODE);
}

void action_DownloadStatus_Status_NormalOperation(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_NormalOperation");
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        return;
    }
    if (pData->getRestartPending())
    {
        noteRestarted(*pData, *pDevice);
    }
    sendStatus(pDataPool, Frames::STATUS_NORMAL_OPERATION);
}

void action_DownloadStatus_Status_WaitingForDL(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_WaitingForDL");
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        return;
    }
    // The two branches exclude each other, so one report releases the semaphore at most once, even
    // when a restart is pending while a download runs.
    if (pData->getRestartPending())
    {
        noteRestarted(*pData, *pDevice);
    }
    else if (pData->getDownloadRunning())
    {
        pDevice->releaseDownloadAvailableSemaphore();
    }
    pDevice->setDeviceState(DeviceState::waiting_for_update);
    sendStatus(pDataPool, Frames::STATUS_WAITING_FOR_DOWNLOAD);
}

void action_DownloadStatus_Status_DownloadFinished(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_DownloadFinished");
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        return;
    }
    // The last module has no following open that would finish it, so it is settled here. With two
    // modules, opening the second finishes the first, and this report finishes the second. If none
    // was closed, the call does nothing.
    finishClosedModule(pDataPool, module::UPDATE_RESULT_UPDATED, true);
    pData->setClosedModule(ModulePtr());
    pDevice->resetRetryCount();
    pDevice->releaseDownloadFinishedSemaphore();
    sendStatus(pDataPool, Frames::STATUS_DOWNLOAD_FINISHED);
}

void action_DownloadStatus_Status_DownloadAborted(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadStatus_Status_DownloadAborted");
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        return;
    }
    sendStatus(pDataPool, Frames::STATUS_DOWNLOAD_ABORTED);
    pDevice->queueDownloadEnd();
    pData->getAbortSemaphore().up();
    // Both semaphores are raised, one for whoever waits for the abort and one for whoever waits
    // for the download to end; raising only one would leave the other side blocked.
    pDevice->releaseDownloadFinishedSemaphore();
}

void action_DownloadingAbort_MostStable(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DownloadingAbort_MostStable");
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr)
    {
        return;
    }
    logger() << 1 << "action_DownloadingAbort_MostStable: download interrupted";
    // The transition that runs this has already used up the display's request, but
    // WaitingForRestart, where it ends, needs such a request to go on. Queued again, it is
    // answered there.
    pDevice->queueMostStableRequest();
    // Retry is chosen without asking the user, and stored before the semaphores below wake the
    // waiting side.
    pData->setUserAnswer(DownloadRetryCode::retry);
    pDevice->setError(2);
    pData->getAbortSemaphore().up();
    pDevice->releaseDownloadFinishedSemaphore();
}

void action_DevDesSet(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logEntry("action_DevDesSet", 2);
    const ExtCanStmParameter* pExtParameter = parameterOf(pParameter);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pExtParameter != nullptr && pDevice != nullptr)
    {
        pDevice->setAbtDeviceDescription(pExtParameter->getDeviceDescription());
    }
}

void action_DeviceDescription_Status(IDataPool* pDataPool, IEventParameter*)
{
    logEntry("action_DeviceDescription_Status");
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pDevice != nullptr && pDevice->getReceiver() != nullptr)
    {
        pDevice->getReceiver()->sendDeviceDescriptionStatus(pDevice->getUpdateDeviceDescription());
    }
}

// Looks up the requested module, settles the one closed before it, then loads the file and answers
// with handle and size. The machine moves to FileOpen whatever happens here, so block requests can
// also arrive after a failed open.
void action_Response_OpenSysFile(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logEntry("action_Response_OpenSysFile", 2);
    const ExtCanStmParameter* pExtParameter = parameterOf(pParameter);
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pExtParameter == nullptr || pData == nullptr || pDevice == nullptr)
    {
        return;
    }
    const abt::SOpenSysFileStart* pRequest = pExtParameter->getOpenSysFileStart();
    if (pRequest == nullptr)
    {
        logger() << 5 << "AbtExtCanDevice - Invalid pointer to SOpenSysFileStart structure!";
        return;
    }
    const ModulePtr module =
        pDevice->getModuleUpdate(pRequest->moduleName, pRequest->hwIndex, pRequest->moduleKind);

    const ModulePtr closed = pData->getClosedModule();
    // Compared by pointer, so reopening the module just closed does not count as finishing it; it
    // stays marked as closed and its progress is not started anew.
    if (closed && closed.get() != module.get())
    {
        // The display moved on to another module after closing the previous one.
        finishClosedModule(pDataPool, module::UPDATE_RESULT_UPDATED, true);
        pData->setClosedModule(ModulePtr());
        pDevice->resetRetryCount();
        startProgress(*pDevice, module);
    }
    else if (!closed && !pDevice->isRetrying())
    {
        // The first module of a run, with nothing closed before it. On a retry this start is
        // skipped.
        startProgress(*pDevice, module);
    }

    AbtCanEventReceiver* pReceiver = pDevice->getReceiver();
    if (pReceiver == nullptr)
    {
        return;
    }
    // Sent before the file is read and checked, so the display gets a first answer ahead of the
    // result, be it a handle or an error.
    pReceiver->sendOpenSysFileProcessing();
    if (!module)
    {
        logger() << 5 << "ModuleUpdate not found! Name:" << pRequest->moduleName;
        pReceiver->sendErrorStatus(Frames::ERROR_MODULE_NOT_FOUND);
        return;
    }
    const std::string path = module->getFlashSource();
    logger() << 2 << "action_Response_OpenSysFile: source: " << path;
    pData->setCurrentModule(module);
    // Counts as failed from the start: if the download breaks off after this, the module already
    // carries that result, and a later finishClosedModule replaces it.
    module->setUpdateResult(module::UPDATE_RESULT_FAILED);
    const std::string deviceName = pDevice->getDeviceIdentifier().toString();
    pDevice->withUpdate(
        [&](progress::IProgressTracker*, DownloadJournalWriter* pJournal)
        {
            if (pJournal != nullptr)
            {
                pJournal->writeStart(deviceName, module->toString());
            }
        });

    std::vector<uint8_t> bytes;
    try
    {
        bytes = readModuleFile(*module);
    }
    catch (const std::exception& e)
    {
        logger() << 5 << "AbtExtCanDevice - " << e.what();
        logger() << 5 << "AbtExtCanDevice - Could not open file: " << path << " - File not found!";
        // Failed here and now, on the tracker too, and no longer current: the display's close
        // and its end of the download must not report it as loaded.
        finishCurrentModule(pDataPool, module::UPDATE_RESULT_FAILED, true);
        pData->setCurrentModule(ModulePtr());
        pReceiver->sendErrorStatus(Frames::ERROR_MODULE_NOT_FOUND);
        return;
    }
    // A file the display opened before without closing it is no longer reachable by a handle.
    pData->openFile(std::move(bytes));
    // Each successful open gets the next handle, so a request with the previous file's handle is
    // refused. The handle is one byte and wraps: after 255 comes 256, cast to 0.
    pData->setFileHandle(static_cast<uint8_t>(pData->getFileHandle() + 1));
    pReceiver->sendOpenSysFileRes(pData->getFileHandle(), pData->getFileSize());
}

void action_Response_GetBlockEx(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logEntry("action_Response_GetBlockEx");
    const ExtCanStmParameter* pExtParameter = parameterOf(pParameter);
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pExtParameter == nullptr || pData == nullptr || pDevice == nullptr ||
        pDevice->getReceiver() == nullptr)
    {
        return;
    }
    AbtCanEventReceiver& receiver = *pDevice->getReceiver();
    const uint16_t maxBlock = pDevice->getUpdateDeviceDescription().maxBlockSize;
    // The described limit counts only while it is below the frame constant. A described limit of 0
    // gives blocks of 0 bytes and so ends in the nothing-read error.
    const size_t blockSize = maxBlock < Frames::MAX_BLOCK_SIZE ? maxBlock : Frames::MAX_BLOCK_SIZE;
    const uint8_t handle = pExtParameter->getByteValue();
    const uint32_t offset = pExtParameter->getLongValue();
    // A handle that matches while no file is open (after a failed open or a close) is as wrong
    // as another handle: nothing to read from.
    if (handle != pData->getFileHandle() || !pData->isFileOpen())
    {
        logger() << 4 << "wrong file handle";
        receiver.sendErrorStatus(Frames::ERROR_WRONG_HANDLE);
        return;
    }
    // Served from the checked bytes: an offset at or past their end reads nothing.
    const std::vector<uint8_t>& file = pData->getFileBytes();
    // Clamping the offset first keeps the subtraction below from wrapping around. With 1000 bytes
    // and blocks of 256, offset 900 gives start 900 and min(256, 100) = 100 bytes; offset 5000
    // gives start 1000 and 0 bytes.
    const size_t start = offset < file.size() ? offset : file.size();
    const size_t read = std::min(blockSize, file.size() - start);
    if (read == 0)
    {
        logger() << 4 << "read 0 bytes from file";
        receiver.sendErrorStatus(Frames::ERROR_NOTHING_READ);
        return;
    }
    receiver.sendGetBlockExRes(static_cast<uint32_t>(read), handle, offset, file.data() + start);
    // Affects the log only. A file that ends exactly on a block boundary is not logged, as its
    // last block is full: 512 bytes in blocks of 256 end with a read of 256.
    if (read < blockSize && start + read == file.size())
    {
        logger() << 1 << "reached end of file";
    }
}

void action_Response_CloseFile(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logEntry("action_Response_CloseFile");
    const ExtCanStmParameter* pExtParameter = parameterOf(pParameter);
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pExtParameter == nullptr || pData == nullptr || pDevice == nullptr ||
        pDevice->getReceiver() == nullptr)
    {
        return;
    }
    const ModulePtr current = pData->getCurrentModule();
    // After an open that could not read its file there is no current module, so nothing becomes
    // closed and nothing is later reported as updated.
    if (!current)
    {
        return;
    }
    pData->setClosedModule(current);
    if (pExtParameter->getByteValue() == pData->getFileHandle() && pData->isFileOpen())
    {
        pData->closeFile();
        // A copy of the module's identity, so the target version is set without altering the
        // update itself. The device gets the module at that version before the download as a whole
        // has ended.
        module::ModuleIdentifier installed = *current;
        installed.setVersion(current->getTargetVersion());
        pDevice->setModuleVersion(installed);
        pDevice->getReceiver()->sendCloseFileResSuccess(1);
    }
    else
    {
        pDevice->getReceiver()->sendErrorStatus(Frames::ERROR_WRONG_HANDLE);
    }
}

void action_Set_ProgressBar(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logEntry("action_Set_ProgressBar");
    const ExtCanStmParameter* pExtParameter = parameterOf(pParameter);
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pExtParameter == nullptr || pData == nullptr || pDevice == nullptr)
    {
        return;
    }
    // Progress is reported for the module opened last; with none, as after a file that could not
    // be read, the report is dropped.
    const ModulePtr current = pData->getCurrentModule();
    if (!current)
    {
        return;
    }
    const std::string text = makeModuleProgressText(pDevice->getDeviceIdentifier(), current.get());
    const double percent = pExtParameter->getByteValue();
    pDevice->withUpdate(
        [&](progress::IProgressTracker* pTracker, DownloadJournalWriter*)
        {
            if (pTracker != nullptr)
            {
                pTracker->updateModuleProgress(text, percent);
            }
        });
}

// Runs for events without a fitting transition, protocol errors among them. It has a running
// download aborted, shows the error, turns the reply into a stored answer, and finally wakes the
// side that waits for the download's end.
void handleError(IDataPool* pDataPool, IEventParameter* pParameter)
{
    logger() << 1 << "handleError entry";
    ExtCanStmData* pData = dataOf(pDataPool);
    AbtExtCanDevice* pDevice = deviceOf(pDataPool);
    if (pData == nullptr || pDevice == nullptr || pDevice->getReceiver() == nullptr)
    {
        logger() << 2 << "ExtCanStm::handleError: Nullpointer to pData member";
        return;
    }
    std::string text;
    uint8_t code = 0;
    if (const ExtCanStmParameter* pExtParameter = parameterOf(pParameter))
    {
        code = pExtParameter->getByteValue();
        text = "Error ";
        // Codes 0x80 to 0x8F are shown as they are: 0x85 gives Error 0x85. Other codes except the
        // malformed frame, 0 included, are shown as 0x01, command not allowed. An event without a
        // parameter leaves the text empty and the code 0.
        if (code >= 0x80 && code <= 0x8F)
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "0x%x", code);
            text += hex;
        }
        else if (code == MALFORMED_FRAME)
        {
            text += " - Received Message from ABT with wrong Parameter!";
            pDevice->getReceiver()->sendErrorStatus(Frames::ERROR_WRONG_PARAMETER);
        }
        else
        {
            text += "0x01 - Command is not allowed!";
        }
    }
    // Comes before the dialog, since showError returns only once there is an answer or none came
    // in time, and the abort should not wait for that.
    pDevice->abortIfDownloading();
    logger() << 4 << "Error in ABT Extended CAN Update: " << text;
    const ModulePtr current = pData->getCurrentModule();
    const std::string deviceName = pDevice->getDeviceIdentifier().toString();
    pDevice->withUpdate(
        [&](progress::IProgressTracker* pTracker, DownloadJournalWriter*)
        {
            if (pTracker == nullptr)
            {
                return;
            }
            uint32_t answer = static_cast<uint32_t>(
                pTracker->showError(text, deviceName, current ? current->getModuleName() : "",
                                    POPUP_TYPE_DEVICE_ERROR, 0, code, AbtExtCanDevice::POPUP_TIMEOUT_S));
            // Without a reply the default depends on the remaining tries, so an unattended unit
            // retries while some are left and then skips this device.
            if (answer == DownloadRetryCode::no_answer)
            {
                answer =
                    pDevice->hasRetriesLeft() ? DownloadRetryCode::retry : DownloadRetryCode::skip_device;
            }
            pData->setUserAnswer(answer);
        });
    pDevice->setError(code);
    // Released last, so the woken side finds both the answer and the error code.
    pDevice->releaseDownloadFinishedSemaphore();
}

} // namespace orv::velmora::system::swdownload::device::stm::extcan
