#ifndef ORV_QNX_PACKETCUTTER_H
#define ORV_QNX_PACKETCUTTER_H

#include "platform/qnx/MessageWire.h"

#include <cstddef>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

namespace orv::qnx
{

/**
 * Cuts one message, given as a header and the caller's parts, into the packets that carry
 * it (wire::MAX_PACKET bytes at most), without copying the payload:
 *
 *     PacketCutter cutter(header, parts, count);
 *     msghdr packet;
 *     while (cutter.next(packet)) ::sendmsg(fd, &packet, ...);
 *
 * A packet's iovecs stay valid until the next call.
 */
class PacketCutter
{
public:
    /// header.m_Kind is the message's kind without MORE; the parts are not copied.
    PacketCutter(const wire::Header& header, const struct iovec* pParts, size_t count);

    /// Fills packet with the next packet; false when every packet was given.
    bool next(msghdr& packet);
    /// The payload bytes of the whole message.
    size_t getPayloadSize() const { return m_Total; }
    /// The bytes of the packet last given, header included.
    size_t getPacketSize() const { return m_PacketSize; }

private:
    wire::Header m_Header;
    wire::Header m_PacketHeader;
    const struct iovec* m_pParts;
    size_t m_Count;
    size_t m_Total = 0;
    size_t m_Part = 0;
    size_t m_Offset = 0; // within m_pParts[m_Part]
    size_t m_Left;       // payload bytes not yet given
    bool m_Started = false;
    size_t m_PacketSize = 0;
    std::vector<struct iovec> m_Iov;
};

} // namespace orv::qnx

#endif
