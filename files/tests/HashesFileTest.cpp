/*
 * Tests how HashesFile reads a directory's hashes.txt into pairs of a path and a CheckSumData, and
 * how it checks that list against the directory's own record. Each text is written to a real file
 * in a temporary directory and read by a new HashesFile; errorOf turns what is thrown into a
 * string, so that good and bad lists can share a table. The tests of the syntax use a record that
 * fits the text or one of type skip, so that only the parser can fail. The last test keeps to one
 * valid text, damages it and varies the record.
 */
#include "files/checksum/HashesFile.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/tests/CheckSumFixture.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using orv::test::checkSumTexts;
using orv::test::makeRecord;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::checksum::HashesFile;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;

namespace
{

// 40 hexadecimal digits each, the length the parser asks for. They belong to no real content: only
// the list itself is checked here, never the files it names.
const std::string SUM_1 = "00112233445566778899aabbccddeeff00112233";
const std::string SUM_2 = "ffeeddccbbaa99887766554433221100ffeeddcc";
const std::string SUM_3 = "0123456789abcdef0123456789abcdef01234567";

// The list of a release's "apps" directory: two files, the second with its own block size
// and type; line 5 is empty.
const std::string EXAMPLE = "FileName = \"/lib/libfoo.so\"\n"
                            "FileSize = \"700000\"\n"
                            "CheckSum = \"" +
                            SUM_1 +
                            "\"\n"
                            "CheckSum = \"" +
                            SUM_2 +
                            "\"\n"
                            "\n"
                            "FileName = \"/etc/app.cfg\"\n"
                            "FileSize = \"1200\"\n"
                            "CheckSumSize = \"4096\"\n"
                            "CheckType = \"skip\"\n"
                            "CheckSum = \"" +
                            SUM_3 + "\"\n";

// Puts a CR before every LF and changes nothing else.
std::string withCrLf(const std::string& text)
{
    std::string result;
    for (char c : text)
    {
        if (c == '\n')
        {
            result += '\r';
        }
        result += c;
    }
    return result;
}

class HashesFileTest : public ::testing::Test
{
protected:
    // m_AppsDir is built from m_Dir, so m_Dir must stay declared before it. The slash at the end
    // matters: the expected paths are this string with the name put straight after it.
    HashesFileTest() : m_AppsDir(m_Dir.getPath() + "/apps/") {}

    // Writes text as the list of the apps directory and reads it, checked against a record
    // of the text as written unless another record is given.
    std::vector<HashesFile::Entry> read(const std::string& text)
    {
        // The record is made from this very text, so the list's own check passes and the entries
        // depend on the parser alone.
        return read(text, makeRecord(text, 524288));
    }
    std::vector<HashesFile::Entry> read(const std::string& text, const CheckSumData& record)
    {
        m_Dir.write("apps/hashes.txt", text);
        // Every read replaces the same file, while m_Tracker goes on through the whole test.
        return HashesFile(m_AppsDir, record, m_Tracker).getEntries();
    }

