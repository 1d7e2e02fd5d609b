// Runs in a fresh unit root: the module information files live in the unit's own folder.
#include "metainfo/ModuleInfoReader.h"

#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using metainfo::ModuleInfoReader;
using metainfo::test::UnitTreeBuilder;

namespace
{

const std::string FOLDER = UnitTreeBuilder::MODULE_INFO_FOLDER;

TEST(ModuleInfoReaderTest, parseKeyValueLine)
{
    // An unquoted value ends at '#' or at trailing white space. A quoted one keeps both and drops
    // whatever follows the closing quote. An escaped quote does not close the value, and its
    // backslash stays in the result, so a value ending in \" counts as still open and is refused.
    // Nothing after '=' is a failure, but a comment there yields an empty value. An empty key is
    // accepted, a key with a space inside is not.
    const struct
    {
        const char* line;
        bool parsed;
        const char* key;
        const char* value;
    } cases[] = {
        {"  Version = 1.2.3  # a comment", true, "Version", "1.2.3"},
        {"Key=value", true, "Key", "value"},
        {"\tKey\t=\tvalue\t\t", true, "Key", "value"},
        {"Key = value\n", true, "Key", "value"},
        {"Key = value \r\n", true, "Key", "value"},
        {"Key = a#b", true, "Key", "a"},
        {"Key = #only a comment", true, "Key", ""},
        {"Name = \"a b  c\"  trailing", true, "Name", "a b  c"},
        {"Name = \"a\\\"b\"", true, "Name", "a\\\"b"},
        {"Name = \"\"", true, "Name", ""},
        {"Name = \"a#b\"", true, "Name", "a#b"},
        {"= value", true, "", "value"},
        {"Version", false, nullptr, nullptr},
        {"Version =   ", false, nullptr, nullptr},
        {"Version =\t\n", false, nullptr, nullptr},
        {"# Version = 1", false, nullptr, nullptr},
        {"   # Version = 1", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
        {"  \t ", false, nullptr, nullptr},
        {"Key x = y", false, nullptr, nullptr},
        {"Name = \"open", false, nullptr, nullptr},
        {"Name = \"ends in a backslash\\\"", false, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        // The parser takes a non-const char*, and string literals must not be written to, so each
        // line is copied into a buffer that outlives the checks of key and value.
        std::string buffer(c.line);
        char* key = nullptr;
        char* value = nullptr;
        // Has to be fatal: after an unexpected refusal, key and value could not be relied on in
        // the comparisons below.
        ASSERT_EQ(c.parsed, metainfo::parseKeyValueLine(&buffer[0], &key, &value)) << c.line;
        if (c.parsed)
        {
            EXPECT_STREQ(c.key, key) << c.line;
            EXPECT_STREQ(c.value, value) << c.line;
        }
    }
}

TEST(ModuleInfoReaderTest, parseVersionNumber)
{
    // Without a dot the number is taken as it is, so "7" gives 7. With a dot the first three parts
    // are each reduced modulo 1000 and packed as first * 1000000 + second * 1000 + third:
    // "1.2345.6789" becomes 1, 345, 789 and so 1345789. Decimal digits wrap at 32 bits before that
    // reduction: 4294967297 becomes 1, and "4294967297.1" gives 1001000. Reading stops at the
    // first character that does not fit, and a leading space already gives 0.
    const struct
    {
        const char* text;
        uint32_t version;
    } cases[] = {
        {"7", 7},
        {"12", 12},
        {"7.0", 7000000},
        {"12.3", 12003000},
        {"1.2.3", 1002003},
        {"4001.5", 1005000},
        {"1.2345.6789", 1345789},
        {"1.", 1000000},
        {"1.2.", 1002000},
        {".5", 5000},
        {"1.2.3.4", 1002003},
        {"2.51.7 build 3", 2051007},
        {"0x10", 16},
        {"0Xff", 255},
        {"0x1F", 31},
        {"0x1fz", 31},
        {"0x", 0},
        {"0x1FFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"4294967297.1", 1001000},
        {"abc", 0},
        {"", 0},
        {" 7", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.version, metainfo::parseVersionNumber(c.text)) << c.text;
    }
    EXPECT_EQ(0u, metainfo::parseVersionNumber(nullptr));
}

TEST(ModuleInfoReaderTest, readModuleVersionTakesTheFirstKeyValueLineOnly)
{
    // The test writes to absolute paths and deletes this folder at its end, so it stops here
    // before touching a folder that already exists.
    ASSERT_FALSE(std::filesystem::exists(FOLDER)) << "not a fresh unit root";
    UnitTreeBuilder unit;
    unit.elfFile("/orv/bin/plain", {{".orvversion", "2.5.1"}})
        .elfFile("/orv/bin/both", {{".orvversion", "2.5.1"}, {".orvjversion", "3.1"}})
        .elfFile("/orv/bin/emptyj", {{".orvversion", "4.0.2"}, {".orvjversion", ""}})
        .elfFile("/orv/bin/none", {{".comment", "x"}})
        .file("/orv/bin/text", "#!/bin/sh\necho not an ELF file\n");
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that opened
    // it would hang the test.
    ASSERT_EQ(0, ::mkfifo("/orv/bin/pipe", 0644));
    // At 314 characters this can exceed a fixed line buffer. If the remainder were then parsed as
    // a new line, the result would be 9 instead of the 3 expected below.
    const std::string longComment = "# " + std::string(300, 'x') + " Version = 9";
    // The return value and the version are separate results. A program file that exists but yields
    // no version still reads successfully with version 0, whereas a missing program or a pipe
    // makes the read fail. Where both sections exist .orvjversion wins, but an empty one falls
    // back to .orvversion, so "4.0.2" gives 4000002.
    const struct
    {
        const char* what;
        std::string content;
        bool read;
        uint32_t version;
    } cases[] = {
        {"version", "# installed by the factory\n\nVersion = 1.2.3\nVersion = 4\n", true, 1002003},
        {"key in another case", "version=0x20\n", true, 32},
        {"a later version does not count", "FileName = /orv/bin/plain\nVersion = 3\n", false, 0},
        {"no key/value line", "# nothing\n", false, 0},
        {"empty", "", false, 0},
        {".orvversion", "BinaryVersionFile = /orv/bin/plain\n", true, 2005001},
        {".orvjversion first", "BinaryVersionFile = /orv/bin/both\n", true, 3001000},
        {"empty .orvjversion", "BinaryVersionFile = /orv/bin/emptyj\n", true, 4000002},
        {"no version section", "BinaryVersionFile = /orv/bin/none\n", true, 0},
        {"not an ELF file", "BinaryVersionFile = /orv/bin/text\n", true, 0},
        {"missing program", "BinaryVersionFile = /orv/bin/missing\n", false, 0},
        // Neither opened nor waited for.
        {"a pipe as the program", "BinaryVersionFile = /orv/bin/pipe\n", false, 0},
        // The rest of a long line is no line of its own.
        {"long comment", longComment + "\nVersion = 3\n", true, 3},
        {"last line without line feed", "Version = 6", true, 6},
    };
    for (const auto& c : cases)
    {
        unit.file(FOLDER + "/m.info", c.content);
        uint32_t version = 0;
        EXPECT_EQ(c.read, metainfo::readModuleVersion(FOLDER + "/m.info", &version)) << c.what;
        EXPECT_EQ(c.version, version) << c.what;
    }
    // m.info still holds "Version = 6" from the last case, so this shows that a caller may pass
    // null when just the success matters.
    EXPECT_TRUE(metainfo::readModuleVersion(FOLDER + "/m.info", nullptr));
    EXPECT_FALSE(metainfo::readModuleVersion(FOLDER + "/missing.info", nullptr));

    // A link at the file's own name is not followed, nor is anything but a regular file read.
    std::filesystem::create_symlink(FOLDER + "/m.info", FOLDER + "/link.info");
    std::filesystem::create_directory(FOLDER + "/folder.info");
    EXPECT_FALSE(metainfo::readModuleVersion(FOLDER + "/link.info", nullptr));
    EXPECT_FALSE(metainfo::readModuleVersion(FOLDER + "/folder.info", nullptr));
    // The listing test expects exactly its own four files, and a leftover m.info would show up in
    // its list.
    std::filesystem::remove_all(FOLDER);
}

TEST(ModuleInfoReaderTest, readModuleVersionsListsEveryReadableModuleInNameOrder)
{
    // The modules are created out of order to prove the sorting, and notes.txt holds a valid
    // version line to prove that files are picked by their ending.
    UnitTreeBuilder unit;
    unit.moduleInfo("zeta", {{"Version", "1.2"}})
        .moduleInfo("beta", {{"FileName", "/orv/bin/beta"}, {"Version", "2"}})
        .moduleInfo("alpha", {{"BinaryVersionFile", "/orv/bin/alpha"}})
        .moduleInfo("gamma.v2", {{"Version", "0x7"}})
        .elfFile("/orv/bin/alpha", {{".orvversion", "5.4.3"}})
        .file(FOLDER + "/notes.txt", "Version = 1\n");

    const std::vector<std::string> files = ModuleInfoReader::listModuleInfoFiles();
    const std::vector<std::string> expectedFiles = {FOLDER + "/alpha.info", FOLDER + "/beta.info",
                                                    FOLDER + "/gamma.v2.info", FOLDER + "/zeta.info"};
    EXPECT_EQ(expectedFiles, files);

    const device::DeviceIdentifier cpuplus("cpuplus", 0);
    // The vector starts with an entry to show that results are appended and what the caller
    // already had is kept.
    std::vector<module::ModuleIdentifier> versions{module::ModuleIdentifier("cpuboot", cpuplus, 4, 9, 1)};
    ModuleInfoReader::readModuleVersions(cpuplus, 4, versions);
    // beta is listed as a file but missing here, because its first key/value line is FileName and
    // its version is therefore not read. alpha takes "5.4.3" from its program file, giving
    // 5004003.
    const std::vector<module::ModuleIdentifier> expected = {
        module::ModuleIdentifier("cpuboot", cpuplus, 4, 9, 1),
        module::ModuleIdentifier("alpha", cpuplus, 4, 5004003, 2),
        module::ModuleIdentifier("gamma.v2", cpuplus, 4, 7, 2),
        module::ModuleIdentifier("zeta", cpuplus, 4, 1002000, 2),
    };
    EXPECT_EQ(expected, versions);
    for (const auto& v : versions)
    {
        EXPECT_EQ(4u, v.getHardwareIndex()) << v.getModuleName();
    }
    std::filesystem::remove_all(FOLDER);

    // With the folder gone the call must simply add nothing, without throwing.
    versions.clear();
    ModuleInfoReader::readModuleVersions(cpuplus, 4, versions);
    EXPECT_TRUE(versions.empty());
}

TEST(ModuleInfoReaderTest, moduleNameIsTheTextBetweenTheLastSlashAndTheLastDot)
{
    // A dot counts only after the last slash: "/a/b.c/x" has its dot in a folder name and so
    // yields no name. A path without a slash is used from its start, and "/a/.info" succeeds with
    // an empty name.
    const struct
    {
        const char* path;
        bool named;
        const char* name;
    } cases[] = {
        {"/orv/etc/swdownload/modules/hmi.info", true, "hmi"},
        {"/a/b/x.y.info", true, "x.y"},
        {"/a/.info", true, ""},
        {"x.info", true, "x"},
        {"/a/b.c/x", false, ""},
        {"noextension", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string name;
        EXPECT_EQ(c.named, ModuleInfoReader::getModuleName(c.path, name)) << c.path;
        EXPECT_EQ(c.name, name) << c.path;
    }
}

} // namespace
