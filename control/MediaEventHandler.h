#ifndef KARVEX_CONTROL_MEDIAEVENTHANDLER_H
#define KARVEX_CONTROL_MEDIAEVENTHANDLER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/time/Clock.h"
#include "platform/common/types/SmartPtr.h"

#include <memory>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::utils
{
class ZuruWorker;
}

namespace orv::velmora::system::swdownload::media
{

class IMediaObserver;

/**
 * The service's one receiver of the media service's volume-management events. It reads
 * them on the event-dispatch thread and only keeps each for the media worker, where every
 * registered IMediaObserver is told in registration order. Added events of USB mass
 * storage (low 16 bits 3) are dropped: that medium enters through its present event.
 *
 * The observer list is guarded by a recursive mutex that a notification holds throughout,
 * so once removeObserver returns the observer is called no more; the observers are walked
 * on a copy taken under it, so one may add or remove observers from its callback.
 */
class MediaEventHandler : public orv::communication::IEventSerializer,
                          public orv::communication::IComReceive,
                          private orv::common::props::Uncopyable
{
public:
    /// Registers as the deserializer of the five announcements and subscribes them, with
    /// the process's serializer and bus client.
    explicit MediaEventHandler(utils::ZuruWorker& worker);
    /// The same with a serializer and a client of the caller's.
    MediaEventHandler(utils::ZuruWorker& worker, orv::communication::OrvEventSerializer* pSerializer,
                      orv::communication::ICommunicationClient* pClient);
    /// Unsubscribes and unregisters before anything else; events still queued on the worker
    /// then reach no observer.
    ~MediaEventHandler() override;

    /// Reads a VolumeManagementEvent for the five announcements, nothing for any other id.
    /// A mount-point count the frame cannot hold throws before anything is reserved.
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    /// Keeps the event for the worker, queues its telling there and returns.
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    /// Tells the observers of the event; runs on the worker.
    void processEvent(const orv::common::types::SmartPtr<orv::communication::event::OrvEvent>& event);
    /// Tells the observers of every event received and not yet told, in arrival order. Only
    /// on the worker: a task there that waits for media takes in what came meanwhile.
    void processReceivedEvents();
    /// How many events were told so far.
    uint64_t toldCount();
    /// Waits until an event was received and not yet told, or one was told since toldCount
    /// gave toldBefore (true), or the deadline passed.
    bool waitForReceivedEvent(orv::common::time::Clock::Deadline deadline, uint64_t toldBefore);

    void addObserver(IMediaObserver* pObserver);
    /// Takes out the first entry of the observer; waits for a notification running on
    /// another thread.
    void removeObserver(IMediaObserver* pObserver);

private:
    class Observers;

    // Shared with the tasks queued on the worker, which may outlive the handler.
    const std::shared_ptr<Observers> m_pObservers;
    utils::ZuruWorker& m_Worker;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::communication::ICommunicationClient* const m_pClient;
};

} // namespace orv::velmora::system::swdownload::media

#endif
