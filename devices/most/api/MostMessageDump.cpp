/*
 * Renders a message as two hex dumps, so that the payload limit does not shorten the header.
 */
#include "devices/most/api/MostMessageDump.h"

#include "control/api/progress/HexDump.h"
#include "devices/most/api/CSwdIpcEventHeader.h"

#include <sstream>

namespace orv::carcom::mostswdl
{

std::string dumpMostMessage(const uint8_t* pData, uint32_t size)
{
    using orv::velmora::system::swdownload::progress::HexDump;
    // Capped at size: 20 bytes give a header of 20, and size - header is 0 instead of wrapping.
    const uint32_t header = size < CSwdIpcEventHeader::SIZE ? size : CSwdIpcEventHeader::SIZE;
    std::ostringstream text;
    text << HexDump(pData, header, 0xFFFFFFFFu)
         << HexDump(pData + header, size - header, MOST_DUMP_PAYLOAD_BYTES);
    return text.str();
}

} // namespace orv::carcom::mostswdl
