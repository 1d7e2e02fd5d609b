/*
 * Checks the text a HexDump streams: two lowercase digits and a space per byte, in brackets, with
 * dots for bytes beyond the limit. Equal begin and end pointers give an empty range, which prints
 * no dots even with a limit of 0.
 */
#include "control/api/progress/HexDump.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace
{

using orv::velmora::system::swdownload::progress::HexDump;

TEST(HexDumpTest, printsAtMostMaxBytesAndMarksTheRest)
{
    const uint8_t bytes[] = {0x01, 0xAB};
    // One byte more than the limit of 16, the smallest excess that must bring the dots.
    std::vector<uint8_t> seventeen(17, 0x0F);
    const struct
    {
        HexDump dump;
        const char* text;
    } cases[] = {
        {HexDump(bytes, 2, 16), "[01 ab ]"},
        {HexDump(bytes, 2, 1), "[01 ...]"},
        {HexDump(bytes, 2, 0), "[...]"},
        {HexDump(bytes, bytes, 0), "[]"},
        {HexDump(bytes, bytes, 4), "[]"},
        {HexDump(seventeen.data(), 17, 16), "[0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f 0f ...]"},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out;
        out << c.dump;
        EXPECT_EQ(c.text, out.str());
    }
    std::ostringstream out;
    out << HexDump(bytes, 2, 2) << 255;
    EXPECT_EQ("[01 ab ]ff", out.str()) << "the stream keeps the hexadecimal base";
}

} // namespace
