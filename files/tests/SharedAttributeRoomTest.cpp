// Files written in place over old files whose attributes lie in one block that other files share, or
// whose attribute value lies in an inode of its own that every file with an equal value shares
// (ext4's ea_inode), on real ext4s that keep no blocks for root: each old file's st_blocks counts that
// block or the value, yet removing it frees none of it while another file shares it. A unit file, a
// folder copied file by file and an archive, each swept from too little room to enough: every try
// ends old or new (the folder file by file, the others whole), never with a target of no file,
// nothing staged left, and more room never fails where less fit.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/RoomSweep.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utility>
#include <vector>

using orv::test::freeRoom;
using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::makeContent;
using orv::test::RoomSweep;
using orv::test::snapshotTree;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;

// A file system whose inodes leave no room for the label: each labelled file keeps it in a block
// (a cluster on bigalloc) that every file with the same label shares, or, where values lie in
// inodes of their own, in such an inode, charged to each file by the value's length in whole units.
struct FileSystemRow
{
    const char* name;
    unsigned blockSize;
    unsigned inodeSize;
    unsigned clusterSize; // bigalloc where not 0
    std::size_t labelBytes;
    bool valueInodes = false;
};

const FileSystemRow FILE_SYSTEMS[] = {
    // A 256-byte inode holds about 100 bytes of attributes: 120 do not fit.
    {"Ext4Of1KiB", 1024, 256, 0, 120},
    {"Ext4Of128ByteInodes", 4096, 128, 0, 8},
    {"Bigalloc", 4096, 256, 65536, 120},
    // Values larger than an attribute block.
    {"ValueInodesOf1KiBWith16KiB", 1024, 256, 0, 16 * KIB, true},
    {"ValueInodesOf1KiBWith60KiB", 1024, 256, 0, 60 * KIB, true},
    {"ValueInodesOf4KiBWith16KiB", 4096, 256, 0, 16 * KIB, true},
    {"ValueInodesOf4KiBWith60KiB", 4096, 256, 0, 60 * KIB, true},
};

enum class Way
{
    UNIT_FILE,
    FOLDER,
    ARCHIVE
};

// Old files, every one labelled, and what the way brings, in its order.
struct Scene
{
    std::map<std::string, std::string> old;
    std::vector<std::pair<std::string, std::string>> brought;
};

// Labelled files that nothing brought replaces: the label's block stays shared whatever goes.
void addSharers(Scene& scene)
{
    for (int index = 0; index < 4; ++index)
    {
        scene.old["s" + std::to_string(index)] = makeContent(1000, 50 + index);
    }
}

Scene sceneOf(Way way)
{
    Scene scene;
    addSharers(scene);
    switch (way)
    {
    case Way::UNIT_FILE:
        scene.old["t.bin"] = makeContent(200 * KIB, 1);
        scene.brought.emplace_back("t.bin", makeContent(300 * KIB, 2));
        break;
    case Way::FOLDER:
        // The large file first, while the small labelled ones it lists still stand.
        scene.old["a.bin"] = makeContent(200 * KIB, 1);
        scene.brought.emplace_back("a.bin", makeContent(300 * KIB, 2));
        for (const char* name : {"b.txt", "c.txt"})
        {
            scene.old[name] = makeContent(1000, 3);
            scene.brought.emplace_back(name, makeContent(1000, 4));
        }
        break;
    case Way::ARCHIVE:
        // A count that credits each removal with the shared block is off by a unit for each of the
        // 100 replaced before last.bin, whose need is the archive's worst point.
        for (int index = 100; index < 200; ++index)
        {
            const std::string name = "f" + std::to_string(index);
            scene.old[name] = makeContent(1000, index);
            scene.brought.emplace_back(name, makeContent(1000, 1000 + index));
        }
        scene.old["last.bin"] = makeContent(200 * KIB, 1);
        scene.brought.emplace_back("last.bin", makeContent(1024 * KIB, 2));
        break;
    }
    return scene;
}

const char* nameOf(Way way)
{
    switch (way)
    {
    case Way::UNIT_FILE:
        return "UnitFile";
    case Way::FOLDER:
        return "FolderFileByFile";
    case Way::ARCHIVE:
        return "Archive";
    }
    return "";
}

// Tries of a way over the room of one partition, the old tree written anew before each, so every
// try at the same room is the same.
class Tries
{
public:
    Tries(const FileSystemRow& row, Way way) : m_Row(row), m_Way(way), m_Scene(sceneOf(way))
    {
        LoopFormat format;
        format.blockSize = row.blockSize;
        format.inodeSize = row.inodeSize;
        format.clusterSize = row.clusterSize;
        format.valueInodes = row.valueInodes;
        format.reserved = false;
        format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
        m_pPartition = LoopPartition::make(m_Tmp.getPath(), m_WhyNot, 32 * 1048576, format);
        std::string list;
        std::string archive;
        for (const auto& [name, content] : m_Scene.brought)
        {
            m_Tmp.write("medium/" + name, content);
            list += orv::test::listEntry(name, content, "CheckReadData");
            archive += tarEntry(TarEntryFields(name, content));
        }
        m_Tmp.write("medium/hashes.txt", list);
        m_Archive = archive + tarEnd();
    }

    const std::string& whyNot() const { return m_WhyNot; }
    bool ready() const { return m_pPartition != nullptr; }
    uint64_t unit() const { return m_Row.clusterSize != 0 ? m_Row.clusterSize : m_Row.blockSize; }
    // What the label adds to each labelled file's st_blocks: its block, or its value in whole units.
    uint64_t labelBytes() const
    {
        return m_Row.valueInodes ? (m_Row.labelBytes + unit() - 1) / unit() * unit() : unit();
    }

    // One try with free bytes free: whether it ended all new; std::nullopt where it ended as it must
    // not (reported).
    // What the try with free bytes free logged at level 3 and up.
    std::string logOf(uint64_t free) const
    {
        const auto found = m_Logs.find(free);
        return found == m_Logs.end() ? std::string() : found->second;
    }

    std::optional<bool> at(uint64_t free)
    {
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        const std::string dest = m_pPartition->file("dest");
        const std::string filler = m_pPartition->file("filler");
        std::error_code ignored;
        fs::remove_all(dest, ignored);
        fs::remove(filler, ignored);
        fs::create_directory(dest);
        m_pPartition->sync();
        writeOld(dest);
        if (::testing::Test::HasFatalFailure())
        {
            return std::nullopt;
        }
        const std::map<std::string, std::string> before = snapshotTree(dest);
        leaveFree(m_pPartition->root(), filler, free);
        SCOPED_TRACE(std::to_string(freeRoom(m_pPartition->root())) + " bytes free as the file system tells");
        orv::common::logging::LogCapture capture(3);
        const std::string error = run(dest);
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n  " + line;
        }
        m_Logs[free] = log;
        const std::map<std::string, std::string> after = snapshotTree(dest);
        bool allNew = true;
        for (const auto& [name, content] : m_Scene.brought)
        {
            const auto found = after.find(name);
            const bool isNew = found != after.end() && found->second == "f:" + content;
            const bool isOld = found != after.end() && found->second == "f:" + m_Scene.old.at(name);
            EXPECT_TRUE(isNew || isOld)
                << name << (found == after.end() ? " is left with no file" : " is cut") << ": " << error
                << log;
            allNew = allNew && isNew;
        }
        for (const auto& file : m_Scene.old)
        {
            const auto found = after.find(file.first);
            EXPECT_TRUE(isBrought(file.first) ||
                        (found != after.end() && found->second == "f:" + file.second))
                << file.first << ", which nothing replaces, changed";
        }
        EXPECT_EQ(std::vector<std::string>(), orv::test::stagedNamesBelow(dest)) << error << log;
        EXPECT_EQ(allNew, error.empty()) << error << log;
        // A unit file and an archive end all old where they fail: an archive refused before any old
        // file goes. A folder copied file by file goes on past a file that does not fit.
        if (!error.empty() && m_Way != Way::FOLDER)
        {
            EXPECT_TRUE(before == after) << "it failed with its targets changed: " << error << log;
        }
        return ::testing::Test::HasFailure() ? std::nullopt : std::optional<bool>(allNew);
    }

