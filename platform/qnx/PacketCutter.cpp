/*
 * Walks the caller's parts once and describes each packet as an iovec list: a header, then slices
 * that point into the caller's memory, which must therefore outlive the sending.
 */
#include "platform/qnx/PacketCutter.h"

#include <algorithm>

namespace orv::qnx
{

PacketCutter::PacketCutter(const wire::Header& header, const struct iovec* pParts, size_t count)
    : m_Header(header), m_PacketHeader(header), m_pParts(pParts), m_Count(count)
{
    for (size_t i = 0; i < count; ++i)
    {
        m_Total += pParts[i].iov_len;
    }
    m_Left = m_Total;
    m_Iov.reserve(count + 1);
}

bool PacketCutter::next(msghdr& packet)
{
    // The first call gets past this even without payload, so an empty message still goes out as
    // one packet with just a header.
    if (m_Started && m_Left == 0)
    {
        return false;
    }
    m_Started = true;
    m_Iov.clear();
    m_Iov.push_back({&m_PacketHeader, sizeof m_PacketHeader});
    size_t room = wire::MAX_PIECE;
    while (room > 0 && m_Part < m_Count)
    {
        const struct iovec& part = m_pParts[m_Part];
        const size_t take = std::min(room, part.iov_len - m_Offset);
        if (take > 0)
        {
            m_Iov.push_back({static_cast<char*>(part.iov_base) + m_Offset, take});
        }
        room -= take;
        m_Left -= take;
        m_Offset += take;
        if (m_Offset == part.iov_len)
        {
            ++m_Part;
            m_Offset = 0;
        }
    }
    // The iovec already points at this header, so filling it now, once the bytes left are known,
    // still reaches the packet. A payload of 65536 bytes gives 65520 with MORE, then 16 without.
    m_PacketHeader = m_Header;
    if (m_Left > 0)
    {
        m_PacketHeader.m_Kind |= wire::MORE;
    }
    m_PacketSize = sizeof(wire::Header) + wire::MAX_PIECE - room;
    packet = msghdr{};
    packet.msg_iov = m_Iov.data();
    packet.msg_iovlen = m_Iov.size();
    return true;
}

} // namespace orv::qnx
