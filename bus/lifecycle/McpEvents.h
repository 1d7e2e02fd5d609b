#ifndef ORV_SYSTEM_MCP_CLIENT_MCPEVENTS_H
#define ORV_SYSTEM_MCP_CLIENT_MCPEVENTS_H

#include "bus/event/OrvTemplateEvent.h"

#include <cstdint>
#include <string>

namespace orv::system::mcp::client
{

// Request: service id of the addressee, request kind, parameter.
using McpRequestEvent =
    orv::communication::event::OrvTemplateEvent3<unsigned int, unsigned int, unsigned int>;
// Reply: own service id, the kind answered, result, text.
using McpReplyEvent =
    orv::communication::event::OrvTemplateEvent4<unsigned int, unsigned int, unsigned int, std::string>;
// ServiceStateInfo: service id of the addressee, a number, two texts.
using ServiceStateInfoEvent =
    orv::communication::event::OrvTemplateEvent4<unsigned int, unsigned int, std::string, std::string>;

// The lifecycle master's events and codes.
namespace Mcp
{
constexpr const char* SERVICE_ID_VARIABLE = "ORV_MCP_CLIENT_SERVICE_ID";
constexpr const char* SERVICE_ROOT_VARIABLE = "ORV_MCP_CLIENT_SERVICE_ROOT";

constexpr uint32_t NOT_CONFIGURED = 0xFFFFFFFF;
constexpr uint32_t UNCONFIGURED_EVENT_ID = 0x14000000;
constexpr uint32_t REQUEST_BITS = 0x14010001;
constexpr uint32_t REPLY_BITS = 0x14010002;
constexpr uint32_t BROADCAST_SERVICE_ID = 0xFFFFFFF0;
constexpr uint32_t SERVICE_STATE_INFO = 0x14000004;

// The root is ORed in, not added.
constexpr uint32_t requestEventId(uint32_t root)
{
    return root | REQUEST_BITS;
}
constexpr uint32_t replyEventId(uint32_t root)
{
    return root | REPLY_BITS;
}
/// A variable's decimal text as the master and the client read it (non-numeric: 0).
uint32_t parseNumber(const char* pText);

enum RequestKind : uint32_t
{
    REQUEST_NONE = 0,
    REQUEST_ALIVE = 1,
    REQUEST_TERMINATE = 2,
    REQUEST_WATCHDOG = 3
};

constexpr uint32_t ALIVE_QUERY = 1;
constexpr uint32_t TERMINATE_SOFT = 1;
constexpr uint32_t TERMINATE_HARD_SUCCESS = 2;
constexpr uint32_t TERMINATE_HARD_FAILURE = 3;
constexpr uint32_t WATCHDOG_ANSWER = 1;
constexpr uint32_t WATCHDOG_CHECK = 2;

constexpr uint32_t RESULT_HEALTHY = 1;
constexpr uint32_t RESULT_OVERRUN = 2;
} // namespace Mcp

} // namespace orv::system::mcp::client

#endif
