#include "files/LinkFreePath.h"

#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orv::test::HostileEntry;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::LinkFreePath;

namespace
{

std::string contentOf(int fd)
{
    std::string content;
    char buffer[64];
    for (ssize_t count = 0; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
    {
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

std::string refusalOf(const std::string& path)
{
    try
    {
        LinkFreePath::checkMediumFile(path);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "accepted";
}

} // namespace

// The one reader of medium files: a regular file below the medium, reached without a link,
// opened for blocking reads; everything else refused at once, naming the path.
TEST(LinkFreePathTest, readsOnlyRegularFilesReachedWithoutALink)
{
    TemporaryDirectory medium;
    TemporaryDirectory unit;
    const std::string secret = unit.write("secret", "of the unit");
    medium.write("release/payload.bin", "payload");

    const int fd = LinkFreePath::openMediumFile(medium.file("release/payload.bin"));
    EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ("payload", contentOf(fd));
    ::close(fd);
    const int below = LinkFreePath::openForReading(medium.getPath(), "release/payload.bin");
    EXPECT_LE(0, below);
    ::close(below);

    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        const std::string path = medium.file("release/hostile");
        if (!HostileEntry::make(kind, path, secret, unit.getPath()))
        {
            GTEST_LOG_(INFO) << "this machine cannot make " << HostileEntry::name(kind) << ": row skipped";
            continue;
        }
        EXPECT_EQ(-1, LinkFreePath::openForReading(path));
        EXPECT_NE(0, errno);
        EXPECT_EQ(0u, refusalOf(path).rfind("cannot read " + path + ": ", 0)) << refusalOf(path);
        // Nor may it stand on the way to a file.
        if (kind == HostileEntry::LINK_FOLDER)
        {
            EXPECT_EQ(-1, LinkFreePath::openForReading(path + "/secret"));
            EXPECT_EQ(-1, LinkFreePath::openForReading(medium.getPath(), "release/hostile/secret"));
        }
    }

    const struct
    {
        const char* name;
        std::string path;
        const char* why;
    } refusals[] = {
        {"a folder", medium.file("release"), "it is a folder, not a regular file"},
        {"missing", medium.file("release/missing"), "No such file or directory"},
        {"a step back", medium.file("release/../release/payload.bin"), "its name leaves the folder"},
    };
    HostileEntry::make(HostileEntry::FIFO, medium.file("release/hostile"), "", "");
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE(refusal.name);
        EXPECT_NE(std::string::npos, refusalOf(refusal.path).find(refusal.why)) << refusalOf(refusal.path);
    }
    EXPECT_EQ("cannot read " + medium.file("release/hostile") + ": it is not a regular file",
              refusalOf(medium.file("release/hostile")));
    EXPECT_EQ("of the unit", TemporaryDirectory::read(secret));
}
