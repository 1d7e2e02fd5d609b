#ifndef KARVEX_DEVICES_CAN_ABTEXTCANDEVICE_H
#define KARVEX_DEVICES_CAN_ABTEXTCANDEVICE_H

#include "control/api/ExternalDeviceInfo.h"
#include "control/api/IDownloadDevice.h"
#include "control/api/IExternalDevice.h"
#include "control/api/ISystemObserver.h"
#include "devices/can/api/AbtDeviceDescription.h"
#include "devices/can/extcan/ExtCanStm.h"
#include "devices/can/extcan/ExtCanStmData.h"
#include "devices/can/extcan/ExtCanStmObserver.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

namespace abt
{
class AbtCanEventReceiver;
}
namespace stm::extcan
{
class ExtCanStmWorkerThread;
}

/**
 * The display in its extended protocol as a download device. The display pulls the modules:
 * the device puts it into download mode, announces the versions due, and its machine serves
 * the display's description, file and block requests from the update's own module files. The
 * update waits for the display's outcome, retries on the user's answer and aborts on the
 * user's abort; every module ends on the tracker and in the journal.
 *
 * Threads: construction and the probe on the discovery's worker, flashModules on an update
 * thread, the machine's actions on its worker thread, frames on the dispatch thread. They meet
 * through the semaphores, the machine's queue, atomics, and two locks: m_DescriptionMutex (the
 * descriptions and the module list) and m_UpdateMutex (the running update's tracker and
 * journal, held while the worker uses them, so they never outlive the update that lent them).
 */
class AbtExtCanDevice : public IDownloadDevice, public IExternalDevice, public observers::ISystemObserver
{
public:
    using ReceiverPtr = orv::common::types::SmartPtr<abt::AbtCanEventReceiver>;
    using ModulePtr = orv::common::types::SmartPtr<module::ModuleUpdate>;

    static constexpr uint32_t INFO_WAIT_MS = 2000;
    static constexpr uint32_t INFO_TRIGGER_WAIT_MS = 1000;
    static constexpr uint32_t ATTEMPT_PAUSE_MS = 3000;
    static constexpr uint32_t DOWNLOAD_MODE_WAIT_MS = 30000;
    static constexpr uint32_t FINISH_POLL_MS = 1000;
    static constexpr uint32_t ABORT_WAIT_MS = 30000;
    static constexpr unsigned POPUP_TIMEOUT_S = 15;
    static constexpr uint8_t RETRIES = 3;
    /// getDownloadType: an application.
    static constexpr int DOWNLOAD_TYPE = 9;

    /// Starts the machine (the display is told the bus is unstable, then stable) and its
    /// worker. std::runtime_error "no receiver pointer given" for an empty receiver.
    explicit AbtExtCanDevice(const ReceiverPtr& receiver);
    ~AbtExtCanDevice() override;
    AbtExtCanDevice(const AbtExtCanDevice&) = delete;
    AbtExtCanDevice& operator=(const AbtExtCanDevice&) = delete;

    /// Always 2; each module's outcome goes to its result, the tracker and the journal.
    int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                     progress::IProgressTracker& tracker) override;
    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override { return static_cast<int>(m_DeviceState.load()); }
    int getDownloadType(const module::ModuleIdentifier&, const std::string&) override
    {
        return DOWNLOAD_TYPE;
    }
    uint32_t getDeviceHwVersion() override { return m_HwVersion.load(); }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return true; }

    /// The unit restarts: the display is told the bus is unstable; the machine stops.
    void onPrepareReboot() override;

    /// The discovery's probe: the display's description, waited for (and prompted once);
    /// bus kind none when none came.
    ExternalDeviceInfo getExternalDeviceInfo() override;
    int getBusKind() override { return BUS_KIND_CAN_DISPLAY; }

    // For the machine's actions.
    void setAbtDeviceDescription(const abt::AbtDeviceDescription* pDescription);
    /// Rebuilt from the display's description and the modules still due.
    abt::AbtDeviceDescription getUpdateDeviceDescription();
    /// The module update the display asks for (kind 0 application, 1 boot loader); empty if none.
    ModulePtr getModuleUpdate(const std::string& moduleName, uint8_t hwIndex, uint8_t kind);
    void setModuleVersion(const module::ModuleIdentifier& module);
    void setError(uint8_t code);
    void releaseInfoSemaphore();
    void setDownloadState(uint8_t state);
    uint8_t getDownloadState() const { return m_DownloadState.load(); }
    void setDeviceState(uint32_t state) { m_DeviceState.store(state); }
    void releaseDownloadAvailableSemaphore();
    void releaseDownloadFinishedSemaphore() { m_DownloadFinishedSemaphore.up(); }
    void queueDownloadEnd();
    void queueMostStableRequest();
    /// Queues the abort while the machine is in a downloading state.
    void abortIfDownloading();
    void resetRetryCount() { m_RetryCount.store(RETRIES); }
    bool isRetrying() const { return m_RetryCount.load() < RETRIES; }
    bool hasRetriesLeft() const { return m_RetryCount.load() != 0; }
    abt::AbtCanEventReceiver* getReceiver() const { return m_Receiver; }
    /// Runs f with the running update's tracker and journal (both null outside an update);
    /// they stay valid while f runs.
    void withUpdate(const std::function<void(progress::IProgressTracker*, DownloadJournalWriter*)>& f);
    stm::extcan::ExtCanStmData& getStmData() { return m_StmData; }
    /// The machine's state after the last event its worker fired.
    orv::common::stm::StateId getStmState() const;

private:
    void createUpdateDeviceDescription();
    void finishPendingModules(DownloadJournalWriter& journal, progress::IProgressTracker& tracker);
    void abortDownload(progress::IProgressTracker& tracker);
    void push(int event);

    ReceiverPtr m_pReceiver;
    abt::AbtCanEventReceiver* const m_Receiver;
    orv::common::logging::Logger m_Logger;
    orv::common::system::LimitedSemaphore m_InfoSemaphore{0, 1};
    std::atomic<uint8_t> m_ErrorCode{0};
    std::mutex m_DescriptionMutex; // guards the fields up to m_ModuleUpdates
    DeviceIdentifier m_DeviceIdentifier;
    bool m_DescriptionReceived = false;
    abt::AbtDeviceDescription m_DeviceDescription;
    abt::AbtDeviceDescription m_UpdateDeviceDescription;
    ModuleList m_ModuleUpdates;
    std::mutex m_UpdateMutex; // guards the two fields below
    progress::IProgressTracker* m_pProgressTracker = nullptr;
    DownloadJournalWriter* m_pJournal = nullptr;
    orv::common::system::LimitedSemaphore m_DownloadAvailableSemaphore{0, 1};
    orv::common::system::LimitedSemaphore m_DownloadFinishedSemaphore{0, 1};
    std::atomic<uint32_t> m_DeviceState{0};
    std::atomic<uint32_t> m_HwVersion{0};
    std::atomic<uint8_t> m_DownloadState{0};
    std::atomic<uint8_t> m_RetryCount{RETRIES};
    // The machine and what feeds it; the worker goes first on destruction.
    stm::extcan::ExtCanStmData m_StmData;
    stm::extcan::ExtCanStm m_Stm;
    stm::extcan::ExtCanStm::Queue m_Queue;
    stm::extcan::ExtCanStmObserver m_StmObserver;
    std::unique_ptr<stm::extcan::ExtCanStmWorkerThread> m_pWorkerThread;
};

} // namespace orv::velmora::system::swdownload::device

#endif
