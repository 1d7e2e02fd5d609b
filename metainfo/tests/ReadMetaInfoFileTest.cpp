/*
 * Runs readMetaInfoFile over small descriptions in a temporary folder and checks what ends up in
 * the map, in the parser's digests and offsets, or in the error text. Reading joins a map and a
 * parser with a call that turns an exception into text, so a case compares one string and then
 * inspects the two members. Expected digests are computed from the same pieces the file text is
 * joined from. The last test reads a description made by MediumBuilder, which shows that writer
 * and reader agree on the signed bytes.
 */
#include "metainfo/ReadMetaInfoFile.h"

#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestSigningKey.h"
#include "platform/common/errors/BaseException.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdint>
#include <exception>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orv::common::ini::IniMap;
using orv::common::ini::IniSyntax;
using orv::test::TemporaryDirectory;
using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

// Holds the state of one read. The tests make a new one for each file, so no section, digest or
// offset of an earlier file can reach the next case.
struct Reading
{
    Reading() : m_Map("", false), m_Parser(IniSyntax()) {}

    // The error text, "" when the file was read.
    std::string read(const std::string& path)
    {
        try
        {
            readMetaInfoFile(m_Parser, path, m_Map);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "";
    }

    IniMap m_Map;
    MetaInfoParser m_Parser;
};

// The range is half-open: the byte at from is digested, the byte at to is not.
Bytes digestOf(const std::string& text, size_t from, size_t to)
{
    return sha1Of(text.substr(from, to - from));
}

// Digests against SHA-1 of the byte ranges the description's own offsets give.
TEST(ReadMetaInfoFileTest, DigestsCoverTheSignedPartWithAndWithoutTheChecksumLine)
{
    const std::string common = "[common]\nrelease = R1\n";
    const std::string checksumLine = "MetafileChecksum = \"00\"\n";
    const std::string module = "[cpuplus\\hmi\\1\\default\\File]\nVersion = 2\n";
    const std::string signature = "[Signature]\nsignature1 = x\n";
    const struct
    {
        const char* name;
        std::string before; // up to the checksum line
        std::string line;   // the checksum line
        std::string after;  // up to the signature section
        std::string tail;   // the signature section and what follows
    } cases[] = {
        {"LF", common, checksumLine, module, signature},
        {"CR LF", "[common]\r\nrelease = R1\r\n", "MetafileChecksum = \"00\"\r\n",
         "[cpuplus\\hmi\\1\\default\\File]\r\nVersion = 2\r\n", "[Signature]\r\nsignature1 = x\r\n"},
        {"checksum line last without LF", common, "MetafileChecksum = 00", "", ""},
        {"no signature section", common, checksumLine, module, ""},
        {"no checksum line", common + module, "", "", signature},
        {"lower-case names", "[COMMON]\nrelease = R1\n", "metafilechecksum=1\n", "",
         "[signature]\n# late\nk = v\n"},
        {"checksum key in another section", common + module + "MetafileChecksum = 1\n", "", "", signature},
    };
    TemporaryDirectory folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = c.before + c.line + c.after + c.tail;
        Reading reading;
        ASSERT_EQ("", reading.read(folder.write("metainfo2.txt", text)));
        // The signed part ends where the signature section begins, or at the end of the file if
        // there is none. The checksum line belongs to it.
        const size_t signedLength = text.size() - c.tail.size();
        EXPECT_EQ(signedLength, reading.m_Parser.getSignedLength());
        EXPECT_EQ(!c.tail.empty(), reading.m_Parser.isSignatureFound());
        EXPECT_EQ(digestOf(text, 0, signedLength), reading.m_Parser.getSignedDigest());
        // This digest leaves the checksum line out, since that line has to carry the digest.
        // Without such a line it equals the signed digest. A checksum key outside the common
        // section is ordinary content and stays in.
        EXPECT_EQ(sha1Of(c.before + c.after), reading.m_Parser.getChecksumDigest());
        if (!c.line.empty())
        {
            EXPECT_EQ(c.before.size(), reading.m_Parser.getChecksumLineStart());
            EXPECT_EQ(c.before.size() + c.line.size(), reading.m_Parser.getChecksumLineEnd());
        }
    }
}

