/*
 * Runs the software update of one MOST device. flashModules blocks its caller and polls through a
 * loop of attempts, while state reports, file requests and timer expiries enter through other
 * methods, many of which queue events for the state machine on the pusher's thread. The two sides
 * meet in m_pData, which holds results and the retry count, and in semaphores that mark a
 * processed update, the entry into Downloading and a confirmed abort. Errors are kept in
 * m_ErrorInfo until flashModules shows them and decides about another attempt. After
 * detachFromMostThread, events and tasks are dropped.
 */
#include "devices/most/MostDevice.h"

#include "control/api/progress/IProgressTracker.h"
#include "devices/most/IMostDeviceManager.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/MostFileHandler.h"
#include "devices/most/api/MostDataBlock.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostMessages.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/StmEventWrapper.h"
#include "devices/most/stm/device/Data.h"
#include "foundation/FunctionTask.h"
#include "platform/common/time/Clock.h"
#include "state/ZuruAlive.h"

#include <ostream>

namespace orv::velmora::system::swdownload::device::most
{

using orv::carcom::mostswdl::CSwdMOSTString;
using orv::carcom::mostswdl::downloadStateToString;
using orv::common::time::Clock;
using stm::device::Data;
using stm::device::MostDeviceStm;
using E = MostDeviceStm::EventEnum;
namespace dl = orv::carcom::mostswdl::MostDownloadState;

namespace
{
const char* const COMPATIBILITY_DEVICES[] = {"Kestrin_NA", "Kestrin_NB", "Kestrin_NC", "Kestrin_ND"};
// A run starts with the retry value and can go on only while the device result holds it; success
// and skip both end the loop in flashModules, which returns the value to its caller.
const uint32_t DEVICE_RESULT_RETRY = 4;
const uint32_t DEVICE_RESULT_SUCCESS = 2;
const uint32_t DEVICE_RESULT_SKIP = 16;
// The one explicit answer to an error popup that leads to another attempt. A popup without an
// answer does so too, but counts towards the retry limit.
const int ANSWER_RETRY = 4;
} // namespace

// Works on its arguments alone because the constructor calls it from its initialiser list. The
// name must equal a table entry exactly; a device with another name uses the new mode, in which
// its file requests select the current module.
bool MostDevice::isNewUpdateMode(const orv::common::logging::Logger& logger, const MostDeviceParams& params)
{
    const std::string name = params.getDeviceIdentifier().getName();
    bool compatibility = false;
    for (const char* pName : COMPATIBILITY_DEVICES)
    {
        compatibility = compatibility || name == pName;
    }
    logger << 3
           << (compatibility ? "Using compatibility update mode for device "
                             : "Using new update mode for device ")
           << params.getDeviceIdentifier().toString();
    return !compatibility;
}

// m_pData takes the update mode and the machine takes m_pData. Members are initialised in the
// order of their declaration, so that order has to keep the mode before the data and the data
// before the machine.
MostDevice::MostDevice(IMostDeviceManager& manager, MostEventPusher& pusher, const MostDeviceParams& params)
    : m_Logger("orv.system.zuru.device.most.dev"), m_Manager(manager), m_PusherMutex(), m_pPusher(&pusher),
      m_Params(params), m_NewUpdateMode(isNewUpdateMode(m_Logger, params)),
      m_pData(stm::ensureAllocated(new Data(m_Logger, this, params.getDeviceIdentifier(), m_NewUpdateMode))),
      m_pMachine(stm::ensureAllocated(new MostDeviceStm(m_pData.get()))),
      m_pObserver(
          std::make_unique<stm::StmObserveWorker<MostDeviceStm, 3>>(params.getDeviceIdentifier().toString())),
      m_DeviceState(1), m_FlashTimeoutTimer(this), m_KeepAliveTimer(this),
      m_DownloadAvailableResponseTimer(this), m_DownloadAborted(0, 1), m_DownloadingEntered(0, 1),
      m_ErrorInfo(), m_ReportedBack(false)
{
    // The observer is attached before the start so that it can also see the machine's first state.
    m_pMachine->addObserver(m_pObserver.get());
    m_pMachine->start(nullptr);
}

// The timers stop first because their expiries call back into this object. The observer is then
// removed while both it and the machine still exist.
MostDevice::~MostDevice()
{
    m_FlashTimeoutTimer.stop();
    m_KeepAliveTimer.stop();
    m_DownloadAvailableResponseTimer.stop();
    m_pMachine->removeObserver(m_pObserver.get());
}

// Returns a copy taken under the lock. Callers that read several values keep one such copy, so
// that an updateParams in between cannot mix old and new ones.
MostDeviceParams MostDevice::getParams() const
{
    std::lock_guard<std::mutex> lock(m_ParamsMutex);
    return m_Params;
}

std::string MostDevice::idText() const
{
    return getParams().getDeviceIdentifier().toString();
}

DeviceIdentifier MostDevice::getDeviceIdentifier()
{
    return getParams().getDeviceIdentifier();
}

uint16_t MostDevice::getDeviceId()
{
    return getParams().getDeviceId();
}

// The first software entry stands for the whole device; 0 is returned when it has described none.
uint32_t MostDevice::getDeviceHwVersion()
{
    const MostDeviceParams current = getParams();
    return current.getSwInfos().empty() ? 0 : current.getSwInfos().front().getHardwareIndex();
}

// One software entry becomes two module identifiers with the same name and hardware index: section
// type 1 with the first version and section type 2 with the second. A device with three entries
// therefore yields six modules.
std::vector<module::ModuleIdentifier> MostDevice::getCurrentSwVersions()
{
    const MostDeviceParams current = getParams();
    std::vector<module::ModuleIdentifier> modules;
    for (const MostSwInfo& info : current.getSwInfos())
    {
        const std::string name = info.getName().toString();
        modules.emplace_back(name, current.getDeviceIdentifier(), info.getHardwareIndex(),
                             info.getVersionType1(), 1);
        modules.emplace_back(name, current.getDeviceIdentifier(), info.getHardwareIndex(),
                             info.getVersionType2(), 2);
    }
    return modules;
}

ExternalDeviceInfo MostDevice::getExternalDeviceInfo()
{
    return ExternalDeviceInfo(getDeviceIdentifier(), static_cast<uint32_t>(getBusKind()),
                              getCurrentSwVersions());
}

// 0 is the answer both for a null pointer and for a device that is not a MostDevice.
uint16_t MostDevice::getMostDeviceId(const orv::common::types::SmartPtr<IDownloadDevice>& device)
{
    auto* pMost = device.isNull() ? nullptr : dynamic_cast<MostDevice*>(device.get());
    return pMost != nullptr ? pMost->getDeviceId() : 0;
}

orv::common::stm::StateId MostDevice::getMachineState() const
{
    return m_pMachine->getCurrentState();
}

void MostDevice::fireEvent(orv::common::stm::EventId event)
{
    fireEvent(event, nullptr);
}

// The event is queued, not handled here, so the machine has not yet changed state because of it
// when this returns. The lock is held over the push so that detachFromMostThread cannot clear the
// pointer in between. Without a pusher the event is dropped and the parameter is destroyed with
// it.
void MostDevice::fireEvent(orv::common::stm::EventId event,
                           std::unique_ptr<orv::common::stm::IEventParameter> parameter)
{
    std::lock_guard<std::mutex> lock(m_PusherMutex);
    if (m_pPusher != nullptr)
    {
        m_pPusher->pushStmEvent(
            std::make_unique<stm::StmEventWrapper>(*m_pMachine, event, std::move(parameter)));
    }
}

// The task runs later on the pusher's thread, so what it captures must live until then. Like
// events, tasks are dropped after the detach.
void MostDevice::queueTask(const std::function<void()>& task)
{
    std::lock_guard<std::mutex> lock(m_PusherMutex);
    if (m_pPusher != nullptr)
    {
        m_pPusher->pushTask(utils::createFunctionTask(task));
    }
}

bool MostDevice::isAttached() const
{
    std::lock_guard<std::mutex> lock(m_PusherMutex);
    return m_pPusher != nullptr;
}

// Clearing the pusher first makes later timer starts return early and drops the event of an expiry
// that is still running while the timers are being stopped.
void MostDevice::detachFromMostThread()
{
    {
        std::lock_guard<std::mutex> lock(m_PusherMutex);
        m_pPusher = nullptr;
    }
    // Outside the lock: a stop waits for an expiry running now, which may be firing.
    m_FlashTimeoutTimer.stop();
    m_KeepAliveTimer.stop();
    m_DownloadAvailableResponseTimer.stop();
}

void MostDevice::notifyStartDownload()
{
    fireEvent(E::EVT_MGR_NOTIFICATION_START_DOWNLOAD);
}

uint8_t MostDevice::getDownloadState()
{
    return m_pData->getDownloadState();
}

// The state is stored before an event is fired, so the polling waits of flashModules can see it
// without waiting for the machine to work through its queue.
void MostDevice::setDownloadState(uint8_t state)
{
    m_pData->setDownloadState(state);
    switch (state)
    {
    case dl::NORMAL_OPERATION:
        fireEvent(E::EVT_DOWNLOAD_STATE_NORMAL);
        break;
    case dl::DOWNLOAD_MODE:
        fireEvent(E::EVT_DOWNLOAD_STATE_DOWNLOAD_MODE);
        break;
    case dl::WAITING_FOR_DOWNLOAD:
        fireEvent(E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD);
        break;
    case dl::REBOOTING:
        fireEvent(E::EVT_DOWNLOAD_STATE_REBOOTING);
        break;
    case dl::DOWNLOADING:
        // waitForDownloading takes this signal instead of comparing the state, so a device that
        // enters and leaves Downloading between two polls is still noticed.
        m_DownloadingEntered.up();
        fireEvent(E::EVT_DOWNLOAD_STATE_DOWNLOADING);
        break;
    case dl::DOWNLOAD_FINISHED:
        m_Logger << 2 << "Finished update of module '" << m_pData->getCurrentModuleShortName() << "'"
                 << " on MOST device " << idText();
        // In compatibility mode this report is what finishes the current module. In the new mode
        // closeFile has already done that for the module whose file was closed.
        if (!m_NewUpdateMode)
        {
            m_pData->setCurrentModuleResult(Data::RESULT_FINISHED);
        }
        m_pData->setDeviceResult(DEVICE_RESULT_SUCCESS);
        fireEvent(E::EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED);
        break;
    case dl::DOWNLOAD_ABORTED:
        // No event is fired for an abort; the signal is the confirmation that abortDownload waits
        // for.
        m_DownloadAborted.up();
        break;
    default:
        break;
    }
    // A coarser state is derived for m_DeviceState. For example, DOWNLOADING and DOWNLOAD_FINISHED
    // both give 0, while NONE gives 1, the value the constructor starts with.
    if (state == dl::WAITING_FOR_DOWNLOAD)
    {
        m_DeviceState = 2;
    }
    else if (state == dl::REBOOTING || state == dl::NAVIGATION_DOWNLOAD_REQUESTED || state == dl::NONE)
    {
        m_DeviceState = 1;
    }
    else
    {
        m_DeviceState = 0;
    }
}

void MostDevice::setReportedBack(bool reportedBack)
{
    m_ReportedBack = reportedBack;
    if (reportedBack)
    {
        m_Logger << 1 << "MOST device " << idText() << " reported back after download control";
    }
}

// Three conditions must hold for another attempt: the module is not finished, the device result is
// still open and the retry count is within the limit. A count equal to the limit still allows an
// attempt.
bool MostDevice::isRetryPending()
{
    return m_pData->getCurrentModuleResult() != Data::RESULT_FINISHED &&
           m_pData->getDeviceResult() == DEVICE_RESULT_RETRY && m_pData->getRetryCount() <= RETRY_LIMIT;
}

// The semaphore is raised last. It wakes the waits in flashModules, which go on to read the module
// result and the stored error, so both must be in place by then.
void MostDevice::recordError(const std::string& text, uint32_t popupType, uint32_t code, uint32_t detail,
                             bool abort, bool unlock)
{
    m_ErrorInfo.setError(text, popupType, code, detail, abort, unlock);
    m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
    m_pData->getUpdateProcessedSemaphore().up();
}

// File errors use popup type 2 and fill the code, device errors below use type 3 and fill the
// detail. Both ask for an abort command to the device and not for an unlock.
void MostDevice::reportFileError(const std::string& text, uint32_t code)
{
    recordError(text, 2, code, 0, true, false);
}

void MostDevice::reportDeviceError(const std::string& text, uint32_t detail)
{
    recordError(text, 3, 0, detail, true, false);
}

// The flags are the reverse of those for file and device errors: no abort command, but an unlock.
// handleAsyncError carries the unlock out unless the popup's answer ends the run.
void MostDevice::handleCriticalError(const std::string& text)
{
    recordError(text + " Execute critical unlock?", 4, 0, 0, false, true);
}

void MostDevice::updateParams(const MostDeviceParams& newParams)
{
    std::lock_guard<std::mutex> lock(m_ParamsMutex);
    m_Params = newParams;
}

// Builds the list from the software the device described, not from the planned updates, so an
// update that matches no entry does not appear. The result is false when the device described
// nothing.
bool MostDevice::getSwInfosForDownload(MostSwInfoList& swInfos)
{
    const Data::ModuleUpdates modules = m_pData->getModuleUpdates();
    const module::ModuleUpdate::Ptr currentModule = m_pData->getCurrentModuleUpdate();
    swInfos.clear();
    const MostDeviceParams current = getParams();
    for (const MostSwInfo& described : current.getSwInfos())
    {
        // Both versions start at 0 and stay 0 where no update matches the section.
        MostSwInfo entry(described.getName(), described.getHardwareIndex(), 0, 0);
        // The entry is rebuilt with the other version carried over, so two updates for one entry
        // add up: type 1 with target 5 gives (5, 0), and type 2 with target 7 then gives (5, 7).
        const auto apply = [&](const module::ModuleUpdate& update)
        {
            if (update.getModuleName() != entry.getName().toString() ||
                update.getHardwareIndex() != entry.getHardwareIndex())
            {
                return;
            }
            const uint32_t type = update.getModuleType();
            if (type == 1)
            {
                entry = MostSwInfo(entry.getName(), entry.getHardwareIndex(), update.getTargetVersion(),
                                   entry.getVersionType2());
            }
            else if (type == 2)
            {
                entry = MostSwInfo(entry.getName(), entry.getHardwareIndex(), entry.getVersionType1(),
                                   update.getTargetVersion());
            }
            else
            {
                m_Logger << 4 << "Invalid section type " << type << " for module '"
                         << entry.getName().toString() << "'"
                         << " on MOST device " << idText();
            }
        };
        // In the new mode the device learns about the whole set of modules at once; in
        // compatibility mode it is offered just the current one, or zero versions when there is
        // none.
        if (m_NewUpdateMode)
        {
            for (const module::ModuleUpdate::Ptr& update : modules)
            {
                apply(*update);
            }
        }
        else if (!currentModule.isNull())
        {
            apply(*currentModule);
        }
        swInfos.push_back(entry);
    }
    return !swInfos.empty();
}

bool MostDevice::isOwnName(const CSwdMOSTString& deviceName) const
{
    return deviceName.toString() == getParams().getDeviceIdentifier().getName();
}

// Finds the source file of a planned update for the requested module, hardware index and section.
// In the new mode the request itself also makes that module the current one, so later results are
// booked on it.
bool MostDevice::openSystemFile(const CSwdMOSTString& deviceName, const CSwdMOSTString& moduleName,
                                uint8_t hardwareIndex, uint8_t fileType, uint16_t& fileHandle,
                                uint32_t& fileSize)
{
    // The outputs are cleared first, so a refused request leaves handle and size at 0.
    fileHandle = 0;
    fileSize = 0;
    if (!isOwnName(deviceName))
    {
        return false;
    }
    // A bootloader request maps to section type 1; any other file type is treated as section type
    // 2.
    const int sectionType = fileType == orv::carcom::mostswdl::MOST_FILE_TYPE_BOOTLOADER ? 1 : 2;
    if (m_NewUpdateMode &&
        !m_pData->setCurrentModuleUpdate(moduleName.toString(), hardwareIndex, sectionType))
    {
        return false;
    }
    std::string path;
    bool found = false;
    for (const module::ModuleUpdate::Ptr& update : m_pData->getModuleUpdates())
    {
        if (update->getModuleName() == moduleName.toString() && update->getHardwareIndex() == hardwareIndex &&
            update->getModuleType() == static_cast<uint32_t>(sectionType))
        {
            const module::ModuleUpdate::TaskList tasks = update->getTasks();
            // An update without tasks has no source to offer, so the search goes on. There is no
            // break after a match: if several updates fit, the last one with tasks supplies the
            // path.
            if (tasks.empty())
            {
                continue;
            }
            if (tasks.size() > 1)
            {
                m_Logger << 5 << "Found more than one update task in module update!";
            }
            path = tasks.front().getSource();
            found = true;
        }
    }
    if (!found)
    {
        m_Logger << 5 << "Failed to determine the update file!";
        return false;
    }
    return m_Manager.getFileHandler().open(path, fileHandle, fileSize);
}

bool MostDevice::openFile(const CSwdMOSTString& deviceName, const CSwdMOSTString& moduleName,
                          uint8_t hardwareIndex, const CSwdMOSTString& fileName, uint16_t& fileHandle,
                          uint32_t& fileSize)
{
    fileHandle = 0;
    fileSize = 0;
    if (!isOwnName(deviceName))
    {
        return false;
    }
    // This request carries no file type, so the section type is passed as 0. In compatibility mode
    // the current module is left as it is.
    if (m_NewUpdateMode && !m_pData->setCurrentModuleUpdate(moduleName.toString(), hardwareIndex, 0))
    {
        return false;
    }
    // The file handler opens only files the running update announced.
    return m_Manager.getFileHandler().open(fileName.toString(), fileHandle, fileSize);
}

// Channel and block size come from the device's own parameters and are handed back to the caller
// as well as used for the read, so the answer and the block agree.
bool MostDevice::readFileBlock(uint16_t fileHandle, uint32_t filePosition, uint8_t& channel,
                               uint16_t& maxBlockSize, MostDataBlock& block)
{
    const MostDeviceParams current = getParams();
    channel = current.getChannel();
    maxBlockSize = current.getMaxBlockSize();
    return m_Manager.getFileHandler().read(fileHandle, filePosition, maxBlockSize, block);
}

bool MostDevice::closeFile(uint16_t fileHandle)
{
    // In the new mode, closing the file is what marks a module as finished. A module that has
    // already failed is left out, so it gets neither a finished result nor a journal entry; its
    // file is closed all the same.
    if (m_NewUpdateMode && m_pData->getCurrentModuleResult() != Data::RESULT_FAILED)
    {
        m_Logger << 3 << "Finishing module " << m_pData->getCurrentModuleShortName();
        m_pData->setCurrentModuleResult(Data::RESULT_FINISHED);
        // The journal first: a reset after the HMI showed the module finished must not
        // flash it again.
        m_pData->writeJournalFinish();
        m_pData->reportModuleResult();
    }
    return m_Manager.getFileHandler().close(fileHandle);
}

// The section type is not compared, so the sections of one module are searched in turn and the
// first that has the tag supplies the value. When none has it, value is left untouched.
bool MostDevice::getMetaInfoValue(const CSwdMOSTString&, const CSwdMOSTString& moduleName,
                                  uint8_t hardwareIndex, const CSwdMOSTString&, const CSwdMOSTString& tagName,
                                  CSwdMOSTString& value)
{
    for (const module::ModuleUpdate::Ptr& update : m_pData->getModuleUpdates())
    {
        if (update->getModuleName() != moduleName.toString() || update->getHardwareIndex() != hardwareIndex)
        {
            continue;
        }
        const module::ModuleUpdate::MetaInfoSection section = update->getMetaInfoSection();
        const auto found = section.find(tagName.toString());
        if (found != section.end())
        {
            value = CSwdMOSTString(found->second.c_str());
            return true;
        }
    }
    return false;
}

// Acts only while the device is rebooting. The result is set back to retry so that the run stays
// open, and the keep-alive timer starts afresh to give the device a full period to report back.
void MostDevice::continueAfterReboot()
{
    if (m_pData->getDownloadState() != dl::REBOOTING)
    {
        return;
    }
    m_Logger << 2 << "MostDevice::continueAfterReboot()";
    m_pData->setDeviceResult(DEVICE_RESULT_RETRY);
    resetKeepAliveTimer();
}

// The flash and keep-alive timers leave the reaction to the state machine. A missing answer to
// DownloadAvailable is recorded directly as a critical error, which raises the semaphore
// flashModules polls. An unknown timer id is ignored.
void MostDevice::consumeTimer(uint32_t timerId)
{
    if (timerId == m_FlashTimeoutTimer.getId())
    {
        m_Logger << 4 << "Flash timeout expired for MOST device " << idText();
        fireEvent(E::EVT_STOP_FLASH_TIMEOUT);
    }
    else if (timerId == m_KeepAliveTimer.getId())
    {
        m_Logger << 5 << "MOST device " << idText() << " failed to report back before keep-alive timeout";
        fireEvent(E::EVT_INFO_COMMUNICATION_TIMEOUT);
    }
    else if (timerId == m_DownloadAvailableResponseTimer.getId())
    {
        m_Logger << 5 << "MOST device " << idText() << " failed to answer to DownloadAvailable";
        handleCriticalError("Device is not downloading!");
    }
}

// Stopping before starting restarts the period. The timer is cyclic, so a silent device causes an
// event per period until the timer is stopped. After the detach it is stopped but not started
// again.
void MostDevice::resetKeepAliveTimer()
{
    m_KeepAliveTimer.stop();
    if (!isAttached())
    {
        return;
    }
    m_Logger << 2 << "Resetting keep-alive timer.";
    if (!m_KeepAliveTimer.startCyclic(KEEP_ALIVE_MS))
    {
        m_Logger << 5 << "Failed to create a timer for keep alive messages!";
    }
}

void MostDevice::killKeepAliveTimer()
{
    m_KeepAliveTimer.stop();
}

// Unlike the keep-alive timer this one is not started cyclically; its expiry ends in a critical
// error.
void MostDevice::resetDownloadAvailableResponseTimer()
{
    m_DownloadAvailableResponseTimer.stop();
    if (!isAttached())
    {
        return;
    }
    m_Logger << 2 << "Resetting timer for response to DownloadAvailable.";
    if (!m_DownloadAvailableResponseTimer.start(DOWNLOAD_AVAILABLE_RESPONSE_MS))
    {
        m_Logger << 5 << "Failed to create timer for response to DownloadAvailable!";
    }
}

void MostDevice::killDownloadAvailableResponseTimer()
{
    m_DownloadAvailableResponseTimer.stop();
}

void MostDevice::startFlashTimeoutTimer(uint32_t seconds)
{
    if (!isAttached())
    {
        return;
    }
    m_Logger << 2 << "Starting a flash timeout of " << seconds << " seconds";
    if (m_FlashTimeoutTimer.isRunning())
    {
        m_Logger << 4 << "Timer for flash timeout was already created!";
        m_FlashTimeoutTimer.stop();
    }
    // The timer takes milliseconds, so 90 seconds become 90000. The 32-bit product holds up to
    // 4294967 seconds.
    if (!m_FlashTimeoutTimer.start(seconds * 1000))
    {
        m_Logger << 5 << "Failed to create a timer for flash timeout!";
    }
}

void MostDevice::killFlashTimeoutTimer()
{
    m_Logger << 2 << "End of flash timeout";
    m_FlashTimeoutTimer.stop();
}

void MostDevice::notifyManagerDownloadRequest()
{
    // An old signal is dropped before the slot is requested, so that waitForDownloading does not
    // take an earlier entry into Downloading for the one that follows this request.
    m_DownloadingEntered.tryDown();
    m_Manager.notifyDownloadAvailable(getDeviceIdentifier());
}

// Sent once, without waiting for a status. If the device does not react, waitForDownloading
// notices it when its polls run out.
void MostDevice::sendDownloadAvailable()
{
    const MostDeviceParams current = getParams();
    const std::string name = current.getDeviceIdentifier().getName();
    if (!m_Manager.sendDownloadControl(CSwdMOSTString(name.c_str()), current.getDeviceId(),
                                       orv::carcom::mostswdl::DownloadCommand::DOWNLOAD_AVAILABLE, false,
                                       false))
    {
        m_Logger << 5 << "Failed to send DownloadAvailable to MOST device " << name;
    }
}

// In contrast to DownloadAvailable, this command waits for a status and may be repeated. The
// outcome is not passed on.
void MostDevice::sendDownloadAborted()
{
    const MostDeviceParams current = getParams();
    m_Manager.sendDownloadControl(CSwdMOSTString(current.getDeviceIdentifier().getName().c_str()),
                                  current.getDeviceId(),
                                  orv::carcom::mostswdl::DownloadCommand::DOWNLOAD_ABORTED, true, true);
}

// flashModules sets the tracker for the length of a run; without one the answer is false.
bool MostDevice::isAbortRequested()
{
    progress::IProgressTracker* pTracker = m_pData->getProgressTracker();
    return pTracker != nullptr && pTracker->isAborted();
}

// Adding and removing must be done with the same module list, as flashModules does at the start
// and end of a run, so that what was announced is also withdrawn.
void MostDevice::announceServedFiles(const ModuleList& modules, bool serve)
{
    MostFileHandler& files = m_Manager.getFileHandler();
    for (const module::ModuleUpdate::Ptr& update : modules)
    {
        for (const module::UpdateTask& task : update->getTasks())
        {
            if (serve)
            {
                files.addServedFile(task.getSource(), task.getCheckSumData());
            }
            else
            {
                files.removeServedFile(task.getSource(), task.getCheckSumData());
            }
        }
    }
}

// Blocks until the run is over and returns the device result, for example 2 after a success. An
// attempt requests download mode, waits for the device, fires the available event, waits for
// reboot and Downloading, and then polls until an update is processed or an abort is requested. A
// failure is shown afterwards, and isRetryPending decides whether the loop goes round again.
int MostDevice::flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                             progress::IProgressTracker& tracker)
{
    // Journal and tracker stay the caller's; just their addresses are kept, and they are cleared
    // again before the return.
    m_pData->setJournal(&journal);
    m_pData->setProgressTracker(&tracker);
    m_Logger << 2 << "Registering modules to flash for MOST device " << idText();
    // The files are announced before the device can ask for them, because openFile is served from
    // the announced ones.
    announceServedFiles(modules, true);
    m_pData->setModuleUpdates(modules);
    // The run starts open: a success reported in an earlier run is not this run's.
    m_pData->setDeviceResult(DEVICE_RESULT_RETRY);
    for (;;)
    {
        // A signal left from the previous attempt, such as that of a critical error already shown,
        // would end the new one at once.
        m_pData->getUpdateProcessedSemaphore().tryDown();
        m_Manager.requestDownloadMode(true, &tracker);
        m_Logger << 2 << "MostDevice::flashModules(): (Re-)start update on device " << idText();
        if (waitForDownloadMode())
        {
            fireEvent(E::EVT_EXTERN_DOWNLOAD_AVAILABLE,
                      std::make_unique<stm::ParameterContainer1<DeviceIdentifier>>(getDeviceIdentifier()));
            // The second wait runs only if the first succeeded. If either fails, the polling loop
            // is skipped and control goes straight to the error handling below.
            if (waitForReboot() && waitForDownloading())
            {
                for (;;)
                {
                    // The signal is taken before the abort check, and the abort is looked at
                    // first: when both occur together, the run ends as skipped.
                    const bool processed = m_pData->getUpdateProcessedSemaphore().tryDown();
                    if (isAbortRequested())
                    {
                        if (!abortDownload(true))
                        {
                            m_Logger << 5 << "Failed to abort download for MOST device " << idText();
                        }
                        m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
                        break;
                    }
                    if (processed)
                    {
                        break;
                    }
                    Clock::sleepMillis(POLL_MS);
                }
            }
        }
        // Before the device named its first module there is no module to fail: an error of
        // that time is shown all the same, unless the attempt succeeded, for then the error
        // was one of before the run (an idle device's report, the ring going offline).
        const bool succeeded = m_pData->getDeviceResult() == DEVICE_RESULT_SUCCESS;
        const bool moduleFailed = (m_pData->getCurrentModuleUpdate().isNull() && !succeeded) ||
                                  m_pData->getCurrentModuleResult() == Data::RESULT_FAILED;
        // After a requested abort no popup is shown, and the result stays skip.
        if (moduleFailed && !isAbortRequested())
        {
            processAsyncErrorData();
        }
        // A retry answer leaves the device result at 4 and the module result at none, so the loop
        // goes round; a skip leaves 16 and ends it.
        if (!isRetryPending())
        {
            break;
        }
    }
    if (m_NewUpdateMode)
    {
        m_pData->finishAllModules();
    }
    else
    {
        m_pData->abortRemainingModules();
    }
    m_Manager.notifyDownloadFinished();
    m_Logger << 2 << "All updates have been processed for MOST device " << idText();
    // The files are served for the length of the run. Clearing the two pointers afterwards keeps
    // m_pData from holding objects of the caller past this call.
    announceServedFiles(modules, false);
    m_pData->setJournal(nullptr);
    m_pData->setProgressTracker(nullptr);
    return static_cast<int>(m_pData->getDeviceResult());
}

