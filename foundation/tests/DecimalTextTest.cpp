/*
 * A table drives scanDecimal, which reads a run of decimal digits and tells whether the number
 * stays within a limit. Each row gives the text, the limit and the three expected outputs: the
 * result, the value and the position behind the last digit. The loop starts every scan at position
 * 0.
 */
#include "foundation/DecimalText.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace utils = orv::velmora::system::swdownload::utils;
using utils::DecimalScan;

namespace
{

TEST(DecimalTextTest, ScanStopsBehindTheDigitsAndNeverOverflows)
{
    constexpr uint64_t MAX64 = std::numeric_limits<uint64_t>::max();
    // A number above the limit yields the limit as its value, yet the scan still consumes the
    // remaining digits: "2550" with limit 255 gives 255 and end 4, not 3. Signs and blanks are not
    // skipped.
    struct
    {
        const char* text;
        uint64_t limit;
        DecimalScan result;
        uint64_t value;
        std::string::size_type end;
    } const cases[] = {
        {"", 255, DecimalScan::NO_DIGITS, 0, 0},
        {"-1", 255, DecimalScan::NO_DIGITS, 0, 0},
        {"+1", 255, DecimalScan::NO_DIGITS, 0, 0},
        {" 1", 255, DecimalScan::NO_DIGITS, 0, 0},
        {"0", 255, DecimalScan::FITS, 0, 1},
        {"9", 8, DecimalScan::TOO_LARGE, 8, 1},
        {"007x", 255, DecimalScan::FITS, 7, 3},
        {"255", 255, DecimalScan::FITS, 255, 3},
        {"256", 255, DecimalScan::TOO_LARGE, 255, 3},
        {"2550", 255, DecimalScan::TOO_LARGE, 255, 4},
        {"4294967295", 0xFFFFFFFFull, DecimalScan::FITS, 0xFFFFFFFFull, 10},
        {"4294967296 ", 0xFFFFFFFFull, DecimalScan::TOO_LARGE, 0xFFFFFFFFull, 10},
        {"18446744073709551615", MAX64, DecimalScan::FITS, MAX64, 20},
        {"18446744073709551616", MAX64, DecimalScan::TOO_LARGE, MAX64, 20},
        {"999999999999999999999999999999;", MAX64, DecimalScan::TOO_LARGE, MAX64, 30},
    };
    for (const auto& c : cases)
    {
        std::string::size_type pos = 0;
        uint64_t value = 0;
        EXPECT_EQ(c.result, utils::scanDecimal(c.text, pos, c.limit, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(c.end, pos) << c.text;
    }
}

} // namespace
