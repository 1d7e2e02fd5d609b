#ifndef KARVEX_DEVICES_MOST_STM_DEVICE_DATA_H
#define KARVEX_DEVICES_MOST_STM_DEVICE_DATA_H

#include "devices/most/stm/device/IDeviceActions.h"
#include "foundation/stm/IDataPool.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload
{
class DownloadJournalWriter;
namespace progress
{
class IProgressTracker;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device::most::stm::device
{

/**
 * The bookkeeping of one MOST device's update and the data pool of its machine: the module
 * updates with one result each, the walk through them (in the compatibility mode), their
 * journal lines and tracker reports, and what the device last reported.
 *
 * The machine and the device's message handlers use it on the MOST thread, the device's
 * update run on its update thread; they hand over through the update-processed semaphore.
 * The module walk is guarded by m_ModuleMutex, the reported values are atomic.
 */
class Data : public orv::common::stm::IDataPool, private orv::common::props::Uncopyable
{
public:
    using ModuleUpdates = std::vector<module::ModuleUpdate::Ptr>;

    /// Module results.
    static constexpr uint32_t RESULT_NONE = 0;
    static constexpr uint32_t RESULT_ENDED = 1;
    static constexpr uint32_t RESULT_FINISHED = 2;
    static constexpr uint32_t RESULT_FAILED = 3;

    /// pDevice: the device the machine's actions act on; identifier: the device's, for journal
    /// lines and module names.
    Data(const orv::common::logging::Logger& logger, IDeviceActions* pDevice,
         const DeviceIdentifier& identifier, bool newUpdateMode);
    ~Data() override;

    IDeviceActions* getMostDevice() const { return m_pDevice; }
    void setProgressTracker(progress::IProgressTracker* pTracker) { m_pTracker = pTracker; }
    progress::IProgressTracker* getProgressTracker() const { return m_pTracker; }
    void setJournal(const DownloadJournalWriter* pJournal) { m_pJournal = pJournal; }
    /// A copy: the list is replaced only by setModuleUpdates.
    ModuleUpdates getModuleUpdates() const;

    void setDownloadState(uint8_t state) { m_DownloadState = state; }
    uint8_t getDownloadState() const { return m_DownloadState; }
    bool isDownloading() const { return m_DownloadState == 3; }
    void setDeviceReady(bool ready) { m_DeviceReady = ready; }
    bool isDeviceReady() const { return m_DeviceReady; }
    void setFlashTimeout(uint16_t seconds) { m_FlashTimeout = seconds; }
    uint16_t getFlashTimeout() const { return m_FlashTimeout; }
    void setDeviceResult(uint32_t result) { m_DeviceResult = result; }
    uint32_t getDeviceResult() const { return m_DeviceResult; }
    void incrementRetryCount() { ++m_RetryCount; }
    uint32_t getRetryCount() const { return m_RetryCount; }
    bool isNewUpdateMode() const { return m_NewUpdateMode; }
    orv::common::system::LimitedSemaphore& getUpdateProcessedSemaphore() { return m_UpdateProcessed; }

    /// No effect without a current module.
    void setCurrentModuleResult(uint32_t result);
    /// 0 without a current module.
    uint32_t getCurrentModuleResult();
    /// Empty without a current module.
    module::ModuleUpdate::Ptr getCurrentModuleUpdate();
    /// "name%type", or "(unspecified module update ID)".
    std::string getCurrentModuleUpdateId();
    /// "Device#1::name" (with " (Bootloader)" for type 1), or "(unspecified MOST update module)".
    std::string getCurrentModuleName();
    /// "name" (with " (Bootloader)" for type 1), or "(unspecified MOST update module)".
    std::string getCurrentModuleShortName();

    /// Installs the modules of an update: no module current, every result 0; then nextModule.
    bool setModuleUpdates(const ModuleUpdates& moduleUpdates);
    /// Closes the current module and opens the next (compatibility mode); true in the new
    /// update mode, false after the last module.
    bool nextModule();
    /// A guard: false in the new update mode, else nextModule.
    bool hasNextModule();
    /// Makes the module the device names current (new update mode); false when no module of
    /// the update has that name, hardware index and type.
    bool setCurrentModuleUpdate(const std::string& moduleName, uint8_t hardwareIndex, int sectionType);
    /// Closes every module from the current one on as failed, unless the device succeeded.
    void abortRemainingModules();
    /// After a successful update in the new update mode: every module gets its journal lines,
    /// a module without result of its own the result 1; a module whose finish the journal
    /// already holds keeps its lines (a second start would undo them until its finish).
    void finishAllModules();

    void writeJournalStart();
    void writeJournalFinish();
    void reportModuleStart();
    void reportModuleResult();

private:
    bool hasCurrentModule() const;
    /// Whether the current module's last journal line is its finish (under m_ModuleMutex).
    void markFinishJournaled(bool journaled);

    const orv::common::logging::Logger& m_Logger;
    IDeviceActions* const m_pDevice;
    const DeviceIdentifier m_Identifier;
    const bool m_NewUpdateMode;
    std::atomic<progress::IProgressTracker*> m_pTracker;
    std::atomic<const DownloadJournalWriter*> m_pJournal;
    std::atomic<uint8_t> m_DownloadState;
    std::atomic<bool> m_DeviceReady;
    std::atomic<uint16_t> m_FlashTimeout;
    std::atomic<uint32_t> m_DeviceResult;
    std::atomic<uint32_t> m_RetryCount;
    orv::common::system::LimitedSemaphore m_UpdateProcessed;

    mutable orv::common::system::Mutex m_ModuleMutex; // guards the four below (recursive)
    ModuleUpdates m_ModuleUpdates;
    int m_CurrentModule;
    std::vector<uint32_t> m_ModuleResults;
    std::vector<bool> m_FinishJournaled; // per module: its last journal line is its finish
};

} // namespace orv::velmora::system::swdownload::device::most::stm::device

#endif
