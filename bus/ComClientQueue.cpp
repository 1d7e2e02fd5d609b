/*
 * Delivers bus frames to receivers on a thread of its own for each queue. A pushed frame waits in
 * the pending list until the thread takes it, turns it into an event and hands that to every
 * receiver registered for the event's id. One mutex guards the pending frames and the watchdog
 * state, another the subscriptions; the first is released during delivery, so pushing and watchdog
 * checks go on while a receiver is busy. The client hears of an id only when its first receiver
 * arrives or its last one leaves.
 */
#include "bus/ComClientQueue.h"

#include "bus/Buffer.h"
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <ios>

namespace orv::communication
{

using orv::common::system::MutexGuard;
using orv::common::time::Clock;

namespace
{
// The id is the first four bytes of the data, so the frame must hold at least that many. Copying
// them avoids any demand on alignment.
uint32_t eventIdOf(const Buffer* pFrame)
{
    uint32_t id;
    std::memcpy(&id, pFrame->getData(), sizeof id);
    return id;
}
} // namespace

ComClientQueue::ComClientQueue(const std::string& name, uint32_t limitMs, CommunicationClient* pClient,
                               OrvEventSerializer* pSerializer)
    : Thread("orv.communication.queue@" + name), m_Name(name), m_pClient(pClient), m_pSerializer(pSerializer),
      m_Running(true), m_Reported(false), m_LimitMs(limitMs), m_pCurrent(nullptr), m_StartTick(0),
      m_Logger("orv.communication.comclient")
{
    // Started in the body, after all members are initialised, because the new thread uses them at
    // once.
    start();
}

// Stops the thread before anything it uses is taken down. The join happens without the queue
// mutex, which the thread needs in order to see the stop.
ComClientQueue::~ComClientQueue()
{
    {
        MutexGuard guard(m_QueueMutex);
        m_Running = false;
        // The thread may be asleep with nothing pending, so it needs this extra wake-up to notice
        // the stop.
        m_Wake.up();
    }
    join();
    std::vector<uint32_t> ids;
    {
        MutexGuard guard(m_ObserverMutex);
        for (const auto& entry : m_Observers)
        {
            ids.push_back(entry.first);
        }
    }
    m_pClient->unsubscribeQueue(this, ids);
    m_pClient->removeQueue(this);
    MutexGuard guard(m_QueueMutex);
    // Frames the thread did not get to are dropped undelivered, but each still holds the reference
    // taken in push. Doing this last also covers frames pushed during the steps above.
    for (Buffer* pFrame : m_Pending)
    {
        releaseBuffer(pFrame);
    }
    m_Pending.clear();
}

bool ComClientQueue::subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids)
{
    if (ids.empty())
    {
        return true;
    }
    return subscribe(pReceiver, ids.data(), static_cast<int>(ids.size()));
}

// If A subscribes to 5 and 6 and then B to 6 and 7, the second call passes only 7 to the client,
// as the queue already receives 6. Repeated ids are ignored.
bool ComClientQueue::subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count)
{
    MutexGuard guard(m_ObserverMutex);
    std::vector<uint32_t> fresh;
    std::set<uint32_t>& own = m_Subscriptions[pReceiver];
    for (int i = 0; i < count; ++i)
    {
        const uint32_t id = pIds[i];
        // Keeps a receiver at most once in the list of an id, so it does not get the same event
        // twice.
        if (!own.insert(id).second)
        {
            continue;
        }
        std::vector<IComReceive*>& observers = m_Observers[id];
        if (observers.empty())
        {
            fresh.push_back(id);
        }
        observers.push_back(pReceiver);
    }
    return m_pClient->subscribeQueue(this, fresh);
}

// Passes on only the ids that no other receiver of this queue still wants. Called from another
// thread, it waits for a delivery in progress, because notify holds the same mutex.
bool ComClientQueue::unsubscribe(IComReceive* pReceiver)
{
    MutexGuard guard(m_ObserverMutex);
    std::vector<uint32_t> gone;
    const auto subscription = m_Subscriptions.find(pReceiver);
    if (subscription != m_Subscriptions.end())
    {
        for (uint32_t id : subscription->second)
        {
            const auto it = m_Observers.find(id);
            if (it == m_Observers.end())
            {
                continue;
            }
            std::vector<IComReceive*>& observers = it->second;
            observers.erase(std::remove(observers.begin(), observers.end(), pReceiver), observers.end());
            if (observers.empty())
            {
                // Ends the life of the observers reference too, so nothing may use it after this
                // line.
                m_Observers.erase(it);
                gone.push_back(id);
            }
        }
        m_Subscriptions.erase(subscription);
    }
    return m_pClient->unsubscribeQueue(this, gone);
}

