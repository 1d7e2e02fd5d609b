/*
 * Pins down the text helpers with tables of inputs and expected results, one table per function
 * and one loop that walks it. The rows concentrate on the edges: empty input, missing or doubled
 * separators, unpaired quotes, values just outside a range. Functions that report errors by
 * exception are checked for the exact message as well as for the throw. Outputs that must stay
 * untouched are filled with a known text beforehand.
 */
#include "foundation/TextUtils.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace utils = orv::velmora::system::swdownload::utils;

TEST(TextUtilsTest, Trim)
{
    struct Case
    {
        // The set lists single characters to strip, in no particular order: with blank, tab and
        // quote in it, a mixed run of them is removed from the end.
        std::string text, set, both, right;
    } cases[] = {
        {"  a b  ", " ", "a b", "  a b"},    {"   ", " ", "", ""},      {" a ", " ", "a", " a"},
        {"\t\"x\" ", " \t\"", "x", "\t\"x"}, {"abc", "", "abc", "abc"}, {"", " ", "", ""},
    };
    for (const Case& c : cases)
    {
        // Both functions work on the string they are given, so each gets its own copy and the
        // table row stays intact.
        std::string both = c.text;
        std::string right = c.text;
        // The result must be the argument itself, by address, not a trimmed copy.
        EXPECT_EQ(&both, &utils::trim(both, c.set));
        EXPECT_EQ(c.both, both) << '"' << c.text << '"';
        EXPECT_EQ(c.right, utils::trimRight(right, c.set)) << '"' << c.text << '"';
    }
}

TEST(TextUtilsTest, Split)
{
    struct Case
    {
        std::string text;
        // There is one piece more than there are separators: two commas alone give three empty
        // pieces, and an empty text gives one empty piece, not an empty list.
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}}, {",a", {"", "a"}},    {"a,", {"a", ""}}, {"", {""}},
        {"abc", {"abc"}},           {",,", {"", "", ""}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.pieces, utils::split(c.text, ',')) << '"' << c.text << '"';
    }
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), utils::split(std::wstring(L"x;y"), L';'));
}

TEST(TextUtilsTest, PathParts)
{
    struct Case
    {
        // The separator passed in is '/', so a backslash is an ordinary character: a\b/c splits
        // into a\b and c. Only the last separator counts, and one at the very end leaves an empty
        // file name.
        std::string path, file, dir;
    } cases[] = {
        {"file.txt", "file.txt", "file.txt"}, // no separator: the whole path, not "."
        {"/file.txt", "file.txt", ""},
        {"/orv/etc/eeprom.ini", "eeprom.ini", "/orv/etc"},
        {"a\\b/c", "c", "a\\b"},
        {"a/b\\c", "c", "a/b"},
        {"/orv/tmp/", "", "/orv/tmp"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.file, utils::filename('/', c.path)) << c.path;
        EXPECT_EQ(c.dir, utils::dirname('/', c.path, false)) << c.path;
        // With true the separator is appended in every row, even where none was in the path:
        // file.txt becomes file.txt/ and the empty path becomes a lone slash.
        EXPECT_EQ(c.dir + "/", utils::dirname('/', c.path, true)) << c.path;
    }
}

TEST(TextUtilsTest, Unquote)
{
    // One pair of quotes is removed, and only if both ends have one. A text that is a single quote
    // character is too short to hold a pair and stays as it is; inner quotes stay too.
    const std::pair<std::string, std::string> cases[] = {
        {"\"abc\"", "abc"}, {"\"\"", ""},         {"\"", "\""},           {"\"abc", "\"abc"},
        {"abc\"", "abc\""}, {"\"a\"b\"", "a\"b"}, {"\"\"x\"\"", "\"x\""}, {"", ""},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(expected, utils::unquote(text)) << text;
    }
}

TEST(TextUtilsTest, Narrowing)
{
    EXPECT_EQ(65535, utils::toUint16(65535));
    EXPECT_EQ(0, utils::toUint16(0));
    EXPECT_EQ(4294967295u, utils::toUint32(4294967295LL));
    // The failing calls are wrapped in functions so that they run inside the try block below, not
    // while the table is built. The values are the nearest ones outside each range: 65536 and -1
    // for 16 bits, 4294967296 and -1 for 32.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[] { utils::toUint16(65536); }, "Failed to convert to uint16_t!"},
        {[] { utils::toUint16(-1); }, "Failed to convert to uint16_t!"},
        {[] { utils::toUint32(4294967296LL); }, "Failed to convert to uint32_t!"},
        {[] { utils::toUint32(-1); }, "Failed to convert to uint32_t!"},
    };
    for (const auto& [call, message] : failures)
    {
        try
        {
            call();
            // Reached only if the call returned normally.
            ADD_FAILURE() << "no exception, expected " << message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(message, e.what());
        }
    }
}