// Polls until the device can take an update. It returns false for a recorded error, an abort or
// when the polls run out, and these cases differ in the results they leave for flashModules.
bool MostDevice::waitForDownloadMode()
{
    utils::ZuruAlive::setAlive();
    bool ready = false;
    bool raised = false;
    bool aborted = false;
    for (unsigned poll = 0; poll < DOWNLOAD_MODE_POLLS; ++poll)
    {
        const uint8_t state = m_pData->getDownloadState();
        // The end states of an earlier download count as ready too, so a device still reporting
        // finished or aborted can start the next attempt.
        ready = state == dl::DOWNLOAD_MODE || state == dl::WAITING_FOR_DOWNLOAD ||
                state == dl::DOWNLOAD_FINISHED || state == dl::DOWNLOAD_ABORTED;
        aborted = isAbortRequested();
        raised = m_pData->getUpdateProcessedSemaphore().tryDown();
        if (ready)
        {
            break;
        }
        if (aborted || raised)
        {
            break;
        }
        m_Logger << 2 << "Waiting for " << idText() << " to enter a download state"
                 << ", current state is " << static_cast<unsigned>(state) << "_"
                 << downloadStateToString(state);
        Clock::sleepMillis(POLL_MS);
    }
    if (ready)
    {
        Clock::sleepMillis(POLL_MS);
        m_Logger << 2 << "MOST device " << idText() << " is ready to be updated";
        return true;
    }
    // No result is set here: recordError has already marked the module as failed and stored the
    // details, which flashModules shows next.
    if (raised)
    {
        m_Logger << 4 << "Error occurred while waiting for MOST device " << idText()
                 << " to get ready for download!";
        return false;
    }
    // Failed together with skip makes flashModules leave its loop after this attempt without a
    // popup.
    if (aborted)
    {
        m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
        m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
        return false;
    }
    m_Logger << 5 << "MOST device " << idText() << " did not enter download mode in time"
             << " but remains in " << downloadStateToString(m_pData->getDownloadState());
    // The skip set below is not final. flashModules shows the error recorded here, and a retry
    // answer or no answer sets the device result back to retry.
    handleCriticalError("Device did not enter download mode!");
    m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
    m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
    return false;
}

