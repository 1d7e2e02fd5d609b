/*
 * Passes events from the thread that pushes them to the thread inside run(), through a locked
 * deque and a semaphore. pushEvent stores a clone and raises the semaphore; run() takes one count
 * per turn and gives the oldest event to the client. stop() raises it as well, so that a waiting
 * loop wakes and finds m_Running cleared.
 */
#include "bus/lifecycle/MCPClientEventManager.h"

#include "bus/lifecycle/MCPClient.h"
#include "platform/common/system/MutexGuard.h"

namespace orv::system::mcp::client
{

using orv::common::system::MutexGuard;
using orv::communication::event::OrvEventPtr;

MCPClientEventManager::MCPClientEventManager(MCPClient* pClient)
    : m_Running(false), m_Stopped(false), m_pClient(pClient)
{
}

MCPClientEventManager::~MCPClientEventManager()
{
    stop();
    MutexGuard guard(m_Mutex);
    m_Events.clear();
}

void MCPClientEventManager::run()
{
    // Set before m_Stopped is read, so a concurrent stop() is either seen in m_Stopped or clears
    // m_Running after this store. With the check first, this store could overwrite the false from
    // stop().
    m_Running = true;
    if (m_Stopped)
    {
        m_Running = false;
        return;
    }
    while (m_Running)
    {
        // The wake-up caused by stop() still handles one event if the queue holds any; the rest
        // stay queued.
        m_Signal.down();
        processNextEvent();
    }
}

void MCPClientEventManager::stop()
{
    m_Stopped = true;
    m_Running = false;
    m_Signal.up();
}

void MCPClientEventManager::processNextEvent()
{
    OrvEventPtr event = popEvent();
    if (event)
    {
        m_pClient->handleEvent(event.get());
    }
}

void MCPClientEventManager::pushEvent(const orv::communication::event::OrvEvent& event)
{
    OrvEventPtr copy = event.clone();
    {
        MutexGuard guard(m_Mutex);
        m_Events.push_back(std::move(copy));
    }
    m_Signal.up();
}

OrvEventPtr MCPClientEventManager::popEvent()
{
    MutexGuard guard(m_Mutex);
    if (m_Events.empty())
    {
        return OrvEventPtr();
    }
    OrvEventPtr event = std::move(m_Events.front());
    m_Events.pop_front();
    return event;
}

size_t MCPClientEventManager::getNumEvents()
{
    MutexGuard guard(m_Mutex);
    return m_Events.size();
}

} // namespace orv::system::mcp::client
