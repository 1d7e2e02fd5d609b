/*
 * Pins down how numbers are read from text by three functions of different strictness. toUnsigned
 * takes a leading number and throws when there is none in range, toIndex takes only a whole text
 * and falls back to 0, and readDecimal works on a stream and reports failure through its state.
 * None of them accepts a sign.
 */
#include "metainfo/api/Definitions.h"

#include "metainfo/api/MetaInfoError.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace orv::velmora::system::swdownload::definitions;

namespace
{

TEST(DefinitionsTest, toUnsignedReadsLeadingDecimalNumber)
{
    const struct
    {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"42", 42},   {" 42", 42}, {"\t42", 42}, {"42abc", 42},
        {"42 7", 42}, {"0", 0},    {"007", 7},   {"4294967295", 4294967295u},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, toUnsigned(c.text)) << '"' << c.text << '"';
    }
}

TEST(DefinitionsTest, toUnsignedRejectsTextsWithoutAUsableNumber)
{
    // "-1" would become 4294967295 through a stream extraction; "+1" is no digit either.
    const char* const cases[] = {"",   "   ", "abc", "-1", "-0", "+1", "4294967296", "99999999999999999999",
                                 "x42"};
    for (const char* text : cases)
    {
        try
        {
            toUnsigned(text);
            ADD_FAILURE() << "no error for \"" << text << '"';
        }
        catch (const MetaInfoError& e)
        {
            EXPECT_STREQ("Invalid number value", e.what()) << text;
            EXPECT_EQ(4, e.getErrorCode()) << text;
        }
    }
}

TEST(DefinitionsTest, toIndexAcceptsOnlyWholeNumbersUpTo255)
{
    // A rejected text gives 0, so callers cannot tell it from a real "0". Larger values are not
    // cut to a byte: 300 gives 0, not 44.
    const struct
    {
        const char* text;
        unsigned expected;
    } cases[] = {
        {"0", 0},  {"3", 3},  {"255", 255}, {"007", 7}, {"256", 0}, {"300", 0}, {"65539", 0},
        {"-1", 0}, {"+1", 0}, {"", 0},      {"b", 0},   {"3x", 0},  {" 3", 0},  {"99999999999999999999", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, toIndex(c.text)) << '"' << c.text << '"';
    }
}

TEST(DefinitionsTest, readDecimalFailsTheStreamOnASign)
{
    std::istringstream in(" -5");
    uint64_t value = 77;
    EXPECT_FALSE(readDecimal(in, value));
    EXPECT_TRUE(in.fail());
    // A failed read leaves the caller's value untouched.
    EXPECT_EQ(77u, value);
}

TEST(DefinitionsTest, readDecimalReportsTooLargeValuesWithoutWrapping)
{
    std::istringstream in("123456789012345678901234567890 8");
    uint64_t value = 0;
    ASSERT_TRUE(readDecimal(in, value));
    // Too large a number reads as 4294967296, one above the 32-bit maximum, so a range check still
    // catches it. All its digits are consumed, which lets the next read find 8.
    EXPECT_EQ(4294967296u, value);
    ASSERT_TRUE(readDecimal(in, value));
    EXPECT_EQ(8u, value);
}

} // namespace
