/*
 * Stands for a display on extended CAN: keeps what it reported about itself and runs its software
 * update. Events go through a queue to one worker thread, which drives the state machine; the
 * methods here push events and wait on semaphores for the outcome. flashModules() runs the update
 * on its caller's thread, attempt by attempt, then reports the modules left over as failed.
 * m_DescriptionMutex guards the descriptions, the identifier and the module list; m_UpdateMutex
 * guards the tracker and journal, which are lent for one update.
 */
#include "devices/can/AbtExtCanDevice.h"

#include "control/ObserverRegistry.h"
#include "control/api/DeviceCodes.h"
#include "control/api/progress/IProgressTracker.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/api/AbtExtCanFrames.h"
#include "devices/can/extcan/ExtCanStmActions.h"
#include "devices/can/extcan/ExtCanStmWorkerThread.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/time/Clock.h"
#include "state/DownloadJournalWriter.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device
{

using abt::AbtDeviceDescription;
using abt::AbtSwInfo;
using orv::common::time::Clock;
using stm::extcan::ExtCanStm;
using stm::extcan::ExtCanStmWorkerThread;
using E = ExtCanStm::EventEnum;
using St = ExtCanStm::StateEnum;
using Frames = abt::AbtExtCanFrames;

namespace
{
// Module types as the module updates use them. The display's frames have their own kind codes, and
// getModuleUpdate() matches the two.
constexpr uint32_t MODULE_TYPE_BOOTLOADER = 1;
constexpr uint32_t MODULE_TYPE_APPLICATION = 2;

// Called from the initialiser list, so a null receiver throws before the constructor body uses it.
abt::AbtCanEventReceiver* checked(const AbtExtCanDevice::ReceiverPtr& receiver)
{
    if (!receiver)
    {
        throw std::runtime_error("no receiver pointer given");
    }
    return receiver.get();
}
} // namespace

AbtExtCanDevice::AbtExtCanDevice(const ReceiverPtr& receiver)
    : m_pReceiver(receiver), m_Receiver(checked(receiver)), m_Logger("orv.system.zuru.device.abt"),
      m_StmData(this), m_Stm(&m_StmData), m_StmObserver(&m_Queue)
{
    m_Logger << 1 << "AbtExtCanDevice()";
    m_Receiver->setStmObserver(&m_StmObserver);
    // Started here before its worker runs, so no event can meet it half started.
    m_Stm.start(nullptr);
    m_pWorkerThread = std::make_unique<ExtCanStmWorkerThread>(&m_Stm, &m_Queue);
    m_pWorkerThread->start();
}

AbtExtCanDevice::~AbtExtCanDevice()
{
    m_Logger << 1 << "AbtExtCanDevice Destructor";
    // The registry holds plain pointers: none may outlive the device.
    observers::ObserverRegistry::getInstance()->removeSystemObserver(this);
    // Detached before the worker ends: the receiver holds a plain pointer to m_StmObserver, and
    // frames must no longer become events for a machine that is going away.
    m_Receiver->setStmObserver(nullptr);
    if (m_pWorkerThread)
    {
        m_Receiver->sendMostStable(0);
        // The thread works on m_Stm and m_Queue through plain pointers, so it must be joined
        // before these members are destroyed.
        m_pWorkerThread->stop();
        m_pWorkerThread->join();
        m_pWorkerThread.reset();
    }
}

void AbtExtCanDevice::push(int event)
{
    m_StmObserver.pushEvent(event, nullptr);
}

orv::common::stm::StateId AbtExtCanDevice::getStmState() const
{
    // A snapshot: the worker may change the state right after. Without a worker it is 0.
    return m_pWorkerThread ? m_pWorkerThread->getCurrentState() : 0;
}

DeviceIdentifier AbtExtCanDevice::getDeviceIdentifier()
{
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    return m_DeviceIdentifier;
}

// Gives up to two identifiers per reported module, one for each version that is not 0: application
// 5 with bootloader 0 yields just the application. Reads m_DeviceIdentifier directly, because
// getDeviceIdentifier() would lock the same non-recursive mutex again.
std::vector<module::ModuleIdentifier> AbtExtCanDevice::getCurrentSwVersions()
{
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    std::vector<module::ModuleIdentifier> modules;
    for (const AbtSwInfo& info : m_DeviceDescription.modules)
    {
        if (info.appVersion != 0)
        {
            modules.emplace_back(info.name, m_DeviceIdentifier, info.hwIndex, info.appVersion,
                                 MODULE_TYPE_APPLICATION);
        }
        if (info.blVersion != 0)
        {
            modules.emplace_back(info.name, m_DeviceIdentifier, info.hwIndex, info.blVersion,
                                 MODULE_TYPE_BOOTLOADER);
        }
    }
    return modules;
}

// May block for both waits, one after the other, if the display has not described itself yet.
// Without a description the result is a default ExternalDeviceInfo.
ExternalDeviceInfo AbtExtCanDevice::getExternalDeviceInfo()
{
    bool received = false;
    {
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        received = m_DescriptionReceived;
    }
    if (!received)
    {
        if (!m_InfoSemaphore.down(INFO_WAIT_MS))
        {
            m_Logger << 2 << "AbtExtCanDevice did not send Device Description. Try to trigger it again.";
            m_Receiver->sendControlStatus(Frames::CONTROL_NORMAL_OPERATION);
            m_InfoSemaphore.down(INFO_TRIGGER_WAIT_MS);
        }
        // Being woken proves nothing, as setError() releases the same semaphore; only the flag
        // tells whether a description came.
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        received = m_DescriptionReceived;
    }
    if (!received)
    {
        return ExternalDeviceInfo();
    }
    return ExternalDeviceInfo(getDeviceIdentifier(), BUS_KIND_CAN_DISPLAY, getCurrentSwVersions());
}

void AbtExtCanDevice::setAbtDeviceDescription(const AbtDeviceDescription* pDescription)
{
    if (pDescription == nullptr)
    {
        m_Logger << 4 << "AbtExtCanDevice::setAbtDeviceDescription called with NULL-Pointer!";
        return;
    }
    if (!pDescription->modules.empty())
    {
        m_Logger << 2 << "AbtExtCanDevice::setAbtDeviceDescription entry: app version: "
                 << pDescription->modules.front().appVersion;
    }
    {
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        m_DeviceDescription = *pDescription;
        if (!pDescription->modules.empty())
        {
            // The first module's index stands for the whole device. An empty module list leaves
            // the earlier value.
            m_HwVersion.store(pDescription->modules.front().hwIndex);
        }
        m_DeviceIdentifier = DeviceIdentifier(pDescription->name);
        m_DescriptionReceived = true;
    }
    // Released after the lock is gone, so the woken getExternalDeviceInfo() finds the new data and
    // need not wait for the mutex.
    releaseInfoSemaphore();
}

// Builds what the display is offered: its own module list, with target versions in place of
// installed ones and 0 where nothing is to be loaded. With application 5 and bootloader 2
// installed and one open application update to 7, the entry becomes 7 and 0.
void AbtExtCanDevice::createUpdateDeviceDescription()
{
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    m_UpdateDeviceDescription = m_DeviceDescription;
    for (AbtSwInfo& info : m_UpdateDeviceDescription.modules)
    {
        info.appVersion = 0;
        info.blVersion = 0;
        for (const ModulePtr& update : m_ModuleUpdates)
        {
            // Updates already done are left out, so a retry offers just the rest.
            if (!update || update->getUpdateResult() == module::UPDATE_RESULT_UPDATED ||
                update->getModuleName() != info.name || update->getHardwareIndex() != info.hwIndex)
            {
                continue;
            }
            if (update->getModuleType() == MODULE_TYPE_BOOTLOADER)
            {
                info.blVersion = update->getTargetVersion();
            }
            else if (update->getModuleType() == MODULE_TYPE_APPLICATION)
            {
                info.appVersion = update->getTargetVersion();
            }
            else
            {
                m_Logger << 4 << "Invalid section type for module update " << update->toString();
            }
        }
    }
    m_Logger << 2 << "Created update device description: " << m_UpdateDeviceDescription.toString();
}

AbtDeviceDescription AbtExtCanDevice::getUpdateDeviceDescription()
{
    // Before the lock, since createUpdateDeviceDescription() takes the same non-recursive mutex.
    createUpdateDeviceDescription();
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    return m_UpdateDeviceDescription;
}

// Finds the first update with the given name, hardware index and frame kind, whatever its update
// result; an empty pointer if there is none.
AbtExtCanDevice::ModulePtr AbtExtCanDevice::getModuleUpdate(const std::string& moduleName, uint8_t hwIndex,
                                                            uint8_t kind)
{
    m_Logger << 1 << "AbtExtCanDevice::getModuleUpdate(moduleName=" << moduleName
             << ", hwIndex=" << static_cast<unsigned>(hwIndex) << ", type=" << static_cast<unsigned>(kind)
             << ")";
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    for (const ModulePtr& update : m_ModuleUpdates)
    {
        if (!update)
        {
            continue;
        }
        m_Logger << 1 << "AbtExtCanDevice::getModuleUpdate(): Checking module update ("
                 << update->getModuleName() << "," << static_cast<unsigned>(update->getHardwareIndex()) << ","
                 << update->getModuleType() << ")";
        const bool kindMatches =
            (update->getModuleType() == MODULE_TYPE_APPLICATION && kind == Frames::MODULE_KIND_APPLICATION) ||
            (update->getModuleType() == MODULE_TYPE_BOOTLOADER && kind == Frames::MODULE_KIND_BOOTLOADER);
        if (update->getModuleName() == moduleName && update->getHardwareIndex() == hwIndex && kindMatches)
        {
            const std::string source = update->getFlashSource();
            m_Logger << 2 << "found module update";
            m_Logger << 2 << "path: " << source << ", " << source.size();
            return update;
        }
    }
    m_Logger << 4 << "AbtExtCanDevice::getModuleUpdate(): Failed to create a module update with moduleName="
             << moduleName << ", hwIndex=" << static_cast<unsigned>(hwIndex)
             << ", type=" << static_cast<unsigned>(kind);
    return ModulePtr();
}

void AbtExtCanDevice::setModuleVersion(const module::ModuleIdentifier& module)
{
    m_Logger << 1 << "setModuleVersion"
             << "called";
    std::lock_guard<std::mutex> lock(m_DescriptionMutex);
    for (AbtSwInfo& info : m_DeviceDescription.modules)
    {
        if (info.name != module.getModuleName())
        {
            continue;
        }
        // A version of 0 means the module did not report this part, so it is not filled in and the
        // search goes on.
        if (module.getModuleType() == MODULE_TYPE_APPLICATION && info.appVersion != 0)
        {
            info.appVersion = module.getVersion();
            return;
        }
        if (module.getModuleType() == MODULE_TYPE_BOOTLOADER && info.blVersion != 0)
        {
            info.blVersion = module.getVersion();
            return;
        }
    }
}

// flashModules() takes any code but 0 as a failed attempt. Releasing the semaphore also ends a
// wait in getExternalDeviceInfo() early, which then returns an empty info if no description has
// come.
void AbtExtCanDevice::setError(uint8_t code)
{
    m_Logger << 1 << "AbtExtCanDevice::setError called: " << static_cast<unsigned>(code);
    m_ErrorCode.store(code);
    releaseInfoSemaphore();
}

void AbtExtCanDevice::releaseInfoSemaphore()
{
    m_Logger << 2 << "AbtExtCanDevice::releaseInfoSemaphore";
    m_InfoSemaphore.up();
}

void AbtExtCanDevice::setDownloadState(uint8_t state)
{
    m_Logger << 1 << "AbtExtCanDevice::"
             << "setDownloadState"
             << "(" << static_cast<unsigned>(state) << ")";
    m_DownloadState.store(state);
}

void AbtExtCanDevice::releaseDownloadAvailableSemaphore()
{
    m_Logger << 2 << "Release Semaphore";
    // Ends the wait in flashModules() that follows the download mode event.
    m_DownloadAvailableSemaphore.up();
}

void AbtExtCanDevice::queueDownloadEnd()
{
    push(E::EVT_SERVER_DOWNLOAD_END);
}

void AbtExtCanDevice::queueMostStableRequest()
{
    push(E::EVT_CLIENT_MOST_STABLE_REQUEST);
}

void AbtExtCanDevice::abortIfDownloading()
{
    const orv::common::stm::StateId state = getStmState();
    // Relies on the order of the state enum: the states from Downloading to DownloadRebootJunction
    // must stay together. In other states nothing is pushed.
    if (state >= St::Downloading && state <= St::DownloadRebootJunction)
    {
        push(E::EVT_SERVER_ABORT);
    }
}

// Runs f under m_UpdateMutex, so flashModules() cannot take the tracker and journal away
// meanwhile. Both are null outside an update, which f must check, and f must not call withUpdate()
// again.
void AbtExtCanDevice::withUpdate(
    const std::function<void(progress::IProgressTracker*, DownloadJournalWriter*)>& f)
{
    std::lock_guard<std::mutex> lock(m_UpdateMutex);
    f(m_pProgressTracker, m_pJournal);
}

// Blocks until the update has ended. The return value is the same for success, failure and abort;
// how each module fared is in its update result, the tracker and the journal.
int AbtExtCanDevice::flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                                  progress::IProgressTracker& tracker)
{
    m_Logger << 1 << "AbtExtCanDevice::flashModules call";
    // Through the queue: only the worker drives the machine.
    push(ExtCanStmWorkerThread::RESTART_EVENT);
    {
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        m_ModuleUpdates = modules;
    }
    {
        std::lock_guard<std::mutex> lock(m_UpdateMutex);
        m_pProgressTracker = &tracker;
        m_pJournal = &journal;
    }
    m_StmData.setDownloadRunning(true);
    // Every update starts with its full number of retries.
    resetRetryCount();

    bool finished = false;
    bool failed = false;
    bool aborted = false;
    for (int attempt = 1;; ++attempt)
    {
        // A retry has to get the abort semaphore first; if it does not come in time, the whole
        // update counts as aborted.
        if (isRetrying() && !m_StmData.getAbortSemaphore().down(ABORT_WAIT_MS))
        {
            aborted = true;
            break;
        }
        // The display settles after its restart first.
        m_Logger << 2 << "AbtExtCanDevice - attempt " << attempt << " in " << ATTEMPT_PAUSE_MS << " ms";
        Clock::sleepMillis(ATTEMPT_PAUSE_MS);
        // Clears what the last attempt left: an old error code would make this one count as
        // failed, and an old finished signal would end the polling below at once.
        m_ErrorCode.store(0);
        m_DownloadFinishedSemaphore.tryDown();
        setDownloadState(Frames::STATUS_NORMAL_OPERATION);

        m_Logger << 2 << "Set ABT to download mode.";
        // Must come before the push: afterwards it could swallow the display's answer to this very
        // event.
        m_DownloadAvailableSemaphore.tryDown();
        push(E::EVT_SERVER_DOWNLOAD_MODE);
        // The display may be ready without saying so; the download is offered anyway.
        m_DownloadAvailableSemaphore.down(DOWNLOAD_MODE_WAIT_MS);

        // Built anew for each attempt, as modules may have been updated in the one before.
        // finishPendingModules() later compares against it.
        createUpdateDeviceDescription();
        m_Logger << 2 << "AbtExtCanDevice - Download Available";
        push(E::EVT_SERVER_DOWNLOAD_AVAILABLE);

        for (;;)
        {
            // Waits in short slices so that a user's abort is noticed. There is no overall time
            // limit: the loop ends with the finished signal or the abort.
            const bool ended = m_DownloadFinishedSemaphore.down(FINISH_POLL_MS);
            const bool userAbort = tracker.isAborted();
            if (ended)
            {
                finished = true;
                failed = m_ErrorCode.load() != 0;
                // An abort seen together with the finished signal still counts, and rules out a
                // retry.
                aborted = userAbort;
                break;
            }
            if (userAbort)
            {
                finished = false;
                failed = false;
                aborted = true;
                break;
            }
        }
        m_Logger << 3 << "AbtExtCanDevice: finished: " << (finished ? 1 : 0)
                 << ", failed: " << (failed ? 1 : 0) << ", aborted: " << (aborted ? 1 : 0);
        // Another attempt needs a failure, no abort, the user's wish to retry and a retry left;
        // otherwise the loop ends.
        if (failed && !aborted && m_StmData.getUserAnswer() == DownloadRetryCode::retry && hasRetriesLeft())
        {
            m_RetryCount.fetch_sub(1);
            continue;
        }
        break;
    }
    if (aborted)
    {
        abortDownload(tracker);
    }

    finishPendingModules(journal, tracker);
    m_Logger << 2 << "AbtExtCanDevice - Download Finished";
    m_DeviceState.store(DeviceState::ready);
    m_StmData.setDownloadRunning(false);
    if (aborted || failed)
    {
        queueDownloadEnd();
        stm::extcan::finishCurrentModule(&m_StmData, module::UPDATE_RESULT_FAILED, true);
    }
    {
        // Tracker and journal belong to the caller, so the pointers must go before returning. The
        // lock waits for a withUpdate() still running.
        std::lock_guard<std::mutex> lock(m_UpdateMutex);
        m_pProgressTracker = nullptr;
        m_pJournal = nullptr;
    }
    return DownloadRetryCode::success;
}

