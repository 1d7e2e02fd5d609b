/*
 * Checks that an INI model written to disk has the exact expected bytes and reads back as the same
 * model. Most tests parse or build an IniFile, let it drive an IniWriter, and compare the
 * resulting file or a second parse of it. Others call the writer directly, in the order open,
 * writeSection, writeKey, close, to see what it refuses. Refused writes must leave the previous
 * file as it was and no file with the suffix .new beside it.
 */
#include "foundation/ini/IniWriter.h"

#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniSyntax.h"
#include "platform/common/errors/FatalError.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace orv::common::ini;
using orv::common::errors::FatalError;
using orv::common::errors::InvalidArgumentException;
using orv::test::TemporaryDirectory;

namespace
{

class IniWriterTest : public ::testing::Test
{
protected:
    // Reads the content into a model and writes it back; returns the bytes written.
    std::string rewrite(const std::string& content, bool caseSensitive = true)
    {
        const IniFile model(m_Directory.write("in.ini", content), caseSensitive);
        return write(model);
    }

    std::string write(const IniFile& model)
    {
        const std::string path = m_Directory.file("out.ini");
        IniWriter writer(path, IniSyntax());
        model.write(writer);
        // The writer is still in scope here, so model.write must have put the finished file in
        // place itself; nothing may be left for the destructor to do.
        return TemporaryDirectory::read(path);
    }

    TemporaryDirectory m_Directory;
};

TEST_F(IniWriterTest, WritesExactBytes)
{
    // Line ends become CRLF and the blanks between a value and its line comment are dropped. A key
    // before the first header belongs to a section with an empty name, so it comes out under [].
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"# head\n[A]\nk = v # c\n", "# head\r\n[A]\r\nk = v# c\r\n"},
        {"[A]\nempty =\n", "[A]\r\nempty = \r\n"},
        {"[A]\r\nk=v\r\n\r\n# end\r\n", "[A]\r\nk = v\r\n\r\n# end\r\n"},
        {"top = 1\n[s]\n", "[]\r\ntop = 1\r\n[s]\r\n"},
        {"", ""},
        {"# only a comment\n", "# only a comment\r\n"},
        {"[A]\n  # indented\n\nk = v\n", "[A]\r\n  # indented\r\n\r\nk = v\r\n"},
        {"[ spaced # name ]\nk = a=b\n", "[ spaced # name ]\r\nk = a=b\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, rewrite(c.in));
    }
}

TEST_F(IniWriterTest, FormatsComments)
{
    // A mark goes after the indentation of each line that has text and does not start with one
    // already. Blank lines keep their blanks and get no mark. Text without a line end gains one,
    // but blanks alone without a line end vanish.
    const struct
    {
        const char* comment;
        const char* formatted;
    } cases[] = {
        {"first\n  second\n", "#first\r\n  #second\r\n"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"  ", ""},
        {"", ""},
        {"# kept\r\n", "# kept\r\n"},
        {"no line end", "#no line end\r\n"},
        {"\t\n", "\t\r\n"},
        {"  # a\n\tb\r\n", "  # a\r\n\t#b\r\n"},
    };
    // Formatting needs no open call, so this writer stays const and unopened.
    const IniWriter writer(m_Directory.file("unused.ini"), IniSyntax());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(c.formatted, writer.formatComment(c.comment));
    }
}

TEST_F(IniWriterTest, ModelBuiltInMemoryGetsCommentMarks)
{
    IniFile model("", false);
    model.addSection("Main", "about main");
    // The last two arguments are the comment above the key, which may span lines, and the comment
    // on the key's own line.
    model.addKey("Main", "k", "v", "first\n  second\n", "line note");
    model.addKey("Main", "blank", "x", "", "   ");
    model.setTrailingComment("bye\n");
    EXPECT_EQ("#about main\r\n[Main]\r\n#first\r\n  #second\r\nk = v#line note\r\nblank = x\r\n#bye\r\n",
              write(model));
}