// A device that is not rebooting passes at once, so the wait costs nothing for devices that go on
// without a restart.
bool MostDevice::waitForReboot()
{
    if (m_pData->getDownloadState() != dl::REBOOTING)
    {
        return true;
    }
    bool raised = false;
    bool aborted = false;
    for (unsigned poll = 0; poll < REBOOT_POLLS; ++poll)
    {
        if (m_pData->getDownloadState() != dl::REBOOTING)
        {
            break;
        }
        aborted = isAbortRequested();
        // With an abort pending, the signal is left in the semaphore.
        raised = !aborted && m_pData->getUpdateProcessedSemaphore().tryDown();
        if (aborted || raised)
        {
            break;
        }
        m_Logger << 2 << "Waiting for MOST device " << idText() << " to reboot";
        Clock::sleepMillis(POLL_MS);
    }
    // The state is read again after the loop, so a reboot that completes during the last sleep
    // still counts, even if an error or abort ended the polling.
    if (m_pData->getDownloadState() != dl::REBOOTING)
    {
        m_Logger << 3 << "MOST device " << idText() << " reboot complete";
        return true;
    }
    if (raised)
    {
        m_Logger << 4 << "Error occurred while waiting for MOST device " << idText() << " to reboot!";
        return false;
    }
    if (aborted)
    {
        m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
        m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
        return false;
    }
    m_Logger << 5 << "MOST device " << idText() << " failed to report back after reboot within "
             << REBOOT_POLLS << " seconds!";
    // The device result is left at what it was, so the popup that follows decides between another
    // attempt and a skip.
    handleCriticalError("Device reboot failure!");
    return false;
}