void AbtExtCanDevice::abortDownload(progress::IProgressTracker& tracker)
{
    m_Logger << 3 << "AbtExtCanDevice - Aborting Download...";
    // Takes away an old signal, which would otherwise pass for the reply to this abort.
    m_StmData.getAbortSemaphore().tryDown();
    abortIfDownloading();
    // Without a reply the user gets an error message, and flashModules() ends the update all the
    // same.
    if (!m_StmData.getAbortSemaphore().down(ABORT_WAIT_MS))
    {
        tracker.showError("Device failed to reply to abort command", getDeviceIdentifier().toString(), "", 6,
                          0, 0, POPUP_TIMEOUT_S);
    }
}

void AbtExtCanDevice::finishPendingModules(DownloadJournalWriter& journal,
                                           progress::IProgressTracker& tracker)
{
    ModuleList modules;
    AbtDeviceDescription announced;
    DeviceIdentifier device;
    {
        // Copied under the lock, so that the tracker and journal calls below run without it.
        std::lock_guard<std::mutex> lock(m_DescriptionMutex);
        modules = m_ModuleUpdates;
        announced = m_UpdateDeviceDescription;
        device = m_DeviceIdentifier;
    }
    for (const ModulePtr& update : modules)
    {
        if (!update || !update->isSelected())
        {
            continue;
        }
        // Name and hardware index must match one and the same entry of the description last
        // offered.
        bool listed = false;
        for (const AbtSwInfo& info : announced.modules)
        {
            listed = listed ||
                     (info.name == update->getModuleName() && info.hwIndex == update->getHardwareIndex());
        }
        // Left alone only if it was offered and has a result. A selected update for a module the
        // display does not list is therefore reported as failed, as is a listed one still marked
        // not updated.
        if (listed && update->getUpdateResult() != module::UPDATE_RESULT_NOT_UPDATED)
        {
            continue;
        }
        const std::string text = stm::extcan::makeModuleProgressText(device, update.get());
        // Start and finish are reported together, so that a module that was never begun still has
        // a complete entry in both tracker and journal.
        tracker.startModuleUpdate(text);
        tracker.finishModuleUpdate(text, module::UPDATE_RESULT_FAILED);
        journal.writeStart(device.toString(), update->toString());
        update->setUpdateResult(module::UPDATE_RESULT_FAILED);
        journal.writeFinish(device.toString(), update->toString(), module::UPDATE_RESULT_FAILED);
    }
}

void AbtExtCanDevice::onPrepareReboot()
{
    m_Logger << 2 << "Notify ABT about reboot by sending Most-Unstable message.";
    // Sent before the worker stops. Events pushed after the join are no longer handled.
    m_Receiver->sendMostStable(0);
    if (m_pWorkerThread)
    {
        m_pWorkerThread->stop();
        // Waits for the worker to end, so this must not be called on the worker itself. The object
        // is kept, and getStmState() still asks it.
        m_pWorkerThread->join();
    }
}

} // namespace orv::velmora::system::swdownload::device
