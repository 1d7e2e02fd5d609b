/*
 * Reads the gzip or zlib header in front of deflate data as a state machine whose place survives
 * between calls, so the input may be cut at any byte. take() gathers fixed-size fields in one
 * small buffer and passes over variable-length ones, and after() picks the next field from the
 * flags. A running CRC covers the gzip header up to its own checksum. Once a header is refused,
 * reset() must come before another is read.
 */
#include "files/archive/WrapperHeader.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
constexpr uint32_t FIXED_SIZE = 10;
constexpr uint32_t ZLIB_SIZE = 2;
constexpr uint8_t ZLIB_LARGEST_WINDOW = 7; // 32 KiB
constexpr uint8_t ZLIB_DICTIONARY = 0x20;
constexpr uint8_t ID1 = 0x1f;
constexpr uint8_t ID2 = 0x8b;
constexpr uint8_t DEFLATE = 8;
constexpr uint8_t FLAG_HEADER_CHECK = 0x02;
constexpr uint8_t FLAG_EXTRA = 0x04;
constexpr uint8_t FLAG_NAME = 0x08;
constexpr uint8_t FLAG_COMMENT = 0x10;
constexpr uint8_t FLAGS_UNKNOWN = 0xe0;

uint32_t crcOf(uint32_t crc, const uint8_t* data, uint32_t count)
{
    return static_cast<uint32_t>(::crc32(crc, data, count));
}
} // namespace

bool WrapperHeader::take(const uint8_t* data, uint32_t count, uint32_t& taken)
{
    uint32_t used = 0;
    while (used < count && m_Step != Step::Whole)
    {
        const uint8_t* at = data + used;
        const uint32_t left = count - used;
        switch (m_Step)
        {
        case Step::Fixed:
        case Step::ExtraLength:
        case Step::Check:
        {
            // Only the very first byte chooses the format; in a later piece at[0] is some other
            // byte of the header.
            if (m_Step == Step::Fixed && m_Had == 0)
            {
                m_Gzip = at[0] == ID1;
            }
            const uint32_t size = m_Step != Step::Fixed ? 2 : m_Gzip ? FIXED_SIZE : ZLIB_SIZE;
            // m_Had stays below size here, so the subtraction cannot wrap. With a gzip header cut
            // into 4 and 20 bytes, the first call stores 4, the second 6, and the other 14 go to
            // the next step.
            const uint32_t step = std::min(size - m_Had, left);
            std::memcpy(m_Field + m_Had, at, step);
            m_Had += step;
            used += step;
            if (m_Had < size)
            {
                break;
            }
            // The buffer is shared by the fixed-size fields, so the next one must start at its
            // beginning.
            m_Had = 0;
            if (m_Step == Step::Fixed && !m_Gzip)
            {
                const uint8_t method = m_Field[0] & 0x0f;
                const uint8_t window = m_Field[0] >> 4;
                // The two bytes, read big-endian, must be a multiple of 31: 0x78 0x9c gives 30876,
                // which is 31 * 996.
                if (method != DEFLATE || window > ZLIB_LARGEST_WINDOW ||
                    ((m_Field[0] << 8) | m_Field[1]) % 31 != 0 || (m_Field[1] & ZLIB_DICTIONARY) != 0)
                {
                    return false;
                }
                m_Step = Step::Whole;
            }
            else if (m_Step == Step::Fixed)
            {
                if (m_Field[0] != ID1 || m_Field[1] != ID2 || m_Field[2] != DEFLATE ||
                    (m_Field[3] & FLAGS_UNKNOWN) != 0)
                {
                    return false;
                }
                m_Flags = m_Field[3];
                m_Crc = crcOf(0, m_Field, FIXED_SIZE);
                after(Step::Fixed);
            }
            else if (m_Step == Step::ExtraLength)
            {
                m_Crc = crcOf(m_Crc, m_Field, 2);
                // Little-endian: 0x05 0x01 means 261 bytes. With a length of 0, after() passes
                // over Step::Extra.
                m_ExtraLeft = m_Field[0] | (static_cast<uint32_t>(m_Field[1]) << 8);
                after(Step::ExtraLength);
            }
            else
            {
                const uint32_t check = m_Field[0] | (static_cast<uint32_t>(m_Field[1]) << 8);
                // The stored value is the low 16 bits of the CRC, which leaves out these two bytes
                // themselves.
                if (check != (m_Crc & 0xffff))
                {
                    return false;
                }
                m_Step = Step::Whole;
            }
            break;
        }
        case Step::Extra:
        {
            const uint32_t step = std::min(m_ExtraLeft, left);
            m_Crc = crcOf(m_Crc, at, step);
            m_ExtraLeft -= step;
            used += step;
            if (m_ExtraLeft == 0)
            {
                after(Step::Extra);
            }
            break;
        }
        case Step::Name:
        case Step::Comment:
        {
            // Each ends with a zero byte.
            const auto* end = static_cast<const uint8_t*>(std::memchr(at, 0, left));
            // The closing zero counts as part of the field and of the CRC.
            const uint32_t step = end == nullptr ? left : static_cast<uint32_t>(end - at) + 1;
            m_Crc = crcOf(m_Crc, at, step);
            used += step;
            if (end != nullptr)
            {
                after(m_Step);
            }
            break;
        }
        case Step::Whole:
            break;
        }
    }
    // Less than count only when the header became whole within this piece; a refused header leaves
    // taken untouched.
    taken = used;
    return true;
}

// The step after the one that just ended: the next optional field its flag (or the extra field's
// length) says is there.
void WrapperHeader::after(Step ended)
{
    // The comparisons rely on the order of Step. Flags 0x0a lead from Fixed to Name, Check and
    // Whole.
    if (ended < Step::ExtraLength && (m_Flags & FLAG_EXTRA) != 0)
    {
        m_Step = Step::ExtraLength;
    }
    else if (ended < Step::Extra && m_ExtraLeft > 0)
    {
        m_Step = Step::Extra;
    }
    else if (ended < Step::Name && (m_Flags & FLAG_NAME) != 0)
    {
        m_Step = Step::Name;
    }
    else if (ended < Step::Comment && (m_Flags & FLAG_COMMENT) != 0)
    {
        m_Step = Step::Comment;
    }
    else if (ended < Step::Check && (m_Flags & FLAG_HEADER_CHECK) != 0)
    {
        m_Step = Step::Check;
    }
    else
    {
        m_Step = Step::Whole;
    }
}

} // namespace orv::velmora::system::swdownload::utils
