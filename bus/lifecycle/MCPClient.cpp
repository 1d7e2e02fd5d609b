/*
 * Ties a service process to mcp over the bus: it takes its ids from the environment, answers alive
 * and watchdog requests, and carries out terminate requests. Each owner constructor stores its
 * owner and then runs init, which derives the event ids and subscribes; start announces the
 * service and, without a service control owner, runs the event manager. Requests come in through
 * receiveEvent or handleEvent, meet in handleRequest and are answered through sendReply. m_Enabled
 * links these steps: init subscribes and start runs only while it is set, and a soft terminate
 * clears it.
 */
#include "bus/lifecycle/MCPClient.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/lifecycle/MCPClientEventManager.h"
#include "bus/lifecycle/McpEvents.h"
#include "bus/lifecycle/ServiceControl.h"
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "bus/lifecycle/ServiceStateEventHandler.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"

#include <cstdlib>
#include <vector>

namespace orv::system::mcp::client
{

using orv::communication::ICommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;

// Common base of the three owner constructors; a null client or serializer falls back to the
// shared instance. It registers nothing, because init must not run before the owner is stored.
// Once this constructor has finished, an exception in an owner constructor's body still runs the
// destructor, which undoes the registrations.
MCPClient::MCPClient(ICommunicationClient* pClient, OrvEventSerializer* pSerializer)
    : m_pComClient(pClient != nullptr ? pClient : ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer : OrvEventSerializer::getInstance()),
      m_pWatchDogManager(orv::common::watchdog::WatchDogManager::get()), m_Logger("mcp.client"),
      m_Enabled(true), m_ConfigurationError(false), m_ServiceId(Mcp::NOT_CONFIGURED),
      m_ServiceRoot(Mcp::NOT_CONFIGURED), m_RequestEventId(Mcp::UNCONFIGURED_EVENT_ID),
      m_ReplyEventId(Mcp::UNCONFIGURED_EVENT_ID), m_UserEventMask(Mcp::UNCONFIGURED_EVENT_ID),
      m_Subscribed(false), m_pUserCallback(nullptr), m_pServiceControl(nullptr),
      m_pServiceControlGeneric(nullptr)
{
}

// A null owner leaves the client disabled and unregistered. A later start then finds neither an
// owner nor an event manager and logs an unknown configuration.
MCPClient::MCPClient(ServiceControlGeneric* pOwner, ICommunicationClient* pClient,
                     OrvEventSerializer* pSerializer)
    : MCPClient(pClient, pSerializer)
{
    m_pServiceControlGeneric = pOwner;
    if (pOwner == nullptr)
    {
        m_Enabled = false;
        return;
    }
    init();
}

MCPClient::MCPClient(ServiceControl* pOwner, ICommunicationClient* pClient, OrvEventSerializer* pSerializer)
    : MCPClient(pClient, pSerializer)
{
    m_pServiceControl = pOwner;
    if (pOwner == nullptr)
    {
        m_Enabled = false;
        return;
    }
    init();
}

// Unlike the other two owners, a null callback is accepted: mcp requests still work, and other
// events passed to handleEvent are dropped.
MCPClient::MCPClient(MCPClientUserEventCallback* pCallback, ICommunicationClient* pClient,
                     OrvEventSerializer* pSerializer)
    : MCPClient(pClient, pSerializer)
{
    m_pUserCallback = pCallback;
    if (pCallback != nullptr)
    {
        // Has to be read before init, which decides from this mask whether to create the state
        // handler.
        m_UserEventMask = pCallback->getUserEventMask();
    }
    // Created before init, because the state handler made there is given this raw pointer.
    m_pEventManager = std::make_unique<MCPClientEventManager>(this);
    init();
}

// The registrations hold this object's address, so they are withdrawn before any member goes. The
// state handler is destroyed before the event manager whose pointer it was given.
MCPClient::~MCPClient()
{
    m_pSerializer->unregisterDeserializer(this);
    m_pComClient->unsubscribe(this);
    m_pStateEventHandler.reset();
    m_pEventManager.reset();
}

// Looks up both variables even when the first is absent, so one run logs everything that is
// absent. Either absence disables the client and marks a configuration error, which start uses to
// pick its fallback.
void MCPClient::init()
{
    const char* pServiceId = std::getenv(Mcp::SERVICE_ID_VARIABLE);
    if (pServiceId != nullptr)
    {
        m_ServiceId = Mcp::parseNumber(pServiceId);
        m_Logger << 3 << "Found enviroment variable " << Mcp::SERVICE_ID_VARIABLE << ": " << m_ServiceId;
    }
    else
    {
        m_Logger << 6 << "Could not find enviroment variable " << Mcp::SERVICE_ID_VARIABLE << "!";
        m_Enabled = false;
        m_ConfigurationError = true;
    }
    const char* pServiceRoot = std::getenv(Mcp::SERVICE_ROOT_VARIABLE);
    if (pServiceRoot != nullptr)
    {
        m_ServiceRoot = Mcp::parseNumber(pServiceRoot);
        m_Logger << 3 << "Found enviroment variable " << Mcp::SERVICE_ROOT_VARIABLE << ": " << m_ServiceRoot;
        // Both event ids follow from the root alone, so services with the same root share them and
        // are told apart by the service id inside the event.
        m_RequestEventId = Mcp::requestEventId(m_ServiceRoot);
        m_ReplyEventId = Mcp::replyEventId(m_ServiceRoot);
    }
    else
    {
        m_Logger << 6 << "Could not find enviroment variable " << Mcp::SERVICE_ROOT_VARIABLE << "!";
        m_Enabled = false;
        m_ConfigurationError = true;
    }

    // The unconfigured mask is ruled out first because it is a marker, not a set of flags. This
    // step does not depend on m_Enabled, so the handler also exists when the environment is
    // incomplete.
    if (m_UserEventMask != Mcp::UNCONFIGURED_EVENT_ID && m_pUserCallback != nullptr &&
        (m_UserEventMask & Mcp::SERVICE_STATE_INFO) == Mcp::SERVICE_STATE_INFO)
    {
        m_pStateEventHandler = std::make_unique<ServiceStateEventHandler>(
            m_pComClient, m_pSerializer, &m_Logger, m_ServiceId, m_pEventManager.get(), nullptr);
    }

    if (m_Enabled)
    {
        const std::vector<uint32_t> ids = {m_RequestEventId};
        m_Logger << 3 << "Registered to event: " << m_RequestEventId;
        // The deserializer is registered before the subscription, so the first request delivered
        // can already be decoded.
        m_pSerializer->registerDeserializer(this, ids);
        const bool subscribed = m_pComClient->subscribe(this, ids);
        m_Logger << 1 << "Event registration successful: " << subscribed;
    }
}

// With a service control owner this returns at once and the owner runs its own loop; with an event
// manager it calls run. When disabled it only logs, except for the callback variant with a
// configuration error, which never returns.
void MCPClient::start()
{
    if (m_Enabled)
    {
        // Sent unasked, with the same content as the answer to an alive query, so mcp learns of
        // the service without having to ask.
        sendReply(Mcp::REQUEST_ALIVE, Mcp::RESULT_HEALTHY, "");
        if (m_pServiceControl == nullptr && m_pServiceControlGeneric == nullptr)
        {
            if (m_pEventManager)
            {
                m_pEventManager->run();
            }
            else
            {
                m_Logger << 6 << "Unknown MCPClient configuration!!! -> MCPClient not working!!!";
            }
        }
        return;
    }
    // A client that was soft-terminated before start also ends up here, without a configuration
    // error.
    m_Logger << 6 << "Do not start MCPClient due to configuration errors!!! -> MCPClient not working!!!";
    if (m_pServiceControl != nullptr)
    {
        if (m_ConfigurationError)
        {
            m_Logger << 3 << "No mcp client (ServiceControl) in use -> using debug fallback!!!";
        }
        else
        {
            m_Logger << 6 << "No mcp client (ServiceControl) in use -> MCPClient not working!!!";
        }
    }
    else if (m_pServiceControlGeneric != nullptr)
    {
        if (m_ConfigurationError)
        {
            m_Logger << 3 << "No mcp client (ServiceControlGeneric) in use -> using debug fallback!!!";
        }
        else
        {
            m_Logger << 6 << "No mcp client (ServiceControlGeneric) in use -> MCPClient not working!!!";
        }
    }
    else if (m_pEventManager)
    {
        if (m_ConfigurationError)
        {
            m_Logger << 3 << "No mcp client in use -> using debug fallback -> entering infinite loop!!!";
            // Keeps a process alive that runs without mcp; the sleep stops the loop from using up
            // a core.
            for (;;)
            {
                orv::common::time::Clock::sleepMillis(1000);
            }
        }
        m_Logger << 3 << "No mcp client in use -> MCPClient not working!!!";
    }
    else
    {
        m_Logger << 6 << "Unknown MCPClient configuration!!! -> MCPClient not working!!!";
    }
}

// Builds the request event alone, the one id init registers; any other id gives an empty pointer.
OrvEventPtr MCPClient::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    if (id != m_RequestEventId)
    {
        m_Logger << 3 << "unknown event to deserialize!";
        return OrvEventPtr();
    }
    OrvEventPtr event(new McpRequestEvent(id));
    buffer >> *event;
    return event;
}

