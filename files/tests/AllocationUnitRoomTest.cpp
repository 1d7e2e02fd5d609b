// Archives without room to stage on file systems that give room in units larger than the block they
// tell (ext4's bigalloc gives each file, folder and block of a file's map a cluster of 16 or 64 KiB
// while statvfs tells 4 KiB blocks; a tmpfs mounted huge=always gives a small file a huge page),
// swept from too little room to enough: each try is refused before any old file goes (every target
// old, no new file of the archive standing, nothing staged) or ends all new, and more room never
// fails where less fit.
#include "files/tests/CheckSumFixture.h"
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
#include <string>
#include <unistd.h>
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
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;

// Where the kernel tells the size of its huge pages; a tmpfs gives none without them.
const char* const HUGE_PAGE_SIZE = "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

// An archive and the old files it replaces.
struct Scene
{
    std::map<std::string, std::string> old;
    std::string archive;
    std::map<std::string, std::string> expected; // what stands once it is in place, as snapshotTree
};

void bring(Scene& scene, const std::string& name, const std::string& content)
{
    scene.archive += tarEntry(TarEntryFields(name, content));
    scene.expected[name] = "f:" + content;
}

// big.bin over an old one of its size, then eight new one-byte files: each takes a whole unit.
Scene oneReplacedAndEightNew()
{
    Scene scene;
    scene.old["big.bin"] = makeContent(256 * KIB, 1);
    bring(scene, "big.bin", makeContent(256 * KIB, 2));
    for (int index = 1; index <= 8; ++index)
    {
        bring(scene, "n" + std::to_string(index), std::string(1, static_cast<char>('0' + index)));
    }
    scene.archive += tarEnd();
    return scene;
}

// 60 files of 3 KiB over old ones, then 6 new folders of 40 new files of 3 KiB each.
Scene sixtyReplacedAndSixNewFolders()
{
    Scene scene;
    for (int index = 10; index < 70; ++index)
    {
        const std::string name = "r" + std::to_string(index);
        scene.old[name] = makeContent(3 * KIB, index);
        bring(scene, name, makeContent(3 * KIB, 100 + index));
    }
    for (int folder = 0; folder < 6; ++folder)
    {
        const std::string name = "d" + std::to_string(folder);
        scene.archive += tarEntry(orv::test::entry(name + "/", '5'));
        scene.expected[name] = "d";
        for (int index = 10; index < 50; ++index)
        {
            bring(scene, name + "/n" + std::to_string(index), makeContent(3 * KIB, 1000 * folder + index));
        }
    }
    scene.archive += tarEnd();
    return scene;
}

// Eight new small files, then big.bin of 3 MiB over an old one of 1 MiB.
Scene eightNewAndOneGrown()
{
    Scene scene;
    scene.old["big.bin"] = makeContent(1 * MIB, 1);
    for (int index = 1; index <= 8; ++index)
    {
        bring(scene, "n" + std::to_string(index), makeContent(1000, 10 + index));
    }
    bring(scene, "big.bin", makeContent(3 * MIB, 2));
    scene.archive += tarEnd();
    return scene;
}

struct Row
{
    const char* name;
    LoopFormat::Kind kind;
    unsigned clusterSize; // bigalloc where not 0
    Scene (*scene)();
    uint64_t step;   // the room between two tries near the edge
    uint64_t lowest; // free bytes of the first try, where it cannot fit
    uint64_t limit;  // free bytes where it must fit
};

const Row ROWS[] = {
    {"Bigalloc64KiBOneReplacedAndEightNew", LoopFormat::Kind::EXT4, 65536, oneReplacedAndEightNew, 64 * KIB,
     0, 8 * MIB},
    {"Bigalloc64KiBSixtyReplacedAndSixNewFolders", LoopFormat::Kind::EXT4, 65536,
     sixtyReplacedAndSixNewFolders, 64 * KIB, 1 * MIB, 40 * MIB},
    {"Bigalloc16KiBOneReplacedAndEightNew", LoopFormat::Kind::EXT4, 16384, oneReplacedAndEightNew, 16 * KIB,
     0, 8 * MIB},
    {"Bigalloc16KiBSixtyReplacedAndSixNewFolders", LoopFormat::Kind::EXT4, 16384,
     sixtyReplacedAndSixNewFolders, 16 * KIB, 1 * MIB, 16 * MIB},
    // Steps of a quarter of a huge page: rooms between two huge pages are tried too, where a count
    // in 4 KiB pages would let the second pass run out.
    {"TmpfsOfHugePagesEightNewAndOneGrown", LoopFormat::Kind::TMPFS, 0, eightNewAndOneGrown, 256 * KIB,
     1 * MIB, 40 * MIB},
};

