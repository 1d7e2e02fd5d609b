#ifndef KARVEX_DEVICES_MOST_MOSTDEVICE_H
#define KARVEX_DEVICES_MOST_MOSTDEVICE_H

#include "control/api/IDownloadDevice.h"
#include "control/api/IExternalDevice.h"
#include "devices/most/MostDeviceParams.h"
#include "devices/most/MostErrorHandlingInfo.h"
#include "devices/most/stm/StmObserveWorker.h"
#include "devices/most/stm/device/IDeviceActions.h"
#include "devices/most/stm/device/MostDeviceStm.h"
#include "foundation/SimpleTimer.h"
#include "foundation/stm/StmTables.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/LimitedSemaphore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::common::stm
{
class IEventParameter;
}

namespace orv::velmora::system::swdownload::device::most
{

class IMostDeviceManager;
class MostDataBlock;
class MostEventPusher;
namespace stm::device
{
class Data;
}

/**
 * One device on the MOST ring as download control sees it. It keeps the device's
 * description, follows it with its machine (fed only through the MOST thread), serves its
 * file and metainfo requests from the running update, supervises it with three timers and
 * runs its update (flashModules) on the caller's update thread.
 */
class MostDevice : private orv::common::props::Uncopyable,
                   public orv::common::dispatch::ITimerListener,
                   public IDownloadDevice,
                   public IExternalDevice,
                   public stm::device::IDeviceActions
{
public:
    static constexpr int DOWNLOAD_TYPE_APPLICATION = 9;
    static constexpr int BUS_KIND_MOST = 3;
    static constexpr uint32_t KEEP_ALIVE_MS = 30000;
    static constexpr uint32_t DOWNLOAD_AVAILABLE_RESPONSE_MS = 10000;
    static constexpr uint32_t POLL_MS = 1000;
    static constexpr unsigned DOWNLOAD_MODE_POLLS = 30;
    static constexpr unsigned REBOOT_POLLS = 150;
    static constexpr unsigned DOWNLOADING_POLLS = 10;
    static constexpr uint32_t ABORT_CONFIRM_MS = 5000;
    static constexpr uint32_t RETRY_LIMIT = 3;
    static constexpr unsigned POPUP_TIMEOUT_SECONDS = 15;

    MostDevice(IMostDeviceManager& manager, MostEventPusher& pusher, const MostDeviceParams& params);
    ~MostDevice() override;

    void consumeTimer(uint32_t timerId) override;

    int flashModules(const ModuleList& modules, DownloadJournalWriter& journal,
                     progress::IProgressTracker& tracker) override;
    DeviceIdentifier getDeviceIdentifier() override;
    int getDeviceState() override { return m_DeviceState; }
    int getDownloadType(const module::ModuleIdentifier&, const std::string&) override
    {
        return DOWNLOAD_TYPE_APPLICATION;
    }
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    void setDeviceFlag(bool) override {}
    bool isExternal() override { return true; }
    ExternalDeviceInfo getExternalDeviceInfo() override;
    int getBusKind() override { return BUS_KIND_MOST; }

    /**
     * Cuts the device off the MOST thread for good, once that thread has ended: its timers
     * stop and are not armed again, and nothing it fires or queues reaches the thread's
     * queues any more. Download control may hold the device longer than the manager lives.
     */
    void detachFromMostThread();

    /// Queue an event for the device's machine on the MOST thread (nothing once detached).
    void fireEvent(orv::common::stm::EventId event);
    void fireEvent(orv::common::stm::EventId event,
                   std::unique_ptr<orv::common::stm::IEventParameter> parameter);
    void notifyStartDownload();
    uint16_t getDeviceId();
    uint8_t getDownloadState();
    void setDownloadState(uint8_t state);
    bool hasReportedBack() const { return m_ReportedBack; }
    void setReportedBack(bool reportedBack);
    bool isRetryPending();
    void reportFileError(const std::string& text, uint32_t code);
    void reportDeviceError(const std::string& text, uint32_t detail);
    void handleCriticalError(const std::string& text) override;
    void updateParams(const MostDeviceParams& params);
    bool getSwInfosForDownload(MostSwInfoList& swInfos);
    bool openSystemFile(const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                        const orv::carcom::mostswdl::CSwdMOSTString& moduleName, uint8_t hardwareIndex,
                        uint8_t fileType, uint16_t& fileHandle, uint32_t& fileSize);
    bool openFile(const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                  const orv::carcom::mostswdl::CSwdMOSTString& moduleName, uint8_t hardwareIndex,
                  const orv::carcom::mostswdl::CSwdMOSTString& fileName, uint16_t& fileHandle,
                  uint32_t& fileSize);
    bool readFileBlock(uint16_t fileHandle, uint32_t filePosition, uint8_t& channel, uint16_t& maxBlockSize,
                       MostDataBlock& block);
    bool closeFile(uint16_t fileHandle);
    bool getMetaInfoValue(const orv::carcom::mostswdl::CSwdMOSTString& deviceName,
                          const orv::carcom::mostswdl::CSwdMOSTString& moduleName, uint8_t hardwareIndex,
                          const orv::carcom::mostswdl::CSwdMOSTString& section,
                          const orv::carcom::mostswdl::CSwdMOSTString& tagName,
                          orv::carcom::mostswdl::CSwdMOSTString& value);
    void continueAfterReboot();

    // What the device's machine asks of the device.
    void resetKeepAliveTimer() override;
    void killKeepAliveTimer() override;
    void resetDownloadAvailableResponseTimer() override;
    void killDownloadAvailableResponseTimer() override;
    void startFlashTimeoutTimer(uint32_t seconds) override;
    void killFlashTimeoutTimer() override;
    void notifyManagerDownloadRequest() override;
    void sendDownloadAvailable() override;
    void sendDownloadAborted() override;

    // The update run.
    bool waitForDownloadMode();
    bool waitForReboot();
    bool waitForDownloading();
    bool abortDownload(bool retry);
    void processAsyncErrorData();
    void handleAsyncError(uint32_t errorInstance, const std::string& errMsg, uint32_t popupType,
                          uint32_t code, uint32_t detail, bool abortDownload, bool triggerUnlock);

    /// The device's own choice of modules, or the head unit walking through them for four
    /// fixed device names; logged.
    static bool isNewUpdateMode(const orv::common::logging::Logger& logger, const MostDeviceParams& params);
    /// The MOST device id of a registered device; 0 for one that is no MOST device.
    static uint16_t getMostDeviceId(const orv::common::types::SmartPtr<IDownloadDevice>& device);

    stm::device::Data& getData() { return *m_pData; }
    /// The state of the device's machine (read on the MOST thread).
    orv::common::stm::StateId getMachineState() const;

    /// A copy of the device's description.
    MostDeviceParams getParams() const;

private:
    std::string idText() const;
    bool isOwnName(const orv::carcom::mostswdl::CSwdMOSTString& deviceName) const;
    void recordError(const std::string& text, uint32_t popupType, uint32_t code, uint32_t detail, bool abort,
                     bool unlock);
    bool isAbortRequested();
    void announceServedFiles(const ModuleList& modules, bool serve);
    void queueTask(const std::function<void()>& task);
    bool isAttached() const;

    orv::common::logging::Logger m_Logger;
    IMostDeviceManager& m_Manager;
    mutable std::mutex m_PusherMutex; // guards m_pPusher, held while an item is queued
    MostEventPusher* m_pPusher;       // null once detached from the MOST thread
    mutable std::mutex m_ParamsMutex; // guards m_Params (replaced on the MOST thread, read anywhere)
    MostDeviceParams m_Params;
    const bool m_NewUpdateMode;
    std::unique_ptr<stm::device::Data> m_pData;
    std::unique_ptr<stm::device::MostDeviceStm> m_pMachine;
    std::unique_ptr<stm::StmObserveWorker<stm::device::MostDeviceStm, 3>> m_pObserver;
    std::atomic<int> m_DeviceState;
    utils::SimpleTimer m_FlashTimeoutTimer;
    utils::SimpleTimer m_KeepAliveTimer;
    utils::SimpleTimer m_DownloadAvailableResponseTimer;
    orv::common::system::LimitedSemaphore m_DownloadAborted;
    orv::common::system::LimitedSemaphore m_DownloadingEntered;
    MostErrorHandlingInfo m_ErrorInfo;
    std::atomic<bool> m_ReportedBack;
};

/// "id name instance application-version bootloader-version modules..." and a line end.
std::ostream& operator<<(std::ostream& stream, MostDevice& device);

} // namespace orv::velmora::system::swdownload::device::most

#endif
