// The files that the kernel holds where no process's descriptor shows them, on a real ext4 of the
// test's own: a file behind a loop device, a file bound at a mount point and a swap file are held,
// told without opening them; a loop device that cannot be asked leaves the look unknown.
#include "files/HeldFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using orv::test::freedNow;
using orv::test::LoopDevice;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::HeldFiles;

namespace
{
constexpr uint64_t KIB = 1024;

// The allocated bytes of the file at path.
uint64_t blocksOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return static_cast<uint64_t>(status.st_blocks) * 512;
}

// Whether a fresh look counts the file at path as held.
bool heldNow(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(0, ::stat(path.c_str(), &status)) << path;
    return HeldFiles().holds(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                             path);
}

// An ext4 of 1 KiB blocks in tmp, as the unit's small partitions; nullptr, with whyNot, where the
// machine gives none.
std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot)
{
    LoopFormat format;
    format.blockSize = 1024;
    format.reserved = false;
    return LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
}

// A mount at target, of source bound (flags 0) or of an empty tmpfs, in the test's own mount
// namespace, undone when it goes.
class Mounted
{
public:
    Mounted(const std::string& source, const std::string& target, bool tmpfs) : m_Target(target)
    {
        m_Done = ::mount(source.c_str(), target.c_str(), tmpfs ? "tmpfs" : nullptr, tmpfs ? 0 : MS_BIND,
                         nullptr) == 0;
        EXPECT_TRUE(m_Done) << "mount " << source << " at " << target << ": " << std::strerror(errno);
    }
    ~Mounted()
    {
        if (m_Done)
        {
            EXPECT_EQ(0, ::umount2(m_Target.c_str(), MNT_DETACH)) << m_Target << ": " << std::strerror(errno);
        }
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool done() const { return m_Done; }

private:
    std::string m_Target;
    bool m_Done = false;
};

// Makes a node in /dev for every loop device that has none, but for own: none, or a character
// device where node says.
void makeNodes(const std::string& own, bool node)
{
    DIR* const pBlocks = ::opendir("/sys/block");
    ASSERT_NE(nullptr, pBlocks);
    while (const dirent* const pEntry = ::readdir(pBlocks))
    {
        const std::string name = pEntry->d_name;
        unsigned majorNumber = 0;
        unsigned minorNumber = 0;
        struct stat status = {};
        if (name.compare(0, 4, "loop") != 0 || (name == own && !node) ||
            std::sscanf(TemporaryDirectory::read("/sys/block/" + name + "/dev").c_str(), "%u:%u",
                        &majorNumber, &minorNumber) != 2 ||
            ::stat(("/dev/" + name).c_str(), &status) == 0)
        {
            continue;
        }
        const bool other = name == own;
        EXPECT_EQ(0, ::mknod(("/dev/" + name).c_str(), (other ? S_IFCHR : S_IFBLK) | 0600,
                             other ? makedev(1, 3) : makedev(majorNumber, minorNumber)))
            << name << ": " << std::strerror(errno);
    }
    ::closedir(pBlocks);
}
} // namespace

// The file an image's loop device is backed by is held while the device is bound, by the device and
// inode the kernel tells of its backing file (compared with what stat tells of it), and nothing of
// it counts as freed; unbound again, its blocks count.
TEST(KernelHoldersTest, AFileBehindALoopDeviceIsHeldWhileItIsBound)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string image = partition->file("image.bin");
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(image, makeContent(200 * KIB, 1));
    TemporaryDirectory::writeAt(other, makeContent(200 * KIB, 2));
    ASSERT_FALSE(heldNow(image));
    ASSERT_EQ(blocksOf(image), freedNow(image));
    auto pLoop = LoopDevice::bind(image, tmp.getPath(), whyNot);
    ASSERT_TRUE(pLoop) << whyNot;
    EXPECT_TRUE(heldNow(image)) << pLoop->path();
    EXPECT_EQ(0u, freedNow(image));
    EXPECT_FALSE(heldNow(other));
    EXPECT_EQ(blocksOf(other), freedNow(other));
    pLoop->release();
    EXPECT_FALSE(heldNow(image));
    EXPECT_EQ(blocksOf(image), freedNow(image));
}

