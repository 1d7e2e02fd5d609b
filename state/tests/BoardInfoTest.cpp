/*
 * Starts a GPIO server with one row's pins, or none, builds a BoardInfo against it and checks the
 * version, variant, coding word and order of pin reads.
 */
#include "state/BoardInfo.h"

#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "state/testsupport/GpioServer.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::velmora::common::BoardInfo;
using orv::velmora::common::test::GpioServer;

namespace
{

TEST(BoardInfoTest, readsTheUnitsGpioServer)
{
    // Pin 1 gives the variant and pin 2 replaces its low bit: 35 with pin 2 at 0 becomes 34. With
    // pins 0 and 1 both reading 0 the coding word is 0 and pin 2 is not read.
    const struct
    {
        const char* name;
        bool served;
        std::map<int32_t, int32_t> pins;
        uint32_t version;
        uint32_t variant;
        uint64_t codingWord;
        std::vector<int32_t> reads;
    } cases[] = {
        {"no server", false, {}, 0, 0, 0x0A9A650829, {}},
        {"variant 34", true, {{0, 2}, {1, 35}, {2, 0}}, 2, 34, 0x0EBB6509A9, {0, 1, 2}},
        {"pin 2 sets the low bit", true, {{0, 1}, {1, 4}, {2, 1}}, 1, 5, 0x0A55691032, {0, 1, 2}},
        {"unstrapped board", true, {{2, 1}}, 0, 0, 0, {0, 1}},
        {"variant beyond the table", true, {{0, 1}, {1, 60}}, 1, 60, ~uint64_t(0), {0, 1, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedChannelDirectory channels;
        std::unique_ptr<GpioServer> pServer(c.served ? new GpioServer(c.pins) : nullptr);
        const BoardInfo board;
        EXPECT_EQ(c.version, board.getVersion());
        EXPECT_EQ(c.variant, board.getVariant());
        EXPECT_EQ(c.codingWord, board.getCodingWord());
        // A zero word has no feature even under a full mask.
        EXPECT_EQ(c.codingWord != 0, board.hasFeature(~uint64_t(0)));
        if (pServer)
        {
            EXPECT_EQ(c.reads, pServer->getReads());
        }
    }
}

} // namespace
