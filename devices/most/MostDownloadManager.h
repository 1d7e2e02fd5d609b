#ifndef KARVEX_DEVICES_MOST_MOSTDOWNLOADMANAGER_H
#define KARVEX_DEVICES_MOST_MOSTDOWNLOADMANAGER_H

#include "bus/carcom/CarComEventReceive.h"
#include "devices/most/IMostDeviceManager.h"
#include "devices/most/MostEventWrapper.h"
#include "devices/most/MostFileHandler.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/api/MostMessages.h"
#include "devices/most/api/MostTransmitter.h"
#include "devices/most/stm/StmObserveWorker.h"
#include "devices/most/stm/manager/IManagerActions.h"
#include "devices/most/stm/manager/MostMgrStm.h"
#include "foundation/SimpleTimer.h"
#include "foundation/stm/StmTables.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::common::stm
{
class IEventParameter;
}

namespace orv::velmora::system::swdownload::device
{
class GuardedDownloadDeviceList;
}

namespace orv::velmora::system::swdownload::device::most
{

class MostDevice;
class MostEventPusher;
namespace stm::manager
{
class Data;
}

/**
 * The master of software download on the MOST ring, one per process. It receives the
 * devices' messages on the bus, runs them on its MOST thread (the event pusher), answers
 * them, registers every device that describes itself with download control and steers the
 * ring through its machine.
 *
 * Threads: the bus dispatch thread enters only onCarComEvent, under aliveMutex; the MOST
 * thread runs the handlers and both machines; the timer dispatch sends the ProcessingAck;
 * the update threads call the IMostDeviceManager services; the main thread creates and
 * destroys it.
 */
class MostDownloadManager : public orv::common::dispatch::ITimerListener,
                            public orv::carcom::interface::carcomevents::CarComEventReceive,
                            public IMostEventHandler,
                            public IMostDeviceManager,
                            public stm::manager::IManagerActions
{
public:
    static constexpr uint32_t PROCESSING_ACK_MS = 100;
    static constexpr uint32_t STATUS_WAIT_MS = 10000;
    static constexpr uint32_t FAILED_SEND_PAUSE_MS = 1000;
    static constexpr unsigned CONTROL_TRANSMISSIONS = 3;
    static constexpr uint32_t RESTART_WAIT_MS = 45000;
    static constexpr uint32_t RESTART_DEADLINE_SECONDS = 45;
    static constexpr uint32_t INIC_SWITCH_WAIT_MS = 10000;
    static constexpr uint32_t DOWNLOAD_MODE_PAUSE_MS = 3000;
    static constexpr unsigned POPUP_TIMEOUT_SECONDS = 15;
    static constexpr int POPUP_ANSWER_RETRY = 4;
    static constexpr int POPUP_ANSWER_TIMEOUT = 0x8000;
    static constexpr int EVENT_COUNT = 19;
    /// The subscription: the lost-event notice and every message a device sends.
    static const uint32_t mostDeviceEvents[EVENT_COUNT];

    /// The client and serializer default to the process's. Subscribes to nothing yet.
    explicit MostDownloadManager(GuardedDownloadDeviceList& deviceList,
                                 orv::communication::ICommunicationClient* pClient = nullptr,
                                 orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~MostDownloadManager() override;
    MostDownloadManager(const MostDownloadManager&) = delete;
    MostDownloadManager& operator=(const MostDownloadManager&) = delete;

    /// Queues the machine's start, subscribes and starts the MOST thread.
    void initialize();

    void consumeTimer(uint32_t timerId) override;

    /// Whether the message's opType is the one its id admits (logged when not).
    bool isOpTypeAccepted(const MostEventWrapperBase& message) const;

    uint32_t nextMsgId();
    void startProcessingAck(uint16_t deviceId, uint32_t msgId, uint32_t answerId, uint16_t senderHandle);
    void stopProcessingAck();
    MostFileHandler& getFileHandler() override { return m_FileHandler; }

    /// Queues an event for the manager's machine on the MOST thread.
    void fireStmEvent(orv::common::stm::EventId event);
    void fireStmEvent(orv::common::stm::EventId event,
                      std::unique_ptr<orv::common::stm::IEventParameter> parameter);

    // Generic answers: the request's msgId and deviceId under the partner id.
    bool sendError(uint16_t deviceId, uint32_t msgId, uint32_t answerId,
                   const orv::carcom::mostswdl::MostErrorPair& error);
    bool sendErrorAck(uint16_t deviceId, uint32_t msgId, uint32_t answerId, uint16_t senderHandle,
                      const orv::carcom::mostswdl::MostErrorPair& error);
    bool acknowledge(const MostEventWrapperBase& request);
    bool acknowledge(const MostEventWrapperBase& request, uint16_t senderHandle);
    bool sendProcessingAck();

    // Received messages, on the MOST thread.
    void handleNotification(const NotificationRequest& request) override;
    void handleDeviceDescription(const DeviceDescriptionRequest& request) override;
    void handleDownloadStatus(const DownloadStatusRequest& request) override;
    void handleDeviceReadyState(const DeviceReadyStateRequest& request) override;
    void handleMetaInfo(const MetaInfoRequest& request) override;
    void handleOpenFile(const OpenFileRequest& request) override;
    void handleOpenSystemFile(const OpenSystemFileRequest& request) override;
    void handleCloseFile(const CloseFileRequest& request) override;
    void handleGetBlockEx(const GetBlockExRequest& request) override;
    void handleUserInfo(const UserInfoRequest& request) override;
    void handleProgressBar(const ProgressBarRequest& request) override;
    void handleKeepAlive(const KeepAliveRequest& request) override;
    void handleFlashTimeout(const FlashTimeoutRequest& request) override;
    void handleErrorInfo(const ErrorInfoRequest& request) override;
    void handleDownloadManagerAvailability(const DownloadManagerAvailabilityRequest& request) override;
    void handleFBlockApplicationStatus(const FBlockApplicationStatusRequest& request) override;
    void handleLostEvent(const LostEventRequest& request) override;

    // Steering the ring.
    bool sendDownloadControl(const orv::carcom::mostswdl::CSwdMOSTString& deviceName, uint16_t deviceId,
                             uint8_t command, bool waitForStatus, bool retry) override;
    bool broadcastDownloadControl(uint8_t command, bool retry) override;
    bool broadcastDownloadManagerAvailability(bool available) override;
    bool criticalMostUnlock() override;
    void restartDeviceApplications();
    void requestDownloadMode(bool repeat, progress::IProgressTracker* pTracker) override;
    void notifyDownloadFinished() override;
    void notifyDownloadAvailable(const DeviceIdentifier& device) override;
    void addNewDevice(const MostDeviceParams& description) override;
    void updateDeviceInfo(const MostDeviceParams& description) override;
    void requestUserInput(const std::string& title, const DeviceIdentifier& device, const std::string& text,
                          uint8_t errorCode) override;

    stm::manager::Data& getData() { return *m_pData; }
    /// The machine's current state (read on the MOST thread, or once it rests).
    orv::common::stm::StateId getMachineState() const;

protected:
    void onCarComEvent(uint32_t secondWord, uint32_t firstWord, uint32_t eventId, uint16_t length,
                       const uint8_t* pData) override;

private:
    // Answer senders of the handlers.
    bool sendDeviceDescription(uint32_t msgId, uint16_t deviceId, const MostSwInfoList& swInfos);
    bool sendDownloadStatus(uint32_t msgId, uint16_t deviceId, uint8_t state);
    bool sendMetaInfo(uint32_t msgId, uint16_t deviceId, const orv::carcom::mostswdl::CSwdMOSTString& tagName,
                      const orv::carcom::mostswdl::CSwdMOSTString& value);
    bool sendOpenFileResult(bool system, uint16_t deviceId, uint32_t msgId, uint16_t senderHandle,
                            uint16_t fileHandle, uint32_t fileSize);
    bool sendGetBlockExResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle, uint16_t fileHandle,
                              uint32_t filePosition, uint8_t channel, uint16_t length,
                              const MostDataBlock& block);
    bool sendCloseFileResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle, bool ok);
    bool sendFlashTimeoutResult(uint16_t deviceId, uint32_t msgId, uint16_t senderHandle, uint16_t value);
    bool sendDownloadManagerAvailability(uint32_t msgId);
    bool sendFBlockApplicationStatus(uint32_t msgId);

