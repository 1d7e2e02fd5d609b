/*
 * Covers component versions as lists of numbers: parsing and printing them, matching a prefix,
 * ordering them, and asking a component about its owner and version. Parsing never reports an
 * error; it keeps the numbers read before the first unusable part. The other tests build their
 * versions by parsing text, so they rely on that behaviour.
 */
#include "metainfo/ComponentVersion.h"

#include "metainfo/Component.h"

#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload::metainfo;

namespace
{

TEST(ComponentVersionTest, parseVersion)
{
    // Dot, minus and slash each separate two numbers, and spaces around a number are skipped, but
    // a space alone separates nothing: "1 2" gives {1}. A part that is missing, signed or above
    // 4294967295 ends the parse, so "1.4294967296.2" gives {1} and the 2 is not picked up.
    const struct
    {
        std::string text;
        ComponentVersion expected;
    } cases[] = {
        {"2.51.0", {2, 51, 0}},
        {"2", {2}},
        {"", {}},
        {"x2.1", {}},
        {"2.x", {2}},
        {"1 2", {1}},
        {"1-2-3", {1, 2, 3}},
        {"1/2/3", {1, 2, 3}},
        {"1.2.", {1, 2}},
        {"1..2", {1}},
        {" 3 . 4", {3, 4}},
        {"-1.2", {}},
        {"1.-2", {1}},
        {"4294967295.1", {4294967295u, 1}},
        {"1.4294967296.2", {1}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, parseVersion(c.text)) << "[" << c.text << "]";
    }
    const uint32_t numbers[] = {2, 51, 0, 7};
    // The count limits what is taken from the array, so the trailing 7 stays out.
    EXPECT_EQ((ComponentVersion{2, 51, 0}), makeVersion(numbers, 3));
    EXPECT_EQ("2.51.0", versionToString(makeVersion(numbers, 3)));
    EXPECT_EQ("", versionToString({}));
}

TEST(ComponentVersionTest, prefixAndOrder)
{
    // Missing numbers are not filled with zeros: 2.51.0 is no prefix of 2.51, while an empty
    // prefix fits every version here.
    const struct
    {
        const char* version;
        const char* prefix;
        bool expected;
    } prefixes[] = {
        {"2.51.0", "", true},       {"2.51.0", "2.51", true}, {"2.51.0", "2", true},
        {"2.51.0", "2.51.0", true}, {"2.51.0", "2.5", false}, {"2.51.0", "2.51.0.1", false},
        {"2.51", "2.51.0", false},  {"", "", true},           {"", "1", false},
    };
    for (const auto& c : prefixes)
    {
        EXPECT_EQ(c.expected, isVersionPrefix(parseVersion(c.version), parseVersion(c.prefix)))
            << c.version << " / " << c.prefix;
    }

    // Numbers compare by value, so 1.2 is below 1.10, which a text comparison would reverse. When
    // one version is the start of the other, the shorter is smaller. The last pair would go wrong
    // in signed arithmetic if only one side wrapped, so it guards the top of the range.
    const struct
    {
        const char* smaller;
        const char* larger;
    } order[] = {
        {"1.2", "1.10"}, {"1.2", "1.2.0"}, {"1.99.99", "2"}, {"", "0"}, {"4294967294", "4294967295"}};
    for (const auto& c : order)
    {
        const ComponentVersion a = parseVersion(c.smaller);
        const ComponentVersion b = parseVersion(c.larger);
        EXPECT_TRUE(a < b && b > a && a <= b && b >= a && a != b) << c.smaller << " < " << c.larger;
        EXPECT_FALSE(b < a || a > b || b <= a || a >= b || a == b) << c.smaller << " < " << c.larger;
    }
    // The separator is not kept, so both spellings give equal versions.
    EXPECT_TRUE(parseVersion("1.2") == parseVersion("1-2"));
    EXPECT_TRUE(parseVersion("1.2") <= parseVersion("1.2"));
}

TEST(ComponentVersionTest, componentOwnerAndVersion)
{
    const Component dsi("DSI", "cpuplus", "swdownload", parseVersion("2.51.7"));
    EXPECT_EQ("DSI", dsi.getName());
    // The device name comes first and both names must match in full; an index suffix, a shortened
    // name or swapped arguments fail.
    EXPECT_TRUE(dsi.fromModule("cpuplus", "swdownload"));
    EXPECT_FALSE(dsi.fromModule("cpuplus#1", "swdownload"));
    EXPECT_FALSE(dsi.fromModule("cpuplus", "swdownloa"));
    EXPECT_FALSE(dsi.fromModule("swdownload", "cpuplus"));
    EXPECT_TRUE(dsi.isVersion("2.51"));
    EXPECT_TRUE(dsi.isVersion(""));
    EXPECT_FALSE(dsi.isVersion("2.5"));
    EXPECT_FALSE(dsi.isVersion("2.51.7.0"));
}

} // namespace
