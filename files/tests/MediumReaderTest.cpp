// Files of a medium opened one after the other through the folders kept from the last walk: each
// gives what the one reader of medium files gives on its own, the same bytes or the same refusal,
// and a deep path holds no more than a few descriptors.
#include "files/MediumReader.h"

#include "files/LinkFreePath.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using orv::test::HostileEntry;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::LinkFreePath;
using orv::velmora::system::swdownload::utils::MediumReader;
namespace fs = std::filesystem;

namespace
{

// What opening path gives: the file's content, or the refusal's text.
template <typename Open> std::string outcome(Open open, const std::string& path)
{
    int fd = -1;
    try
    {
        fd = open(path);
    }
    catch (const std::runtime_error& error)
    {
        return std::string("refused: ") + error.what();
    }
    std::string content;
    char buffer[64];
    for (ssize_t count = 0; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
    {
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
    {
        ++count;
    }
    return count;
}

} // namespace

TEST(MediumReaderTest, givesWhatTheOneReaderGivesFileAfterFile)
{
    TemporaryDirectory medium;
    TemporaryDirectory unit;
    const std::string secret = unit.write("secret", "of the unit");
    medium.write("app/a/f1", "one");
    medium.write("app/a/f2", "two");
    medium.write("app/b/c/f3", "three");
    medium.write("app/f4", "four");
    std::vector<std::string> paths = {
        medium.file("app/a/f1"),    medium.file("app/a/f2"),   medium.file("app/b/c/f3"),
        medium.file("app//a/./f1"), medium.file("app/f4"),     medium.file("app/a/missing"),
        medium.file("app/a/f2"),    medium.file("app/b"),      medium.file("app/../app/f4"),
        medium.file("app/b/c/f3"),  medium.file("app/a/f1/x"), "app/a/f1",
    };
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        const std::string name = "app/hostile-" + std::to_string(static_cast<int>(kind));
        if (!HostileEntry::make(kind, medium.file(name), secret, unit.getPath()))
        {
            GTEST_LOG_(INFO) << "this machine cannot make " << HostileEntry::name(kind) << ": row skipped";
            continue;
        }
        // At the end of a path, on the way to a file, and before and after a file of a kept folder.
        paths.push_back(medium.file(name));
        paths.push_back(medium.file(name + "/secret"));
        paths.push_back(medium.file("app/a/f1"));
    }
    MediumReader reader;
    const auto one = [](const std::string& path) { return LinkFreePath::openMediumFile(path); };
    const auto kept = [&reader](const std::string& path) { return reader.open(path); };
    // The relative path is read from the working folder.
    char here[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    ASSERT_EQ(0, ::chdir(medium.getPath().c_str()));
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        const std::string expected = outcome(one, path);
        EXPECT_EQ(expected, outcome(kept, path));
        EXPECT_NE("of the unit", expected);
    }
    ASSERT_EQ(0, ::chdir(here));
    EXPECT_EQ("one", outcome(kept, medium.file("app/a/f1")));
}

// A folder of the last walk renamed and a link to the unit put in its place: the reader still reads
// the folder it walked, never through the link.
TEST(MediumReaderTest, aFolderSwappedForALinkIsNotFollowed)
{
    TemporaryDirectory medium;
    TemporaryDirectory unit;
    unit.write("f2", "of the unit");
    medium.write("app/a/f1", "one");
    medium.write("app/a/f2", "two");
    // Walked from the medium's folder, so that the folder is kept however deep the temporary one lies.
    char here[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    ASSERT_EQ(0, ::chdir(medium.getPath().c_str()));
    MediumReader reader;
    const auto kept = [&reader](const std::string& path) { return reader.open(path); };
    EXPECT_EQ("one", outcome(kept, "app/a/f1"));
    fs::rename("app/a", "app/elsewhere");
    fs::create_directory_symlink(unit.getPath(), "app/a");
    EXPECT_EQ("two", outcome(kept, "app/a/f2"));
    // A walk anew refuses the link.
    EXPECT_EQ(0u,
              outcome([](const std::string& path) { return LinkFreePath::openMediumFile(path); }, "app/a/f2")
                  .rfind("refused: ", 0));
    ASSERT_EQ(0, ::chdir(here));
}

TEST(MediumReaderTest, aDeepPathHoldsNoMoreThanTheFoldersKept)
{
    TemporaryDirectory medium;
    std::string deep = "d";
    for (int depth = 1; depth < 3 * static_cast<int>(MediumReader::MAX_KEPT); ++depth)
    {
        deep += "/d";
    }
    medium.write(deep + "/f1", "one");
    medium.write(deep + "/f2", "two");
    medium.write("d/d/f3", "three");
    // Walked from the medium's folder, so that how deep the temporary folder lies does not count.
    char here[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(here, sizeof here));
    ASSERT_EQ(0, ::chdir(medium.getPath().c_str()));
    const std::size_t before = openDescriptors();
    MediumReader reader;
    const auto kept = [&reader](const std::string& path) { return reader.open(path); };
    EXPECT_EQ("one", outcome(kept, deep + "/f1"));
    EXPECT_GE(before + MediumReader::MAX_KEPT + 1, openDescriptors());
    EXPECT_EQ("two", outcome(kept, deep + "/f2"));
    EXPECT_EQ("three", outcome(kept, "d/d/f3"));
    EXPECT_EQ("one", outcome(kept, deep + "/f1"));
    EXPECT_GE(before + MediumReader::MAX_KEPT + 1, openDescriptors());
    ASSERT_EQ(0, ::chdir(here));
}
