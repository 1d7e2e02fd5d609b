#ifndef KARVEX_DEVICES_LOCAL_POWERCONTROLLEREVENTRECEIVER_H
#define KARVEX_DEVICES_LOCAL_POWERCONTROLLEREVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "devices/local/PowerControllerFrames.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::device
{

/**
 * The request and reply transport to the power-management controller: one request at a
 * time, each waiting at most REPLY_TIMEOUT_MS (clock service) for the reply that repeats the
 * request's first three bytes. Any other reply, and one too short to repeat them, is
 * dropped. It also logs the power management's status when it changes, and the bus's notice
 * of a request it could not deliver (the request then runs into its time-out).
 */
class PowerControllerEventReceiver : public orv::communication::IComReceive,
                                     public orv::communication::IEventSerializer
{
public:
    static constexpr uint32_t REPLY_TIMEOUT_MS = 3000;

    /// Registers and subscribes at once; client and serializer default to the process's.
    explicit PowerControllerEventReceiver(orv::communication::ICommunicationClient* pClient = nullptr,
                                          orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~PowerControllerEventReceiver() override;
    PowerControllerEventReceiver(const PowerControllerEventReceiver&) = delete;
    PowerControllerEventReceiver& operator=(const PowerControllerEventReceiver&) = delete;

    /// True when the matching reply came in time. A request while another one waits is
    /// refused with std::runtime_error, without sending.
    bool sendAndWaitForReply(const PowerControllerFrame& frame);
    /// The same; on true the reply's data are copied into reply.
    bool sendAndWaitForReply(const PowerControllerFrame& frame, std::vector<uint8_t>& reply);
    /**
     * False when no reply came in time; true when the last length bytes of the reply's data
     * equal the length bytes of image from address on; otherwise std::runtime_error with both
     * listed.
     */
    bool sendAndTestReply(const PowerControllerFrame& frame, const std::vector<uint8_t>& image,
                          uint32_t address, uint32_t length);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    /// Sends, waits and hands out the reply's data; false at time-out.
    bool exchange(const PowerControllerFrame& frame, const char* pRefusal, std::vector<uint8_t>& reply);
    /// m_Mutex held.
    void send(const PowerControllerFrame& frame);
    void handleReply(const PowerControllerEvent& reply);
    void handleStatus(const std::array<int, 6>& status);

    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    orv::common::system::Mutex m_Mutex; // guards the fields down to m_ReplyData
    orv::common::system::Semaphore m_Semaphore;
    bool m_Pending; // a request waits for its reply
    bool m_Replied; // the reply of the current request came
    std::array<int, 6> m_LastStatus;
    std::array<uint8_t, PowerControllerFrames::HEAD_SIZE> m_RequestHead;
    std::vector<uint8_t> m_ReplyData;
    const std::vector<uint32_t> m_EventIds;
};

} // namespace orv::velmora::system::swdownload::device

#endif
