// A folder copy swept from too little room to enough on real file systems of the test's own (ext4
// of 1 KiB and 4 KiB blocks that keep none for root, and a tmpfs): each file ends old or new, never
// cut or missing, no staged name is left, and once a try ends all new every try with more room does,
// across where each file on its own first fits, where the folder is staged whole instead, and where
// that whole first fits.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/LoopPartition.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using orv::test::freeRoom;
using orv::test::leaveFree;
using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t KIB = 1024;
// Blocks tried one by one on each side of an edge.
constexpr uint64_t EDGE_BLOCKS = 8;
// Blocks above the first room that fits where two tries at the same room may end apart on ext4.
constexpr uint64_t EDGE_APART = 4;

struct File
{
    std::string name;
    std::optional<std::string> old; // none: the copy brings it anew
    std::string content;
};

// 241 files of names from 40 to 250 bytes, every fourth in "sub/", 200 of them over smaller old
// ones: about 1.1 MB new over 0.3 MB old.
const std::vector<File>& folder()
{
    static const std::vector<File> files = []
    {
        std::vector<File> list;
        for (uint32_t index = 0; index < 241; ++index)
        {
            const std::string number = std::to_string(index);
            const std::size_t length = 40 + index * 210 / 240;
            File file;
            file.name = (index % 4 == 3 ? "sub/" : "") + std::string(length - number.size(), 'n') + number;
            file.content = orv::test::makeContent(2000 + index * 1237 % 5000, index);
            if (index % 6 != 5 && index != 240)
            {
                file.old = orv::test::makeContent(500 + index * 773 % 2000, index + 1000);
            }
            list.push_back(file);
        }
        return list;
    }();
    return files;
}

uint64_t newBytes()
{
    uint64_t bytes = 0;
    for (const File& file : folder())
    {
        bytes += file.content.size();
    }
    return bytes;
}

struct Ending
{
    bool allNew = false;
    // Staged whole, no file on its own. Which way a copy took may turn on where the file system put
    // a block; whether it ends all new may not.
    bool whole = false;
};

struct Row
{
    const char* what;
    unsigned blockSize;
    bool tmpfs;
    uint64_t lowest; // free bytes where not every file fits on its own
};

// Tries of the folder's copy over the room of a row, each ending kept by its free bytes.
class Sweep
{
public:
    Sweep(const Row& row, std::string& whyNot) : m_Row(row), m_WhyNot(whyNot)
    {
        std::string list;
        for (const File& file : folder())
        {
            m_Tmp.write("medium/app/" + file.name, file.content);
            list += orv::test::listEntry(file.name, file.content, "CheckReadData");
        }
        m_Tmp.write("medium/app/hashes.txt", list);
    }

