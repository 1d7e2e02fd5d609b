/*
 * Takes volume-management events off the bus and tells them to the registered observers on a
 * worker thread. The dispatch thread turns the bytes into an event in deserialize, and
 * receiveEvent puts it in a queue and posts a task that drains the queue. Draining passes each
 * event to process, which picks the observer callback by event id and calls it on every registered
 * observer. A count of told events lets a thread wait for news without missing an event told just
 * before the wait began.
 */
#include "control/MediaEventHandler.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/media/VolumeManagementEvent.h"
#include "control/api/IMediaObserver.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::media
{

using orv::common::system::MutexGuard;
using orv::common::types::SmartPtr;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

// Holds two separate locks: m_Mutex covers the observer list and the telling, m_PendingMutex only
// the queue and the count. receive takes just the second, so a slow observer does not hold up the
// dispatch thread.
class MediaEventHandler::Observers
{
public:
    Observers() : m_Logger("orv.system.zuru.media") {}

    // Duplicates are not filtered: an observer added twice is told twice of each event and needs
    // two remove calls. Null is refused here because notify calls through every entry unchecked.
    void add(IMediaObserver* pObserver)
    {
        MutexGuard guard(m_Mutex);
        if (pObserver == nullptr)
        {
            m_Logger << 5 << "media::MediaEventHandler::addObserver: Parameter is NULL!";
            return;
        }
        m_List.push_back(pObserver);
    }

    void remove(IMediaObserver* pObserver)
    {
        MutexGuard guard(m_Mutex);
        if (pObserver == nullptr)
        {
            m_Logger << 5 << "media::MediaEventHandler::removeObserver: Parameter is NULL!";
            return;
        }
        const auto it = std::find(m_List.begin(), m_List.end(), pObserver);
        if (it != m_List.end())
        {
            m_List.erase(it);
        }
    }

    void process(const SmartPtr<OrvEvent>& event)
    {
        if (event.isNull())
        {
            m_Logger << 4 << "Invalid pointer to media event";
            return;
        }
        // processEvent hands in events of any class, so the type is checked here before the medium
        // id and mount points are read.
        const auto* pEvent = dynamic_cast<const VolumeManagementEvent*>(event.get());
        if (pEvent == nullptr)
        {
            m_Logger << 4 << "Received an event that is not a VolumeManagementEvent: eventId="
                     << event->getEventId();
            return;
        }
        const uint32_t mediumId = pEvent->getData1();
        // Held through the whole notification, so that a removed observer is called no more.
        MutexGuard guard(m_Mutex);
        switch (pEvent->getEventId())
        {
        case MediaEvents::MEDIUM_ADDED:
            // Compares the key, not the whole id: 0x20003 has the key 3 and is dropped just as 3
            // is. Only the added event is filtered; removed, present, check and failed events of
            // the same medium still reach the observers.
            if (Media::keyOf(mediumId) == Media::USB_FS)
            {
                m_Logger << 1 << "ignoring Medium: " << mediumId;
                return;
            }
            notify("add Medium: ", mediumId, pEvent->getData2(), &IMediaObserver::onMediumAdded);
            break;
        case MediaEvents::MEDIUM_REMOVED:
            notify("remove Medium: ", mediumId, pEvent->getData2(), &IMediaObserver::onMediumRemoved);
            break;
        case MediaEvents::MEDIUM_PRESENT:
            notify("present Medium: ", mediumId, pEvent->getData2(), &IMediaObserver::onMediumPresent);
            break;
        // Check and failed events are passed on with the medium id alone, through the second
        // notify overload.
        case MediaEvents::MEDIUM_CHECK:
            notify("check Medium: ", mediumId, &IMediaObserver::onMediumCheck);
            break;
        case MediaEvents::MEDIUM_FAILED:
            notify("failed Medium: ", mediumId, &IMediaObserver::onMediumFailed);
            break;
        default:
            m_Logger << 4 << "unknown Media event " << pEvent->getEventId();
            break;
        }
    }

    // Called on the dispatch thread: the event waits here for the worker, in arrival order.
    void receive(const SmartPtr<OrvEvent>& event)
    {
        {
            std::lock_guard<std::mutex> guard(m_PendingMutex);
            m_Pending.push_back(event);
        }
        m_PendingChanged.notify_all();
    }

    // Called on the worker only, so the events are told one at a time and in order.
    void processPending()
    {
        while (true)
        {
            SmartPtr<OrvEvent> event;
            {
                // The lock covers only taking the event out, so new events can be queued while the
                // observers run. The event leaves the queue before it is told, so an observer that
                // throws does not get it again on the next drain.
                std::lock_guard<std::mutex> guard(m_PendingMutex);
                if (m_Pending.empty())
                {
                    return;
                }
                event = m_Pending.front();
                m_Pending.pop_front();
            }
            process(event);
            {
                // Counted after the telling, so a waiter that sees a new count also finds what the
                // observers did with the event. Null, foreign and ignored events count too, since
                // process returns normally for them.
                std::lock_guard<std::mutex> guard(m_PendingMutex);
                ++m_Told;
            }
            m_PendingChanged.notify_all();
        }
    }

    uint64_t toldCount()
    {
        std::lock_guard<std::mutex> guard(m_PendingMutex);
        return m_Told;
    }

    // The count catches what the queue no longer shows. With toldBefore 4, if another thread takes
    // and tells the fifth event before the wait starts, the queue is empty but m_Told is 5, and
    // the wait ends at once with true.
    bool waitForPending(orv::common::time::Clock::Deadline deadline, uint64_t toldBefore)
    {
        std::unique_lock<std::mutex> lock(m_PendingMutex);
        return orv::common::time::Clock::waitUntil(m_PendingChanged, lock, deadline,
                                                   [this, toldBefore]
                                                   { return !m_Pending.empty() || m_Told != toldBefore; });
    }

private:
    using ListSlot = void (IMediaObserver::*)(uint32_t, std::vector<std::string>);
    using IdSlot = void (IMediaObserver::*)(uint32_t);

    // Each observer gets a copy of the mount points of its own.
    void notify(const char* pLine, uint32_t mediumId, const std::vector<std::string>& mountPoints,
                ListSlot slot)
    {
        // process already holds this mutex on the same thread; the second lock succeeds only
        // because the mutex is recursive.
        MutexGuard guard(m_Mutex);
        m_Logger << 1 << pLine << mediumId;
        // An observer added from a callback is not in this copy and is first told of the next
        // event.
        const std::vector<IMediaObserver*> observers = m_List;
        for (IMediaObserver* pObserver : observers)
        {
            (pObserver->*slot)(mediumId, mountPoints);
        }
    }

    void notify(const char* pLine, uint32_t mediumId, IdSlot slot)
    {
        MutexGuard guard(m_Mutex);
        m_Logger << 1 << pLine << mediumId;
        const std::vector<IMediaObserver*> observers = m_List;
        for (IMediaObserver* pObserver : observers)
        {
            (pObserver->*slot)(mediumId);
        }
    }

    orv::common::logging::Logger m_Logger;
    orv::common::system::Mutex m_Mutex;  // recursive; guards m_List and serialises the notifications
    std::vector<IMediaObserver*> m_List; // in registration order, not owned
    std::mutex m_PendingMutex;           // guards m_Pending
    // Signalled on each arrival and after each told event, the two changes waitForPending checks
    // for.
    std::condition_variable m_PendingChanged;
    std::deque<SmartPtr<OrvEvent>> m_Pending; // received, not yet told
    uint64_t m_Told = 0;                      // guarded by m_PendingMutex: events told so far
};

MediaEventHandler::MediaEventHandler(utils::ZuruWorker& worker)
    : MediaEventHandler(worker, orv::communication::OrvEventSerializer::getInstance(),
                        orv::communication::ICommunicationClient::getInstance())
{
}

// Either pointer may be null; its registration is then skipped here and in the destructor.
MediaEventHandler::MediaEventHandler(utils::ZuruWorker& worker,
                                     orv::communication::OrvEventSerializer* pSerializer,
                                     orv::communication::ICommunicationClient* pClient)
    : m_pObservers(std::make_shared<Observers>()), m_Worker(worker), m_pSerializer(pSerializer),
      m_pClient(pClient)
{
    if (m_pSerializer != nullptr)
    {
        m_pSerializer->registerDeserializer(this, MediaEvents::RECEIVED, MediaEvents::RECEIVED_COUNT);
    }
    if (m_pClient != nullptr)
    {
        // Comes last because events may arrive on the dispatch thread from here on: by then the
        // queue exists and the deserializer is registered.
        m_pClient->subscribe(this, MediaEvents::RECEIVED, MediaEvents::RECEIVED_COUNT);
    }
}

MediaEventHandler::~MediaEventHandler()
{
    if (m_pClient != nullptr)
    {
        // The reverse of the constructor's order: delivery is ended before the deserializer it
        // relies on is taken away.
        m_pClient->unsubscribe(this);
    }
    if (m_pSerializer != nullptr)
    {
        m_pSerializer->unregisterDeserializer(this);
    }
}

OrvEventPtr MediaEventHandler::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // The id comes first in the buffer and decides whether the rest is read; for a foreign id
    // nothing beyond it is consumed.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    if (!MediaEvents::isAnnouncement(id))
    {
        return OrvEventPtr();
    }
    OrvEventPtr event(new VolumeManagementEvent(id));
    event->deserialize(buffer);
    return event;
}

