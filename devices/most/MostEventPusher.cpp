/*
 * Runs queued work one item at a time on a thread of its own. The push methods add an item to its
 * queue under the mutex and then release the semaphore; run waits for transmissions, and the
 * semaphore's event leads to processNext, which takes one item. Tasks go ahead of STM events and
 * those ahead of MOST events, with the order of arrival kept within each queue. A count shared by
 * all instances covers queued and running items.
 */
#include "devices/most/MostEventPusher.h"

#include "devices/most/MostEventWrapperBase.h"
#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/time/Clock.h"

#include <exception>

namespace orv::velmora::system::swdownload::device::most
{

using orv::common::execution::Task;
using orv::common::types::SmartPtr;

std::atomic<std::size_t> MostEventPusher::s_Outstanding(0);

MostEventPusher::MostEventPusher()
    : m_Logger("orv.system.zuru.device.most.mep"),
      m_pThread(new orv::common::system::Thread("MostDownloadManagerEventPusher", this)), m_Stop(false),
      m_Mutex(), m_MostEvents(), m_StmEvents(), m_Tasks(), m_Semaphore(1),
      m_SemaphoreEvent(m_Semaphore, SIGNAL, this)
{
}

MostEventPusher::~MostEventPusher()
{
    stop();
}

// The flag is set first, under the lock, so a push either got in before it or is refused. The
// release then wakes the thread from its unlimited wait; without it the join could block for ever.
// What is left in the queues is dropped unrun.
void MostEventPusher::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Semaphore.release();
    m_pThread->join();
    // Dropped outside the lock: an item's destruction may queue again, which is refused now.
    std::deque<std::unique_ptr<MostEventWrapperBase>> mostEvents;
    std::deque<std::unique_ptr<utils::IEventWrapper>> stmEvents;
    std::deque<SmartPtr<Task>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        mostEvents.swap(m_MostEvents);
        stmEvents.swap(m_StmEvents);
        tasks.swap(m_Tasks);
    }
    // Leftover items never reach processNext, so they are counted out here: two MOST events and
    // one task lower the count by 3. Otherwise isEveryPusherIdle would stay false.
    s_Outstanding -= mostEvents.size() + stmEvents.size() + tasks.size();
}

bool MostEventPusher::isEveryPusherIdle()
{
    // An item still being executed counts too, so zero means more than empty queues.
    return s_Outstanding.load() == 0;
}

void MostEventPusher::start()
{
    m_pThread->start();
}

void MostEventPusher::pushTask(const SmartPtr<Task>& task)
{
    if (task.isNull())
    {
        return;
    }
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stop)
        {
            return;
        }
        m_Tasks.push_back(task);
        // Counted under the lock, before the thread can take the item; otherwise processNext could
        // decrement first and wrap the unsigned count.
        ++s_Outstanding;
        length = m_Tasks.size();
    }
    m_Logger << 1 << "Queued Task, " << length << " pending";
    // Comes after the item is queued: an earlier wake-up could find the queue empty and leave the
    // item waiting for the next one.
    m_Semaphore.release();
}

void MostEventPusher::pushMostEvent(std::unique_ptr<MostEventWrapperBase> event)
{
    if (!event)
    {
        return;
    }
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stop)
        {
            return;
        }
        m_MostEvents.push_back(std::move(event));
        ++s_Outstanding;
        length = m_MostEvents.size();
    }
    m_Logger << 1 << "Queued "
             << "MOST"
             << " event, " << length << " pending";
    m_Semaphore.release();
}

void MostEventPusher::pushStmEvent(std::unique_ptr<utils::IEventWrapper> event)
{
    if (!event)
    {
        return;
    }
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stop)
        {
            return;
        }
        m_StmEvents.push_back(std::move(event));
        ++s_Outstanding;
        length = m_StmEvents.size();
    }
    m_Logger << 1 << "Queued "
             << "STM"
             << " event, " << length << " pending";
    m_Semaphore.release();
}

void MostEventPusher::run()
{
    m_Logger << 1 << "Event pushing thread starts to run";
    m_SemaphoreEvent.start();
    while (!m_Stop)
    {
        try
        {
            orv::common::dispatch::TransmissionController::waitForTransmission(
                orv::common::time::Clock::WAIT_FOREVER);
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "Exception triggered in the event pushing thread: " << e.what();
        }
        catch (...)
        {
            // The MOST thread must outlive whatever one item throws.
            m_Logger << 5 << "Exception triggered in the event pushing thread: unknown exception";
        }
    }
    m_Logger << 1 << "Event pushing thread ends.";
    m_SemaphoreEvent.cancel();
}

void MostEventPusher::processNext(uint32_t eventId)
{
    if (eventId != SIGNAL)
    {
        return;
    }
    // Counted out once the item has run and is gone, however it ended: declared before it.
    struct Done
    {
        bool m_Taken = false;
        ~Done()
        {
            if (m_Taken)
            {
                --s_Outstanding;
            }
        }
    } done;
    SmartPtr<Task> task;
    std::unique_ptr<utils::IEventWrapper> stmEvent;
    std::unique_ptr<MostEventWrapperBase> mostEvent;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stop)
        {
            return;
        }
        // With one item in each queue, three calls run the task, the STM event and the MOST event
        // in that order, even if the MOST event came first.
        if (!m_Tasks.empty())
        {
            task = m_Tasks.front();
            m_Tasks.pop_front();
        }
        else if (!m_StmEvents.empty())
        {
            stmEvent = std::move(m_StmEvents.front());
            m_StmEvents.pop_front();
        }
        else if (!m_MostEvents.empty())
        {
            mostEvent = std::move(m_MostEvents.front());
            m_MostEvents.pop_front();
        }
    }
    // Stays false when the queues were empty, so such a wake-up does not lower the count.
    done.m_Taken = !task.isNull() || stmEvent || mostEvent;
    if (!task.isNull())
    {
        m_Logger << 1 << "Executing task";
        try
        {
            // A cancelled task is dropped without running but is still counted out.
            if (!task->isCancelled())
            {
                task->run();
            }
        }
        catch (const std::exception& e)
        {
            m_Logger << 5 << "Task failed with error: " << e.what();
        }
        catch (...)
        {
            m_Logger << 5 << "Task failed with error: unknown exception";
        }
    }
    else if (mostEvent)
    {
        m_Logger << 1 << "Forwarding MOST event asynchronously (msgId=" << mostEvent->getMsgId()
                 << "): " << mostEvent->getEventName();
        // Not caught here, unlike a task's exception: it leaves processNext, and the unwinding
        // still counts the item out.
        mostEvent->process();
    }
    else if (stmEvent)
    {
        m_Logger << 1 << "Forwarding STM event asynchronously";
        stmEvent->process();
    }
}

} // namespace orv::velmora::system::swdownload::device::most
