// How each file system gives room, measured where a copy in place or an archive's count needs it:
// the unit it gives a file (a block, a cluster, a huge page), whether it keeps a map of blocks,
// whether it tells a limit at all, and its kind as the log names it.
#include "files/RoomInPlace.h"

#include "files/MountTable.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <unistd.h>

using orv::common::os::FileDescriptor;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::MountTable;
using orv::velmora::system::swdownload::utils::RoomInPlace;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// The size of the huge pages a tmpfs may give; 0 where the kernel has none.
uint64_t hugePageSize()
{
    const FileDescriptor file(
        ::open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC));
    char text[32] = {};
    return file.get() >= 0 && ::read(file.get(), text, sizeof text - 1) > 0 ? std::stoull(text) : 0;
}

// Fills the file system of path to its last block, by the file path.
void fill(const std::string& path, uint64_t block)
{
    const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    // Written, not given ahead: a file mapped without extents takes no room ahead.
    const std::string zeros(MIB, '\0');
    for (uint64_t piece = MIB; piece >= block; piece /= 2)
    {
        while (::write(file.get(), zeros.data(), piece) == static_cast<ssize_t>(piece))
        {
        }
    }
    EXPECT_EQ(0, ::fsync(file.get()));
}

std::size_t namesIn(const std::string& folder)
{
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator();
         ++it)
    {
        ++count;
    }
    return count;
}
} // namespace

// A byte takes a whole unit, and the extent tree at worst takes a unit per block of it: 300 KiB on
// 1 KiB blocks is 300 extents, four blocks of tree; on 64 KiB clusters of 4 KiB blocks, a byte is a
// whole cluster.
TEST(RoomInPlaceTest, AFileTakesWholeUnitsAndItsMapAtWorst)
{
    const struct
    {
        uint64_t size;
        uint64_t block;
        uint64_t unit;
        bool map;
        uint64_t bytes;
    } cases[] = {
        {0, 4096, 4096, true, 0},
        {1, 4096, 4096, true, 4096},
        {1, 4096, 64 * KIB, true, 64 * KIB},
        {300 * KIB, 1024, 1024, true, 304 * KIB},
        {300 * KIB, 1024, 1024, false, 300 * KIB},
        // 5 clusters take one block of tree, a cluster of its own.
        {5 * 16 * KIB, 4096, 16 * KIB, true, 6 * 16 * KIB},
        {1000, 4096, 2 * MIB, false, 2 * MIB},
        {3 * MIB, 4096, 2 * MIB, false, 4 * MIB},
    };
    for (const auto& c : cases)
    {
        RoomInPlace::Units units;
        units.m_Block = c.block;
        units.m_Unit = c.unit;
        units.m_Map = c.map;
        EXPECT_EQ(c.bytes, RoomInPlace::fileBytes(c.size, units)) << c.size << " bytes, unit " << c.unit;
    }
}