    // One copy of the folder with free bytes free, on a fresh file system of the row's, so the same
    // room is the same disk; std::nullopt where no file system can be made.
    std::optional<Ending> once(uint64_t free)
    {
        LoopFormat format;
        format.blockSize = m_Row.blockSize;
        format.reserved = false;
        format.kind = m_Row.tmpfs ? LoopFormat::Kind::TMPFS : LoopFormat::Kind::EXT4;
        format.hashSeed = "6f1d0b4e-2a77-4c35-9d1e-0c5b8a7e3f21";
        // Every try's destination has a path of the same length: the copy's list lies there.
        char name[16];
        std::snprintf(name, sizeof name, "try%05d", ++m_Made % 100000);
        const std::string place = m_Tmp.file(name);
        fs::create_directories(place);
        const auto partition = LoopPartition::make(place, m_WhyNot, 8 * 1048576, format);
        if (!partition)
        {
            return std::nullopt;
        }
        const std::string dest = partition->file("dest");
        fs::create_directories(dest + "/sub");
        for (const File& file : folder())
        {
            if (file.old)
            {
                TemporaryDirectory::writeAt(dest + "/" + file.name, *file.old);
            }
        }
        leaveFree(partition->root(), partition->file("filler"), free);
        SCOPED_TRACE(std::to_string(freeRoom(partition->root())) + " bytes free as the file system tells");
        orv::common::logging::LogCapture capture;
        FakeDownloadStatusTracker tracker;
        std::string dst = dest;
        const bool copied =
            FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, CheckSumData(), tracker, false);
        Ending ending;
        ending.allNew = true;
        std::map<std::string, std::string> tree = orv::test::treeOf(dest);
        for (const File& file : folder())
        {
            const auto found = tree.find(file.name);
            const bool isNew = found != tree.end() && found->second == file.content;
            const bool isOld =
                file.old ? found != tree.end() && found->second == *file.old : found == tree.end();
            EXPECT_TRUE(isNew || isOld) << file.name << (found == tree.end() ? " is missing" : " is cut");
            ending.allNew = ending.allNew && isNew;
            if (found != tree.end())
            {
                tree.erase(found);
            }
        }
        tree.erase("sub");
        for (const auto& entry : tree)
        {
            EXPECT_FALSE(StagedFiles::isStagedName(fs::path(entry.first).filename().string()))
                << entry.first << " is left";
        }
        EXPECT_EQ(ending.allNew, copied);
        ending.whole = copied && !capture->contains("each file replaces its target");
        std::error_code ignored;
        fs::remove_all(place, ignored);
        return ending;
    }

    // Each amount of room tried twice: the same room ends the same way.
    bool at(uint64_t free)
    {
        if (m_Endings.count(free) != 0)
        {
            return true;
        }
        SCOPED_TRACE(std::to_string(free) + " bytes free");
        const std::optional<Ending> first = once(free);
        if (!first)
        {
            return false;
        }
        const std::optional<Ending> second = once(free);
        if (!second)
        {
            return false;
        }
        Ending ending = *first;
        if (first->allNew != second->allNew)
        {
            // Where ext4 puts a block (a small file by the processor its writer ran on, the extent
            // block of one split over free pieces) can take a block of the room it tells: at the very
            // first room where the files fit on their own, two fresh file systems may end apart.
            m_Apart.insert(free);
            ending.allNew = false;
        }
        m_Endings[free] = ending;
        return true;
    }

    // Two tries at the same room end alike, but within a few blocks above the first room where a try
    // ended all new, on ext4.
    void expectTheSameRoomEndsAlike() const
    {
        uint64_t firstFit = UINT64_MAX;
        for (const auto& [free, ending] : m_Endings)
        {
            if (ending.allNew || m_Apart.count(free) != 0)
            {
                firstFit = std::min(firstFit, free);
            }
        }
        for (const uint64_t free : m_Apart)
        {
            EXPECT_TRUE(!m_Row.tmpfs && free < firstFit + EDGE_APART * m_Row.blockSize)
                << "the same room, " << free << " bytes free, ended all new and not so";
        }
    }

    // Up from free in steps until until tells so, at most to limit; the first free where it did.
    std::optional<uint64_t> upTo(uint64_t free, uint64_t step, uint64_t limit, bool (*until)(const Ending&))
    {
        for (; free <= limit && !::testing::Test::HasFatalFailure(); free += step)
        {
            if (!at(free))
            {
                return std::nullopt;
            }
            if (until(m_Endings[free]))
            {
                return free;
            }
        }
        return std::nullopt;
    }

    // Block by block over [from, to].
    void blocks(uint64_t from, uint64_t to)
    {
        from = from / m_Row.blockSize * m_Row.blockSize;
        for (uint64_t free = from; free <= to && !::testing::Test::HasFailure(); free += m_Row.blockSize)
        {
            at(free);
        }
    }

    // Once a try ends all new, every try with more room does.
    void expectMoreRoomNeverFails() const
    {
        const uint64_t* allNew = nullptr;
        for (const auto& [free, ending] : m_Endings)
        {
            if (allNew != nullptr && !ending.allNew)
            {
                ADD_FAILURE() << free << " bytes free did not end all new, where " << *allNew << " did";
                return;
            }
            allNew = ending.allNew && allNew == nullptr ? &free : allNew;
        }
    }

    const std::map<uint64_t, Ending>& endings() const { return m_Endings; }

private:
    const Row& m_Row;
    std::string& m_WhyNot;
    TemporaryDirectory m_Tmp;
    int m_Made = 0;
    std::map<uint64_t, Ending> m_Endings; // where two tries ended apart, not all new
    std::set<uint64_t> m_Apart;           // the rooms where two tries ended apart
};