// The pointer must hold an event, as its id is read without a null check. Both id and type are
// tested, since the fields can only be read from a McpRequestEvent.
void MCPClient::receiveEvent(OrvEventPtr& event)
{
    const auto* pRequest = dynamic_cast<const McpRequestEvent*>(event.get());
    if (event->getEventId() != m_RequestEventId || pRequest == nullptr)
    {
        m_Logger << 4 << "unknown event to process " << event->getEventId();
        return;
    }
    const uint32_t addressee = pRequest->getData1();
    // With service id 17, requests for 17 and for the broadcast id are handled, and one for 18 is
    // dropped without a log line.
    if (addressee == m_ServiceId || addressee == Mcp::BROADCAST_SERVICE_ID)
    {
        handleRequest(pRequest->getData2(), pRequest->getData3());
    }
}

// Takes a request as meant for this service: the addressee field is not compared here, unlike in
// receiveEvent. Events that are not requests go to the user callback.
void MCPClient::handleEvent(OrvEvent* pEvent)
{
    if (pEvent == nullptr)
    {
        return;
    }
    const auto* pRequest = dynamic_cast<const McpRequestEvent*>(pEvent);
    if (pEvent->getEventId() == m_RequestEventId && pRequest != nullptr)
    {
        handleRequest(pRequest->getData2(), pRequest->getData3());
    }
    else if (m_pUserCallback != nullptr)
    {
        m_pUserCallback->handleEvent(pEvent);
    }
}