// A file bound at a mount point (one whose name the mount table writes with an escape) is held
// while it is mounted there, and counts again once it is not.
TEST(KernelHoldersTest, AFileBoundAtAMountPointIsHeld)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = partition->file("old.bin");
    TemporaryDirectory::writeAt(old, makeContent(200 * KIB, 3));
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(other, makeContent(200 * KIB, 4));
    const std::string point = tmp.write("bound\there too", "");
    {
        const Mounted bound(old, point, false);
        ASSERT_TRUE(bound.done());
        EXPECT_TRUE(heldNow(old));
        EXPECT_EQ(0u, freedNow(old));
        EXPECT_FALSE(heldNow(other));
    }
    EXPECT_FALSE(heldNow(old));
    EXPECT_EQ(blocksOf(old), freedNow(old));
}

// A swap file is held, found by its name in /proc/swaps (there a table of the test's own, bound over
// it, so the machine's swap is not touched), its blanks written as escapes; a swap partition holds
// no file; a swap file that cannot be looked at leaves the look unknown, and the log says why.
TEST(KernelHoldersTest, ASwapFileIsHeld)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string swap = partition->file("swap file.bin");
    TemporaryDirectory::writeAt(swap, makeContent(64 * KIB, 5));
    const std::string other = partition->file("other.bin");
    TemporaryDirectory::writeAt(other, makeContent(64 * KIB, 6));
    const std::string header = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    const std::string escaped = partition->file("swap\\040file.bin");
    const std::string partitionLine = "/dev/vdz\t\t\t\t\tpartition\t1048572\t\t0\t\t-2\n";
    const struct
    {
        const char* name;
        std::string table;
        bool swapHeld;
        const char* failure; // in the log, where the look cannot tell
    } cases[] = {
        {"a swap file", header + escaped + "\t\t\tfile\t\t64\t\t0\t\t-3\n" + partitionLine, true, nullptr},
        {"a swap partition", header + partitionLine, false, nullptr},
        {"a swap file that is gone", header + escaped + "-gone\t\t\tfile\t\t64\t\t0\t\t-3\n", true,
         "/proc/swaps : "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string table = tmp.write("swaps", c.table);
        const Mounted bound(table, "/proc/swaps", false);
        ASSERT_TRUE(bound.done());
        orv::common::logging::LogCapture capture;
        EXPECT_EQ(c.swapHeld, heldNow(swap));
        EXPECT_EQ(c.failure != nullptr, heldNow(other));
        if (c.failure != nullptr)
        {
            EXPECT_TRUE(capture->contains("Could not tell whether a process holds " + swap + " (" +
                                          c.failure + swap + "-gone : " + std::strerror(ENOENT) + ")"));
        }
    }
}

// Where a bound loop device cannot be asked for its backing file (no node for it in /dev, or
// another device at its node), every file counts as held, and the log says why: the partition's own
// loop device stands for it, the other bound ones keep their nodes.
TEST(KernelHoldersTest, ALoopDeviceThatCannotBeAskedLeavesTheLookUnknown)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    const auto partition = makePartition(tmp, whyNot);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string old = partition->file("old.bin");
    TemporaryDirectory::writeAt(old, makeContent(64 * KIB, 7));
    ASSERT_FALSE(heldNow(old));
    // The loop device the partition is mounted from.
    struct stat root = {};
    ASSERT_EQ(0, ::stat(partition->root().c_str(), &root));
    const std::string own = "loop" + std::to_string(minor(root.st_dev));
    ASSERT_EQ(7u, major(root.st_dev));
    const struct
    {
        const char* name;
        bool node;
        std::string failure;
    } cases[] = {
        {"no node", false, "/dev/" + own + " : " + std::strerror(ENOENT)},
        {"another device at its node", true,
         "/dev/" + own + " : not the loop device 7:" + std::to_string(minor(root.st_dev)) +
             " of /sys/block/" + own},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Mounted devices("karvex-test", "/dev", true);
        ASSERT_TRUE(devices.done());
        // Another loop device bound meanwhile (by another program) has no node and may be named
        // first: the nodes are made again for it.
        std::string said;
        for (int attempt = 0; attempt < 3 && said.find(c.failure) == std::string::npos; ++attempt)
        {
            makeNodes(own, c.node);
            orv::common::logging::LogCapture capture;
            EXPECT_TRUE(heldNow(old));
            const std::vector<std::string> messages = capture->getMessages();
            said = messages.empty() ? "" : messages.back();
        }
        EXPECT_NE(std::string::npos,
                  said.find("Could not tell whether a process holds " + old + " (" + c.failure + ")"))
            << said;
    }
    EXPECT_FALSE(heldNow(old));
}