private:
    bool isBrought(const std::string& name) const
    {
        for (const auto& file : m_Scene.brought)
        {
            if (file.first == name)
            {
                return true;
            }
        }
        return false;
    }

    // Writes the old files in dest, each with the label, which must be charged to it as labelBytes
    // tells, and nothing more than its data beside it: a file split over pieces of free room takes blocks of
    // extents too, and what removing it frees would differ from try to try. A file that came out so
    // is written again.
    void writeOld(const std::string& dest)
    {
        const std::string value(m_Row.labelBytes, 'v');
        std::map<std::string, uint64_t> taken;
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            bool all = true;
            for (const auto& [name, content] : m_Scene.old)
            {
                const std::string path = dest + "/" + name;
                const uint64_t data = (content.size() + unit() - 1) / unit() * unit();
                if (taken[name] == data + labelBytes())
                {
                    continue;
                }
                all = false;
                std::error_code ignored;
                fs::remove(path, ignored);
                TemporaryDirectory::writeAt(path, content);
                ASSERT_EQ(0, ::setxattr(path.c_str(), "user.label", value.data(), value.size(), 0)) << path;
            }
            if (all)
            {
                return;
            }
            // Every block given, and what went free again.
            m_pPartition->sync();
            for (const auto& file : m_Scene.old)
            {
                struct stat status = {};
                ASSERT_EQ(0, ::stat((dest + "/" + file.first).c_str(), &status));
                // st_blocks counts 512-byte units
                taken[file.first] = static_cast<uint64_t>(status.st_blocks) * 512;
            }
        }
        for (const auto& [name, content] : m_Scene.old)
        {
            ASSERT_EQ((content.size() + unit() - 1) / unit() * unit() + labelBytes(), taken[name])
                << name
                << ": its label was not charged to it as its own block or value, or it took blocks of "
                << "extents";
        }
    }

    // The way's copy into dest; empty, or why it failed.
    std::string run(const std::string& dest)
    {
        FakeDownloadStatusTracker tracker;
        switch (m_Way)
        {
        case Way::UNIT_FILE:
        {
            const auto& [name, content] = m_Scene.brought.front();
            return FileSystem::copyFile(m_Tmp.file("medium/" + name), dest + "/" + name,
                                        orv::test::makeRecord(content, orv::test::BLOCK), tracker, false,
                                        orv::test::WHOLE)
                       ? ""
                       : "the copy failed";
        }
        case Way::FOLDER:
        {
            std::string dst = dest;
            return FileSystem::copyHashDir(m_Tmp.file("medium"), dst, CheckSumData(), tracker, false)
                       ? ""
                       : "the copy failed";
        }
        case Way::ARCHIVE:
        {
            const orv::test::Outcome outcome = orv::test::extractWhole(m_Archive, false, dest);
            EXPECT_TRUE(outcome.error.empty() || outcome.passes == 1)
                << "it failed in its second pass: " << outcome.error;
            return outcome.error.empty() ? ""
                                         : outcome.error + " (pass " + std::to_string(outcome.passes) + ")";
        }
        }
        return "no way";
    }

    const FileSystemRow& m_Row;
    const Way m_Way;
    const Scene m_Scene;
    std::map<uint64_t, std::string> m_Logs; // what each try logged, by its free bytes
    TemporaryDirectory m_Tmp;
    std::string m_WhyNot;
    std::unique_ptr<LoopPartition> m_pPartition;
    std::string m_Archive;
};

struct Param
{
    std::size_t fileSystem;
    Way way;
};

std::string paramName(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(FILE_SYSTEMS[info.param.fileSystem].name) + nameOf(info.param.way);
}

void PrintTo(const Param& param, std::ostream* os)
{
    *os << FILE_SYSTEMS[param.fileSystem].name << ", " << nameOf(param.way);
}

std::vector<Param> params()
{
    // Way by way, so the shards (one row in seven each, as many as file systems) share the long archive
    // rows.
    std::vector<Param> all;
    for (const Way way : {Way::UNIT_FILE, Way::FOLDER, Way::ARCHIVE})
    {
        for (std::size_t index = 0; index < std::size(FILE_SYSTEMS); ++index)
        {
            all.push_back({index, way});
        }
    }
    return all;
}
} // namespace

class SharedAttributeRoomTest : public ::testing::TestWithParam<Param>
{
};

// From a few units free, where nothing fits, across the edge where the way first fits (RoomSweep),
// a unit a step.
TEST_P(SharedAttributeRoomTest, EveryAmountOfRoomEndsOldOrNewAndMoreRoomNeverFails)
{
    const FileSystemRow& row = FILE_SYSTEMS[GetParam().fileSystem];
    SCOPED_TRACE(std::string(row.name) + ", " + nameOf(GetParam().way));
    Tries tries(row, GetParam().way);
    if (!tries.ready())
    {
        GTEST_SKIP() << tries.whyNot();
    }
    RoomSweep sweep(tries.unit(), [&tries](uint64_t free) { return tries.at(free); });
    // leaveFree can take all of a bigalloc's room, whose filler's extents stay in its inode.
    if (sweep.across(row.clusterSize != 0 ? 0 : 4 * tries.unit(), 8192 * KIB))
    {
        sweep.expectMoreRoomNeverFails([&tries](uint64_t free) { return tries.logOf(free); });
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedAttributeRoomTest, ::testing::ValuesIn(params()), paramName);