    // What reading text under record throws; "" when it reads.
    std::string errorOf(const std::string& text, const CheckSumData& record)
    {
        // "" stands for success, so a table can name the wanted error or none in one field.
        try
        {
            read(text, record);
            return "";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
    }

    TemporaryDirectory m_Dir;
    std::string m_AppsDir;
    FakeDownloadStatusTracker m_Tracker;
};

TEST_F(HashesFileTest, ReadsTheEntriesOfTheList)
{
    const std::vector<HashesFile::Entry> entries = read(EXAMPLE);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(m_AppsDir + "lib/libfoo.so", entries[0].first);
    // This entry sets neither block size nor type, so both come from the record; the next one has
    // its own 4096 and skip, and still takes the last field from the record.
    EXPECT_EQ(CheckSumData("700000", {SUM_1, SUM_2}, "524288", "CheckReadData", "524288"), entries[0].second);
    EXPECT_EQ(m_AppsDir + "etc/app.cfg", entries[1].first);
    EXPECT_EQ(CheckSumData("1200", {SUM_3}, "4096", "skip", "524288"), entries[1].second);
    // Compared before the next read, which is given the same tracker.
    EXPECT_EQ(std::vector<double>{0.1}, m_Tracker.getProgress()) << "the list's check, barely visible";

    EXPECT_EQ(entries, read(withCrLf(EXAMPLE))) << "CR LF reads as LF";
    // A CR is dropped inside a value too, not only before LF: "1\r2" reads as 12. The last line
    // has no LF and still counts.
    const std::vector<HashesFile::Entry> carriage = read("FileName = \"/a\rb\"\r\nFileSize = \"1\r2\"");
    ASSERT_EQ(1u, carriage.size());
    EXPECT_EQ(m_AppsDir + "ab", carriage[0].first);
    EXPECT_EQ(12u, carriage[0].second.getFileSize());
}

TEST_F(HashesFileTest, MissingFieldsTakeTheDirectoryDefaults)
{
    // Only the entry in the middle sets the optional fields. The third shows that they end with
    // their entry: it is back to 4096, CheckWrittenData and 100, not 8, skip and 9.
    const std::string list =
        "FileName = \"a\"\nFileSize = \"5\"\n"
        "FileName = \"b\"\nFileSize = \"6\"\nCheckSumSize = \"8\"\nCheckPoint = \"9\"\nCheckType = \"skip\"\n"
        "FileName = \"c\"\nFileSize = \"7\"\n";
    // A directory record of type CheckWrittenData, whose checksums are those of the list.
    const CheckSumData directory(std::to_string(list.size()), checkSumTexts(list, 4096), "4096",
                                 "CheckWrittenData", "100");
    const std::vector<HashesFile::Entry> entries = read(list, directory);
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(CheckSumData("5", {}, "4096", "CheckWrittenData", "100"), entries[0].second);
    EXPECT_EQ(CheckSumData("6", {}, "8", "skip", "9"), entries[1].second);
    EXPECT_EQ(CheckSumData("7", {}, "4096", "CheckWrittenData", "100"), entries[2].second)
        << "defaults again";
}

TEST_F(HashesFileTest, LineRules)
{
    // For the line without a quote: the expected path starts at character 100 of the line. The key
    // takes 8 and the prefix 92 of those, so 120 - 92 = 28 of the x are left, then "/c".
    const std::string longPrefix(120, 'x');
    struct
    {
        const char* name;
        std::string text;
        std::vector<std::string> paths; // relative to the apps directory
    } const cases[] = {
        {"empty list", "", {}},
        {"key in lower case", "filename = \"a\"\nFILESIZE = \"1\"", {"a"}},
        {"key in capitals", "FILENAME = \"a\"\nfilesize = \"1\"", {"a"}},
        {"key followed by letters", "FileNameOfIt = \"a\"\nFileSize=\"1\"", {"a"}},
        {"blank before the key", " FileName = \"a\"\nFileName = \"b\"\nFileSize = \"1\"", {"b"}},
        {"lines before the first name",
         "FileSize = \"x\"\nCheckSum = \"bad\"\nFileName = \"a\"\nFileSize = \"1\"",
         {"a"}},
        {"comments and other keys", "# list\nVersion = \"3\"\nFileName = \"a\"\nFileSize = \"1\"", {"a"}},
        {"empty name is the directory", "FileName = \"\"\nFileSize = \"1\"", {""}},
        {"no closing quote", "FileName = \"a/b\nFileSize = \"1\"", {"a/b"}},
        {"no quote in a long line",
         "FileName" + longPrefix + "/c\nFileSize = \"1\"",
         {std::string(120 - 92, 'x') + "/c"}},
        {"slashes collapse", "FileName = \"//a//b/\"\nFileSize = \"1\"", {"a/b/"}},
        {"dots that are no parent", "FileName = \"..a/a..b/.../.\"\nFileSize = \"1\"", {"..a/a..b/.../."}},
        {"checksum size is no checksum", "FileName = \"a\"\nFileSize = \"1\"\nCheckSumSize = \"64\"", {"a"}},
    };
    // Its type skip leaves the list unchecked, so one record with size 0 serves every text.
    const CheckSumData unchecked("0", {}, "", "skip", "");
    for (const auto& c : cases)
    {
        std::vector<HashesFile::Entry> entries;
        // The assignment stands inside the macro, so entries is declared before it to be usable
        // after.
        ASSERT_NO_THROW(entries = read(c.text, unchecked)) << c.name;
        std::vector<std::string> paths;
        for (const HashesFile::Entry& entry : entries)
        {
            // Takes the directory off again; for the entry with the empty name nothing is left,
            // which is the "" in the table.
            paths.push_back(entry.first.substr(m_AppsDir.size()));
            // Holds for the whole table: the one CheckSum line stands before the first name and is
            // passed over, and CheckSumSize must not be taken for a CheckSum.
            EXPECT_EQ(0u, entry.second.getNumberOfCheckSums()) << c.name;
        }
        EXPECT_EQ(c.paths, paths) << c.name;
    }
}

TEST_F(HashesFileTest, Errors)
{
    const CheckSumData unchecked("0", {}, "", "skip", "");
    // The short checksum has 38 digits and fails by its length. The one that isn't hexadecimal has
    // 39 digits and an x, 40 characters, so it gets past the length and fails in the conversion.
    // The text with the NUL is given its length, 32, as a plain literal would end at the NUL after
    // 13 characters.
    struct
    {
        const char* name;
        std::string text;
        std::string error; // the beginning of the text
    } const cases[] = {
        {"missing file size", "FileName = \"a\"\nFileName = \"b\"\nFileSize = \"1\"", "Invalid number value"},
        {"missing file size at the end", "FileName = \"a\"", "Invalid number value"},
        {"bad checksum size", "FileName = \"a\"\nFileSize = \"1\"\nCheckSumSize = \"-5\"",
         "Invalid number value"},
        {"short checksum", "FileName = \"a\"\nFileSize = \"1\"\nCheckSum = \"" + SUM_1.substr(2) + "\"",
         "Invalid checksum value"},
        {"checksum not hexadecimal",
         "FileName = \"a\"\nFileSize = \"1\"\nCheckSum = \"" + SUM_1.substr(1) + "x\"",
         "utils::asciiHexToBin - invalid value"},
        {"key without value", "FileName = \"a\"\nFileSize 1", "parse error in hashes text"},
        {"quote at the end", "FileName = \"", "parse error in hashes text"},
        {"parent directory", "FileName = \"../etc/passwd\"\nFileSize = \"1\"", "invalid file name"},
        {"parent inside", "FileName = \"/lib/../../x\"\nFileSize = \"1\"", "invalid file name"},
        {"parent at the end", "FileName = \"/lib/..\"\nFileSize = \"1\"", "invalid file name"},
        {"a later parent", "FileName = \"a\"\nFileSize = \"1\"\nFileName = \"..\"\nFileSize = \"1\"",
         "invalid file name"},
        {"NUL in the name", std::string("FileName = \"a\0/x\"\nFileSize = \"1\"", 32), "invalid file name"},
    };
    for (const auto& c : cases)
    {
        const std::string error = errorOf(c.text, unchecked);
        // Only the beginning is compared, so a message may go on with details. A text that reads
        // gives "", which matches none of these.
        EXPECT_EQ(c.error, error.substr(0, c.error.size())) << c.name << ": " << error;
    }

    try
    {
        // The list is read in the constructor, so making the object is enough to throw. Here the
        // whole message is compared, with the directory in it.
        HashesFile(m_Dir.getPath() + "/absent/", unchecked, m_Tracker);
        FAIL() << "no list";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("can't read hashes.txt in " + m_Dir.getPath() + "/absent/", e.what());
    }
}

TEST_F(HashesFileTest, TheListIsCheckedAgainstTheDirectoryRecord)
{
    // Blocks of 64 bytes, so that the example list spans several.
    const CheckSumData record = makeRecord(EXAMPLE, 64);
    std::string changed = EXAMPLE;
    // Flips one bit and keeps the length, so the size can't give the change away; only a checksum
    // can.
    changed[EXAMPLE.size() / 2] ^= 0x01;
    // Size and block size fit the list; only the checksums are missing, so the error comes from
    // asking for one.
    const CheckSumData noCheckSums(std::to_string(EXAMPLE.size()), {}, "64", "CheckReadData", "");
    const CheckSumData written = makeRecord(EXAMPLE, 64, "CheckWrittenData");
    const CheckSumData skip = makeRecord(EXAMPLE, 64, "skip");
    const CheckSumData noBlockSize(std::to_string(EXAMPLE.size()), checkSumTexts(EXAMPLE, 64), "0",
                                   "CheckReadData", "");
    struct
    {
        const char* name;
        std::string text;
        // A reference, so the records above must outlive the table.
        const CheckSumData& record;
        std::string error; // the beginning of the text; "" when the list reads
    } const cases[] = {
        {"as released", EXAMPLE, record, ""},
        {"one bit changed", changed, record, "Checksum Error"},
        {"record without checksums", EXAMPLE, noCheckSums, "CheckSumData::getCheckSum: invalid index"},
        {"one byte more", EXAMPLE + "\n", record, "Checksum Error"},
        {"emptied", "", record, "Checksum Error"},
        {"cut at a block boundary", EXAMPLE.substr(0, 128), record, "Checksum Error"},
        {"cut inside a block", EXAMPLE.substr(0, 100), record, "Checksum Error"},
        {"block size 0", EXAMPLE, noBlockSize, "FileReadError"},
        // The list is never written: its record is compared as it is read whatever its type asks.
        {"as released, record checked after writing", EXAMPLE, written, ""},
        {"one bit changed, record checked after writing", changed, written, "Checksum Error"},
        {"one bit changed, record not checked", changed, skip, ""},
    };
    // More than three blocks. The cut at 128 leaves two whole blocks whose checksums still match,
    // so that case can only fail for what is missing; the cut at 100 leaves one block and 36 bytes
    // of the second.
    ASSERT_GT(EXAMPLE.size(), 128u + 64u);
    for (const auto& c : cases)
    {
        const std::string error = errorOf(c.text, c.record);
        // Where no error is expected the whole text is compared: with a length of 0, substr would
        // give "" for any error and the case would pass regardless.
        EXPECT_EQ(c.error, error.substr(0, c.error.empty() ? std::string::npos : c.error.size()))
            << c.name << ": " << error;
    }
}

} // namespace
