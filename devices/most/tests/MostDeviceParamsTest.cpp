/*
 * Checks that MostDeviceParams limits the block size a device requests when it is constructed, and
 * how it prints itself. The limit depends on the channel and a changed size is logged as a
 * warning, so the log capture has to be in place before the object is built.
 */
#include "devices/most/MostDeviceParams.h"

#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

using orv::carcom::mostswdl::CSwdMOSTString;
using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::device::most::MostDeviceParams;
using orv::velmora::system::swdownload::device::most::MostSwInfo;

namespace
{

TEST(MostDeviceParamsTest, BlockSizesAreLimitedByTheChannel)
{
    struct Row
    {
        uint16_t requested;
        uint8_t channel;
        uint16_t granted;
        std::string warning;
    };
    // The lower bound of 4 bytes is tried on channels 1 and 2; the upper bound is 440 on channel
    // 0, 33748 on channel 1 and 65483 on channels 2 and 9. Rows sit on a limit and just past it:
    // 440 stays, 441 becomes 440. 60000 on channel 2 passes unchanged although channel 1 would cut
    // it.
    const Row rows[] = {
        {2, 1, 4, "MOST device requested a too small block size. Using 4 bytes instead of requested 2"},
        {3, 2, 4, "MOST device requested a too small block size. Using 4 bytes instead of requested 3"},
        {441, 0, 440,
         "MOST device requested a too large block size for the control channel. Using 440 bytes instead of "
         "requested 441"},
        {440, 0, 440, ""},
        {33749, 1, 33748,
         "MOST device requested a too large block size for the asynchronous channel. Using 33748 bytes "
         "instead "
         "of requested 33749"},
        {33748, 1, 33748, ""},
        {60000, 2, 60000, ""},
        // Every other channel: what one block answer carries.
        {65535, 2, 65483,
         "MOST device requested a too large block size for one message. Using 65483 bytes instead of "
         "requested 65535"},
        {65484, 9, 65483,
         "MOST device requested a too large block size for one message. Using 65483 bytes instead of "
         "requested 65484"},
        {65483, 2, 65483, ""},
        {4, 0, 4, ""},
    };
    for (const Row& row : rows)
    {
        // A new capture for each row keeps the warning of an earlier row from satisfying or
        // breaking this one.
        LogCapture capture;
        const MostDeviceParams params(0x101, CSwdMOSTString("Radio"), 0, 0, row.channel, row.requested, 0,
                                      {});
        EXPECT_EQ(row.granted, params.getMaxBlockSize()) << row.requested;
        if (row.warning.empty())
        {
            // "block size" is part of each warning text in the table, so its absence rules out all
            // of them.
            EXPECT_FALSE(capture->contains("block size")) << row.requested;
        }
        else
        {
            EXPECT_TRUE(capture->contains(row.warning)) << row.requested;
        }
    }
}

TEST(MostDeviceParamsTest, TextFormAndIdentity)
{
    const MostDeviceParams empty(257, CSwdMOSTString("Amp"), 2, 1, 1, 512, 0, {});
    std::ostringstream text;
    text << empty;
    // The instance index 2 is printed as part of the name, "Amp#2", not as a field of its own. An
    // empty software list still leaves the separator before the closing bracket.
    EXPECT_EQ("(257, Amp#2, 1, 1, 512, 0, )", text.str());
    EXPECT_EQ("Amp", empty.getDeviceIdentifier().getName());
    EXPECT_EQ(2, empty.getDeviceIdentifier().getIndex());

    const MostDeviceParams radio(
        258, CSwdMOSTString("Radio"), 0, 0, 0, 64, 2,
        {MostSwInfo(CSwdMOSTString("APP"), 1, 2, 3), MostSwInfo(CSwdMOSTString("BL"), 0, 4, 5)});
    std::ostringstream radioText;
    radioText << radio;
    // Index 0 adds no suffix to the name, and the software entries follow each other without a
    // separator.
    EXPECT_EQ("(258, Radio, 0, 0, 64, 2, (APP,1,2,3)(BL,0,4,5))", radioText.str());
}

} // namespace
