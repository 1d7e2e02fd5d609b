// Feeds random text pieces, as another process may send them, to the log server's joining
// of framed pieces. Nothing may crash or read outside a piece, and no line may hold more
// text than the pieces brought.
//
// Input: pieces of [length, 2 bytes little-endian][length bytes], the last one cut short.
#include "sim/logsrv/LogTextAssembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    orv::sim::logsrv::LogTextAssembler assembler;
    size_t given = 0;
    size_t written = 0;
    size_t offset = 0;
    while (offset + 2 <= size)
    {
        size_t length = data[offset] | (static_cast<size_t>(data[offset + 1]) << 8);
        offset += 2;
        if (length > size - offset)
        {
            length = size - offset;
        }
        const std::string piece(reinterpret_cast<const char*>(data + offset), length);
        offset += length;
        given += piece.size();
        for (const auto& line : assembler.addPiece(piece))
        {
            written += line.m_Text.size();
        }
    }
    for (const auto& line : assembler.flushPending())
    {
        written += line.m_Text.size();
    }
    if (written > given || assembler.hasPending())
    {
        std::abort();
    }
    return 0;
}
