/*
 * Checks how touch firmware text is cut into frames and then into the blocks sent to the
 * controller, and how version answers become numbers. Each frame is a four-digit hexadecimal
 * length followed by that many bytes. It yields data blocks and one closing block, and the number
 * of frames comes back through a reference. Refused texts are checked by their exact error.
 */
#include "devices/cocontroller/TouchControllerDevice.h"

#include "platform/common/logging/CapturingLogBackEnd.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::device::TouchControllerDevice;
using Bytes = std::vector<uint8_t>;

namespace
{
// A frame of count bytes after its length field, as hexadecimal text.
std::string frameText(uint32_t count)
{
    // Four digits and the terminator need five characters; the mask keeps the number to four
    // digits.
    char head[8];
    std::snprintf(head, sizeof(head), "%04X", count & 0xFFFF);
    return head + std::string(2 * (count > 300 ? 0 : count), 'a');
}

std::vector<Bytes> blocksOf(const std::string& text, uint16_t& frames)
{
    return TouchControllerDevice::blocksOf(Bytes(text.begin(), text.end()), frames);
}
} // namespace

TEST(TouchControllerDeviceTest, FramesAreCutIntoBlocksOfAtMost32Bytes)
{
    uint16_t frames = 0;
    // The length field is itself sent as data, so even an empty frame has a data block of two
    // bytes.
    EXPECT_EQ(
        (std::vector<Bytes>{{0xB0, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00}, {0xB0, 0x05, 0x00, 0x00, 0x00}}),
        blocksOf("0000", frames));
    EXPECT_EQ(1u, frames);

    const struct
    {
        uint32_t count;
        // Two bytes of length field come on top of the count: 31 + 2 = 33 is cut into 32 and 1,
        // and 274 + 2 = 276 into eight times 32 and 20.
        std::vector<uint32_t> blockSizes; // data bytes of each data block
    } cases[] = {
        {30, {32}},
        {31, {32, 1}},
        {274, {32, 32, 32, 32, 32, 32, 32, 32, 20}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        const std::vector<Bytes> blocks = blocksOf(frameText(c.count) + frameText(0), frames);
        EXPECT_EQ(2u, frames);
        // Beside the data blocks come this frame's closing block and the two blocks of the empty
        // frame after it.
        ASSERT_EQ(c.blockSizes.size() + 3, blocks.size());
        for (size_t i = 0; i < c.blockSizes.size(); ++i)
        {
            EXPECT_EQ(c.blockSizes[i], blocks[i].at(4));
            // Bytes 2 and 3 hold the block's offset in its frame, high byte first; the offset
            // starts again at 0 for each frame.
            EXPECT_EQ(32 * i, static_cast<size_t>(blocks[i].at(2) << 8 | blocks[i].at(3)));
            EXPECT_EQ(5 + c.blockSizes[i], blocks[i].size());
        }
        EXPECT_EQ((Bytes{0xB0, 0x05, 0x00, 0x00, 0x00}), blocks[c.blockSizes.size()]);
    }
    EXPECT_TRUE(blocksOf("", frames).empty());
    // The earlier count of 2 is overwritten even when the text is empty.
    EXPECT_EQ(0u, frames);

    std::string mostFrames;
    for (int i = 0; i < 4096; ++i)
    {
        mostFrames += "0000";
    }
    EXPECT_EQ(2u * 4096u, blocksOf(mostFrames, frames).size());
    EXPECT_EQ(4096u, frames);
}

TEST(TouchControllerDeviceTest, BadFramesAreRefused)
{
    std::string manyFrames;
    for (int i = 0; i < 4097; ++i)
    {
        manyFrames += "0000";
    }
    // 274 is the largest count taken. For FFFE the two bytes of the length field bring the total
    // to 0x10000, which is 0 in 16 bits, hence the error about an empty frame.
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {frameText(275), "wrong frame size"},
        {"FFFE", "empty frame"},
        {"0004aabb", "wrong frame size"},
        {"0000aa", "touch firmware: 2 characters after the last frame"},
        {"00G0", "utils::asciiHexToBin - invalid value"},
        {manyFrames, "unknown error"},
        // The count is taken once the whole text is cut: a bad frame further on tells its own.
        {manyFrames + "00G0", "utils::asciiHexToBin - invalid value"},
        {manyFrames + "FFFE", "empty frame"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 16));
        uint16_t frames = 0;
        try
        {
            blocksOf(c.text, frames);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ(c.error, e.what());
        }
    }
    // The exception only says "unknown error"; the actual count and the limit are found in the
    // log.
    LogCapture capture;
    uint16_t frames = 0;
    EXPECT_THROW(blocksOf(manyFrames, frames), std::runtime_error);
    EXPECT_TRUE(capture->contains("Frame count 4097 above the 4096 taken."));
}

TEST(TouchControllerDeviceTest, VersionAnswersGiveTheirNumbers)
{
    EXPECT_EQ(105u, TouchControllerDevice::softwareVersionOf({0x0B, 0x01, 0x05}));
    // The bytes are binary, not decimal digits: 12 and 34 give 12 * 100 + 34.
    EXPECT_EQ(1234u, TouchControllerDevice::softwareVersionOf({0x0B, 12, 34}));
    EXPECT_EQ(25505u, TouchControllerDevice::softwareVersionOf({0x0B, 255, 5}));
    EXPECT_EQ(0u, TouchControllerDevice::softwareVersionOf({0x0B, 0x01}));
}
