/*
 * Prints a byte range it only points to, so the bytes must stay valid until the dump is written.
 */
#include "control/api/progress/HexDump.h"

#include <iomanip>
#include <ostream>

namespace orv::velmora::system::swdownload::progress
{

HexDump::HexDump(const uint8_t* begin, const uint8_t* end, uint32_t maxBytes)
    : m_pBegin(begin), m_pEnd(end), m_MaxBytes(maxBytes)
{
}

HexDump::HexDump(const uint8_t* data, uint32_t length, uint32_t maxBytes)
    : HexDump(data, data + length, maxBytes)
{
}

std::ostream& operator<<(std::ostream& out, const HexDump& dump)
{
    out << "[";
    const uint8_t* p = dump.m_pBegin;
    for (uint32_t written = 0; p < dump.m_pEnd && written < dump.m_MaxBytes; ++p, ++written)
    {
        // setw holds for one output only, so it is set per byte; without the cast the byte would
        // print as a character. Bytes 01 ab ff with a limit of 2 give [01 ab ...].
        out << std::setw(2) << std::hex << std::setfill('0') << static_cast<unsigned>(*p) << " ";
    }
    if (p < dump.m_pEnd)
    {
        out << "...";
    }
    return out << "]";
}

} // namespace orv::velmora::system::swdownload::progress
