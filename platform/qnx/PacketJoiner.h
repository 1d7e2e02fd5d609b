#ifndef ORV_QNX_PACKETJOINER_H
#define ORV_QNX_PACKETJOINER_H

#include "platform/qnx/MessageWire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::qnx
{

/**
 * Joins the packets of one connection back into messages. A message of one packet is
 * handed out where it lies (no copy); the pieces of a longer one are gathered, at most
 * wire::MAX_MESSAGE bytes. The other end is another process: a packet without a whole
 * header, cut short by the receive buffer, or whose header differs from its message's
 * first packet breaks the connection's rules.
 */
class PacketJoiner
{
public:
    enum class Outcome
    {
        PARTIAL,  ///< more packets follow
        COMPLETE, ///< getHeader and getData describe the message until the next add
        INVALID,  ///< the packet breaks the rules; what was gathered is dropped
    };

    /// One packet as received; truncated when it was longer than the receive buffer.
    Outcome add(const uint8_t* pPacket, size_t size, bool truncated);

    /// The message's header, MORE cleared.
    const wire::Header& getHeader() const { return m_Header; }
    const uint8_t* getData() const { return m_pData; }
    size_t getSize() const { return m_Size; }

private:
    wire::Header m_Header{};
    bool m_Gathering = false;
    std::vector<uint8_t> m_Joined;
    const uint8_t* m_pData = nullptr;
    size_t m_Size = 0;
};

} // namespace orv::qnx

#endif
