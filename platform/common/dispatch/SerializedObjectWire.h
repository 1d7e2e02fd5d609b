#ifndef ORV_COMMON_DISPATCH_SERIALIZEDOBJECTWIRE_H
#define ORV_COMMON_DISPATCH_SERIALIZEDOBJECTWIRE_H

#include <cstdint>

namespace orv::common::dispatch::serializedobject
{

// What a serialized-object receiver and transmitter send to their channel's server: an
// RpcBuffer int, the kind, first.
//  - RECEIVE_REQUEST alone: "give me the next object"; the server holds it and replies
//    with one serialized object when it has one (cut to the receiver's buffer).
//  - OBJECT_MESSAGE followed by one serialized object; the server replies, empty, when it
//    has taken it, and the transmitter sends the next.
constexpr int32_t RECEIVE_REQUEST = 0;
constexpr int32_t OBJECT_MESSAGE = 1;
/// Bytes of the kind in front of a transmitted object.
constexpr uint32_t KIND_SIZE = 4;

} // namespace orv::common::dispatch::serializedobject

#endif
