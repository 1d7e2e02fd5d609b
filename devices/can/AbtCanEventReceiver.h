#ifndef KARVEX_DEVICES_CAN_ABTCANEVENTRECEIVER_H
#define KARVEX_DEVICES_CAN_ABTCANEVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "devices/can/api/AbtCanFrames.h"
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

namespace orv::velmora::system::swdownload::device::abt
{

class IAbtDeviceSearch;

/**
 * The one transport to the display. Basic commands wait for their answer, one at a time (a
 * second one while one waits is refused); extended messages wait for nothing and the last
 * one is kept for one resend. A frame that answers no waiting request may come from a display
 * not yet found, so it starts the device search.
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
    void sendMostStable(uint8_t stable);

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
    /// m_Mutex held.
    void resendLastMessage();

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
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif
