#ifndef KARVEX_DEVICES_CAN_ABTCANEVENTRECEIVER_H
#define KARVEX_DEVICES_CAN_ABTCANEVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "devices/can/api/AbtCanFrames.h"
#include "devices/can/api/AbtDeviceDescription.h"
#include "devices/can/api/AbtPageInformation.h"
#include "devices/can/api/AbtSoftwareVersion.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/system/Semaphore.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::common::stm
{
class IEventParameter;
}

namespace orv::velmora::system::swdownload::device::stm::extcan
{
class ExtCanStmObserver;
}

namespace orv::velmora::system::swdownload::device::abt
{

class IAbtDeviceSearch;

/**
 * The one transport to the display. Basic commands wait for their answer, one at a time (a
 * second one while one waits is refused); extended messages wait for nothing and the last
 * one is kept for one resend. An extended frame from the display becomes an event of the
 * extended-CAN machine, while a device has attached one; a frame that is neither extended nor
 * answers a waiting request may come from a display not yet found, so it starts the device
 * search.
 */
class AbtCanEventReceiver : public orv::communication::IComReceive,
                            public orv::communication::IEventSerializer
{
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 3000;
    /// Resend requests in a row that are only counted; the next one resends.
    static constexpr uint8_t IGNORED_RESEND_REQUESTS = 5;

    /// Registers and subscribes at once; client and serializer default to the process's.
    explicit AbtCanEventReceiver(IAbtDeviceSearch* pAbtManager,
                                 orv::communication::ICommunicationClient* pClient = nullptr,
                                 orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~AbtCanEventReceiver() override;
    AbtCanEventReceiver(const AbtCanEventReceiver&) = delete;
    AbtCanEventReceiver& operator=(const AbtCanEventReceiver&) = delete;

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

    /// guard holds m_Mutex on entry and on return; true when the answer came (then in
    /// m_Answer). std::runtime_error while another request waits.
    bool sendRequest(const Bytes& data, orv::common::system::MutexGuard& guard, uint32_t timeoutMs);
    /// guard holds m_Mutex on entry and is unlocked on return.
    void sendMessage(const Bytes& data, orv::common::system::MutexGuard& guard);
    /// Makes a present display announce itself.
    void sendDeviceTriggers();
    /// The extended-CAN machine's sink; null detaches it (then extended frames only log).
    void setStmObserver(stm::extcan::ExtCanStmObserver* pObserver);

    // Extended messages; none waits for an answer.
    void sendMostStable(uint8_t stable);
    void sendControlStatus(uint8_t value);
    void sendDeviceDescriptionStatus(const AbtDeviceDescription& description);
    void sendDownloadStatusStatus(int status);
    void sendOpenSysFileProcessing();
    void sendOpenSysFileRes(uint8_t handle, uint32_t size);
    void sendCloseFileResSuccess(uint8_t value);
    /// count data bytes (at most 256) from pData.
    void sendGetBlockExRes(uint32_t count, uint8_t handle, uint32_t offset, const uint8_t* pData);
    void sendFlashTimeoutRes(int value);
    void sendErrorStatus(uint8_t code);

    // Basic commands: result codes 0 (done), 1 (error or malformed answer), 255 (no answer);
    // those with data throw CanswdlException with 1 or 255 instead.
    AbtPageInformation readPageInfo();
    std::array<uint8_t, AbtCanFrames::HW_VARIANT_SIZE> readHwVariant();
    AbtSoftwareVersion readAppVersion();
    AbtSoftwareVersion readBoloVersion();
    /// timeoutMs 0: the default.
    bool testForBoloMode(uint32_t timeoutMs);
    uint8_t enterBoloMode() { return sendCommand(AbtCanFrames::ENTER_BOLO); }
    uint8_t exitBoloMode() { return sendCommand(AbtCanFrames::EXIT_BOLO); }
    uint8_t setApplicationSignature() { return sendCommand(AbtCanFrames::SET_SIGNATURE); }
    uint8_t clearApplicationSignature() { return sendCommand(AbtCanFrames::CLEAR_SIGNATURE); }
    /// timeoutMs 0: the default.
    uint8_t setDisplayState(uint8_t state, uint32_t timeoutMs);
    uint8_t writePage(uint16_t page, const Bytes& data);
    Bytes readPage(uint16_t first, uint16_t page, uint16_t length);
    /// At most 255 bytes (std::invalid_argument otherwise).
    uint8_t writeEeprom(uint16_t address, const Bytes& data);
    Bytes readEeprom(uint16_t address, uint8_t length);
    /// Exactly 11 characters (std::invalid_argument otherwise).
    uint8_t writeSparePartNumber(const std::string& sparePartNumber);
    std::string readSparePartNumber();
    std::array<uint8_t, AbtCanFrames::T_RECORD_SIZE>
    readTRecord(std::optional<uint8_t> selector = std::nullopt);

    static AbtSoftwareVersion getSoftwareVersion(const Bytes& characters);

private:
    uint8_t sendCommand(uint8_t command);
    /// Sends the request and hands out the answer; CanswdlException 255 at time-out.
    Bytes exchange(const Bytes& request, uint32_t timeoutMs);
    AbtSoftwareVersion readVersion(uint8_t command, const char* pWhat);
    void send(const Bytes& frame);
    // Handlers of the display's extended frames: m_Mutex held, on the dispatch thread.
    void resendLastMessage();
    /// True when the frame went to an extended handler.
    bool dispatchExtended(const Bytes& frame);
    void receivedNotificationSet();
    void receivedDeviceDescriptionGet();
    void receivedDeviceDescriptionSet();
    void receivedDownloadStatusSetGet();
    void receivedOpenSysFileStartRes();
    void receivedCloseFile();
    void receivedGetBlockExStartRes();
    void receivedFlashTimeout();
    void receivedProgressBarSet();
    void receivedMostBusStableRequest();
    void receivedErrorInfoSet();
    void handleExtCanError();
    /// handleExtCanError unless the frame has the fixed length of its id.
    void checkLength();
    /// Queues the event (the machine takes the parameter); drops the parameter without a machine.
    void pushEvent(int event, orv::common::stm::IEventParameter* pParameter);
    void sendExtended(const Bytes& frame);

    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    IAbtDeviceSearch* const m_pAbtManager;
    orv::common::system::Mutex m_Mutex; // recursive; guards every field below
    orv::common::system::Semaphore m_Semaphore;
    const std::vector<uint32_t> m_EventIds;
    Bytes m_ReceivedData; // the last frame from the display
    /// The answer of the waiting request: kept apart so that a frame arriving before the waiter
    /// runs again cannot replace it.
    Bytes m_Answer;
    uint8_t m_ExpectedResponse; // 0: no request waits
    Bytes m_LastMessage;
    uint8_t m_ResendRequests;
    stm::extcan::ExtCanStmObserver* m_pStmObserver = nullptr; // not owned
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
