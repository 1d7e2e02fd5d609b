/*
 * Checks the reading of one tar header block, from single numeric fields up to whole headers and
 * the two name helpers. The field tests put raw bytes behind an RpcBuffer cursor and call the
 * parsers directly. The header tests describe an entry in TarEntryFields, let tarHeader build the
 * block and pass it to readTarHeader. The tests share no state, and most are tables whose rows
 * pair an input with its value or its refusal.
 */
#include "files/archive/TarHeader.h"

#include "files/tests/TarFixture.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace orv::velmora::system::swdownload::utils;
using orv::common::errors::InvalidArgumentException;
using orv::common::ipc::RpcBuffer;
using orv::test::TarEntryFields;
using orv::test::tarHeader;

namespace
{
// Takes ints because a braced list of char would reject 0x80 and above as narrowing where char is
// signed. Appending one char at a time also keeps zero bytes, which a C string would end at.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
    {
        text += static_cast<char>(value);
    }
    return text;
}

// The block is destroyed on return, so the header must own its strings rather than point into the
// block.
TarHeaderPtr parse(const TarEntryFields& fields)
{
    const std::string block = tarHeader(fields);
    return readTarHeader(block.data());
}
} // namespace

TEST(TarHeaderTest, OctalFields)
{
    struct Case
    {
        std::string field;
        uint64_t expected;
        const char* error; // null: parses
    };
    // Fields with embedded NULs need the explicit length 12, since a plain literal would stop at
    // the first NUL. Octal 1750 is 512 + 448 + 40 = 1000. An early end is accepted one byte before
    // the last, but "00001750" followed by four NULs is refused.
    const Case cases[] = {
        {std::string("00000001750\0", 12), 1000, nullptr},
        {"00000001750 ", 1000, nullptr},
        {std::string("      1750 \0", 12), 1000, nullptr},
        {std::string("   1750 \0\0\0\0", 12), 0, "Error on parsing octal number."},
        {std::string("0000000175\0\0", 12), 125, nullptr}, // early end one before the last byte
        {std::string("\0"
                     "9999999999",
                     12),
         0, nullptr}, // first byte NUL: 0, rest passed over
        {"            ", 0, nullptr},
        {"000000017500", 0, "Error on parsing octal number, missing trailing NUL or space."},
        {std::string("0000000178\0\0", 12), 0, "Error on parsing octal number."},
        {std::string("00001750\0\0\0\0", 12), 0, "Error on parsing octal number."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.field);
        // The extra bytes let the position check catch a parser that reads past the field. The
        // cursor must stop at 12 even when the number ends early or the first byte is NUL, or the
        // next field would be read from the wrong offset.
        const std::string field = c.field + "tail";
        RpcBuffer cursor;
        cursor.init(field.data(), static_cast<uint32_t>(field.size()));
        if (c.error == nullptr)
        {
            EXPECT_EQ(c.expected, parseOctalField(cursor, 12));
            EXPECT_EQ(12u, cursor.getPos());
        }
        else
        {
            try
            {
                parseOctalField(cursor, 12);
                ADD_FAILURE() << "no exception";
            }
            catch (const InvalidArgumentException& e)
            {
                EXPECT_STREQ(c.error, e.what());
            }
        }
    }
    // A lone digit with no room for a terminator is refused as well.
    RpcBuffer cursor;
    cursor.init("0", 1);
    EXPECT_THROW(parseOctalField(cursor, 1), InvalidArgumentException);
}

TEST(TarHeaderTest, BinaryFields)
{
    struct Case
    {
        std::string field;
        bool negative;
        // Ignored when fits is false.
        int64_t expected;
        bool fits;
    };
    // The low eight bytes carry the value and the bytes above them may only extend its sign. 0x80
    // in the fifth byte means 2^63, one more than INT64_MAX, so it throws. In the negative rows,
    // 0x7F in that place gives -2^63 - 1, one below INT64_MIN.
    const Case cases[] = {
        {bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}), false, 1000, true},
        {bytes({0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false, INT64_MAX, true},
        {bytes({0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}), false, 0, false},
        {bytes({0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), false, 0, false},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), true, -2, true},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), true, INT64_MIN, true},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, 0, false},
        {bytes({0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, 0, false},
    };
    for (const Case& c : cases)
    {
        RpcBuffer cursor;
        cursor.init(c.field.data(), 12);
        if (c.fits)
        {
            EXPECT_EQ(c.expected, parseBinaryField64(cursor, 12, c.negative));
        }
        else
        {
            EXPECT_THROW(parseBinaryField64(cursor, 12, c.negative), InvalidArgumentException);
        }
    }

    // Unlike the 64-bit parser, this one does not throw on the non-zero upper bytes 0x12 0x34
    // 0x56.
    const std::string eight = bytes({0x80, 0x12, 0x34, 0x56, 0, 0, 0x01, 0xED});
    RpcBuffer cursor;
    cursor.init(eight.data(), 8);
    EXPECT_EQ(0x1ED, parseBinaryField(cursor, 8, false)); // the last four bytes decide
    const std::string minusOne = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    cursor.init(minusOne.data(), 8);
    EXPECT_EQ(-1, parseBinaryField(cursor, 8, true));
    // Starts again at the first byte, then asks for nine bytes where the buffer holds eight.
    cursor.init(minusOne.data(), 8);
    EXPECT_THROW(parseBinaryField(cursor, 9, true), InvalidArgumentException);
}

