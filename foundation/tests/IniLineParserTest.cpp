/*
 * Covers the ini parser at two levels. First a table feeds single lines to parseLine(), which
 * returns the kind of line and leaves the parts to be fetched by getters. Then typed tests read
 * whole files into both IniFile and IniMap, so the two models must agree on errors, name matching,
 * lookups and conversions. An ill-formed line and a repeated name both raise an exception, but
 * they leave the model in different states.
 */
#include "foundation/ini/IniLineParser.h"

#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/common/errors/IllFormedException.h"
#include "platform/common/errors/InvalidArgumentException.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

using namespace orv::common::ini;
using orv::common::errors::InvalidArgumentException;
using orv::test::TemporaryDirectory;

namespace
{

// Which fields are compared depends on the kind: section and comment for section lines; key, value
// and comment for key lines. For the other kinds only the classification is checked, so their
// strings stay empty.
struct LineCase
{
    const char* line;
    int kind;
    const char* section;
    const char* key;
    const char* value;
    const char* comment;
};

const int SECTION = IniLineParser::SECTION_LINE;
const int KEY = IniLineParser::KEY_LINE;
const int COMMENT = IniLineParser::COMMENT_LINE;
const int BAD = IniLineParser::ILL_FORMED_LINE;

// The first "]" closes a section name, and a "#" inside the brackets belongs to the name: "[a#b] #
// c" gives "a#b" and "# c". Elsewhere "#" starts a comment even without a blank before it, so "k =
// a#b" has the value "a". The first "=" separates key and value, thus "k=a=b" gives "a=b", but one
// behind a "#" does not count, which makes "text # x = 1" ill-formed. Blanks are trimmed around
// keys and values, not inside brackets.
const LineCase LINE_CASES[] = {
    // line                         kind     section      key           value           comment
    {"[Main]", SECTION, "Main", "", "", ""},
    {"  [Main] tail", SECTION, "Main", "", "", ""},
    {"\t[Main]", SECTION, "Main", "", "", ""},
    {"[Main", BAD, "", "", "", ""},
    {"#[Main]", COMMENT, "", "", "", ""},
    {"[a#b]", SECTION, "a#b", "", "", ""},
    {"[a] # note", SECTION, "a", "", "", "# note"},
    {"[a]#x", SECTION, "a", "", "", "#x"},
    {"[a#b] # c", SECTION, "a#b", "", "", "# c"},
    {"[ a b ]", SECTION, " a b ", "", "", ""},
    {"[]", SECTION, "", "", "", ""},
    {"[a]]", SECTION, "a", "", "", ""},
    {"[a]\r", SECTION, "a", "", "", ""},
    {"[a = 1]", SECTION, "a = 1", "", "", ""},
    {"key = some value # note", KEY, "", "key", "some value", "# note"},
    {"k=a=b", KEY, "", "k", "a=b", ""},
    {"= x", KEY, "", "", "x", ""},
    {"k =", KEY, "", "k", "", ""},
    {"k = v\r", KEY, "", "k", "v", ""},
    {"k = v # c\r", KEY, "", "k", "v", "# c\r"},
    {"k\t=\tv\t", KEY, "", "k", "v", ""},
    {"  k = v", KEY, "", "k", "v", ""},
    {"k = a#b", KEY, "", "k", "a", "#b"},
    {"k = v#", KEY, "", "k", "v", "#"},
    {"k = \"quoted\"", KEY, "", "k", "\"quoted\"", ""},
    {"x [a] = 1", KEY, "", "x [a]", "1", ""},
    {"a]=b", KEY, "", "a]", "b", ""},
    {"text # x = 1", BAD, "", "", "", ""},
    {"text without separator", BAD, "", "", "", ""},
    {"", COMMENT, "", "", "", ""},
    {"   ", COMMENT, "", "", "", ""},
    {"\r", COMMENT, "", "", "", ""},
    {" \t\r", COMMENT, "", "", "", ""},
    {"# comment", COMMENT, "", "", "", ""},
    {"   # indented", COMMENT, "", "", "", ""},
    {"#", COMMENT, "", "", "", ""},
};

TEST(IniLineParserTest, ClassifiesAndDissectsEachLine)
{
    // One parser serves all rows, so parts left over from an earlier line would show up: "[ a b ]"
    // must have an empty comment right after "[a#b] # c".
    IniLineParser parser{IniSyntax()};
    for (const LineCase& c : LINE_CASES)
    {
        SCOPED_TRACE(std::string("line '") + c.line + "'");
        std::string line(c.line);
        const int kind = parser.parseLine(line);
        // Stops on a mismatch, because the getters are meaningful only for the kind of line just
        // parsed.
        ASSERT_EQ(c.kind, kind);
        if (kind == SECTION)
        {
            EXPECT_EQ(c.section, parser.getSectionName());
            EXPECT_EQ(c.comment, parser.getComment());
        }
        if (kind == KEY)
        {
            EXPECT_EQ(c.key, parser.getKey());
            EXPECT_EQ(c.value, parser.getValue());
            EXPECT_EQ(c.comment, parser.getComment());
        }
    }
}

TEST(IniLineParserTest, StripsLeadingBlanksFromTheCallersLine)
{
    IniLineParser parser{IniSyntax()};
    std::string line = " \t k = v \r";
    // parseLine() takes the line by reference and shortens it at the front only. The trailing
    // blank and carriage return remain in the caller's string even though the value is trimmed.
    parser.parseLine(line);
    EXPECT_EQ("k = v \r", line);
    EXPECT_EQ('\n', parser.getLineDelimiter());
}

// Whole-file reading behaves the same for both model flavours.
template <typename Model> class IniParseTest : public ::testing::Test
{
protected:
    // Each call overwrites the same file. This works for tests that read twice because the model
    // loads its content in the constructor and does not need the file afterwards.
    Model read(const std::string& content, bool caseSensitive = true)
    {
        return Model(m_Directory.write("file.ini", content), caseSensitive);
    }

    TemporaryDirectory m_Directory;
};

typedef ::testing::Types<IniFile, IniMap> Models;
TYPED_TEST_SUITE(IniParseTest, Models);

TYPED_TEST(IniParseTest, LineNumberOfAnIllFormedLineCountsCommentAndEmptyLines)
{
    const struct
    {
        const char* content;
        const char* message;
    } cases[] = {
        {"# one\n# two\nbad line\n", "Syntax error in line: 3"},
        {"\n\n[a]\n\nk = v\n[b\n", "Syntax error in line: 6"},
        {"bad", "Syntax error in line: 1"},
        {"[a]\r\nk = v\r\n\r\nno separator\r\n", "Syntax error in line: 4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        try
        {
            // The fixture is a template, so its members must be reached through "this->" inside a
            // typed test.
            this->read(c.content);
            FAIL() << "no exception";
        }
        catch (const IllFormedException& e)
        {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TYPED_TEST(IniParseTest, IllFormedLineClearsTheModel)
{
    TypeParam model = this->read("[a]\nk = v\n");
    ASSERT_TRUE(model.hasSections());
    const std::string bad = this->m_Directory.write("bad.ini", "[b]\nk = v\ngarbage\n");
    // The syntax error discards both the earlier content and the section "b" that had already been
    // read, and it empties the path, so no partly read file can pass for a complete one.
    EXPECT_THROW(model.read(bad), IllFormedException);
    EXPECT_FALSE(model.hasSections());
    EXPECT_EQ("", model.getPath());
}

TYPED_TEST(IniParseTest, RepeatedNameKeepsWhatWasReadBefore)
{
    const std::string path = this->m_Directory.write("dup.ini", "[A]\nk = 1\n[B]\nk = 2\nk = 3\nx = 4\n");
    TypeParam model("", true);
    try
    {
        // Unlike a syntax error, a repeated name leaves the model filled. Reading ends at the
        // second "k" of section B: the first value 2 stays, and "x" on the next line is never
        // reached. The path is empty in this case too.
        model.read(path);
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_STREQ("Key k already exists.", e.what());
    }
    std::string value;
    EXPECT_TRUE(model.getString("A.k", value));
    EXPECT_EQ("1", value);
    EXPECT_TRUE(model.getString("B.k", value));
    EXPECT_EQ("2", value);
    EXPECT_FALSE(model.getString("B.x", value));
    EXPECT_EQ("", model.getPath());
}

TYPED_TEST(IniParseTest, RepeatedSectionFailsAlsoInOtherCaseWhenCaseIsIgnored)
{
    // The message quotes the later spelling, the one that was rejected: "Key" followed by "KEY"
    // reports KEY.
    const struct
    {
        const char* content;
        bool caseSensitive;
        const char* message; // null: reads fine
    } cases[] = {
        {"[Main]\n[Main]\n", true, "Section Main already exists."},
        {"[Main]\n[main]\n", false, "Section main already exists."},
        {"[Main]\n[main]\n", true, nullptr},
        {"[s]\nKey = 1\nKEY = 2\n", false, "Key KEY already exists."},
        {"[s]\nKey = 1\nKEY = 2\n", true, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content);
        try
        {
            this->read(c.content, c.caseSensitive);
            // Reached only when reading did not throw, so it fails for every row that expects a
            // message.
            EXPECT_EQ(nullptr, c.message);
        }
        catch (const InvalidArgumentException& e)
        {
            ASSERT_NE(nullptr, c.message);
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

TYPED_TEST(IniParseTest, CrLfReadsLikeLf)
{
    const TypeParam lf = this->read("k0 = top\n[Main]\nk = some value # note\nempty =\n");
    const TypeParam crlf = this->read("k0 = top\r\n[Main]\r\nk = some value # note\r\nempty =\r\n");
    for (const TypeParam* model : {&lf, &crlf})
    {
        // The preset text shows that a key with nothing behind its "=" is found and sets the value
        // to an empty string, rather than leaving it alone.
        std::string value = "unchanged";
        EXPECT_TRUE(model->getString("k0", value));
        EXPECT_EQ("top", value);
        EXPECT_TRUE(model->getString("Main.k", value));
        EXPECT_EQ("some value", value);
        EXPECT_TRUE(model->getString("Main.empty", value));
        EXPECT_EQ("", value);
    }
}

TYPED_TEST(IniParseTest, DottedLookupSplitsAtTheFirstDot)
{
    // The part before the first dot names the section and the rest is the key, so "a.b.c" means
    // key "b.c" in "a". Hence "b.c" alone is not found, as it asks for a section "b". A name
    // without a dot is looked up among the keys before the first section, as "version" shows.
    const TypeParam model = this->read("version = 7\n[a]\nb.c = deep\nb = shallow\n[Other]\nx = 1\n", false);
    const struct
    {
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"a.b.c", true, "deep"},     {"a.b", true, "shallow"}, {"version", true, "7"},
        {"A.B.C", true, "deep"},     {"other.X", true, "1"},   {"a.x", false, "unchanged"},
        {"b.c", false, "unchanged"}, {"", false, "unchanged"}, {"missing.x", false, "unchanged"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string value = "unchanged";
        EXPECT_EQ(c.found, model.getString(c.name, value));
        EXPECT_EQ(c.value, value);
    }
    const TypeParam exact = this->read("[a]\nb.c = deep\n", true);
    std::string value;
    EXPECT_FALSE(exact.getString("A.b.c", value));
}

TYPED_TEST(IniParseTest, TypedGettersConvertWithoutValidating)
{
    const TypeParam model = this->read("[n]\nf = 1.5\nword = abc\nbig = 18446744073709551615\nneg = -42\n"
                                       "huge = 1e300\nlong = 99999999999\n");
    float f = 0;
    EXPECT_TRUE(model.getFloat("n.f", f));
    EXPECT_EQ(1.5f, f);
    int i = -1;
    // The result only says that the key exists. Text that is no number converts to 0 and still
    // returns true, so callers cannot detect a malformed value this way.
    EXPECT_TRUE(model.getInt("n.word", i));
    EXPECT_EQ(0, i);
    uint64_t u = 0;
    EXPECT_TRUE(model.getUInt64("n.big", u));
    EXPECT_EQ(18446744073709551615ULL, u);
    int64_t s = 0;
    EXPECT_TRUE(model.getInt64("n.neg", s));
    EXPECT_EQ(-42, s);
    // 1e300 is beyond the range of float and becomes infinity. For "long", which does not fit into
    // a 32-bit int, the test checks only that the key is found.
    EXPECT_TRUE(model.getFloat("n.huge", f));
    EXPECT_TRUE(std::isinf(f));
    EXPECT_TRUE(model.getInt("n.long", i));

    // A missing key leaves the output as it was, so callers can preset a default.
    int untouched = 5;
    EXPECT_FALSE(model.getInt("n.missing", untouched));
    EXPECT_EQ(5, untouched);
}

TYPED_TEST(IniParseTest, KeysBeforeTheFirstSectionBelongToTheEmptySection)
{
    const TypeParam model = this->read("# head\ntop = 1\n[s]\nk = 2\n");
    // No "[]" line is needed: a key ahead of any header creates the section with the empty name.
    EXPECT_TRUE(model.findSection("") != model.end());
    std::string value;
    EXPECT_TRUE(model.getString("top", value));
    EXPECT_EQ("1", value);
}

TYPED_TEST(IniParseTest, MissingFileReadsAsEmpty)
{
    const std::string path = this->m_Directory.file("absent.ini");
    // An absent file is no error. The model is empty but keeps the path, whereas a read that ends
    // in an exception clears it.
    TypeParam model(path, false);
    EXPECT_FALSE(model.hasSections());
    EXPECT_EQ(path, model.getPath());
}

TYPED_TEST(IniParseTest, ManySectionsAndKeysStayFindable)
{
    // Thousands of sections (and keys in one section) must not make reading quadratic.
    std::string content;
    // If each new name were compared with all earlier ones, 20000 sections would need about 200
    // million comparisons, and the keys of "Big" as many again.
    for (int i = 0; i < 20000; ++i)
    {
        content += "[Section" + std::to_string(i) + "]\nkey = " + std::to_string(i) + "\n";
    }
    content += "[Big]\n";
    for (int i = 0; i < 20000; ++i)
    {
        content += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    // Case is ignored here, so the lookups below, spelled differently from the file, also have to
    // work at this size.
    const TypeParam model = this->read(content, false);
    std::string value;
    EXPECT_TRUE(model.getString("SECTION19999.key", value));
    EXPECT_EQ("19999", value);
    EXPECT_TRUE(model.getString("big.K12345", value));
    EXPECT_EQ("12345", value);
}

TEST(IniLineParserTest, ParsesFromAStream)
{
    IniLineParser parser{IniSyntax()};
    IniFile model("", true);
    // parse() fills a model straight from a stream, so no file is involved and the caller supplies
    // the model.
    std::istringstream in("[a]\nk = v\n");
    parser.parse(in, model);
    std::string value;
    EXPECT_TRUE(model.getString("a.k", value));
    EXPECT_EQ("v", value);
}

} // namespace
