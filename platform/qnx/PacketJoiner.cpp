/*
 * Turns received packets into whole messages, one add per packet: a lone packet is passed on as a
 * pointer into the receive buffer, a longer message as a pointer into m_Joined. The caller must
 * therefore keep the buffer of a lone packet unchanged while it uses the data. An INVALID outcome
 * ends the gathering, so the packet after it is read as the start of a message.
 */
#include "platform/qnx/PacketJoiner.h"

#include <cstring>

namespace orv::qnx
{

PacketJoiner::Outcome PacketJoiner::add(const uint8_t* pPacket, size_t size, bool truncated)
{
    m_pData = nullptr;
    m_Size = 0;
    wire::Header header;
    if (truncated || size < sizeof header)
    {
        m_Gathering = false;
        m_Joined.clear();
        return Outcome::INVALID;
    }
    // Copied out, since the packet bytes need not be aligned for a Header.
    std::memcpy(&header, pPacket, sizeof header);
    const bool more = (header.m_Kind & wire::MORE) != 0;
    header.m_Kind &= ~wire::MORE;
    const uint8_t* const pPiece = pPacket + sizeof header;
    const size_t piece = size - sizeof header;
    if (!m_Gathering)
    {
        m_Header = header;
        if (!more)
        {
            m_pData = pPiece;
            m_Size = piece;
            return Outcome::COMPLETE;
        }
        m_Gathering = true;
        m_Joined.clear();
    }
    else if (std::memcmp(&header, &m_Header, sizeof header) != 0)
    {
        m_Gathering = false;
        m_Joined.clear();
        return Outcome::INVALID;
    }
    // Checked before the insert, so m_Joined never grows past MAX_MESSAGE and the subtraction
    // can't wrap below zero.
    if (piece > wire::MAX_MESSAGE - m_Joined.size())
    {
        m_Gathering = false;
        m_Joined.clear();
        return Outcome::INVALID;
    }
    m_Joined.insert(m_Joined.end(), pPiece, pPiece + piece);
    if (more)
    {
        return Outcome::PARTIAL;
    }
    m_Gathering = false;
    m_pData = m_Joined.data();
    m_Size = m_Joined.size();
    return Outcome::COMPLETE;
}

} // namespace orv::qnx
