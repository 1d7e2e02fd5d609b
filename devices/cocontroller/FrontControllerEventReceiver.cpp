/*
 * Sends a frame to the front controller and blocks the caller until the matching reply arrives or
 * the time-out passes. The three sendAnd... methods differ in the pattern they build and in what
 * they return; exchange does the waiting for them. receiveEvent, called with each incoming event,
 * compares the frame with the pattern and wakes the waiting caller through the semaphore. The
 * mutex guards the flags and m_Reply, which both sides use.
 */
#include "devices/cocontroller/FrontControllerEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"

#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::device
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::common::system::MutexGuard;
using orv::communication::event::OrvEventPtr;
using Commands = FrontControllerCommands;

// The semaphore starts at 0, so that the first exchange really waits for a reply.
FrontControllerEventReceiver::FrontControllerEventReceiver(
    orv::communication::ICommunicationClient* pClient, orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device"), m_Mutex(), m_ReplySemaphore(0), m_Waiting(false),
      m_ReplyReceived(false), m_Reply(), m_Events{ORVEVENT_CARCOM_FRONT_FRONT_CMD}
{
    m_pSerializer->registerDeserializer(this, m_Events);
    m_pClient->subscribe(this, m_Events);
}

FrontControllerEventReceiver::~FrontControllerEventReceiver()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

void FrontControllerEventReceiver::send(const CoControllerFrame& frame)
{
    OrvEventPtr request = CoControllerFrames::requestOf(frame);
    m_pClient->send(request);
}

// Expects TEST_REPLY followed by TEST_DATA_SIZE bytes. A longer expected is cut to that size, and
// a shorter one leaves 0xFF in the remaining places.
bool FrontControllerEventReceiver::sendAndTestReplay(const CoControllerFrame& frame,
                                                     const std::vector<uint8_t>& expected)
{
    std::vector<uint8_t> pattern(1 + TEST_DATA_SIZE, 0xFF);
    pattern[0] = TEST_REPLY;
    for (size_t i = 0; i < TEST_DATA_SIZE && i < expected.size(); ++i)
    {
        pattern[1 + i] = expected[i];
    }
    std::vector<uint8_t> reply;
    return exchange("sendAndTestReplay", frame, pattern, reply);
}

bool FrontControllerEventReceiver::sendAndWaitForReplay(const CoControllerFrame& frame)
{
    // The acknowledgement names the command it belongs to: a frame starting with 0x12 waits for
    // ACK, 0x12, ACK_OK. A null or empty frame has no command byte and uses 0x00.
    const uint8_t command = (frame && !frame->empty()) ? frame->front() : 0x00;
    std::vector<uint8_t> reply;
    return exchange("sendAndWaitForReplay", frame, {Commands::ACK, command, Commands::ACK_OK}, reply);
}

std::vector<uint8_t> FrontControllerEventReceiver::sendAndWaitForSuccess(const CoControllerFrame& frame,
                                                                         const std::vector<uint8_t>& pattern)
{
    std::vector<uint8_t> reply;
    // The result can be ignored because reply is filled only on success: an empty vector tells the
    // caller that no reply came.
    exchange("sendAndWaitForSuccess", frame, pattern, reply);
    return reply;
}

bool FrontControllerEventReceiver::exchange(const char* pName, const CoControllerFrame& frame,
                                            const std::vector<uint8_t>& pattern, std::vector<uint8_t>& reply)
{
    m_Logger << 1 << "FrontControllerEventReceiver::" << pName;
    MutexGuard guard(m_Mutex);
    // Another caller can get here because the lock is released during the wait. It is turned away
    // before anything is written, so the pattern of the outstanding request stays intact.
    if (m_Waiting)
    {
        throw std::runtime_error(std::string("illegal asynchronous call of ") + pName);
    }
    m_Waiting = true;
    m_ReplyReceived = false;
    // Holds the pattern while waiting; receiveEvent replaces it with the frame that matched.
    m_Reply = pattern;
    // Sent under the lock, so that no reply is looked at before the request is outstanding.
    send(frame);
    // receiveEvent needs this mutex to deliver the reply, so keeping it during the wait would make
    // every exchange time out.
    guard.unlock();
    m_ReplySemaphore.down(CoControllerFrames::REPLY_TIMEOUT_MS);
    guard.lock();
    m_Waiting = false;
    // A reply that came between the time-out and this point raised the count: take it back,
    // so that it does not end the next wait at once.
    m_ReplySemaphore.tryDown();
    // The flag decides, not the outcome of the wait: a reply that slipped in just after the
    // time-out still counts.
    if (!m_ReplyReceived)
    {
        return false;
    }
    reply = m_Reply;
    return true;
}

void FrontControllerEventReceiver::receiveEvent(OrvEventPtr& event)
{
    if (!event || event->getEventId() != ORVEVENT_CARCOM_FRONT_FRONT_CMD)
    {
        return;
    }
    const auto* pFrameEvent = dynamic_cast<const CoControllerEvent*>(event.get());
    if (pFrameEvent == nullptr || !pFrameEvent->getData1())
    {
        return;
    }
    const std::vector<uint8_t>& frame = *pFrameEvent->getData1();
    MutexGuard guard(m_Mutex);
    if (m_Waiting && CoControllerFrames::isExpectedFrame(frame, m_Reply))
    {
        // Cleared at once, so that a second matching frame neither overwrites the reply nor raises
        // the semaphore again.
        m_Waiting = false;
        m_ReplyReceived = true;
        m_Reply = frame;
        m_ReplySemaphore.up();
    }
}

OrvEventPtr FrontControllerEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    return CoControllerFrames::answerFrom(buffer);
}

} // namespace orv::velmora::system::swdownload::device
