#ifndef KARVEX_DEVICES_COCONTROLLER_FRONTCONTROLLEREVENTRECEIVER_H
#define KARVEX_DEVICES_COCONTROLLER_FRONTCONTROLLEREVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "devices/cocontroller/api/CoControllerFrames.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Semaphore.h"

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
 * The request and reply link to the front-panel controller: one request at a time, waiting
 * at most CoControllerFrames::REPLY_TIMEOUT_MS (clock service) for the reply that matches its
 * pattern (CoControllerFrames::isExpectedFrame). No queue: a frame that arrives while nothing
 * waits, or that does not match, is dropped. A second request while one waits is refused with
 * std::runtime_error "illegal asynchronous call of " and the operation's name.
 */
class FrontControllerEventReceiver : public orv::communication::IComReceive,
                                     public orv::communication::IEventSerializer
{
public:
    static constexpr uint8_t TEST_REPLY = 0x21;
    static constexpr size_t TEST_DATA_SIZE = 8;

    /// Registers and subscribes at once; client and serializer default to the process's.
    explicit FrontControllerEventReceiver(orv::communication::ICommunicationClient* pClient = nullptr,
                                          orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~FrontControllerEventReceiver() override;
    FrontControllerEventReceiver(const FrontControllerEventReceiver&) = delete;
    FrontControllerEventReceiver& operator=(const FrontControllerEventReceiver&) = delete;

    /// Sends without waiting, for commands without a reply.
    void send(const CoControllerFrame& frame);
    /// True on the reply 21 and the first 8 bytes of expected (0xFF for missing ones), exactly.
    bool sendAndTestReplay(const CoControllerFrame& frame, const std::vector<uint8_t>& expected);
    /// True on a reply that begins 05, the frame's first byte (00 for none), 00.
    bool sendAndWaitForReplay(const CoControllerFrame& frame);
    /// The whole reply that matches pattern; empty when none came.
    std::vector<uint8_t> sendAndWaitForSuccess(const CoControllerFrame& frame,
                                               const std::vector<uint8_t>& pattern);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    /// One exchange; true when the reply came, which is then in reply.
    bool exchange(const char* pName, const CoControllerFrame& frame, const std::vector<uint8_t>& pattern,
                  std::vector<uint8_t>& reply);

    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    orv::common::system::Mutex m_Mutex; // guards m_Waiting, m_ReplyReceived and m_Reply
    orv::common::system::Semaphore m_ReplySemaphore;
    bool m_Waiting;
    bool m_ReplyReceived;
    std::vector<uint8_t> m_Reply; // the pattern while waiting, the reply once it came
    const std::vector<uint32_t> m_Events;
};

} // namespace orv::velmora::system::swdownload::device

#endif
