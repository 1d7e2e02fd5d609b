/*
 * Runs the file helpers against real files, directories and symbolic links in a temporary
 * directory that the fixture makes for each test and removes afterwards. Tests name their entries
 * relative to that root. Much of the checking concerns links, which the type queries follow but
 * the recursive search and removal do not. The environment variable test needs no directory and
 * stands outside the fixture.
 */
#include "platform/common/utils/FileUtils.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace utils = orv::common::utils;

namespace
{
class FileUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/karvex-fileutils-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_Root = pattern;
    }
    void TearDown() override { utils::recursiveRmDir(m_Root); }

    std::string path(const std::string& relative) const { return m_Root + "/" + relative; }
    // The temporary stream is closed at the end of the statement, so the one-byte file is complete
    // on return. The parent directory must exist already, as the stream does not create it and a
    // failed open is not reported.
    void writeFile(const std::string& relative) const { std::ofstream(path(relative)) << "x"; }

    std::string m_Root;
};
} // namespace

TEST_F(FileUtilsTest, TypeTests)
{
    writeFile("file");
    ASSERT_TRUE(utils::mkdir(path("dir")));
    ASSERT_EQ(0, ::symlink(path("dir").c_str(), path("linkToDir").c_str()));
    ASSERT_EQ(0, ::symlink(path("missing").c_str(), path("dangling").c_str()));

    EXPECT_TRUE(utils::fileExists(path("file")));
    EXPECT_TRUE(utils::isFile(path("file")));
    EXPECT_FALSE(utils::isDirectory(path("file")));
    EXPECT_TRUE(utils::isDirectory(path("dir")));
    EXPECT_FALSE(utils::isFile(path("dir")));
    EXPECT_TRUE(utils::isDirectory(path("linkToDir")));
    // The link itself is there, but the query follows it to a target that is not, so the answer is
    // the same as for a missing path.
    EXPECT_FALSE(utils::fileExists(path("dangling")));
    EXPECT_FALSE(utils::fileExists(path("missing")));
}

TEST_F(FileUtilsTest, MkdirCreatesParentsAndAcceptsAnExistingDirectory)
{
    EXPECT_TRUE(utils::mkdir(path("a/b/c/")));
    EXPECT_TRUE(utils::isDirectory(path("a/b/c")));
    EXPECT_TRUE(utils::mkdir(path("a/b")));
    writeFile("plain");
    // Only an existing directory counts as success; a plain file in the way fails, both as the
    // last component and as a parent.
    EXPECT_FALSE(utils::mkdir(path("plain")));
    EXPECT_FALSE(utils::mkdir(path("plain/sub")));
}

TEST_F(FileUtilsTest, FindFilesFlags)
{
    ASSERT_TRUE(utils::mkdir(path("top/sub/deeper")));
    writeFile("top/a.bin");
    writeFile("top/b.txt");
    writeFile("top/sub/c.bin");
    writeFile("top/sub/deeper/d.bin");
    // Gives the search a second way to sub: if links were followed, the recursive *.bin case would
    // also report top/linked/c.bin.
    ASSERT_EQ(0, ::symlink(path("top/sub").c_str(), path("top/linked").c_str()));
    const std::string top = path("top");

    struct Case
    {
        const char* name;
        std::string directory;
        const char* pattern;
        bool recursive;
        bool directoriesOnly;
        std::vector<std::string> expected;
    };
    // Expected paths are in sorted order, and the comparison below depends on order. The link
    // shows up among all entries but not among directories, and the top directory itself is never
    // listed. The case with a trailing slash on top expects paths without a doubled slash.
    const std::vector<Case> cases = {
        {"all entries",
         top,
         "*",
         false,
         false,
         {top + "/a.bin", top + "/b.txt", top + "/linked", top + "/sub"}},
        {"pattern", top, "*.bin", false, false, {top + "/a.bin"}},
        {"directories", top, "*", false, true, {top + "/sub"}},
        {"recursive files, links not followed",
         top + "/",
         "*.bin",
         true,
         false,
         {top + "/a.bin", top + "/sub/c.bin", top + "/sub/deeper/d.bin"}},
        {"recursive directories", top, "*", true, true, {top + "/sub", top + "/sub/deeper"}},
        {"nothing matches", top, "*.zip", false, false, {}},
        {"missing directory", path("none"), "*", false, false, {}},
    };
    for (const Case& c : cases)
    {
        // The entry put in beforehand shows that findFiles appends to the vector instead of
        // clearing it, even when nothing matches.
        std::vector<std::string> found = {"kept"};
        const bool listed = utils::findFiles(c.directory, c.pattern, found, c.recursive, c.directoriesOnly);
        // The result tells whether anything was found, so a missing directory and a pattern
        // without matches both give false.
        EXPECT_EQ(!c.expected.empty(), listed) << c.name;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, found) << c.name;
    }
}