// The meaning of the parameter depends on the kind. Zero and unknown values are logged and get no
// reply, so the sender sees silence, not an error.
void MCPClient::handleRequest(uint32_t kind, uint32_t parameter)
{
    switch (kind)
    {
    case Mcp::REQUEST_NONE:
        m_Logger << 4 << "do not handle NULL request!";
        break;
    case Mcp::REQUEST_ALIVE:
        if (parameter == 0)
        {
            m_Logger << 4 << "do not handle NULL alive request!";
        }
        else if (parameter == Mcp::ALIVE_QUERY)
        {
            sendReply(Mcp::REQUEST_ALIVE, Mcp::RESULT_HEALTHY, "");
        }
        else
        {
            m_Logger << 4 << "do not handle unknown alive request " << parameter;
        }
        break;
    case Mcp::REQUEST_TERMINATE:
        if (parameter == 0)
        {
            m_Logger << 4 << "do not handle null terminate request!";
        }
        else if (parameter == Mcp::TERMINATE_SOFT)
        {
            softTerminate();
        }
        else if (parameter == Mcp::TERMINATE_HARD_SUCCESS)
        {
            // The hard variants bypass softTerminate: no loop is asked to leave and no owner is
            // told. The reason is logged first, while the process is still running.
            m_Logger << 6 << "Requested hard terminate with success state -> calling exit(0)!";
            terminateProcess(0);
        }
        else if (parameter == Mcp::TERMINATE_HARD_FAILURE)
        {
            m_Logger << 6 << "Requested hard terminate with failure state -> calling exit(1)!";
            terminateProcess(1);
        }
        else
        {
            m_Logger << 4 << "do not handle unknown terminate request " << parameter;
        }
        break;
    case Mcp::REQUEST_WATCHDOG:
        if (parameter == 0)
        {
            m_Logger << 4 << "do not handle null watchdog request!";
        }
        else if (parameter == Mcp::WATCHDOG_ANSWER)
        {
            // Answers healthy without asking the watchdog manager, so it shows only that requests
            // are being handled; the check below looks at the threads' state.
            sendReply(Mcp::REQUEST_WATCHDOG, Mcp::RESULT_HEALTHY, "");
        }
        else if (parameter == Mcp::WATCHDOG_CHECK)
        {
            checkHealth();
        }
        else
        {
            m_Logger << 4 << "do not handle unknown watchdog request " << parameter;
        }
        break;
    default:
        m_Logger << 4 << "do not handle unknown request " << kind;
        break;
    }
}

