#ifndef ORV_SYSTEM_MCP_CLIENT_MCPCLIENTEVENTMANAGER_H
#define ORV_SYSTEM_MCP_CLIENT_MCPCLIENTEVENTMANAGER_H

#include "bus/event/OrvEvent.h"
#include "platform/common/system/Mutex.h"
#include "platform/common/system/Runnable.h"
#include "platform/common/system/Semaphore.h"

#include <atomic>
#include <cstddef>
#include <deque>

namespace orv::system::mcp::client
{

class MCPClient;

/**
 * The private event loop of a client with a callback owner: events pushed on the dispatch
 * thread are handed to MCPClient::handleEvent on the thread that runs the loop, in order.
 */
class MCPClientEventManager : public orv::common::system::Runnable
{
public:
    explicit MCPClientEventManager(MCPClient* pClient);
    /// Stops the loop and drops what is queued; does not wait for a running loop.
    ~MCPClientEventManager() override;

    /// Returns after stop(); at once when stop() came first.
    void run() override;
    virtual void stop();
    /// Handles the oldest queued event, if any.
    virtual void processNextEvent();

    /// Queues a copy of the event.
    void pushEvent(const orv::communication::event::OrvEvent& event);
    /// The oldest event, null when none is queued.
    orv::communication::event::OrvEventPtr popEvent();
    size_t getNumEvents();

private:
    std::deque<orv::communication::event::OrvEventPtr> m_Events; // guarded by m_Mutex
    orv::common::system::Semaphore m_Signal;                     // queued events + one per stop
    orv::common::system::Mutex m_Mutex;
    std::atomic<bool> m_Running;
    std::atomic<bool> m_Stopped; // a stop before run() must not leave run() waiting
    MCPClient* const m_pClient;
};

} // namespace orv::system::mcp::client

#endif