TEST_F(IniWriterTest, KeyForAnotherSectionIsAFatalError)
{
    const std::string path = m_Directory.file("fatal.ini");
    {
        IniWriter writer(path, IniSyntax());
        writer.open();
        writer.writeSection("Main", "");
        try
        {
            // The section name is compared exactly, so main does not match the open section Main,
            // even though a model may ignore case.
            writer.writeKey("main", "k", "v", "", "");
            FAIL() << "no exception";
        }
        catch (const FatalError& e)
        {
            EXPECT_STREQ("m_CurrentSection == section", e.what());
        }
        // The refused call must leave the writer usable: the same key with the right section still
        // goes out, and the refused one leaves no trace in the file.
        writer.writeKey("Main", "k", "v", "", "");
        writer.close("");
    }
    EXPECT_EQ("[Main]\r\nk = v\r\n", TemporaryDirectory::read(path));
}

TEST_F(IniWriterTest, RefusesNamesAndValuesThatWouldNotReadBackAndLeavesTheOldFile)
{
    // Each row would change meaning when read again: a bracket ends the section name early, and a
    // line feed starts a new line that could become a key or a section of its own.
    const struct
    {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"a]b", "k", "v"},        {"a\nb", "k", "v"},
        {"s", "k\nevil", "v"},    {"s", "k", "v\n[injected]\nx = 1"},
        {"s", "k", "v\r\nx = 1"},
    };
    const std::string path = m_Directory.write("old.ini", "[old]\r\nk = 1\r\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        IniFile model("", true);
        // A valid key goes first, so the refusal must also protect the old file when part of the
        // model is fit to be written.
        model.addKey("first", "ok", "fine", "", "");
        model.addKey(c.section, c.key, c.value, "", "");
        IniWriter writer(path, IniSyntax());
        EXPECT_THROW(model.write(writer), InvalidArgumentException);
        EXPECT_EQ("[old]\r\nk = 1\r\n", TemporaryDirectory::read(path));
        EXPECT_EQ("<missing>", TemporaryDirectory::read(path + ".new"));

        // The same row goes straight to a writer, which has to refuse it without the model's help.
        // Rows with section s have a bad key or value; in the others the section name itself is
        // refused.
        IniWriter direct(m_Directory.file("direct.ini"), IniSyntax());
        direct.open();
        if (std::string(c.section) == "s")
        {
            direct.writeSection("s", "");
            EXPECT_THROW(direct.writeKey("s", c.key, c.value, "", ""), InvalidArgumentException);
        }
        else
        {
            EXPECT_THROW(direct.writeSection(c.section, ""), InvalidArgumentException);
        }
    }
}

TEST_F(IniWriterTest, AWriteRefusedHalfwayLeavesTheOldFile)
{
    const std::string path = m_Directory.write("old.ini", "[old]\r\nk = 1\r\n");
    {
        IniWriter writer(path, IniSyntax());
        writer.open();
        writer.writeSection("s", "");
        writer.writeKey("s", "k", "v", "", "");
        EXPECT_THROW(writer.writeKey("s", "k#", "v", "", ""), InvalidArgumentException);
    }
    // The writer has gone out of scope without close, so this also covers its destructor: an
    // unfinished write must neither replace the old file nor leave its .new file.
    EXPECT_EQ("[old]\r\nk = 1\r\n", TemporaryDirectory::read(path));
    EXPECT_EQ("<missing>", TemporaryDirectory::read(path + ".new"));
}

TEST_F(IniWriterTest, LoneCarriageReturnsInsideNamesReadBackUnchanged)
{
    IniFile model("", true);
    // A carriage return ends a line only together with a line feed, so a lone one inside a name or
    // value is plain text.
    model.addKey("a\rb", "k\rk", "v\rv", "", "");
    write(model);
    const IniFile reread(m_Directory.file("out.ini"), true);
    std::string value;
    ASSERT_TRUE(reread.findSection("a\rb") != reread.end());
    EXPECT_EQ("v\rv", reread.findSection("a\rb")->findKey("k\rk")->getValue());
}

