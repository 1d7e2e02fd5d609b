#ifndef ORV_CARCOM_INTERFACE_CARCOMEVENTS_H
#define ORV_CARCOM_INTERFACE_CARCOMEVENTS_H

#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace orv::carcom::interface
{

using ByteBlock = orv::common::types::SmartPtr<std::vector<unsigned char>>;

// Vehicle-communication event: byte block, first word, second word. A clone shares the block.
using CarComEvent = orv::communication::event::OrvTemplateEvent3<ByteBlock, unsigned int, unsigned int>;
// Datapool request: datapool id, request kind, extra word, byte block. The answer has the same
// type: datapool id, an unused field, status, byte block.
using DatapoolEvent = orv::communication::event::OrvTemplateEvent4<int, int, int, ByteBlock>;

namespace CarCom
{
// Vehicle-communication ids carry these bits on the bus; the receiver takes them off again.
constexpr uint32_t BUS_MARK = 0x08FF0000;
constexpr uint32_t UNMARK = 0xF700FFFF;
constexpr int MAX_EVENTS = 149;

constexpr uint32_t toBusId(uint32_t eventId)
{
    return eventId | BUS_MARK;
}
constexpr uint32_t fromBusId(uint32_t busId)
{
    return busId & UNMARK;
}

/// The vehicle-communication service's notice of an event it could not deliver
/// (LostEventNotice): the lost event's id as sent, and an error code.
constexpr uint32_t LOST_EVENT_NOTICE = 0x08100005;
} // namespace CarCom

using LostEventNotice = orv::communication::event::OrvTemplateEvent2<int, int>;

namespace Datapool
{
constexpr int KIND_WRITE = 0;
constexpr int KIND_REQUEST = 1;
constexpr int KIND_4 = 4;
constexpr int KIND_5 = 5;
constexpr int KIND_WRITE_FLAGGED = 6;
// Status handed on for an answer whose block is too short for a value.
constexpr uint8_t STATUS_SHORT_BLOCK = 7;
} // namespace Datapool

} // namespace orv::carcom::interface

#endif
