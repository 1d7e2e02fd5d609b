#ifndef ORV_SYSTEM_MCP_CLIENT_SERVICECONTROL_H
#define ORV_SYSTEM_MCP_CLIENT_SERVICECONTROL_H

#include "platform/common/system/Semaphore.h"

#include <cstdint>

namespace orv::system::mcp::client
{

/// An owner that waits on a semaphore until the lifecycle master asks it to end.
class ServiceControl
{
public:
    /// Released by a soft terminate.
    void releaseSemaphore() { m_Terminate.up(); }
    /// True when released within ms milliseconds.
    bool waitForTerminate(uint32_t ms) { return m_Terminate.down(ms); }

private:
    orv::common::system::Semaphore m_Terminate;
};

} // namespace orv::system::mcp::client

#endif
