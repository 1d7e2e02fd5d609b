/*
 * Checks the name comparison and the sorted map model of INI files through their public calls. The
 * comparison table settles when two names count as the same, and the map tests show that rule at
 * work in order, lookup, duplicates and removal. One test parses a temporary file once per case
 * flag, the other builds its model by calls.
 */
#include "foundation/ini/IniMap.h"

#include "foundation/ini/CaseStringLess.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::common::ini;
using orv::common::errors::InvalidArgumentException;
using orv::test::TemporaryDirectory;

namespace
{

TEST(CaseStringLessTest, OrdersBytewiseOrIgnoringCase)
{
    // Without case, Key and KEY are less in neither direction, which is how an ordered map sees
    // one key. Bytes compare as unsigned, so z (0x7a) precedes 0xe4. Folding goes to lower case: A
    // becomes 0x61 and sorts after _ (0x5f).
    const struct
    {
        const char* left;
        const char* right;
        bool caseSensitive;
        bool less;
    } cases[] = {
        {"a", "b", true, true},
        {"b", "a", true, false},
        {"ab", "abc", true, true},
        {"abc", "ab", true, false},
        {"", "a", true, true},
        {"Key", "KEY", true, false},
        {"KEY", "Key", true, true},
        {"Key", "KEY", false, false},
        {"KEY", "Key", false, false},
        {"a", "B", false, true},
        {"a", "B", true, false},
        {"z", "\xe4", true, true},
        {"Z", "a", false, false},
        {"", "", false, false},
        // Only A-Z fold: the neighbours of the letters and bytes above ASCII stay as they are.
        {"@", "`", false, true},
        {"[", "{", false, true},
        {"\xc4", "\xe4", false, true},
        {"_", "a", false, true},
        {"_", "A", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.left) + " < " + c.right);
        EXPECT_EQ(c.less, CaseStringLess(c.caseSensitive)(c.left, c.right));
    }
}

TEST(IniMapTest, SectionsAndKeysAreOrderedAndMatchedByTheCaseFlag)
{
    TemporaryDirectory directory;
    // Sections and keys stand in the reverse of the loose order, so insertion order cannot pass
    // for sorting.
    const std::string path = directory.write("m.ini", "# dropped\n[b]\nZ = 1\ny = 2\n[A]\nk = v # gone\n");
    const IniMap loose(path, false);
    std::vector<std::string> names;
    for (const auto& section : loose)
    {
        names.push_back(section.first);
    }
    EXPECT_EQ((std::vector<std::string>{"A", "b"}), names);
    const IniMapSection& b = loose.findSection("B")->second;
    EXPECT_EQ("y", b.begin()->first);
    EXPECT_EQ("1", b.find("z")->second);
    EXPECT_EQ("v", loose.findSection("a")->second.find("K")->second);

    const IniMap exact(path, true);
    EXPECT_TRUE(exact.findSection("B") == exact.end());
    // Z is 0x5a and y is 0x79, so the exact model starts with the key that the loose one puts
    // last.
    EXPECT_EQ("Z", exact.findSection("b")->second.begin()->first);
}

TEST(IniMapTest, AddingAndRemoving)
{
    IniMap model("", false);
    model.addSection("Main", "ignored comment");
    EXPECT_THROW(model.addSection("MAIN", ""), InvalidArgumentException);
    model.addKey("other", "k", "1", "", "");
    try
    {
        model.addKey("OTHER", "K", "2", "", "");
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ("Key K already exists.", e.what());
    }
    // The missing section is created on request, and the reference leads into the model, so
    // getString finds the key set through it.
    IniMapSection& created = model.getSection("new");
    EXPECT_TRUE(created.empty());
    created["Key"] = "x";
    std::string value;
    EXPECT_TRUE(model.getString("NEW.key", value));
    EXPECT_EQ("x", value);

    model.removeKey("other", "K");
    EXPECT_FALSE(model.getString("other.k", value));
    model.removeSection("MAIN");
    EXPECT_TRUE(model.findSection("Main") == model.end());
    model.clear();
    EXPECT_FALSE(model.hasSections());
}

} // namespace
