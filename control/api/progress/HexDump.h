#ifndef KARVEX_CONTROL_API_PROGRESS_HEXDUMP_H
#define KARVEX_CONTROL_API_PROGRESS_HEXDUMP_H

#include <cstdint>
#include <iosfwd>

namespace orv::velmora::system::swdownload::progress
{

/**
 * A byte range for log lines: "[01 ab ]", at most maxBytes bytes followed by "..." when more
 * remain ("[...]" for maxBytes 0 and a non-empty range, "[]" for an empty one). The stream
 * keeps the hexadecimal base and the fill '0' afterwards.
 */
struct HexDump
{
    HexDump(const uint8_t* begin, const uint8_t* end, uint32_t maxBytes);
    HexDump(const uint8_t* data, uint32_t length, uint32_t maxBytes);

    const uint8_t* m_pBegin;
    const uint8_t* m_pEnd;
    uint32_t m_MaxBytes;
};

std::ostream& operator<<(std::ostream& out, const HexDump& dump);

} // namespace orv::velmora::system::swdownload::progress

#endif