// Each file system is measured where it lies: ext2/3/4 of 1 KiB blocks, 128-byte inodes, bigalloc
// clusters of 16 and 64 KiB; tmpfs with and without huge pages; and a tmpfs without a limit and a
// ramfs, which tell no room at all, are not counted, their free room unbounded.
TEST(RoomInPlaceTest, EachFileSystemIsMeasuredWhereItLies)
{
    const uint64_t huge = hugePageSize();
    const struct
    {
        const char* what;
        LoopFormat::Kind kind;
        std::string extType;
        unsigned block;
        unsigned inode;
        unsigned cluster;
        uint64_t bytes;
        std::string tmpfsOptions;
        bool modelled;
        uint64_t unit;
        bool map;
        bool attributeBlocks;
        const char* kindName;
    } cases[] = {
        {"ext4, 1 KiB blocks", LoopFormat::Kind::EXT4, "ext4", 1024, 256, 0, 8 * MIB, "", true, 1024, true,
         true, "ext4"},
        {"ext4, 128-byte inodes", LoopFormat::Kind::EXT4, "ext4", 4096, 128, 0, 16 * MIB, "", true, 4096,
         true, true, "ext4"},
        {"ext4, 16 KiB clusters", LoopFormat::Kind::EXT4, "ext4", 4096, 256, 16384, 32 * MIB, "", true,
         16 * KIB, true, true, "ext4"},
        {"ext4, 64 KiB clusters", LoopFormat::Kind::EXT4, "ext4", 4096, 256, 65536, 64 * MIB, "", true,
         64 * KIB, true, true, "ext4"},
        {"ext3", LoopFormat::Kind::EXT4, "ext3", 1024, 256, 0, 8 * MIB, "", true, 1024, true, true, "ext3"},
        {"ext2", LoopFormat::Kind::EXT4, "ext2", 1024, 256, 0, 8 * MIB, "", true, 1024, true, true, "ext2"},
        {"tmpfs", LoopFormat::Kind::TMPFS, "", 0, 0, 0, 8 * MIB, "huge=never", true, 4096, false, false,
         "tmpfs"},
        {"tmpfs of huge pages", LoopFormat::Kind::TMPFS, "", 0, 0, 0, 8 * MIB, "huge=always", huge != 0,
         std::max<uint64_t>(huge, 4096), false, false, "tmpfs"},
        {"tmpfs without a limit", LoopFormat::Kind::TMPFS, "", 0, 0, 0, 0, "", false, 0, false, false,
         "tmpfs"},
        {"ramfs", LoopFormat::Kind::RAMFS, "", 0, 0, 0, 0, "", false, 0, false, false, "ramfs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        LoopFormat format;
        format.kind = c.kind;
        format.extType = c.extType.empty() ? "ext4" : c.extType;
        format.blockSize = c.block == 0 ? 4096 : c.block;
        format.inodeSize = c.inode == 0 ? 256 : c.inode;
        format.clusterSize = c.cluster;
        format.tmpfsOptions = c.tmpfsOptions;
        format.reserved = false;
        std::string whyNot;
        const auto partition = LoopPartition::make(tmp.getPath(), whyNot, c.bytes, format);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::size_t names = namesIn(partition->root());
        const FileDescriptor folder(::open(partition->root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(folder.get(), 0);
        RoomInPlace::Units units;
        EXPECT_EQ(c.modelled, RoomInPlace::isModelled(folder.get(), &units));
        EXPECT_EQ(c.kindName, RoomInPlace::kindOf(folder.get()));
        if (c.modelled)
        {
            EXPECT_EQ(c.unit, units.m_Unit);
            EXPECT_EQ(c.map, units.m_Map);
            EXPECT_EQ(c.attributeBlocks, units.m_AttributeBlocks);
            EXPECT_GT(std::numeric_limits<uint64_t>::max(), RoomInPlace::freeBytes(folder.get()).value());
        }
        else
        {
            EXPECT_EQ(std::numeric_limits<uint64_t>::max(), RoomInPlace::freeBytes(folder.get()).value());
        }
        // The measure leaves no name behind.
        EXPECT_EQ(names, namesIn(partition->root()));
        if (c.modelled && c.kind == LoopFormat::Kind::EXT4)
        {
            // A full disk gives no room to measure in: the unit told then holds the measured one.
            fill(partition->file("filler"), format.blockSize);
            ASSERT_TRUE(RoomInPlace::isModelled(folder.get(), &units));
            EXPECT_EQ(0u, units.m_Unit % c.unit) << units.m_Unit;
        }
    }
}

// The mount table's fields as the kernel writes them: escapes undone, options found by name.
TEST(RoomInPlaceTest, TheMountTableReadsAsTheKernelWritesIt)
{
    std::string value;
    EXPECT_TRUE(MountTable::hasOption("rw,size=1024k,huge=always", "huge", &value));
    EXPECT_EQ("always", value);
    EXPECT_FALSE(MountTable::hasOption("rw,hugepages=1", "huge", &value));
    EXPECT_TRUE(MountTable::hasOption("rw,noatime", "rw"));
    bool sawRoot = false;
    EXPECT_TRUE(MountTable::forEach(
        [&](const MountTable::Mount& mount)
        {
            sawRoot = sawRoot || mount.m_MountPoint == "/";
            return true;
        }));
    EXPECT_TRUE(sawRoot);
}
