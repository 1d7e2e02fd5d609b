#ifndef KARVEX_DEVICES_MOST_STM_MANAGER_DATA_H
#define KARVEX_DEVICES_MOST_STM_MANAGER_DATA_H

#include "devices/most/MostDeviceCollection.h"
#include "devices/most/stm/manager/IManagerActions.h"
#include "foundation/stm/IDataPool.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/Semaphore.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

/**
 * The data pool of the manager's machine: the registered devices, the queue of devices
 * that asked for the download slot, the mode the devices are to follow and what they last
 * reported. The machine uses it on the MOST thread; the manager's services write the
 * download-mode fields from the update threads, so those are atomic; the queue has its own
 * lock.
 */
class Data : public orv::common::stm::IDataPool, private orv::common::props::Uncopyable
{
public:
    static constexpr uint8_t NONE = 0xFF;

    explicit Data(IManagerActions* pManager);
    ~Data() override;

    IManagerActions* getMostDownloadManager() const { return m_pManager; }
    MostDeviceCollection& getDeviceCollection() { return m_Devices; }
    void setDeviceKnown(bool known) { m_DeviceKnown = known; }
    bool isDeviceKnown() const { return m_DeviceKnown; }
    void setDownloadModeActive(bool active) { m_DownloadModeActive = active; }
    bool isDownloadModeActive() const { return m_DownloadModeActive; }
    void setDownloadModeRequested(bool requested) { m_DownloadModeRequested = requested; }
    void setProgressTracker(progress::IProgressTracker* pTracker) { m_pTracker = pTracker; }
    progress::IProgressTracker* getProgressTracker() const { return m_pTracker; }
    orv::common::system::Semaphore& getReadyForRebootSemaphore() { return m_ReadyForReboot; }
    void resetAutoRetriesDone() { m_AutoRetriesDone = 0; }
    void incrementAutoRetriesDone() { ++m_AutoRetriesDone; }
    uint32_t getAutoRetriesDone() const { return m_AutoRetriesDone; }
    void setRequestedMode(uint8_t mode) { m_RequestedMode = mode; }
    uint8_t getRequestedMode() const { return m_RequestedMode; }
    void setLastDeviceState(uint8_t state) { m_LastDeviceState = state; }

    bool isLastDeviceStateRebooting() const;
    bool isRequestedModeNormalOperation() const;
    bool isRequestedModeDownloadMode() const;
    bool isAnyDeviceRetryPending();
    bool haveAllDevicesReportedBack();
    bool isAcceptableState() const;

    void addDevice(const MostDeviceCollection::DevicePtr& device);
    void addDownloadRequest(const DeviceIdentifier& device);
    /// The queue must not be empty.
    DeviceIdentifier popDownloadRequest();
    bool isDownloadRequestQueueEmpty() const;

private:
    orv::common::logging::Logger m_Logger;
    IManagerActions* const m_pManager;
    MostDeviceCollection m_Devices;
    mutable std::mutex m_QueueMutex; // guards m_DownloadRequests
    std::deque<DeviceIdentifier> m_DownloadRequests;
    std::atomic<bool> m_DeviceKnown;
    std::atomic<bool> m_DownloadModeActive;
    orv::common::system::Semaphore m_ReadyForReboot;
    std::atomic<progress::IProgressTracker*> m_pTracker;
    std::atomic<uint32_t> m_AutoRetriesDone;
    std::atomic<bool> m_DownloadModeRequested;
    std::atomic<uint8_t> m_RequestedMode;
    std::atomic<uint8_t> m_LastDeviceState;
};

} // namespace orv::velmora::system::swdownload::device::most::stm::manager

#endif