TEST(TarHeaderTest, HeaderRules)
{
    TarEntryFields file{"dir/file.txt", "hello"};
    TarHeaderPtr header = parse(file);
    EXPECT_EQ("dir/file.txt", header->name);
    EXPECT_EQ(5, header->size);
    EXPECT_EQ(0644, header->mode);
    EXPECT_EQ(1000, header->uid);
    EXPECT_EQ("ustar", header->magic);
    EXPECT_EQ("00", header->version);
    EXPECT_EQ("user", header->uname);
    EXPECT_TRUE(header->isRegularFile());

    TarEntryFields prefixed{"c", "x"};
    prefixed.prefix = "a/b";
    EXPECT_EQ("a/b/c", parse(prefixed)->name);

    // A directory name gains a trailing slash, with or without a prefix.
    TarEntryFields dir{"some/dir"};
    dir.typeflag = '5';
    EXPECT_EQ("some/dir/", parse(dir)->name);
    dir.prefix = "top";
    EXPECT_EQ("top/some/dir/", parse(dir)->name);

    TarEntryFields link{"link"};
    link.typeflag = '2';
    link.linkname = "target/file";
    header = parse(link);
    EXPECT_TRUE(header->isSymbolicLink());
    EXPECT_EQ("target/file", header->linkname);

    // The mode field empty (first byte NUL): 0, and the uid is still read at its own offset.
    std::string block = tarHeader(file);
    // The mode fills bytes 100 to 107 and the uid starts at 108. If the empty mode did not move
    // the cursor on by 8, the uid would be read from these NULs and come out as 0.
    block.replace(100, 8, std::string(8, '\0'));
    header = readTarHeader(block.data());
    EXPECT_EQ(0, header->mode);
    EXPECT_EQ(1000, header->uid);

    // Base-256 size.
    file.sizeField = bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8});
    EXPECT_EQ(1000, parse(file)->size);
}

TEST(TarHeaderTest, RefusedEntries)
{
    const char* const unsupported =
        "only 'ustar' tar archives with regular files, symbolic links and directories are supported";
    struct Case
    {
        const char* what;
        char typeflag;
        std::string magic;
    };
    // The first four rows have a valid magic and fail on the type alone; the last two have the
    // regular file type '0' and fail on the magic alone. Old GNU differs only in its sixth byte, a
    // space instead of NUL.
    const Case cases[] = {
        {"GNU long name", 'L', std::string("ustar\0", 6)},
        {"hard link", '1', std::string("ustar\0", 6)},
        {"pax header", 'x', std::string("ustar\0", 6)},
        {"character device", '3', std::string("ustar\0", 6)},
        {"old GNU magic", '0', "ustar "},
        {"no magic", '0', std::string(6, '\0')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TarEntryFields fields{"name"};
        fields.typeflag = c.typeflag;
        fields.magic = c.magic;
        try
        {
            parse(fields);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(unsupported, e.what());
        }
    }
}

TEST(TarHeaderTest, NormalizeAndCompare)
{
    // The flag keeps leading slashes; without it all of them are dropped. A leading backslash goes
    // too, as it counts as a slash, while "./" and a trailing slash stay.
    EXPECT_EQ("a/b/c", normalizeTarName("a\\b\\c", false));
    EXPECT_EQ("abs/file", normalizeTarName("///abs/file", false));
    EXPECT_EQ("//abs/file", normalizeTarName("//abs/file", true));
    EXPECT_EQ("./rel", normalizeTarName("./rel", false));
    EXPECT_EQ("dir/", normalizeTarName("\\dir\\", false));

    // Each text is given as buffer, offset and length, so offset 1 skips the 'x' in b. The last
    // argument lets the longer text match if its surplus bytes are all NUL.
    const char a[] = "abc\0\0";
    const char b[] = "xabc";
    EXPECT_TRUE(compareZeroPadded(a, 0, 3, b, 1, 3, false));
    EXPECT_TRUE(compareZeroPadded(a, 0, 5, b, 1, 3, true));
    EXPECT_FALSE(compareZeroPadded(a, 0, 5, b, 1, 3, false));
    EXPECT_FALSE(compareZeroPadded(a, 0, 3, b, 0, 3, true));
    const char c[] = "abcd";
    EXPECT_FALSE(compareZeroPadded(c, 0, 4, a, 0, 3, true)); // the longer rest is not zero
}
