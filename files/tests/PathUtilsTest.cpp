/*
 * Checks the path helpers of utils, mostly with tables whose rows pair an input with the results
 * expected of it. Each table test loops over its rows and adds the input to a failed check's
 * message, so a failure names its row. The tests share no state, and only the last one touches the
 * disk, in a temporary folder of its own.
 */
#include "files/PathUtils.h"

#include "files/FileSystem.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using orv::test::TemporaryDirectory;
namespace utils = orv::velmora::system::swdownload::utils;

namespace
{

// A ".." step is refused wherever it stands, even where the path would end inside the folder, as
// in "a/b/..", and a backslash parts steps here too. The names with a zero byte need the s suffix:
// read as a plain C string, "a\0b" would end after "a" and pass as a good name.
TEST(PathUtilsTest, NamesThatStayInTheirFolder)
{
    using namespace std::string_literals;
    struct
    {
        std::string name;
        bool stays;
        std::vector<std::string> steps;
    } const cases[] = {
        {"a/b", true, {"a", "b"}},
        {"/abs/x", true, {"abs", "x"}}, // read below the folder as well
        {"", true, {}},
        {"a//b/./c/", true, {"a", "b", "c"}},
        {"./", true, {}},
        {"..a/b..", true, {"..a", "b.."}},
        {"...", true, {"..."}},
        {"..", false, {}},
        {"../x", false, {}},
        {"a/../..", false, {}},
        {"a/b/..", false, {}},
        {"/../x", false, {}},
        {"..\\x", false, {}},
        {"a\\..", false, {}},
        {"a/..//", false, {}},
        {"a\0/../x"s, false, {}},
        {"a\0b"s, false, {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.stays, utils::staysInFolder(c.name)) << c.name;
        // The element already there shows that steps are appended and that a refused name adds
        // none: "a/b/.." must leave just "kept", without the "a" and "b" that come before the
        // refused step.
        std::vector<std::string> steps{"kept"};
        EXPECT_EQ(c.stays, utils::splitStepsInFolder(c.name, steps)) << c.name;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(expected, steps) << c.name;
    }
}

// The two checks exclude each other: "apps.tar.gz" is no plain tar. The ending needs its dot, but
// nothing before it.
TEST(PathUtilsTest, TarNames)
{
    struct
    {
        const char* name;
        bool tar;
        bool tarGz;
    } const cases[] = {
        {"apps.tar.gz", false, true}, {"apps.tar", true, false}, {".tar", true, false},
        {"tar", false, false},        {".tar.g", false, false},  {"apps.tar.gz.sig", false, false},
        {"", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.tar, utils::isTarFile(c.name)) << c.name;
        EXPECT_EQ(c.tarGz, utils::isTarGzFile(c.name)) << c.name;
    }
}

TEST(PathUtilsTest, PathForms)
{
    struct
    {
        // A path that begins with a slash keeps its repeated slashes in the internal form; only
        // collapseSlashes reduces each run to one.
        const char* path;
        const char* internal;
        const char* collapsed;
    } const cases[] = {
        {"var/log", "/var/log", "var/log"},
        {"", "/", ""},
        {"/orv/etc", "/orv/etc", "/orv/etc"},
        {"//mnt///upd/apps//", "//mnt///upd/apps//", "/mnt/upd/apps/"},
    };
    for (const auto& c : cases)
    {
        std::string internal = c.path;
        utils::toInternalPath(internal);
        EXPECT_EQ(c.internal, internal) << c.path;
        std::string collapsed = c.path;
        utils::FileSystem::collapseSlashes(collapsed);
        EXPECT_EQ(c.collapsed, collapsed) << c.path;
    }
}

// One file spelled with "." steps is the same path without them; a last "." still names a
// folder, and names that merely begin or end with a dot are kept.
TEST(PathUtilsTest, DotStepsAreDropped)
{
    // "/./" loses its dot because a slash follows it, while the dot that ends "/d/x/." stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/./x", "/d/x"},
        {"./x", "x"},
        {"/d/././x/./y", "/d/x/y"},
        {"/d/x/.", "/d/x/."},
        {"/d/.x/..y./x.", "/d/.x/..y./x."},
        {"/./", "/"},
        {"/d/", "/d/"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
    {
        std::string dropped = path;
        utils::dropDotSteps(dropped);
        EXPECT_EQ(expected, dropped) << path;
    }
}

TEST(PathUtilsTest, DirectoryAndFileSize)
{
    TemporaryDirectory dir;
    const std::string file = dir.write("sub/file", std::string(1234, 'x'));
    EXPECT_TRUE(utils::directoryExists(dir.file("sub")));
    EXPECT_FALSE(utils::directoryExists(file));
    EXPECT_FALSE(utils::directoryExists(dir.file("absent")));
    EXPECT_EQ(1234, utils::getFileSize(file));
    EXPECT_EQ(0, utils::getFileSize(dir.file("absent")));
    // A pipe on a medium would block a reader that opens it.
    const std::string pipe = dir.file("pipe");
    // Without the pipe the next check would pass for nothing, as an absent file gives 0 too.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    EXPECT_EQ(0, utils::getFileSize(pipe));
    EXPECT_EQ(0, utils::getFileSize(dir.file("sub")));
}

} // namespace