TEST(TextUtilsTest, AsciiHexToBin)
{
    struct Case
    {
        const char* text;
        unsigned count;
        uint32_t value;
        // Null means that the conversion must succeed; otherwise this is the exception's text and
        // value is not looked at. Nine digits fail on length, while a letter beyond f or a leading
        // blank fails on value.
        const char* error;
    } cases[] = {
        {"1f", 2, 31, nullptr},
        {"FFFFFFFF", 8, 0xFFFFFFFFu, nullptr},
        {"aB09", 4, 0xAB09, nullptr},
        {"", 0, 0, nullptr},
        {"123", 2, 0x12, nullptr}, // only count characters are read
        {"123456789", 9, 0, "utils::asciiHexToBin - invalid length"},
        {"0g", 2, 0, "utils::asciiHexToBin - invalid value"},
        {" 1", 2, 0, "utils::asciiHexToBin - invalid value"},
    };
    for (const Case& c : cases)
    {
        if (c.error == nullptr)
        {
            EXPECT_EQ(c.value, utils::asciiHexToBin(c.text, c.count)) << c.text;
            continue;
        }
        try
        {
            utils::asciiHexToBin(c.text, c.count);
            ADD_FAILURE() << "no exception for " << c.text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(c.error, e.what());
        }
    }
}

TEST(TextUtilsTest, SplitKeyValue)
{
    struct Case
    {
        // The line is cut at the first equals sign, so in a=b the second one belongs to the value.
        // Each side is stored on its own if something remains after trimming: "=value" still sets
        // the value although the result is false.
        std::string line;
        bool result;
        std::string key, value; // "old" marks an output left unchanged
    } cases[] = {
        {"name.default = \"value\"", true, "name.default", "value"},
        {"k=v", true, "k", "v"},
        {"\tk \t=  a=b ", true, "k", "a=b"},
        {"key=", false, "key", "old"},
        {"=value", false, "old", "value"},
        {"no separator", false, "old", "old"},
        {" \" = \" ", false, "old", "old"},
        {"k=\"\"", false, "k", "old"},
    };
    for (const Case& c : cases)
    {
        std::string key = "old";
        std::string value = "old";
        EXPECT_EQ(c.result, utils::splitKeyValue(c.line, key, value)) << c.line;
        EXPECT_EQ(c.key, key) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}

TEST(TextUtilsTest, ToHexString)
{
    const std::vector<uint8_t> bytes{0x01, 0xAB, 0x00};
    struct Case
    {
        std::vector<uint8_t> bytes;
        // An upper limit on the bytes shown. A limit of 0 on existing bytes gives an empty text,
        // whereas "no data" is kept for empty input.
        unsigned maxBytes;
        std::string text;
    } cases[] = {
        {bytes, 4, "0x01 0xAB 0x00 "},
        {bytes, 2, "0x01 0xAB "},
        {bytes, 0, ""},
        {{}, 4, "no data"},
        {{}, 0, "no data"},
    };
    for (const Case& c : cases)
    {
        const auto pText = utils::toHexString(c.bytes, c.maxBytes);
        // The caller must be the only holder of the returned string.
        EXPECT_EQ(1, pText.getCount());
        EXPECT_EQ(c.text, *pText);
    }
}

// The kernel writes a blank, a tab, a new line and a backslash of a name as \ooo; a backslash that
// starts no such escape stays, up to the text's very end.
TEST(TextUtilsTest, UnescapeOctal)
{
    const struct
    {
        // An escape is a backslash and three octal digits. \134040 becomes \040 and is not decoded
        // again; \04 is one digit short and \089 has digits that are not octal, so both stay.
        std::string text;
        std::string plain;
    } cases[] = {
        {"/mnt/plain", "/mnt/plain"},
        {"/mnt/a\\040b\\011c\\012d\\134e", std::string("/mnt/a b\tc\nd\\e")},
        {"/end\\040", "/end "},
        {"\\134040", "\\040"},
        {"/short\\04", "/short\\04"},
        {"/not\\089octal\\", "/not\\089octal\\"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.plain, utils::unescapeOctal(c.text)) << c.text;
    }
}