void expectSameModel(const IniFile& expected, const IniFile& actual)
{
    // The loops below stop only at the end of the expected side, so the sizes have to match before
    // both sides are walked in step. A failed ASSERT leaves this helper only, not the calling
    // test.
    ASSERT_EQ(expected.end() - expected.begin(), actual.end() - actual.begin());
    for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a)
    {
        EXPECT_EQ(e->getName(), a->getName());
        EXPECT_EQ(e->getComment(), a->getComment());
        ASSERT_EQ(e->end() - e->begin(), a->end() - a->begin());
        for (auto ek = e->begin(), ak = a->begin(); ek != e->end(); ++ek, ++ak)
        {
            EXPECT_EQ(ek->getName(), ak->getName());
            EXPECT_EQ(ek->getValue(), ak->getValue());
            EXPECT_EQ(ek->getComment(), ak->getComment());
            EXPECT_EQ(ek->getLineComment(), ak->getLineComment());
        }
    }
    EXPECT_EQ(expected.getTrailingComment(), actual.getTrailingComment());
}

TEST_F(IniWriterTest, WhateverIsAcceptedReadsBackEqual)
{
    // Names and values from the characters that mean something to the reader.
    const std::string alphabet = "ab =#[] \t\r\n";
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(23);
    const auto draw = [&]
    {
        std::string text;
        // Lengths run from 0 to 4, so empty names and values are drawn too.
        for (std::size_t length = random() % 5; length > 0; --length)
        {
            text += alphabet[random() % alphabet.size()];
        }
        return text;
    };
    const IniWriter checker(m_Directory.file("unused.ini"), IniSyntax());
    // Only the refusal of a name or value counts as false; any other exception gets out and fails
    // the test.
    const auto accepted = [](const std::function<void()>& check)
    {
        try
        {
            check();
            return true;
        }
        catch (const InvalidArgumentException&)
        {
            return false;
        }
    };
    std::size_t keys = 0;
    for (int round = 0; round < 300; ++round)
    {
        IniFile model("", true);
        for (int item = 0; item < 6; ++item)
        {
            const std::string section = draw();
            const std::string key = draw();
            const std::string value = draw();
            const auto found = model.findSection(section);
            // A key the section already holds is skipped, so each accepted draw adds exactly one
            // new key.
            const bool known = found != model.end() && found->findKey(key) != found->end();
            if (!known && accepted([&] { checker.checkSectionName(section); }) &&
                accepted([&] { checker.checkKeyAndValue(key, value); }))
            {
                model.addKey(section, key, value, "", "");
                ++keys;
            }
        }
        SCOPED_TRACE(round);
        write(model);
        expectSameModel(model, IniFile(m_Directory.file("out.ini"), true));
    }
    // Guards against an empty success: if the checks refused nearly all of the 1800 draws, the
    // comparisons above would prove little.
    EXPECT_GT(keys, 100u);
}

TEST_F(IniWriterTest, ReadWriteReadGivesTheSameModel)
{
    // The content uses CRLF throughout because comments keep their line ends in the model; with LF
    // the reread comments would differ. It gathers odd cases: an empty key, an empty value, a mark
    // inside a section name and text after the closing bracket.
    const char* content =
        "# plan file\r\n\r\ntop = 1\r\n[Main]  \r\n  # about k\r\nk = some value   # note\r\n"
        "k2 = a=b\r\n\t= empty key\r\n[a#b]\r\nx = \"quoted\" \r\n[ odd ] trailing\r\n"
        "y =\r\n\r\n# trailer\r\n";
    const IniFile original(m_Directory.write("in.ini", content), false);
    const std::string path = m_Directory.file("out.ini");
    IniWriter writer(path, IniSyntax());
    original.write(writer);
    const IniFile reread(path, false);
    expectSameModel(original, reread);
    EXPECT_EQ(path, reread.getPath());
    EXPECT_EQ("<missing>", TemporaryDirectory::read(path + ".new"));
}

TEST_F(IniWriterTest, WritingWhatWasReadIsAFixedPoint)
{
    // LF files gain CR in their comments once; after that nothing changes.
    const std::string first = rewrite("# c\n[s]\nk = v # n\n \n#end\n");
    EXPECT_EQ("# c\r\n[s]\r\nk = v# n\r\n \r\n#end\r\n", first);
    // The second pass starts from the writer's own output and must give it back byte for byte.
    EXPECT_EQ(first, rewrite(first));
}

} // namespace