TEST_F(FileUtilsTest, RecursiveRmDirRemovesLinksNotTheirTargets)
{
    ASSERT_TRUE(utils::mkdir(path("outside/keep")));
    writeFile("outside/keep/precious");
    writeFile("outsideFile");
    ASSERT_TRUE(utils::mkdir(path("tree/sub")));
    writeFile("tree/sub/f");
    ASSERT_EQ(0, ::symlink(path("outside").c_str(), path("tree/linkToDir").c_str()));
    ASSERT_EQ(0, ::symlink(path("outsideFile").c_str(), path("tree/sub/linkToFile").c_str()));

    EXPECT_TRUE(utils::recursiveRmDir(path("tree/")));
    EXPECT_FALSE(utils::fileExists(path("tree")));
    // The tree held a link to a directory and a link to a file; both targets must outlive it.
    EXPECT_TRUE(utils::isFile(path("outside/keep/precious")));
    EXPECT_TRUE(utils::isFile(path("outsideFile")));

    // A link given as the directory itself is removed as a link.
    ASSERT_EQ(0, ::symlink(path("outside").c_str(), path("linkArg").c_str()));
    // With a trailing slash the system would resolve the link to its target directory, so the
    // slash must not reach the removal or the contents of outside would be at risk.
    EXPECT_TRUE(utils::recursiveRmDir(path("linkArg/")));
    EXPECT_TRUE(utils::isFile(path("outside/keep/precious")));
    // A plain file is refused and left in place; this is no substitute for deleteFile.
    EXPECT_FALSE(utils::recursiveRmDir(path("outsideFile")));
    EXPECT_TRUE(utils::isFile(path("outsideFile")));
    EXPECT_FALSE(utils::recursiveRmDir(path("missing")));
}

TEST_F(FileUtilsTest, RenameDeleteAndTrailingSlashes)
{
    writeFile("from");
    EXPECT_TRUE(utils::renameFile(path("from"), path("to")));
    EXPECT_TRUE(utils::isFile(path("to")));
    // The first rename took the source away, so repeating it has nothing to move and must report
    // failure.
    EXPECT_FALSE(utils::renameFile(path("from"), path("again")));
    EXPECT_TRUE(utils::deleteFile(path("to")));
    EXPECT_FALSE(utils::deleteFile(path("to")));

    struct Case
    {
        std::string in;
        std::string out;
    };
    // Every trailing slash goes, so "/a/b//" loses two, but a path of slashes alone keeps one and
    // stays the root: "///" becomes "/". An empty string stays empty.
    for (const Case& c :
         std::vector<Case>{{"/a/b//", "/a/b"}, {"/", "/"}, {"///", "/"}, {"a", "a"}, {"", ""}})
    {
        std::string value = c.in;
        utils::removeTrailingSlashes(value);
        EXPECT_EQ(c.out, value) << c.in;
    }
}

TEST(FileUtilsEnvironmentTest, SetEnvironmentVariableOverwrites)
{
    // The environment belongs to the whole process, so the variable stays set for tests that run
    // later in it.
    EXPECT_TRUE(utils::setEnvironmentVariable("KARVEX_TEST_VARIABLE", "one"));
    EXPECT_TRUE(utils::setEnvironmentVariable("KARVEX_TEST_VARIABLE", "two"));
    EXPECT_STREQ("two", std::getenv("KARVEX_TEST_VARIABLE"));
    // A name containing '=' is invalid for setenv, and the helper passes that failure on as false.
    EXPECT_FALSE(utils::setEnvironmentVariable("BAD=NAME", "x"));
}
