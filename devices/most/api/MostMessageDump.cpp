#include "devices/most/api/MostMessageDump.h"

#include "devices/most/api/CSwdIpcEventHeader.h"

namespace orv::carcom::mostswdl
{

namespace
{
void appendDump(std::string& text, const uint8_t* pBegin, uint32_t count, uint32_t maxBytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    text += '[';
    const uint32_t shown = count < maxBytes ? count : maxBytes;
    for (uint32_t i = 0; i < shown; ++i)
    {
        text += DIGITS[pBegin[i] >> 4];
        text += DIGITS[pBegin[i] & 0x0F];
        text += ' ';
    }
    if (count > maxBytes)
    {
        text += "...";
    }
    text += ']';
}
} // namespace

std::string dumpMostMessage(const uint8_t* pData, uint32_t size)
{
    const uint32_t header = size < CSwdIpcEventHeader::SIZE ? size : CSwdIpcEventHeader::SIZE;
    std::string text;
    text.reserve(3 * (header + MOST_DUMP_PAYLOAD_BYTES) + 8);
    appendDump(text, pData, header, header);
    appendDump(text, pData + header, size - header, MOST_DUMP_PAYLOAD_BYTES);
    return text;
}

} // namespace orv::carcom::mostswdl
