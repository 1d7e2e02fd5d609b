/*
 * Checks the conversion of Intel HEX text into frames that carry its data as 24-bit code words.
 * Each case passes whole text to the converter and compares either the complete list of frames or
 * the exact error. The helpers build the expected bytes, so a table row shows just its address,
 * length and leading words.
 */
#include "devices/cocontroller/IntelHexFrames.h"

#include "devices/cocontroller/api/ProximityControllerCommands.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::velmora::system::swdownload::device::CoControllerFrame;
using orv::velmora::system::swdownload::device::IntelHexFrames;
using orv::velmora::system::swdownload::device::ProximityControllerCommands;
using Bytes = std::vector<uint8_t>;

namespace
{
std::vector<Bytes> framesOf(const std::string& text)
{
    std::vector<Bytes> frames;
    for (const CoControllerFrame& frame : IntelHexFrames::framesOf(Bytes(text.begin(), text.end())))
    {
        // The frame is dereferenced and its bytes copied, so the cases compare contents and not
        // handles.
        frames.push_back(*frame);
    }
    return frames;
}

// The code word of 0xFFFF, repeated: 0xFFFF << 6 is 0x3FFFC0, and its check bits 0x3F make
// 0x3FFFFF.
Bytes padding(size_t words)
{
    Bytes bytes;
    for (size_t i = 0; i < words; ++i)
    {
        bytes.insert(bytes.end(), {0x3F, 0xFF, 0xFF});
    }
    return bytes;
}

Bytes join(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
} // namespace

TEST(IntelHexFramesTest, CodeWordsCarryTheirCheckCode)
{
    // The word sits above six check bits: 0x0001 << 6 is 0x40, and check bits 0x1F give 0x5F.
    // Being static assertions, these fail the build, not the run.
    static_assert(ProximityControllerCommands::codeWordOf(0x0001) == 0x00005F);
    static_assert(ProximityControllerCommands::codeWordOf(0x1234) == 0x048D23);
    static_assert(ProximityControllerCommands::codeWordOf(0x0000) == 0x000000);
}

TEST(IntelHexFramesTest, DataRecordsBecomeFramesOfCodeWords)
{
    // A frame is 0xB4 0x04, the address high byte first, the length and the code words. Four data
    // bytes make two words; six padding words fill up to eight, so the length is 8 * 3 = 24 =
    // 0x18. The lone byte 0x01 becomes the word 0xFF01.
    const struct
    {
        std::string text;
        std::vector<Bytes> frames;
    } cases[] = {
        // Words are little-endian pairs: 01 00 is 0x0001, 34 12 is 0x1234.
        {":04010000010034129E\r\n:00000001FF\n",
         {join({0xB4, 0x04, 0x01, 0x00, 0x18, 0x00, 0x00, 0x5F, 0x04, 0x8D, 0x23}, padding(6))}},
        // The record that reaches the end of the space is not padded, and bounds the next.
        {":08FFF800010001000100010000 :0400100001003412xx :00000001FF :0201000001000000",
         {{0xB4, 0x04, 0xFF, 0xF8, 0x0C, 0, 0, 0x5F, 0, 0, 0x5F, 0, 0, 0x5F, 0, 0, 0x5F},
          join({0xB4, 0x04, 0x00, 0x10, 0x18, 0x00, 0x00, 0x5F, 0x04, 0x8D, 0x23}, padding(6))}},
        // The end record first: no frames; start addresses are skipped.
        {":00000001FF\n:0400000A01003412", {}},
        {":0400000500000000F7\n:00000001FF", {}},
        // An odd count: the lone byte goes in a word over 0xFF.
        {":0101000001FD\n", {join({0xB4, 0x04, 0x01, 0x00, 0x18, 0x3F, 0xC0, 0x50}, padding(7))}},
        {"no records at all", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.frames, framesOf(c.text));
    }
}

TEST(IntelHexFramesTest, BadRecordsAreRefusedBeforeAnythingIsSent)
{
    // A record holds 1 to 16 data bytes, so 0x11 and 0x00 are both refused. A cut-off error names
    // the byte where the text ends, while an address error names the start of its record.
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {":11010000" + std::string(34, '0') + "00", "wrong frame size"},
        {":00010000FF", "wrong frame size"},
        // After the record at the end of the space no record may be longer than it.
        {":02FFFE00010000 :0401000001000100", "wrong frame size"},
        {":0401000001GG3412", "utils::asciiHexToBin - invalid value"},
        {":04010000010034", "Intel HEX record is cut off at byte 15"},
        {":040100", "Intel HEX record is cut off at byte 7"},
        {":02000004000AF0", "Intel HEX record at byte 0 moves the address beyond 64 KiB"},
        {":02000002100000", "Intel HEX record at byte 0 moves the address beyond 64 KiB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        try
        {
            framesOf(c.text);
            // Without this, a text that raises no error would pass unnoticed.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(c.error, e.what());
        }
    }
}
