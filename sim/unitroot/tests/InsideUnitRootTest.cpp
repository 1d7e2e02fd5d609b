// Declared to run inside a fresh unit root: it sees the unit's paths as its own.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

TEST(InsideUnitRootTest, UnitPathsAreAFreshWritableTree)
{
    ASSERT_TRUE(fs::is_directory("/orv/etc"));
    EXPECT_FALSE(fs::exists("/orv/var/swdownload")) << "not a fresh root";
    fs::create_directories("/orv/var/swdownload");
    std::ofstream("/orv/var/swdownload/journal") << "step 1\n";
    EXPECT_TRUE(fs::exists("/orv/var/swdownload/journal"));

    // The host's programs are there, but cannot be changed.
    EXPECT_TRUE(fs::exists("/usr/bin"));
    const int fd = ::open("/usr/karvex-probe", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(EROFS, errno);
    if (fd >= 0)
    {
        ::close(fd);
    }
    EXPECT_EQ(nullptr, std::getenv("ORV_IPC_DIR"));
}

} // namespace