// Waits for the signal that setDownloadState gives on Downloading, not for the state itself.
bool MostDevice::waitForDownloading()
{
    bool entered = false;
    bool aborted = false;
    bool raised = false;
    for (unsigned poll = 0; poll < DOWNLOADING_POLLS; ++poll)
    {
        entered = m_DownloadingEntered.tryDown();
        aborted = isAbortRequested();
        raised = m_pData->getUpdateProcessedSemaphore().tryDown();
        if (entered || aborted || raised)
        {
            break;
        }
        m_Logger << 2 << "Waiting for MOST device " << idText() << " to enter state Downloading";
        Clock::sleepMillis(POLL_MS);
    }
    if (aborted)
    {
        m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
        m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
        // An abort returns true if the device had just entered Downloading: flashModules then
        // reaches its polling loop, which sends the abort command. Otherwise no download has begun
        // here, and false skips that step.
        return entered;
    }
    if (raised)
    {
        m_Logger << 4 << "Error occurred while waiting for state Downloading on MOST device " << idText();
        return false;
    }
    if (entered)
    {
        m_Logger << 2 << "MOST device " << idText() << " entered state Downloading";
        return true;
    }
    m_Logger << 5 << "MOST device " << idText() << " failed to enter state Downloading within "
             << DOWNLOADING_POLLS << " seconds!";
    // Records the error and raises the semaphore; the next attempt drains that signal before it
    // starts.
    handleCriticalError("Device is not downloading!");
    return false;
}

