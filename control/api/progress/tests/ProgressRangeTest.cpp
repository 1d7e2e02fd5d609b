/*
 * Maps one value through each range of a table, covering the offset and the unit-count forms,
 * plain and nested.
 */
#include "control/api/progress/ProgressRange.h"

#include <gtest/gtest.h>

using orv::velmora::system::swdownload::progress::ProgressRange;

namespace
{

struct RangeCase
{
    const char* name;
    ProgressRange range;
    double value;
    double expected;
};

TEST(ProgressRangeTest, MapsIntoTheShareOfTheWhole)
{
    const ProgressRange parent(20.0, 0.5); // the caller's 20..70 %
    // In the nested block case 1500 of 2000 is 75 %, and half of a 500 block adds 12.5, so 87.5 %
    // of the parent's span gives 20 + 43.75 = 63.75. A nested total of 0 stays at the parent's
    // start, 20.
    const RangeCase cases[] = {
        {"plain", ProgressRange(10.0, 0.2), 50.0, 20.0},
        {"checksum lists barely move", ProgressRange(0.0, 0.001), 100.0, 0.1},
        {"bytes: second quarter, start", ProgressRange(uint64_t(2000), 500, 500), 0.0, 25.0},
        {"bytes: second quarter, end", ProgressRange(uint64_t(2000), 500, 500), 100.0, 50.0},
        {"bytes: total 0 maps to 0", ProgressRange(uint64_t(0), 0, 0), 100.0, 0.0},
        {"nested: first 80 % of parent", ProgressRange(0.0, 0.8, parent), 100.0, 60.0},
        {"nested: last 20 % of parent", ProgressRange(80.0, 0.2, parent), 100.0, 70.0},
        {"nested bytes: block 3 of 4, half done", ProgressRange(uint64_t(2000), 1500, 500, parent), 50.0,
         20.0 + (75.0 + 12.5) * 0.5},
        {"nested bytes: total 0", ProgressRange(uint64_t(0), 7, 7, parent), 100.0, 20.0},
    };
    for (const RangeCase& c : cases)
    {
        // Allows a few units in the last place, since factors such as 0.001 have no exact binary
        // form.
        EXPECT_DOUBLE_EQ(c.expected, c.range.map(c.value)) << c.name;
    }
}

} // namespace