void ComClientQueue::push(Buffer* pFrame)
{
    // The queue takes its own reference before the frame becomes visible to the thread, which may
    // finish and release it right after the mutex is free.
    retainBuffer(pFrame);
    {
        MutexGuard guard(m_QueueMutex);
        m_Pending.push_back(pFrame);
        // With nothing in progress, the watchdog starts watching this frame while it still waits;
        // start tick 0 marks it as not yet taken.
        if (m_pCurrent == nullptr)
        {
            m_pCurrent = pFrame;
            m_StartTick = 0;
        }
    }
    m_Wake.up();
}

void ComClientQueue::checkWatchdog(uint32_t now)
{
    MutexGuard guard(m_QueueMutex);
    checkWatchdogLocked(now);
}

// Expects the caller to hold m_QueueMutex, which also keeps m_pCurrent from being released
// meanwhile. After the first report, m_Reported makes later checks return early.
void ComClientQueue::checkWatchdogLocked(uint32_t now)
{
    if (m_Reported || m_pCurrent == nullptr)
    {
        return;
    }
    const uint32_t deadline = m_pCurrent->m_ArrivalTick + m_LimitMs;
    // The signed difference survives a wrap of the tick counter. Arrival 0xFFFFFF00 plus a limit
    // of 0x200 gives deadline 0x100; at 0x180 the difference is -128, so the frame is late, while
    // at 0xFFFFFFF0 it is 272.
    if (static_cast<int32_t>(deadline - now) < 0)
    {
        m_pClient->reportWatchdog(m_Name, eventIdOf(m_pCurrent), m_pCurrent->m_ArrivalTick, m_StartTick,
                                  deadline, now);
        m_Reported = true;
    }
}

void ComClientQueue::run()
{
    for (;;)
    {
        m_Wake.down();
        MutexGuard guard(m_QueueMutex);
        // Tested before the pending frames, so a stop takes effect even if more are waiting.
        if (!m_Running)
        {
            return;
        }
        if (m_Pending.empty())
        {
            continue;
        }
        Buffer* pFrame = m_Pending.front();
        m_Pending.pop_front();
        m_pCurrent = pFrame;
        m_StartTick = Clock::getTickCounter();
        // Reports a frame that used up its limit just by waiting, before a receiver delays it
        // further.
        checkWatchdogLocked(m_StartTick);
        guard.unlock();

        notify(pFrame);

        guard.lock();
        // Catches a late finish that no outside check saw. The pointer is then cleared before the
        // release, so the watchdog cannot read a freed frame.
        checkWatchdogLocked(Clock::getTickCounter());
        m_pCurrent = nullptr;
        releaseBuffer(pFrame);
    }
}

void ComClientQueue::notify(Buffer* pFrame)
{
    const uint32_t frameId = eventIdOf(pFrame);
    event::OrvEventPtr event;
    try
    {
        orv::common::ipc::RpcBuffer buffer;
        buffer.init(pFrame->getData(), pFrame->m_Size);
        // Runs before the observer mutex is taken, so decoding does not hold up subscription
        // changes.
        event = m_pSerializer->deserialize(buffer);
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "ComClientQueue::notify: event 0x" << std::hex << frameId << " on queue '" << m_Name
                 << "' could not be read: " << e.what();
        return;
    }
    if (!event)
    {
        m_Logger << 5 << "ComClientQueue::notify: no deserializer found for EventID " << std::hex << frameId;
        return;
    }

    MutexGuard guard(m_ObserverMutex);
    const auto it = m_Observers.find(event->getEventId());
    if (it == m_Observers.end() || it->second.empty())
    {
        m_Logger << 5 << "ComClientQueue::notify: no observer found for EventID " << std::hex
                 << event->getEventId() << "(" << frameId << ") on queue '" << m_Name << "'";
        return;
    }
    // A copy, so that a receiver changing the subscriptions cannot disturb this walk.
    const std::vector<IComReceive*> receivers = it->second;
    for (size_t i = 0; i < receivers.size(); ++i)
    {
        // Caught per receiver, so one failure neither keeps the event from the others nor ends the
        // thread.
        try
        {
            // Every receiver gets an event of its own: with three, the first two get clones and
            // the last takes the original.
            event::OrvEventPtr own = (i + 1 < receivers.size()) ? event->clone() : std::move(event);
            receivers[i]->receiveEvent(own);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "ComClientQueue::notify: receiver of event 0x" << std::hex << frameId
                     << " on queue '" << m_Name << "' failed: " << e.what();
        }
        catch (...)
        {
            m_Logger << 5 << "ComClientQueue::notify: receiver of event 0x" << std::hex << frameId
                     << " on queue '" << m_Name << "' failed";
        }
    }
}

} // namespace orv::communication