// Keys ahead of the first header land in the section with the empty name. A section name keeps the
// blanks inside its brackets and loses what follows them, a value keeps its quotes, and the last
// line counts without a line end. Lookups ignore case, as "signature" and "K" show.
TEST(ReadMetaInfoFileTest, NamesAndValuesComeOutWithoutLineEndsBlanksOrComments)
{
    TemporaryDirectory folder;
    Reading reading;
    ASSERT_EQ("", reading.read(folder.write("metainfo2.txt", "top = 1\r\n  [ Common ] rest\r\n# note\r\n"
                                                             "Release\t= \"R 1\" # line comment\r\n"
                                                             "\r\n[Signature]\r\nk = v")));
    EXPECT_EQ("1", reading.m_Map.getSection("")["top"]);
    EXPECT_EQ("\"R 1\"", reading.m_Map.getSection(" Common ")["release"]);
    EXPECT_EQ("v", reading.m_Map.getSection("signature")["K"]);
}

TEST(ReadMetaInfoFileTest, BadLinesAndRepeatedNamesAreRefusedWithTheirText)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"no closing bracket", "[common]\na = 1\n\n[open\n", "Syntax error in line: 4"},
        {"no separator", "[common]\r\njust words\r\n", "Syntax error in line: 2"},
        {"comment before separator", "x # = 1\n", "Syntax error in line: 1"},
        {"header behind the signature", "[common]\n[Signature]\n\n# c\nk = v\n[Extra]\n",
         "Content behind signature detected"},
        {"second signature header", "[signature]\n[Signature]\n", "Content behind signature detected"},
        {"repeated section", "[common]\n[Common]\n", "Section Common already exists."},
        {"repeated key", "[common]\nRelease = 1\nrelease = 2\n", "Key release already exists."},
        {"repeated checksum line", "[common]\nMetafileChecksum = 1\nMETAFILECHECKSUM = 2\n",
         "Key METAFILECHECKSUM already exists."},
    };
    TemporaryDirectory folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reading reading;
        EXPECT_EQ(c.error, reading.read(folder.write("metainfo2.txt", c.text)));
    }
}

TEST(ReadMetaInfoFileTest, OnlyARegularFileUpToTheLimitIsRead)
{
    TemporaryDirectory folder;
    const std::string line = "k = v\n";
    std::string atLimit = "[common]\n";
    // Blank lines fill the gap between the header of 9 bytes and the last line of 6, so the filler
    // is the limit less 15 and the text stays valid.
    atLimit += std::string(MAX_METAINFO_FILE_SIZE - atLimit.size() - line.size(), '\n') + line;
    ASSERT_EQ(MAX_METAINFO_FILE_SIZE, atLimit.size());
    // Opening a pipe for reading normally blocks until a writer comes. The case finishes only if
    // the reader refuses the pipe without waiting.
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    // The target is a readable description, so the refusal is due to the link itself.
    const std::string link = folder.file("link");
    ASSERT_EQ(0, symlink(folder.write("target", "[common]\n").c_str(), link.c_str()));

    const struct
    {
        const char* name;
        std::string path;
        std::string error;
    } cases[] = {
        {"at the limit", folder.write("limit", atLimit), ""},
        {"one byte more", folder.write("over", atLimit + "\n"), TEXT_METAINFO_TOO_LARGE},
        {"missing", folder.file("missing"), "can't read " + folder.file("missing")},
        {"a folder", folder.getPath(), "can't read " + folder.getPath()},
        {"a pipe without writer", pipe, "can't read " + pipe},
        {"empty", folder.write("empty", ""), ""},
        {"a link to a description", link, "can't read " + link},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reading reading;
        EXPECT_EQ(c.error, reading.read(c.path));
    }
}

// The same medium is written twice, first with LF and then with CR LF, and both digests have to
// follow the changed bytes. The stored checksum is compared with its quotes because the map keeps
// them.
TEST(ReadMetaInfoFileTest, AMediumOfTheBuilderReadsWithItsOwnDigests)
{
    TemporaryDirectory folder;
    MediumBuilder medium(folder.file("release"), sharedSigningKey("metainfo"));
    medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi/app.bin", "payload");
    for (bool crlf : {false, true})
    {
        medium.crlf(crlf);
        Reading reading;
        ASSERT_EQ("", reading.read(medium.write()));
        const std::string signedPart = medium.signedPart();
        EXPECT_EQ(signedPart.size(), reading.m_Parser.getSignedLength());
        EXPECT_EQ(sha1Of(signedPart), reading.m_Parser.getSignedDigest());
        EXPECT_EQ("\"" + toHex(reading.m_Parser.getChecksumDigest()) + "\"",
                  reading.m_Map.getSection("common")["MetafileChecksum"]);
    }
}

} // namespace
