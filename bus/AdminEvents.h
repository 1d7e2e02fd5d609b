#ifndef ORV_COMMUNICATION_ADMINEVENTS_H
#define ORV_COMMUNICATION_ADMINEVENTS_H

#include "bus/event/OrvTemplateEvent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::communication
{

// The administration protocol between a bus client and the event-bus manager: ids in the
// reserved range, the payload types, and the text the client puts in subscriptions.
namespace AdminEvent
{
constexpr uint32_t TOP_BYTE = 0x01;              // every id 0x01000000 .. 0x01FFFFFF is administrative
constexpr uint32_t SUBSCRIBE = 0x01000001;       // client to manager: SubscriptionEvent
constexpr uint32_t UNSUBSCRIBE = 0x01000002;     // client to manager: SubscriptionEvent
constexpr uint32_t CLIENT_NAME = 0x01000005;     // client to manager: ClientNameEvent
constexpr uint32_t ADMIN_REQUEST_1 = 0x01000007; // client to manager: AdminRequestEvent
constexpr uint32_t ADMIN_REQUEST_2 = 0x01000008; // client to manager: AdminRequestEvent
constexpr uint32_t PING = 0x01000009;            // manager to client: int sequence number
constexpr uint32_t PING_REPLY = 0x0100000A;      // client to manager: int sequence number + 1
// Client to manager: string queue name; ints event id, entered, started, deadline, now.
constexpr uint32_t WATCHDOG_REPORT = 0x0100000C;
constexpr const char* SUBSCRIPTION_TEXT = "foo";

inline bool isAdministrative(uint32_t id)
{
    return (id >> 24) == TOP_BYTE;
}
} // namespace AdminEvent

using ClientNameEvent = event::OrvTemplateEvent1<std::string>;
using SubscriptionEvent = event::OrvTemplateEvent2<std::string, std::vector<unsigned int>>;
using AdminRequestEvent = event::OrvTemplateEvent2<unsigned int, std::string>;
using PingEvent = event::OrvTemplateEvent1<int>;

} // namespace orv::communication

#endif
