/*
 * Takes the frame off each text piece and collects the text per tag pair in m_Pending. A piece
 * below the full size completes its line and removes the entry; flushPending hands out what is
 * left.
 */
#include "sim/logsrv/LogTextAssembler.h"

namespace orv::sim::logsrv
{

namespace
{
// With an inner tag the outer length byte holds the text plus 3, and 252 + 3 = 255 is the most a
// byte can hold.
const size_t FULL_PIECE = 252;
const unsigned char MARK = 0x80;

// Where char is signed, a raw 0x80 would read as -128 and never equal MARK.
unsigned char byteAt(const std::string& text, size_t index)
{
    return static_cast<unsigned char>(text[index]);
}
} // namespace

std::vector<LogTextAssembler::Line> LogTextAssembler::addPiece(const std::string& piece)
{
    // Every length is checked against the bytes there before it is used.
    if (piece.size() < 3 || byteAt(piece, 0) != MARK || byteAt(piece, 2) + 3u != piece.size())
    {
        return {{0, 0, piece}};
    }
    uint32_t outer = byteAt(piece, 1);
    uint32_t inner = 0;
    size_t start = 3;
    const size_t length = byteAt(piece, 2);
    // A length of 3 or more proves that bytes 3 to 5 exist. For 80 01 05 80 02 02 "hi", 5 + 3
    // matches the 8 bytes and 2 matches 5 - 3, so the inner tag is 2 and the text starts at 6.
    if (length >= 3 && byteAt(piece, 3) == MARK && byteAt(piece, 5) == length - 3)
    {
        inner = byteAt(piece, 4);
        start = 6;
    }
    const size_t textLength = piece.size() - start;
    std::string& pending = m_Pending[{outer, inner}];
    pending.append(piece, start, textLength);
    if (textLength >= FULL_PIECE)
    {
        return {};
    }
    Line line{outer, inner, std::move(pending)};
    m_Pending.erase({outer, inner});
    return {line};
}

std::vector<LogTextAssembler::Line> LogTextAssembler::flushPending()
{
    std::vector<Line> lines;
    for (auto& [tags, text] : m_Pending)
    {
        lines.push_back({tags.first, tags.second, std::move(text)});
    }
    m_Pending.clear();
    return lines;
}

} // namespace orv::sim::logsrv
