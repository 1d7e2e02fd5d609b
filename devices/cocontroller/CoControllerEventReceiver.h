#ifndef KARVEX_DEVICES_COCONTROLLER_COCONTROLLEREVENTRECEIVER_H
#define KARVEX_DEVICES_COCONTROLLER_COCONTROLLEREVENTRECEIVER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "devices/cocontroller/api/CoControllerFrames.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/messaging/MessageQueue.h"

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
 * The frame transport to the touch and proximity controllers: frames go out as
 * ORVEVENT_CARCOM_FRONT_UPDATER_CMD; every frame of ORVEVENT_CARCOM_FRONT_FRONT_CMD is queued
 * (at most MAX_QUEUED_FRAMES, later ones are dropped) until a reader looks for the answer it
 * expects. One reader thread; the event-dispatch thread is the only writer.
 */
class CoControllerEventReceiver : public orv::communication::IComReceive,
                                  public orv::communication::IEventSerializer
{
public:
    static constexpr uint32_t MAX_QUEUED_FRAMES = 10;

    /// Registers and subscribes at once; client and serializer default to the process's.
    explicit CoControllerEventReceiver(orv::communication::ICommunicationClient* pClient = nullptr,
                                       orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~CoControllerEventReceiver() override;
    CoControllerEventReceiver(const CoControllerEventReceiver&) = delete;
    CoControllerEventReceiver& operator=(const CoControllerEventReceiver&) = delete;

    void sendFrame(const CoControllerFrame& frame);
    /**
     * The first queued or arriving frame that matches expected (CoControllerFrames::
     * isExpectedFrame), whole; an empty frame (never null) when none came within timeoutMs of
     * a wait, or when MAX_QUEUED_FRAMES frames in a row did not match (the queue is then
     * emptied). Each wait is bounded, also for a time-out of 0.
     */
    CoControllerFrame readFrame(uint32_t timeoutMs, const std::vector<uint8_t>& expected);
    /// Forgets every frame received so far.
    void clearQueue();

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::logging::Logger m_Logger;
    const std::vector<uint32_t> m_Events;
    // Guarded by its own mutex; appended to by the dispatch thread only.
    orv::common::messaging::MessageQueue<CoControllerFrame> m_Queue;
};

} // namespace orv::velmora::system::swdownload::device

#endif
