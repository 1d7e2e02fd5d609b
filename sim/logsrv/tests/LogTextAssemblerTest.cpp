/*
 * Checks the assembler against the back-end's own cutPieces, so that cutting and joining are
 * tested as a pair, and against pieces written by hand. The cases cover lines that end with a
 * short piece, a line that ends with a full one, and input that is no valid frame.
 */
#include "sim/logsrv/LogTextAssembler.h"

#include "bus/logging/LogSrvLogBackEnd.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::sim::logsrv::LogTextAssembler;
using orv::velmora::logging::common::LogSrvLogBackEnd;

namespace
{

std::vector<std::string> join(LogTextAssembler& assembler, const std::vector<std::string>& pieces)
{
    std::vector<std::string> lines;
    for (const std::string& piece : pieces)
    {
        for (const LogTextAssembler::Line& line : assembler.addPiece(piece))
        {
            lines.push_back(line.m_Text);
        }
    }
    return lines;
}

TEST(LogTextAssemblerTest, PiecesOfTheBackEndBecomeTheirLineAgain)
{
    // 600 bytes need three pieces, 252 + 252 + 96. The zero byte and the 0x80 inside check that
    // text is counted, not searched for an end or a mark.
    std::string binary(600, 'x');
    binary[3] = '\0';
    binary[400] = static_cast<char>(0x80);
    // 300 and 513 are larger than the one byte a frame has for a tag, so only the text is
    // compared.
    const std::pair<uint32_t, uint32_t> tags[] = {{1, 0}, {1, 2}, {300, 513}};
    for (const auto& [outer, inner] : tags)
    {
        for (const std::string& text : {std::string(), std::string("short"), binary, std::string(251, 'y')})
        {
            LogTextAssembler assembler;
            const std::vector<std::string> lines =
                join(assembler, LogSrvLogBackEnd::cutPieces(text, outer, inner));
            ASSERT_EQ(1u, lines.size()) << outer << "," << inner << " " << text.size();
            EXPECT_EQ(text, lines[0]);
            EXPECT_FALSE(assembler.hasPending());
        }
    }
}

TEST(LogTextAssemblerTest, ALineEndingWithAFullPieceWaitsForTheFlush)
{
    LogTextAssembler assembler;
    // Exactly two full pieces, 2 * 252, so no short piece ends the line.
    const std::string text(504, 'z');
    EXPECT_TRUE(join(assembler, LogSrvLogBackEnd::cutPieces(text, 1, 0)).empty());
    EXPECT_TRUE(assembler.hasPending());
    const std::vector<LogTextAssembler::Line> flushed = assembler.flushPending();
    ASSERT_EQ(1u, flushed.size());
    EXPECT_EQ(text, flushed[0].m_Text);
    EXPECT_EQ(1u, flushed[0].m_OuterTag);
    EXPECT_FALSE(assembler.hasPending());
}

TEST(LogTextAssemblerTest, UnframedAndInconsistentPiecesAreLinesOfTheirOwn)
{
    LogTextAssembler assembler;
    // In turn: no mark, a length of 5 where only 3 bytes follow, a mark alone, and nothing at all.
    // The literal is split because "\x05abc" would read a, b and c as further hex digits.
    const std::vector<std::string> pieces = {"plain text",
                                             std::string("\x80\x01\x05"
                                                         "abc",
                                                         6),
                                             std::string("\x80", 1), std::string()};
    EXPECT_EQ(pieces, join(assembler, pieces));
    EXPECT_FALSE(assembler.hasPending());
}

} // namespace