const Row ROWS[] = {
    {"ext4, blocks of 1 KiB", 1024, false, 640 * KIB},
    {"ext4, blocks of 4 KiB", 4096, false, 640 * KIB},
    {"tmpfs", 4096, true, 640 * KIB},
};

// Which edges a shard tries: where each file on its own first fits and where the way turns to
// staging the whole, or where the whole first fits staged.
enum class Edges
{
    ON_ITS_OWN,
    WHOLE
};

struct Param
{
    std::size_t row;
    Edges edges;
};

std::string nameOf(const ::testing::TestParamInfo<Param>& info)
{
    static const char* const NAMES[] = {"Ext4Of1KiB", "Ext4Of4KiB", "Tmpfs"};
    return std::string(NAMES[info.param.row]) +
           (info.param.edges == Edges::ON_ITS_OWN ? "OnItsOwn" : "Whole");
}
} // namespace

class FolderCopyRoomTest : public ::testing::TestWithParam<Param>
{
};

// In steps of 16 KiB far from the edges, block by block over 8 blocks on each side of each edge
// (from a step below where it first fit). The sizes of the files are where the copy turns from each
// file on its own to staging the whole folder (what the folder's names and blocks take comes on top,
// so staging can still run out there and take the way on its own): both shards try block by block
// across it, so together they sweep from too little room to enough.
TEST_P(FolderCopyRoomTest, MoreRoomNeverFailsWhereLessFit)
{
    const Row& row = ROWS[GetParam().row];
    SCOPED_TRACE(row.what);
    std::string whyNot;
    Sweep sweep(row, whyNot);
    const uint64_t coarse = 16 * KIB;
    const uint64_t block = row.blockSize;
    const uint64_t turn = (newBytes() + block - 1) / block * block;
    if (GetParam().edges == Edges::ON_ITS_OWN)
    {
        if (!sweep.at(row.lowest))
        {
            GTEST_SKIP() << whyNot;
        }
        ASSERT_FALSE(sweep.endings().at(row.lowest).allNew) << "the first try must not fit";
        const std::optional<uint64_t> fit =
            sweep.upTo(row.lowest, coarse, turn, [](const Ending& ending) { return ending.allNew; });
        ASSERT_TRUE(fit) << "no file on its own fit below " << turn;
        sweep.blocks(*fit - coarse, *fit + EDGE_BLOCKS * block);
        sweep.upTo(*fit + EDGE_BLOCKS * block, coarse, turn - EDGE_BLOCKS * block,
                   [](const Ending&) { return false; });
        sweep.blocks(turn - EDGE_BLOCKS * block, turn + EDGE_BLOCKS * block);
    }
    else
    {
        sweep.blocks(turn - EDGE_BLOCKS * block, turn + EDGE_BLOCKS * block);
        if (sweep.endings().empty())
        {
            GTEST_SKIP() << whyNot;
        }
        const std::optional<uint64_t> whole =
            sweep.upTo(turn + EDGE_BLOCKS * block, coarse, turn + 2048 * KIB,
                       [](const Ending& ending) { return ending.whole; });
        ASSERT_TRUE(whole) << "the folder was never staged whole";
        sweep.blocks(*whole - coarse, *whole + EDGE_BLOCKS * block);
        for (uint64_t free = *whole + coarse; free <= *whole + 4 * coarse; free += coarse)
        {
            sweep.at(free);
        }
    }
    sweep.expectMoreRoomNeverFails();
    sweep.expectTheSameRoomEndsAlike();
    if (GetParam().edges == Edges::ON_ITS_OWN)
    {
        EXPECT_TRUE(sweep.endings().rbegin()->second.allNew) << "the way on its own must fit up to the turn";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderCopyRoomTest,
                         ::testing::Values(Param{0, Edges::ON_ITS_OWN}, Param{0, Edges::WHOLE},
                                           Param{1, Edges::ON_ITS_OWN}, Param{1, Edges::WHOLE},
                                           Param{2, Edges::ON_ITS_OWN}, Param{2, Edges::WHOLE}),
                         nameOf);
