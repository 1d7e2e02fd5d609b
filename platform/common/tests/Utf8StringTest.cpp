#include "platform/common/types/utf8/Utf8String.h"

#include <gtest/gtest.h>

using orv::common::types::utf8::Utf8String;

TEST(Utf8StringTest, LengthAndSubstringsCountCharacters)
{
    struct Case
    {
        std::string text;
        std::size_t length;
        std::size_t pos, count;
        std::string sub;
    } cases[] = {
        {"abc", 3, 0, 2, "ab"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         5, 0, 3, "Gr\xC3\xBC"}, // two-byte letters stay whole
        {"\xE2\x82\xAC"
         "1\xF0\x9F\x9A\x97",
         3, 1, 5, "1\xF0\x9F\x9A\x97"}, // three and four bytes
        {"", 0, 0, 30, ""},
        {"ab", 2, 5, 1, ""}, // past the end
        {"a\xFF"
         "b",
         3, 1, 1, "\xFF"},         // a stray byte is one character
        {"\xC3", 1, 0, 1, "\xC3"}, // a cut sequence too
        {"\xE2\x82", 2, 1, 1, "\x82"},
    };
    for (const Case& c : cases)
    {
        const Utf8String text(c.text);
        EXPECT_EQ(c.length, text.length()) << c.text;
        EXPECT_EQ(c.text.size(), text.getByteLength());
        EXPECT_EQ(c.sub, text.substr(c.pos, c.count).toString()) << c.text;
    }
}