// Tries of a row's archive over the room of one file system of its own, the old tree written anew
// before each, so every try at the same room is the same.
class Tries
{
public:
    explicit Tries(const Row& row) : m_Scene(row.scene())
    {
        LoopFormat format;
        format.kind = row.kind;
        format.blockSize = 4096;
        format.clusterSize = row.clusterSize;
        format.reserved = false;
        format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
        if (row.kind == LoopFormat::Kind::TMPFS)
        {
            format.tmpfsOptions = "huge=always";
            if (::access(HUGE_PAGE_SIZE, R_OK) != 0)
            {
                m_WhyNot = std::string("no huge pages here (") + HUGE_PAGE_SIZE + ")";
                return;
            }
        }
        m_pPartition = LoopPartition::make(m_Tmp.getPath(), m_WhyNot, 64 * MIB, format);
    }

    const std::string& whyNot() const { return m_WhyNot; }
    bool ready() const { return m_pPartition != nullptr; }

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
        // What went is free again before the old files are written.
        m_pPartition->sync();
        for (const auto& [name, content] : m_Scene.old)
        {
            TemporaryDirectory::writeAt(dest + "/" + name, content);
        }
        const std::map<std::string, std::string> before = snapshotTree(dest);
        leaveFree(m_pPartition->root(), filler, free);
        SCOPED_TRACE(std::to_string(freeRoom(m_pPartition->root())) + " bytes free as the file system tells");
        orv::common::logging::LogCapture capture(3);
        const orv::test::Outcome outcome = orv::test::extractWhole(m_Scene.archive, false, dest);
        std::string log;
        for (const std::string& line : capture->getMessages())
        {
            log += "\n  " + line;
        }
        m_Logs[free] = log;
        const std::map<std::string, std::string> after = snapshotTree(dest);
        EXPECT_EQ(std::vector<std::string>(), orv::test::stagedNamesBelow(dest)) << outcome.error << log;
        if (outcome.error.empty())
        {
            for (const auto& [name, content] : m_Scene.expected)
            {
                const auto found = after.find(name);
                EXPECT_TRUE(found != after.end() && found->second == content)
                    << name << (found == after.end() ? " is missing" : " is not what the archive brings")
                    << log;
            }
        }
        else
        {
            EXPECT_EQ(1, outcome.passes) << "it failed in its second pass: " << outcome.error << log;
            EXPECT_TRUE(before == after) << "it failed with its targets changed: " << outcome.error << log;
        }
        return ::testing::Test::HasFailure() ? std::nullopt : std::optional<bool>(outcome.error.empty());
    }

private:
    const Scene m_Scene;
    std::map<uint64_t, std::string> m_Logs; // what each try logged, by its free bytes
    TemporaryDirectory m_Tmp;
    std::string m_WhyNot;
    std::unique_ptr<LoopPartition> m_pPartition;
};

std::string nameOf(const ::testing::TestParamInfo<std::size_t>& info)
{
    return ROWS[info.param].name;
}
} // namespace

class AllocationUnitRoomTest : public ::testing::TestWithParam<std::size_t>
{
};

// From room where the archive cannot fit across the edge where it first does (RoomSweep), in steps
// of the file system's unit (a cluster), or of less than a huge page.
TEST_P(AllocationUnitRoomTest, EveryAmountOfRoomIsRefusedBeforeAnyOldFileGoesOrEndsAllNew)
{
    const Row& row = ROWS[GetParam()];
    Tries tries(row);
    if (!tries.ready())
    {
        GTEST_SKIP() << tries.whyNot();
    }
    RoomSweep sweep(row.step, [&tries](uint64_t free) { return tries.at(free); });
    if (sweep.across(row.lowest, row.limit))
    {
        sweep.expectMoreRoomNeverFails([&tries](uint64_t free) { return tries.logOf(free); });
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, AllocationUnitRoomTest, ::testing::Range<std::size_t>(0, std::size(ROWS)),
                         nameOf);