// Sends the abort command up to three times, one first try and two repeats, and returns true once
// the device confirms. With retry false it gives up after the first unconfirmed try. A failed send
// ends the method at once in both cases.
bool MostDevice::abortDownload(bool retry)
{
    utils::ZuruAlive::setAlive();
    const MostDeviceParams current = getParams();
    const CSwdMOSTString name(current.getDeviceIdentifier().getName().c_str());
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (attempt > 0)
        {
            m_Logger << 4 << "Re-issuing download abort command (Retry " << attempt << " of " << 2 << ")";
        }
        // Drops a confirmation from an earlier abort, which would otherwise be taken for the
        // answer to the command sent next.
        m_DownloadAborted.tryDown();
        if (!m_Manager.sendDownloadControl(name, current.getDeviceId(),
                                           orv::carcom::mostswdl::DownloadCommand::DOWNLOAD_ABORTED, true,
                                           false))
        {
            m_Logger << 5 << "Failed to send abort command to MOST device " << idText();
            return false;
        }
        // The confirmation comes through setDownloadState, so that method has to be called from
        // another thread while this one waits.
        if (m_DownloadAborted.down(ABORT_CONFIRM_MS))
        {
            return true;
        }
        m_Logger << 5 << "MOST device " << idText() << " did not abort ";
        if (!retry)
        {
            return false;
        }
    }
    return false;
}