    /// The registered device at the request's address; null after the unknown-device answer.
    orv::common::types::SmartPtr<MostDevice> findDevice(const MostEventWrapperBase& request, bool withHandle,
                                                        uint16_t senderHandle);
    template <class Event> bool send(Event& event, uint32_t expectedSize = 0);
    /**
     * Opens a file of the device for an open request (open gives the file's handle and size)
     * and answers it: the result, then the keep-alive and open events. When open fails:
     * failureLine is logged, the error answer sent and the device's file error reported for
     * reportedName.
     */
    void openAndAnswer(const MostEventWrapperBase& request, uint16_t deviceId, uint32_t msgId,
                       uint16_t senderHandle, MostDevice& device, bool system,
                       const std::function<bool(uint16_t&, uint32_t&)>& open, const std::string& failureLine,
                       const std::string& reportedName);
    void logNotAcknowledged(const MostEventWrapperBase& request);
    void logNotCompleted(const MostEventWrapperBase& request);

    stm::manager::Data* m_pData;
    stm::manager::MostMgrStm* m_pMachine;
    std::unique_ptr<stm::StmObserveWorker<stm::manager::MostMgrStm, 3>> m_pObserver;
    MostEventPusher* m_pPusher;
    orv::common::logging::Logger m_Logger;
    MostReceiveContext m_ReceiveContext; // the receive buffer and lastMsgId; under s_AliveMutex
    MostFileHandler m_FileHandler;
    utils::SimpleTimer m_AckTimer;
    // The ack target: written on the MOST thread before the timer starts, read by its dispatch.
    std::atomic<uint16_t> m_AckDeviceId;
    std::atomic<uint32_t> m_AckMsgId;
    std::atomic<uint32_t> m_AckAnswerId;
    std::atomic<uint16_t> m_AckSenderHandle;
    orv::common::system::LimitedSemaphore m_StatusSemaphore;
    GuardedDownloadDeviceList& m_DeviceList;
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    MostTransmitter m_Transmitter; // serialises the sends of all threads itself

    static bool s_Alive;                            // guarded by s_AliveMutex
    static orv::common::system::Mutex s_AliveMutex; // held for the handling of one received event
};

/**
 * The start-up's one call: the manager for the device list, initialised. Failures are logged
 * on the caller's logger; the result is empty when the manager could not be built. Also
 * tells the lame-client handling how to find a registered device's MOST device id.
 */
orv::common::types::SmartPtr<MostDownloadManager>
createMostDownloadManager(GuardedDownloadDeviceList& deviceList, const orv::common::logging::Logger& log,
                          orv::communication::ICommunicationClient* pClient = nullptr,
                          orv::communication::OrvEventSerializer* pSerializer = nullptr);

} // namespace orv::velmora::system::swdownload::device::most

#endif
