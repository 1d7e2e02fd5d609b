#ifndef ORV_COMMUNICATION_CLIENT_BUSWIRE_H
#define ORV_COMMUNICATION_CLIENT_BUSWIRE_H

#include <cstdint>

namespace orv::communication::client
{

// Framing of the bus transports, shared by the client and the stand-in manager.
namespace BusWire
{
// The manager's local name; a null URL and "LOCAL" stand for DEFAULT_URL.
constexpr const char* MANAGER_NAME = "orv.communication.commgr";
constexpr const char* LOCAL_URL = "LOCAL";
constexpr const char* DEFAULT_URL = "qnx://local/orv.communication.commgr";

// TCP: every frame is a 4-byte payload length (host order) and the payload.
constexpr const char* DEFAULT_TCP_HOST = "127.0.0.1";
constexpr uint16_t DEFAULT_TCP_PORT = 8911;
// A longer frame is not allocated: the connection is closed instead.
constexpr uint32_t MAX_TCP_FRAME = 16u * 1024u * 1024u;

// Receive buffers of both transports start at this size and only grow.
constexpr uint32_t INITIAL_RECEIVE_CAPACITY = 32768;
} // namespace BusWire

// QNX: the header in front of every request of the client.
struct QnxRequestHeader
{
    uint16_t m_Type;
    uint16_t m_Reserved; // 0
    // INIT: 0; SEND: the payload size; RECEIVE: the capacity of the reply buffer.
    uint32_t m_Value;
};
static_assert(sizeof(QnxRequestHeader) == 8, "the request header is 8 bytes on the wire");

namespace QnxRequest
{
constexpr uint16_t RECEIVE = 0;
constexpr uint16_t SEND = 1;
constexpr uint16_t INIT = 2;
} // namespace QnxRequest

// A receive reply with status 0 holds a 4-byte payload length and the payload; a positive
// status is the reply capacity the manager needs for the next frame (nothing delivered).
constexpr uint32_t QNX_LENGTH_WORD = 4;

namespace BusWire
{
// The largest reply capacity a client grants when the manager asks for more: the largest
// frame with its length word.
constexpr uint32_t MAX_QNX_REPLY = QNX_LENGTH_WORD + MAX_TCP_FRAME;
} // namespace BusWire

} // namespace orv::communication::client

#endif