// Wakes whichever main loop is in use; the constructors set at most one of the three targets. No
// reply is sent, and the bus registrations stay until the destructor.
void MCPClient::softTerminate()
{
    m_Logger << 4 << "Requested soft terminate -> leaving main loop!";
    m_Enabled = false;
    if (m_pEventManager)
    {
        m_pEventManager->stop();
    }
    if (m_pServiceControl != nullptr)
    {
        m_pServiceControl->releaseSemaphore();
    }
    if (m_pServiceControlGeneric != nullptr)
    {
        m_pServiceControlGeneric->leaveMainLoop();
    }
}

void MCPClient::checkHealth()
{
    orv::common::watchdog::FailureInfo info;
    // A true result means that a watchdog has timed out and info describes it, the reverse of what
    // the name suggests.
    if (!m_pWatchDogManager->checkHealthState(info))
    {
        sendReply(Mcp::REQUEST_WATCHDOG, Mcp::RESULT_HEALTHY, "");
        return;
    }
    watchDogTimedOut(info);
}

void MCPClient::watchDogTimedOut(orv::common::watchdog::FailureInfo& info)
{
    // For 1500 ms and a thread named worker the text reads "Passed Time=1500 ms, of Thread
    // worker".
    const std::string text =
        "Passed Time=" + std::to_string(info.m_ElapsedMillis) + " ms, of Thread " + info.m_ThreadName;
    m_Logger << 5 << "Application Watchdog timed out (" << text << ") -> response to mcp!";
    sendReply(Mcp::REQUEST_WATCHDOG, Mcp::RESULT_OVERRUN, text);
}

// The reply carries this service's own id and repeats the request's kind, so the receiver can tell
// who answered and to what. The text is empty except for an overrun.
void MCPClient::sendReply(uint32_t kind, uint32_t result, const std::string& text)
{
    if (kind == Mcp::REQUEST_ALIVE)
    {
        m_Logger << 3 << "Sending alive reply event to mcp: " << result;
    }
    else
    {
        m_Logger << 2 << "Sending watchdog reply event to mcp: " << result;
    }
    OrvEventPtr reply(new McpReplyEvent(m_ReplyEventId, m_ServiceId, kind, result, text));
    m_pComClient->send(reply);
}

} // namespace orv::system::mcp::client
