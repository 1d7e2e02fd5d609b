#ifndef ORV_SYSTEM_MCP_CLIENT_MCPCLIENTEVENTHANDLER_H
#define ORV_SYSTEM_MCP_CLIENT_MCPCLIENTEVENTHANDLER_H

namespace orv::communication::event
{
class OrvEvent;
}

namespace orv::system::mcp::client
{

/// Told of a lifecycle event.
class MCPClientEventHandler
{
public:
    virtual ~MCPClientEventHandler() = default;
    virtual void handleEvent(orv::communication::event::OrvEvent* pEvent) = 0;
};

/// The owner of a client with its own event loop; its mask selects the user events it takes.
class MCPClientUserEventCallback : public MCPClientEventHandler
{
public:
    explicit MCPClientUserEventCallback(unsigned int userEventMask) : m_UserEventMask(userEventMask) {}
    void handleEvent(orv::communication::event::OrvEvent*) override {}
    unsigned int getUserEventMask() const { return m_UserEventMask; }

private:
    const unsigned int m_UserEventMask;
};

} // namespace orv::system::mcp::client

#endif