void MediaEventHandler::receiveEvent(OrvEventPtr& event)
{
    // Queued before the task is posted, so the task finds the event even if the worker starts it
    // immediately.
    m_pObservers->receive(SmartPtr<OrvEvent>(event.release()));
    const std::weak_ptr<Observers> observers = m_pObservers;
    // One task is posted per event, but each drains the whole queue: if three events arrive before
    // the worker runs, the first task tells all three and the other two find nothing. The weak
    // pointer keeps a waiting task from prolonging the life of the observers; once the handler is
    // gone, lock gives null and the task does nothing.
    m_Worker.queueTask(utils::createFunctionTask(
        [observers]
        {
            if (const std::shared_ptr<Observers> pObservers = observers.lock())
            {
                pObservers->processPending();
            }
        }));
}

void MediaEventHandler::processReceivedEvents()
{
    m_pObservers->processPending();
}

// Read this before checking whatever state is awaited, then pass it to waitForReceivedEvent; read
// afterwards, it could already include the event being waited for.
uint64_t MediaEventHandler::toldCount()
{
    return m_pObservers->toldCount();
}

bool MediaEventHandler::waitForReceivedEvent(orv::common::time::Clock::Deadline deadline, uint64_t toldBefore)
{
    return m_pObservers->waitForPending(deadline, toldBefore);
}

void MediaEventHandler::processEvent(const SmartPtr<OrvEvent>& event)
{
    m_pObservers->process(event);
}

void MediaEventHandler::addObserver(IMediaObserver* pObserver)
{
    m_pObservers->add(pObserver);
}

void MediaEventHandler::removeObserver(IMediaObserver* pObserver)
{
    m_pObservers->remove(pObserver);
}

} // namespace orv::velmora::system::swdownload::media
