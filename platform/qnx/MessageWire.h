#ifndef ORV_QNX_MESSAGEWIRE_H
#define ORV_QNX_MESSAGEWIRE_H

#include <cstdint>

namespace orv::qnx::wire
{

// One packet of a SOCK_SEQPACKET connection is one message: a 16-byte header in host
// byte order, then the payload.
//
// client -> server: kind, request id, reply capacity (what the caller can take), 0
// server -> client: kind, request id, status (REPLY) or error number (ERROR), the
//                   reply's true size; the payload is cut to the reply capacity
enum Kind : uint32_t
{
    REQUEST = 1, ///< expects a reply
    ONE_WAY = 2, ///< no reply
    REPLY = 3,
    ERROR = 4,
};

struct Header
{
    uint32_t m_Kind;
    uint32_t m_Id;
    uint32_t m_Value;
    uint32_t m_Size;
};
static_assert(sizeof(Header) == 16, "wire header is 16 bytes");

/// Socket buffers asked for, so that messages of this size pass (the kernel may grant less).
constexpr int SOCKET_BUFFER_BYTES = 4 * 1024 * 1024;

} // namespace orv::qnx::wire

#endif