// Takes a stored error out of m_ErrorInfo and handles it on the thread of flashModules. If none is
// stored, module and device results stay as they are.
void MostDevice::processAsyncErrorData()
{
    m_Logger << 1 << "MostDevice::processAsyncErrorData(): Processing error info";
    uint32_t instance = 0;
    std::string text;
    uint32_t popupType = 0;
    uint32_t code = 0;
    uint32_t detail = 0;
    bool abort = false;
    bool unlock = false;
    if (m_ErrorInfo.fetchError(instance, text, popupType, code, detail, abort, unlock))
    {
        handleAsyncError(instance, text, popupType, code, detail, abort, unlock);
    }
}

// Turns an error into a decision: it stops the timers, aborts a running download if asked to,
// shows the popup and sets the device result to retry or skip. Showing the popup belongs to the
// blocking part of the run, so flashModules does not continue before there is an outcome.
void MostDevice::handleAsyncError(uint32_t errorInstance, const std::string& errMsg, uint32_t popupType,
                                  uint32_t code, uint32_t detail, bool abortDownload, bool triggerUnlock)
{
    m_Logger << 1 << "MostDevice::handleAsyncError(errorInstance=" << errorInstance << ", errMsg=" << errMsg
             << ", abortDownload=" << (abortDownload ? 1 : 0) << ", triggerUnlock=" << (triggerUnlock ? 1 : 0)
             << ")";
    // The timers are stopped by tasks on the pusher's thread, where the state machine's events are
    // processed too. If the device is detached the tasks are dropped, but the detach stops the
    // timers itself.
    queueTask([this] { killFlashTimeoutTimer(); });
    queueTask([this] { killKeepAliveTimer(); });
    m_pData->setCurrentModuleResult(Data::RESULT_FAILED);
    const MostDeviceParams current = getParams();
    const std::string name = current.getDeviceIdentifier().getName();
    // The command is sent only when the device is downloading; for an error before that there is
    // nothing to abort.
    if (abortDownload && m_pData->isDownloading())
    {
        m_Manager.sendDownloadControl(CSwdMOSTString(name.c_str()), current.getDeviceId(),
                                      orv::carcom::mostswdl::DownloadCommand::DOWNLOAD_ABORTED, true, true);
    }
    progress::IProgressTracker* pTracker = m_pData->getProgressTracker();
    const int answer = pTracker == nullptr
                           ? progress::IProgressTracker::NO_ANSWER
                           : pTracker->showError(errMsg, name, m_pData->getCurrentModuleShortName(),
                                                 static_cast<int>(popupType), static_cast<int>(code),
                                                 static_cast<int>(detail), POPUP_TIMEOUT_SECONDS);
    // Unanswered errors raise the retry count, which bounds a run that nobody attends. An explicit
    // retry does not use up an attempt, and another answer ends the run before any unlock or
    // event.
    if (answer == progress::IProgressTracker::NO_ANSWER)
    {
        m_pData->incrementRetryCount();
    }
    else if (answer != ANSWER_RETRY)
    {
        m_pData->setDeviceResult(DEVICE_RESULT_SKIP);
        return;
    }
    m_pData->setDeviceResult(DEVICE_RESULT_RETRY);
    // Clears the failed mark set above, which flashModules would otherwise read as a failure of
    // the next attempt.
    m_pData->setCurrentModuleResult(Data::RESULT_NONE);
    if (triggerUnlock)
    {
        // The old state is discarded before the unlock, so the next waitForDownloadMode cannot
        // accept it and needs a newly reported one. It is written to m_pData directly, which fires
        // no event to the machine.
        m_pData->setDownloadState(dl::NONE);
        m_Manager.criticalMostUnlock();
    }
    else
    {
        // Without an unlock, the state machine is told of the error by an event instead.
        fireEvent(E::EVT_INFO_MGR_ERROR);
    }
}

// Writes one line per device: id, name, index, the two summary versions and then the software
// entries.
std::ostream& operator<<(std::ostream& stream, MostDevice& device)
{
    const MostDeviceParams params = device.getParams();
    uint32_t application = 0;
    uint32_t bootloader = 0;
    // The first version that is not 0 stands for the device: entries with second versions 0, 7 and
    // 9 print 7. 0 is printed when no entry has one.
    for (const MostSwInfo& info : params.getSwInfos())
    {
        application = application != 0 ? application : info.getVersionType2();
        bootloader = bootloader != 0 ? bootloader : info.getVersionType1();
    }
    stream << params.getDeviceId() << " " << params.getDeviceIdentifier().getName() << " "
           << static_cast<unsigned>(params.getDeviceIdentifier().getIndex()) << " " << application << " "
           << bootloader;
    for (const MostSwInfo& info : params.getSwInfos())
    {
        stream << " " << info;
    }
    return stream << "\n";
}

} // namespace orv::velmora::system::swdownload::device::most
