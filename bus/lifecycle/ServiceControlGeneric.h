#ifndef ORV_SYSTEM_MCP_CLIENT_SERVICECONTROLGENERIC_H
#define ORV_SYSTEM_MCP_CLIENT_SERVICECONTROLGENERIC_H

#include "bus/lifecycle/MCPClient.h"

namespace orv::system::mcp::client
{

/// The service's one owner of the lifecycle client; a soft terminate ends the process.
class ServiceControlGeneric
{
public:
    ServiceControlGeneric(orv::communication::ICommunicationClient* pClient = nullptr,
                          orv::communication::OrvEventSerializer* pSerializer = nullptr);
    virtual ~ServiceControlGeneric();
    ServiceControlGeneric(const ServiceControlGeneric&) = delete;
    ServiceControlGeneric& operator=(const ServiceControlGeneric&) = delete;

    /// Starts the client; with block it then waits here for ever.
    virtual void start(bool block);
    /// Ends the process with exit code 0.
    virtual void leaveMainLoop();

    MCPClient& getClient() { return m_Client; }

private:
    MCPClient m_Client;
};

/// The longest wait for queued bus frames before the process ends.
constexpr uint32_t TERMINATE_DRAIN_MS = 500;

/// Ends the process with the code at once, from any thread: the frames queued for the bus
/// (log frames among them) get up to TERMINATE_DRAIN_MS to leave, the standard streams are
/// flushed, but no static destructor runs while other threads still use them.
[[noreturn]] void terminateProcess(int exitCode);

} // namespace orv::system::mcp::client

#endif
