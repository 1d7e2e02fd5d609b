#ifndef KARVEX_DEVICES_LOCAL_BLUETOOTHUPDATER_H
#define KARVEX_DEVICES_LOCAL_BLUETOOTHUPDATER_H

#include "control/api/progress/ProgressRange.h"
#include "devices/local/wirelessadapter/WladapCommClient.h"
#include "platform/common/dispatch/IEventConsumer.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/system/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::common
{
namespace logging
{
class Logger;
}
namespace ipc
{
class CountingSemaphore;
}
namespace dispatch
{
class SemaphoreEvent;
class TimerEvent;
} // namespace dispatch
} // namespace orv::common

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * Asks the Bluetooth module for its state and has the wireless-adapter process write its
 * firmware. Every request, response, time-out and the stop run on the thread
 * "BluetoothUpdater"; the caller sends its request and waits for the end of the job.
 *
 * One job (getDeviceState or updateFirmware) at a time. A job ends on its final answer or
 * on the time-out of the last request sent (START_ADAPTER_TIMEOUT_MS for StartAdapter,
 * 10000 ms for the others, counted from when it leaves and cancelled by any answer);
 * getDeviceState waits 20000 ms at most, also when no time-out runs.
 */
class BluetoothUpdater : public orv::velmora::system::wirelessadapter::api::dispatch::WladapCommClient,
                         public orv::common::dispatch::IEventConsumer,
                         public orv::common::dispatch::ITimerListener,
                         public orv::common::system::Thread
{
public:
    /// Event codes of the updater thread.
    static constexpr uint32_t EVENT_TIMEOUT = 30;
    static constexpr uint32_t EVENT_THREAD_STOP = 31;
    static constexpr uint32_t EVENT_FINISHED_JOB = 32;

    /// The time-out of StartAdapter, counted from when it leaves.
    static constexpr uint32_t START_ADAPTER_TIMEOUT_MS = 40000;
    /// Progress ends a request's own time-out, as a firmware write outlasts it; an adapter that
    /// then falls silent this long has gone, and the update ends instead of waiting for ever.
    static constexpr uint32_t PROGRESS_SILENCE_MS = 120000;

    /// Update states.
    static constexpr uint32_t STATE_EMPTY = 0;
    static constexpr uint32_t STATE_START_ADAPTER = 1;
    static constexpr uint32_t STATE_UPDATE = 2;
    static constexpr uint32_t STATE_STOP_ADAPTER = 3;

    /// Connects to the adapter's channel and starts the thread; throws std::runtime_error
    /// "connect WirelessAdapter failed" when the channel is missing.
    explicit BluetoothUpdater(orv::common::logging::Logger& logger);
    ~BluetoothUpdater() override;

    /// Asks the module; its state (a DeviceState), the last known one after a time-out.
    uint32_t getDeviceState();
    /// The firmware number of the module as the service counts it; 0 unless the last
    /// answered TestModule found the module ready.
    uint32_t getFirmwareVersion();
    /**
     * Runs the firmware update of the file at path. True when the module reported
     * WriteFirmware "ok" and the update ended. Throws ZuruAbortedException when the
     * tracker (may be null) reports an abort.
     */
    bool updateFirmware(progress::IDownloadStatusTracker* pStatusTracker, progress::ProgressRange range,
                        const std::string& path, bool customUpdate);

    /// The service's firmware number of the module's 16-bit firmware word.
    static uint32_t toUpdaterFirmwareVersion(uint16_t word);

    void requestStop() override;

protected:
    void processWirelessAdapterResponse(const uint8_t* pPayload, uint32_t length) override;
    void logMessage(int level, const std::string& text) override;
    void consumeEvent(uint32_t code) override;
    void consumeTimer(uint32_t id) override;
    void run() override;

private:
    void drainFinishedJobs(const char* pPrefix);
    bool sendTimedRequest(const std::vector<uint8_t>& request);
    void sendWriteFirmware();
    void sendStop(bool aborted);
    void reportProgress(int32_t percent);
    void finishJob();

    orv::common::logging::Logger& m_Logger;
    std::atomic<bool> m_StopRequested;
    // Created with the updater so that a stop request never finds it missing; released by
    // requestStop, followed by m_pStopEvent on the updater thread.
    orv::common::ipc::CountingSemaphore* m_pStopSem;
    std::unique_ptr<orv::common::dispatch::SemaphoreEvent> m_pStopEvent; // updater thread only
    std::unique_ptr<orv::common::dispatch::TimerEvent> m_pTimeoutTimer;  // updater thread only
    const uint32_t m_StartAdapterTimeout;
    const uint32_t m_DefaultTimeout;
    // Written by the sending thread, taken by the updater thread after its next wait.
    std::atomic<uint32_t> m_PendingTimeout;
    orv::common::ipc::CountingSemaphore* m_pStartedSem;
    orv::common::ipc::CountingSemaphore* m_pFinishedJobSem;
    // Written by the updater thread before it releases m_pFinishedJobSem, read by the
    // caller after taking it; atomic since a late answer may still move them.
    std::atomic<bool> m_UpdateResult;
    std::atomic<uint32_t> m_ModuleState;
    std::atomic<uint16_t> m_AlpsFirmware;
    // STATE_EMPTY outside updateFirmware: answers and indications then move nothing.
    std::atomic<uint32_t> m_UpdateState;
    // Id of the request whose answer is awaited, 0 when none: set by the sending thread,
    // read and cleared by the updater thread.
    std::atomic<uint32_t> m_PendingRequest;
    // The current update's tracker, progress range and file, set by the caller before
    // StartAdapter and read by the updater thread on answers; guarded by m_JobMutex, which
    // is also held while progress is reported so the caller can take the tracker back.
    std::mutex m_JobMutex;
    // Held for a whole job: a second caller waits instead of taking over the answers of
    // the running one.
    std::mutex m_JobRunMutex;
    progress::IDownloadStatusTracker* m_pStatusTracker;
    progress::ProgressRange m_ProgressRange;
    std::string m_SourceFile;
    uint32_t m_CountUpdate; // updater thread only
    const uint32_t m_MaxCountUpdate;
};

} // namespace orv::velmora::system::swdownload::device

#endif
