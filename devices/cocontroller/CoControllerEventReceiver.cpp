/*
 * Carries frames between the controllers and the thread that updates them. receiveEvent queues
 * arriving frames on the dispatch thread, and readFrame takes them out on the reader's thread
 * until one fits the expected pattern. The queue is the only state the two threads share; sending
 * does not touch it, so frames received earlier are examined first.
 */
#include "devices/cocontroller/CoControllerEventReceiver.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>
#include <exception>

namespace orv::velmora::system::swdownload::device
{

using orv::carcom::common::ORVEVENT_CARCOM_FRONT_FRONT_CMD;
using orv::communication::event::OrvEventPtr;

// The deserializer is registered before the subscription, so that it is in place when the first
// event arrives.
CoControllerEventReceiver::CoControllerEventReceiver(orv::communication::ICommunicationClient* pClient,
                                                     orv::communication::OrvEventSerializer* pSerializer)
    : m_pClient(pClient != nullptr ? pClient : orv::communication::ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer
                                           : orv::communication::OrvEventSerializer::getInstance()),
      m_Logger("orv.system.zuru.device.coco"), m_Events{ORVEVENT_CARCOM_FRONT_FRONT_CMD}, m_Queue()
{
    m_pSerializer->registerDeserializer(this, m_Events);
    m_pClient->subscribe(this, m_Events);
    clearQueue();
}

// Client and serializer were both given this object's address, so both have to drop it before it
// goes.
CoControllerEventReceiver::~CoControllerEventReceiver()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pClient->unsubscribe(this);
}

void CoControllerEventReceiver::sendFrame(const CoControllerFrame& frame)
{
    OrvEventPtr request = CoControllerFrames::requestOf(frame);
    m_pClient->send(request);
}

// The time-out applies to each wait, not to the whole call: with 3000 ms and ten unwanted frames
// trickling in, it can take close to 30 seconds.
CoControllerFrame CoControllerEventReceiver::readFrame(uint32_t timeoutMs,
                                                       const std::vector<uint8_t>& expected)
{
    // The queue reads a wait of 0 as one without end.
    const uint32_t waitMs = std::max<uint32_t>(timeoutMs, 1);
    CoControllerFrame frame;
    for (uint32_t examined = 0; examined < MAX_QUEUED_FRAMES; ++examined)
    {
        try
        {
            frame = m_Queue.pop(waitMs);
        }
        catch (const std::exception&)
        {
            // A time-out ends the call. The frame is null if the first wait failed and otherwise
            // the empty one left by the previous round, so the caller can dereference the result
            // in both cases.
            return frame ? frame : CoControllerFrames::frameOf({});
        }
        if (!frame)
        {
            frame = CoControllerFrames::frameOf({});
            continue;
        }
        if (CoControllerFrames::isExpectedFrame(*frame, expected))
        {
            return frame;
        }
        // Every controller link queues the same shared frame: it is left untouched, and the
        // result is a new empty one.
        frame = CoControllerFrames::frameOf({});
    }
    m_Queue.clear();
    return frame;
}

void CoControllerEventReceiver::clearQueue()
{
    m_Logger << 1 << "Clear queue.";
    m_Queue.clear();
}

void CoControllerEventReceiver::receiveEvent(OrvEventPtr& event)
{
    if (!event || event->getEventId() != ORVEVENT_CARCOM_FRONT_FRONT_CMD)
    {
        return;
    }
    const auto* pFrameEvent = dynamic_cast<const CoControllerEvent*>(event.get());
    if (pFrameEvent == nullptr)
    {
        return;
    }
    const CoControllerFrame frame = pFrameEvent->getData1();
    // Checking and then pushing needs no common lock, since this is the only writer: the reader
    // can only make the queue shorter in between.
    if (m_Queue.size() < MAX_QUEUED_FRAMES)
    {
        m_Queue.push(frame ? frame : CoControllerFrames::frameOf({}));
    }
}

OrvEventPtr CoControllerEventReceiver::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    return CoControllerFrames::answerFrom(buffer);
}

} // namespace orv::velmora::system::swdownload::device
