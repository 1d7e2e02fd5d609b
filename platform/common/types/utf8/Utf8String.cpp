/*
 * Counts and cuts UTF-8 text by character while storing plain bytes. Both length and substr walk
 * from the first byte with sequenceLength, which returns at least 1, so each walk moves forward
 * and ends at the last byte. No positions are cached, so the cost grows with the bytes walked.
 */
#include "platform/common/types/utf8/Utf8String.h"

namespace orv::common::types::utf8
{

namespace
{

// Byte length of the well-formed sequence starting at pos, or 1 for a stray byte.
std::size_t sequenceLength(const std::string& bytes, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    std::size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so they end in the stray-byte case, like
    // lone continuation bytes. ASCII takes the same branch.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
    {
        return 1;
    }
    // A sequence cut off by the end makes its lead count alone: a final E2 82 is two characters.
    if (pos + length > bytes.size())
    {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(bytes[pos + i]);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
        {
            return 1;
        }
    }
    return length;
}

} // namespace

std::size_t Utf8String::length() const
{
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < m_Bytes.size(); pos += sequenceLength(m_Bytes, pos))
    {
        ++characters;
    }
    return characters;
}

Utf8String Utf8String::substr(std::size_t pos, std::size_t count) const
{
    std::size_t byte = 0;
    for (std::size_t skipped = 0; skipped < pos && byte < m_Bytes.size(); ++skipped)
    {
        byte += sequenceLength(m_Bytes, byte);
    }
    std::size_t end = byte;
    // For the bytes 61 C3 A9 62, substr(1, 1) starts at byte 1 and ends at byte 3, giving C3 A9.
    for (std::size_t taken = 0; taken < count && end < m_Bytes.size(); ++taken)
    {
        end += sequenceLength(m_Bytes, end);
    }
    return Utf8String(m_Bytes.substr(byte, end - byte));
}

} // namespace orv::common::types::utf8
