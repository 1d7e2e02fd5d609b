/*
 * Pins down which texts the number readers accept: a table drives parseNumber through good and bad
 * spellings in several bases, and a second test covers range limits and the non-throwing form.
 */
#include "sim/standin/StandInMain.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>

using orv::sim::standin::parseNumber;
using orv::sim::standin::parseNumberIn;
using orv::sim::standin::tryParseNumberIn;

namespace
{

TEST(StandInMainTest, ParseNumberTakesOnlyAWholeNumberInRange)
{
    struct Case
    {
        const char* text;
        int base;
        bool good;
        // Compared only in rows marked good; the others expect std::invalid_argument.
        long long value;
    };
    // Both ends of the range are paired with their nearest neighbour outside: INT64_MAX and
    // INT64_MIN are read, and a magnitude one larger throws. "010" must give 10, where an octal
    // reading would give 8.
    const Case cases[] = {
        {"0", 0, true, 0},
        {"42", 0, true, 42},
        {"-7", 0, true, -7},
        {"0x1F", 0, true, 31},
        {"1f", 16, true, 31},
        {"0x1f", 16, true, 31},
        {"-0x10", 0, true, -16},
        {"010", 0, true, 10},
        {"7", 10, true, 7},
        {"9223372036854775807", 0, true, INT64_MAX},
        {"-9223372036854775808", 0, true, INT64_MIN},
        {"", 0, false, 0},
        {"-", 0, false, 0},
        {"12abc", 0, false, 0},
        {"12 ", 0, false, 0},
        {" 12", 0, false, 0},
        {"+12", 0, false, 0},
        {"--1", 0, false, 0},
        {"0x", 0, false, 0},
        {"9223372036854775808", 0, false, 0},
        {"99999999999999999999999", 0, false, 0},
        {"1f", 10, false, 0},
        {"0x10", 10, false, 0},
        {"0x-1", 0, false, 0},
        {"0x 1", 0, false, 0},
        {"0x8000000000000000", 0, false, 0},
        {"-9223372036854775809", 0, false, 0},
        {"12", 8, false, 0},
    };
    for (const Case& c : cases)
    {
        if (c.good)
        {
            EXPECT_EQ(c.value, parseNumber(c.text, c.base)) << c.text;
        }
        else
        {
            EXPECT_THROW(parseNumber(c.text, c.base), std::invalid_argument) << c.text;
        }
    }
}

TEST(StandInMainTest, ParseNumberInRejectsNumbersOutsideTheRange)
{
    EXPECT_EQ(4294967295ll, parseNumberIn("4294967295", 0, UINT32_MAX));
    EXPECT_EQ(16ll, parseNumberIn("0x10", 0, UINT32_MAX));
    EXPECT_EQ(INT32_MIN, parseNumberIn("-2147483648", INT32_MIN, INT32_MAX));
    // 4294967296 is UINT32_MAX + 1. "-0" has a value inside the range but is refused for its sign,
    // since the minimum is 0.
    for (const char* text : {"4294967296", "-1", "-0", "+1", "1x", ""})
    {
        EXPECT_THROW(parseNumberIn(text, 0, UINT32_MAX), std::invalid_argument) << text;
    }
    // 7 is preset so that the failed call, given INT32_MAX + 1, can be seen to leave it alone.
    long long value = 7;
    EXPECT_FALSE(tryParseNumberIn("2147483648", INT32_MIN, INT32_MAX, value));
    EXPECT_EQ(7, value);
    EXPECT_TRUE(tryParseNumberIn("-5", INT32_MIN, INT32_MAX, value));
    EXPECT_EQ(-5, value);
}

} // namespace
