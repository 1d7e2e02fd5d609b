// The room of an extraction without room to stage, on a real ext4 that keeps no blocks for root:
// whatever the free room, an archive ends all new or fails in its first pass with every target as
// it was, never with a target left with no file.
#include "files/FileSystem.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/Logger.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::TarGzProcessor;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;

struct Outcome
{
    std::string error; // empty: in place
    int passes = 0;
};

// Unpacks archive into dest as the unit's caller does: fed again from its start where commit asks.
Outcome extract(const std::string& archive, const std::string& dest,
                const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace)
{
    Outcome outcome;
    try
    {
        TarGzProcessor processor(dest, 65536, orv::common::logging::Logger("tar.gz.processor"), freeSpace);
        for (bool placed = false; !placed && outcome.passes < 2;)
        {
            ++outcome.passes;
            processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                                     static_cast<uint32_t>(archive.size()));
            placed = processor.commit();
        }
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    return outcome;
}

uint64_t freeRoom(const std::string& folder)
{
    struct statvfs system = {};
    return ::statvfs(folder.c_str(), &system) == 0 ? uint64_t(system.f_bavail) * system.f_frsize : 0;
}

// Leaves about free bytes free on the file system of folder, by a file of its own there.
void leaveFree(const std::string& folder, const std::string& filler, uint64_t free)
{
    ::sync();
    const uint64_t now = freeRoom(folder);
    if (now > free)
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::fallocate(fd, 0, 0, static_cast<off_t>(now - free)));
        ::close(fd);
    }
    ::sync();
}

// Unpacks archive over old (a name ending in "/" an empty folder) in the partition's "dest", with
// about free bytes free on it; whether it fits. What does not fails in its first pass, every
// target as it was.
bool fitsWith(const LoopPartition& partition, const std::map<std::string, std::string>& old,
              const std::string& archive, uint64_t free)
{
    const std::string dest = partition.file("dest");
    const std::string filler = partition.file("filler");
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    fs::remove(filler, ignored);
    fs::create_directory(dest);
    for (const auto& file : old)
    {
        file.first.back() == '/' ? (void)fs::create_directories(dest + "/" + file.first)
                                 : TemporaryDirectory::writeAt(dest + "/" + file.first, file.second);
    }
    const auto before = orv::test::snapshotTree(dest);
    leaveFree(partition.root(), filler, free);
    const Outcome outcome = extract(archive, dest);
    if (outcome.error.empty())
    {
        return true;
    }
    EXPECT_EQ(1, outcome.passes) << outcome.error;
    EXPECT_TRUE(before == orv::test::snapshotTree(dest)) << outcome.error;
    return false;
}

std::string files(int count, std::size_t nameLength, const std::string& folder, const std::string& content)
{
    std::string archive;
    for (int index = 0; index < count; ++index)
    {
        std::string name = std::to_string(index);
        name = folder + std::string(nameLength - name.size(), 'n') + name;
        archive += tarEntry(TarEntryFields(name, content));
    }
    return archive;
}

std::string links(int count, std::size_t targetLength)
{
    std::string archive;
    for (int index = 0; index < count; ++index)
    {
        TarEntryFields link("l" + std::to_string(index));
        link.typeflag = '2';
        link.linkname = std::string(targetLength - 4, 't') + std::to_string(1000 + index);
        archive += tarEntry(link);
    }
    return archive;
}
} // namespace

struct Row
{
    const char* what;
    unsigned blockSize;
    std::map<std::string, std::string> old; // old files; a name ending in "/" an empty folder
    std::string archive;
    uint64_t lowest; // free bytes of the first try, where it cannot fit
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = []
    {
        const std::string last = tarEntry(TarEntryFields("last.bin", orv::test::makeContent(192 * KIB, 5)));
        const std::string oldLast = orv::test::makeContent(64 * KIB, 6);
        // No room to stage it beside its old file, so the rest is counted, not staged.
        const std::string first =
            tarEntry(TarEntryFields("first.bin", orv::test::makeContent(8192 * KIB, 7)));
        const std::string oldFirst = orv::test::makeContent(8192 * KIB, 8);
        return std::vector<Row>{
            {"600 empty files with long names in a new folder",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(600, 100, "new/", "") + last + tarEnd(),
             112 * KIB},
            {"600 empty files with long names in an old folder",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}, {"old/", ""}},
             first + files(600, 100, "old/", "") + last + tarEnd(),
             112 * KIB},
            {"976 one-byte files, then a file over a smaller old one",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(976, 12, "", "x") + last + tarEnd(),
             3968 * KIB},
            {"the same on 1 KiB blocks",
             1024,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + files(976, 12, "", "x") + last + tarEnd(),
             1088 * KIB},
            {"64 links with long targets",
             4096,
             {{"first.bin", oldFirst}, {"last.bin", oldLast}},
             first + links(64, 96) + last + tarEnd(),
             368 * KIB},
        };
    }();
    return table;
}

