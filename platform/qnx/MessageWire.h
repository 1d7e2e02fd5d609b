#ifndef ORV_QNX_MESSAGEWIRE_H
#define ORV_QNX_MESSAGEWIRE_H

#include <cstddef>
#include <cstdint>

namespace orv::qnx::wire
{

// A message is one or more packets of a SOCK_SEQPACKET connection, each a 16-byte header
// in host byte order and a piece of the payload. Every packet of a message carries the same
// header; all but the last have MORE set in the kind. The packets of one message are never
// interleaved with another message's on the same connection.
//
// client -> server: kind, request id, reply capacity (what the caller can take), the
//                   payload's size
// server -> client: kind, request id, status (REPLY) or error number (ERROR), the
//                   reply's true size; the payload is cut to the reply capacity
enum Kind : uint32_t
{
    REQUEST = 1, ///< expects a reply
    ONE_WAY = 2, ///< no reply
    REPLY = 3,
    ERROR = 4,
};
constexpr uint32_t MORE = 0x80000000u; ///< in the kind: another packet of the message follows

struct Header
{
    uint32_t m_Kind;
    uint32_t m_Id;
    uint32_t m_Value;
    uint32_t m_Size;
};
static_assert(sizeof(Header) == 16, "wire header is 16 bytes");

/// The largest packet, header included: well below the smallest socket send buffer a kernel
/// grants, so a packet never fails for its size.
constexpr size_t MAX_PACKET = 64 * 1024;
constexpr size_t MAX_PIECE = MAX_PACKET - sizeof(Header);
/// The most payload bytes one message carries: the bus's largest frame with room for its
/// headers. A longer message fails its call with EMSGSIZE.
constexpr size_t MAX_MESSAGE = 16 * 1024 * 1024 + 4096;

/// Socket buffers asked for, so that many packets are in flight (the kernel may grant less).
constexpr int SOCKET_BUFFER_BYTES = 4 * 1024 * 1024;

} // namespace orv::qnx::wire

#endif
