#ifndef ORV_SYSTEM_MCP_CLIENT_MCPCLIENT_H
#define ORV_SYSTEM_MCP_CLIENT_MCPCLIENT_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/lifecycle/MCPClientEventHandler.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/watchdog/WatchDogManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::system::mcp::client
{

class MCPClientEventManager;
class ServiceControl;
class ServiceControlGeneric;
class ServiceStateEventHandler;

/**
 * The process's side of the lifecycle master ("mcp"): takes its service id and root from
 * ORV_MCP_CLIENT_SERVICE_ID and ORV_MCP_CLIENT_SERVICE_ROOT, subscribes its request event
 * (root | 0x14010001) on the default queue, answers alive and watchdog requests with reply
 * events (root | 0x14010002) and ends the process on a terminate request. Without both
 * variables it stays unsubscribed and silent. Requests run on the dispatch thread.
 */
class MCPClient : private MCPClientEventHandler,
                  private orv::common::watchdog::WatchDogMcpListener,
                  private orv::communication::IEventSerializer,
                  private orv::communication::IComReceive
{
public:
    // The bus client and serializer default to the process's.
    explicit MCPClient(ServiceControlGeneric* pOwner,
                       orv::communication::ICommunicationClient* pClient = nullptr,
                       orv::communication::OrvEventSerializer* pSerializer = nullptr);
    explicit MCPClient(ServiceControl* pOwner, orv::communication::ICommunicationClient* pClient = nullptr,
                       orv::communication::OrvEventSerializer* pSerializer = nullptr);
    explicit MCPClient(MCPClientUserEventCallback* pCallback,
                       orv::communication::ICommunicationClient* pClient = nullptr,
                       orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~MCPClient() override;
    MCPClient(const MCPClient&) = delete;
    MCPClient& operator=(const MCPClient&) = delete;

    /// Announces the process with an alive reply; a callback owner's loop runs here.
    void start();
    /// Entry point of the event loop's thread.
    void handleEvent(orv::communication::event::OrvEvent* pEvent) override;

    bool isEnabled() const { return m_Enabled; }
    bool hasConfigurationError() const { return m_ConfigurationError; }
    uint32_t getServiceId() const { return m_ServiceId; }
    uint32_t getServiceRoot() const { return m_ServiceRoot; }
    uint32_t getRequestEventId() const { return m_RequestEventId; }
    uint32_t getReplyEventId() const { return m_ReplyEventId; }

private:
    MCPClient(orv::communication::ICommunicationClient* pClient,
              orv::communication::OrvEventSerializer* pSerializer);
    void init();
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    void watchDogTimedOut(orv::common::watchdog::FailureInfo& info) override;
    void handleRequest(uint32_t kind, uint32_t parameter);
    void softTerminate();
    void checkHealth();
    void sendReply(uint32_t kind, uint32_t result, const std::string& text);

    orv::communication::ICommunicationClient* const m_pComClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    orv::common::watchdog::WatchDogManager* const m_pWatchDogManager;
    orv::common::logging::Logger m_Logger;
    std::atomic<bool> m_Enabled;
    bool m_ConfigurationError;
    uint32_t m_ServiceId;
    uint32_t m_ServiceRoot;
    uint32_t m_RequestEventId;
    uint32_t m_ReplyEventId;
    uint32_t m_UserEventMask;
    bool m_Subscribed;
    std::unique_ptr<MCPClientEventManager> m_pEventManager;
    MCPClientUserEventCallback* m_pUserCallback;
    std::unique_ptr<ServiceStateEventHandler> m_pStateEventHandler;
    ServiceControl* m_pServiceControl;
    ServiceControlGeneric* m_pServiceControlGeneric;
};

} // namespace orv::system::mcp::client

#endif