class TarRoomSweepTest : public ::testing::TestWithParam<std::size_t>
{
};

// From too little room to enough, one block at a time: each try ends all new, or fails in its
// first pass with every target as it was.
TEST_P(TarRoomSweepTest, EveryAmountOfRoomEndsAllNewOrAllOld)
{
    {
        const Row& c = rows()[GetParam()];
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        std::string whyNot;
        LoopFormat format;
        format.blockSize = c.blockSize;
        format.reserved = false;
        const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 64 * 1048576, format);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const std::string dest = partition->file("dest");
        // Up in steps of a few blocks until it fits, then block by block over the last step.
        const uint64_t coarse = 16 * KIB;
        uint64_t refused = 0;
        bool fine = false;
        bool fit = false;
        for (uint64_t free = c.lowest; !fit && free < c.lowest + 1024 * KIB;)
        {
            SCOPED_TRACE(std::to_string(free) + " bytes free");
            const bool placed = fitsWith(*partition, c.old, c.archive, free);
            if (HasFatalFailure())
            {
                return;
            }
            ASSERT_TRUE(refused != 0 || !placed) << "the first try must not fit";
            if (placed && fine)
            {
                EXPECT_EQ(std::string("f:") + orv::test::makeContent(192 * KIB, 5),
                          orv::test::snapshotTree(dest)["last.bin"]);
                fit = true;
                continue;
            }
            refused = placed ? refused : free;
            fine = fine || placed;
            free = placed ? refused + c.blockSize : free + (fine ? c.blockSize : coarse);
        }
        EXPECT_TRUE(fit) << "it never fit";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TarRoomSweepTest, ::testing::Range<std::size_t>(0, rows().size()));

// Bytes freed on one file system are no room on another: with a partition mounted inside the
// destination, what the archive frees outside it never lets a file in it outgrow its room.
TEST(TarRoomTest, RoomFreedOnOneFileSystemIsNoRoomOnAnother)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    fs::create_directories(tmp.file("outer"));
    fs::create_directories(tmp.file("inner"));
    const auto outer = LoopPartition::make(tmp.file("outer"), whyNot, 64 * 1048576, format);
    if (!outer)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = outer->file("dest");
    fs::create_directories(dest);
    TemporaryDirectory::writeAt(dest + "/big.bin", orv::test::makeContent(1024 * KIB, 1));
    format.mountPoint = dest + "/mnt";
    const auto inner = LoopPartition::make(tmp.file("inner"), whyNot, 8 * 1048576, format);
    ASSERT_TRUE(inner) << whyNot;
    TemporaryDirectory::writeAt(dest + "/mnt/old.bin", orv::test::makeContent(200 * KIB, 2));
    leaveFree(inner->root(), inner->file("filler"), 100 * KIB);
    const auto before = orv::test::snapshotTree(dest);
    const std::string archive =
        tarEntry(TarEntryFields("big.bin", "small")) +
        tarEntry(TarEntryFields("mnt/old.bin", orv::test::makeContent(500 * KIB, 3))) + tarEnd();
    const Outcome outcome = extract(archive, dest);
    EXPECT_EQ("no room for tar entry: mnt/old.bin", outcome.error);
    EXPECT_EQ(1, outcome.passes);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

// A file system found full while staging (the room was told before something else took it) turns
// the extraction to counting from that entry, as too little room does: the two passes take it.
TEST(TarRoomTest, AFullFileSystemWhileStagingCountsInstead)
{
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 8 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string dest = partition->file("dest");
    fs::create_directories(dest);
    TemporaryDirectory::writeAt(dest + "/a.bin", orv::test::makeContent(512 * KIB, 1));
    TemporaryDirectory::writeAt(dest + "/b.bin", "old b");
    leaveFree(partition->root(), partition->file("filler"), 200 * KIB);
    const std::string newA = orv::test::makeContent(400 * KIB, 2);
    const std::string archive =
        tarEntry(TarEntryFields("b.bin", "new b")) + tarEntry(TarEntryFields("a.bin", newA)) + tarEnd();
    // The room it is told is gone by the time it writes.
    const Outcome outcome = extract(archive, dest, [](const std::string&) { return uint64_t(64) * 1048576; });
    EXPECT_EQ("", outcome.error);
    EXPECT_EQ(2, outcome.passes);
    auto tree = orv::test::snapshotTree(dest);
    EXPECT_EQ("f:" + newA, tree["a.bin"]);
    EXPECT_EQ("f:new b", tree["b.bin"]);
}
