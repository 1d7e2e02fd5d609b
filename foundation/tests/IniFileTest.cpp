/*
 * Checks the model that keeps an ini file's order and comments, both when read from a file and
 * when built by hand. The reading tests look at where comment text ends up and at the order of
 * sections and keys. The others add, remove and copy entries and then look names up again, since
 * each edit must leave the lookups, with or without regard to case, in step with the stored
 * sequence.
 */
#include "foundation/ini/IniFile.h"

#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/common/errors/InvalidArgumentException.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::common::ini;
using orv::common::errors::InvalidArgumentException;
using orv::test::TemporaryDirectory;

namespace
{

std::vector<std::string> sectionNames(const IniFile& model)
{
    std::vector<std::string> names;
    for (const IniSection& section : model)
    {
        names.push_back(section.getName());
    }
    return names;
}

TEST(IniFileTest, KeepsCommentBlocksWithTheLinesThatFollowThem)
{
    TemporaryDirectory directory;
    const IniFile model(directory.write("c.ini", "# head\n\n[A]\n  # about k\nk = v # tail\n"
                                                 "[B]\nx = 1\n\n\n# end\n"),
                        true);
    const IniSection& a = *model.findSection("A");
    // A block consists of the raw lines before an entry, with blank lines, indentation and line
    // ends kept. Text behind a value is held apart as the key's line comment, without its line
    // end.
    EXPECT_EQ("# head\n\n", a.getComment());
    const IniKey& k = *a.findKey("k");
    EXPECT_EQ("  # about k\n", k.getComment());
    EXPECT_EQ("# tail", k.getLineComment());
    // These lines have no entry after them to belong to, so the model itself keeps them.
    EXPECT_EQ("\n\n# end\n", model.getTrailingComment());
}

TEST(IniFileTest, CrLfCommentsKeepTheirCarriageReturn)
{
    TemporaryDirectory directory;
    const IniFile model(directory.write("c.ini", "# head\r\n[A]\r\nk = v # tail\r\n\r\n"), true);
    EXPECT_EQ("# head\r\n", model.findSection("A")->getComment());
    // Lines are split at the line feed alone, so the carriage return stays at the end of the
    // comment, although it is stripped from values.
    EXPECT_EQ("# tail\r", model.findSection("A")->findKey("k")->getLineComment());
    EXPECT_EQ("\r\n", model.getTrailingComment());
}

TEST(IniFileTest, KeepsFileOrder)
{
    TemporaryDirectory directory;
    const IniFile model(directory.write("o.ini", "[z]\nb = 1\na = 2\n[a]\n[m]\n"), true);
    // Neither names nor keys are in alphabetical order in the input, so a sorted container would
    // fail here.
    EXPECT_EQ((std::vector<std::string>{"z", "a", "m"}), sectionNames(model));
    const IniSection& z = *model.findSection("z");
    ASSERT_EQ(2, z.end() - z.begin());
    EXPECT_EQ("b", z.begin()->getName());
    EXPECT_EQ("a", (z.begin() + 1)->getName());
}

TEST(IniFileTest, CaseFlagDecidesHowNamesMatch)
{
    IniFile exact("", true);
    IniFile loose("", false);
    for (IniFile* model : {&exact, &loose})
    {
        model->addKey("Main", "Key", "v", "", "");
    }
    EXPECT_TRUE(exact.findSection("MAIN") == exact.end());
    EXPECT_TRUE(loose.findSection("MAIN") != loose.end());
    EXPECT_TRUE(loose.findSection("main")->findKey("KEY") != loose.findSection("main")->end());
    EXPECT_FALSE(loose.findSection("main")->isCaseSensitive());
    // A name counts as taken under the model's own case rule: "MAIN" clashes with "Main" in the
    // loose model but is a second section in the exact one.
    EXPECT_THROW(loose.addSection("MAIN", ""), InvalidArgumentException);
    EXPECT_NO_THROW(exact.addSection("MAIN", ""));
}

TEST(IniFileTest, EditingKeepsLookupsRight)
{
    IniFile model("", false);
    for (const char* name : {"one", "two", "three", "four"})
    {
        model.addKey(name, "k", name, "", "");
    }
    // Removing from the middle moves "three" and "four" forward. Each value equals its section's
    // name, so a lookup that kept an outdated position would give the wrong value or none.
    model.removeSection("TWO");
    EXPECT_EQ((std::vector<std::string>{"one", "three", "four"}), sectionNames(model));
    std::string value;
    EXPECT_TRUE(model.getString("four.k", value));
    EXPECT_EQ("four", value);
    EXPECT_FALSE(model.getString("two.k", value));

    IniSection& one = model.getSection("one");
    one.addKey(IniKey("a", "1", "", ""));
    one.addKey(IniKey("b", "2", "", ""));
    one.removeKey("K");
    EXPECT_TRUE(one.findKey("b") != one.end());
    EXPECT_EQ("2", one.findKey("B")->getValue());
    EXPECT_THROW(one.addKey(IniKey("A", "x", "", "")), InvalidArgumentException);

    // getKey() creates a missing key, and getSection() below does the same for a section, placing
    // it at the end. findKey() and findSection() return end() instead.
    one.getKey("new").setValue("made");
    EXPECT_TRUE(model.getString("one.new", value));
    EXPECT_EQ("made", value);
    model.removeKey("one", "a");
    EXPECT_FALSE(model.getString("one.a", value));

    IniSection& appended = model.getSection("five");
    EXPECT_EQ("five", appended.getName());
    EXPECT_EQ("five", (model.end() - 1)->getName());
    try
    {
        model.addKey("five", "x", "1", "", "");
        // "FIVE" finds the existing section, so only the key clashes. The message uses the
        // spelling of the rejected key, and its capital X proves that the second call threw, not
        // the first.
        model.addKey("FIVE", "X", "2", "", "");
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ("Key X already exists.", e.what());
    }

    model.clear();
    EXPECT_FALSE(model.hasSections());
    EXPECT_EQ("", model.getTrailingComment());
}

TEST(IniFileTest, CopyKeepsLookupsOfItsOwn)
{
    IniFile original("", true);
    original.addKey("a", "k", "1", "", "");
    IniFile copy = original;
    // Changing the copy must not reach the original, and the copy must find "b" through its own
    // data, not through anything that still refers to the original.
    copy.removeSection("a");
    copy.addKey("b", "k", "2", "", "");
    std::string value;
    EXPECT_TRUE(original.getString("a.k", value));
    EXPECT_FALSE(copy.getString("a.k", value));
    EXPECT_TRUE(copy.getString("b.k", value));
}

} // namespace
