// The extraction without room to stage beside the old files: the first pass counts, the second
// replaces each target as its entry comes.
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload::utils;
using orv::test::BUFFER_SIZE;
using orv::test::entry;
using orv::test::extract;
using orv::test::extractWhole;
using orv::test::fileSystemOf;
using orv::test::LoopPartition;
using orv::test::Outcome;
using orv::test::readFile;
using orv::test::stagedNamesBelow;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::test::writeOldTree;
using orv::test::writeOldTreeWithRoom;
namespace fs = std::filesystem;

namespace
{
// Runs run in a child process whose files cannot grow past limit bytes (a write beyond fails, as
// on a full medium); its outcome.
Outcome inChildWithFileSizeLimit(rlim_t limit, const std::function<Outcome()>& run)
{
    int channel[2] = {-1, -1};
    if (::pipe(channel) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit bound = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &bound);
        const Outcome outcome = run();
        const std::string text =
            std::to_string(outcome.passes) + (outcome.finished ? "1" : "0") + outcome.error;
        const bool written =
            ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char piece[256];
    for (ssize_t count = 0; (count = ::read(channel[0], piece, sizeof(piece))) > 0;)
    {
        text.append(piece, static_cast<std::size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || text.size() < 2)
    {
        throw std::runtime_error("the extraction's child process failed");
    }
    Outcome outcome;
    outcome.passes = text[0] - '0';
    outcome.finished = text[1] == '1';
    outcome.error = text.substr(2);
    return outcome;
}
} // namespace

// Where a file has no room beside its old version, the log says so and the archive is read
// twice: the first pass checks all of it and counts the room, what it staged before emptied and
// counted too; the second writes each entry beside its target and puts it in place whole, each
// target named in the log. An archive refused anywhere, after the room ran out too, changes
// nothing.
TEST(TarGzProcessorTest, WithoutRoomToStageTheEntriesReplaceTheirTargetsAsTheyCome)
{
    const std::string head = tarEntry(TarEntryFields("a.txt", "new a")) +
                             tarEntry(TarEntryFields("fresh/f.txt", "new f")) + tarEntry(entry("sub/", '5')) +
                             tarEntry(TarEntryFields("sub/d.txt", std::string(60000, 'd')));
    struct Case
    {
        const char* what;
        std::string archive;
        std::string error;
        std::map<std::string, std::string> changed; // what differs from the old tree afterwards
        std::vector<std::string> placed;            // put in place by the second pass
    };
    const Case cases[] = {
        {"a whole archive, with an entry in a folder it brought before the room ran out",
         head + tarEntry(TarEntryFields("fresh/g.txt", "new g")) +
             tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd(),
         "",
         {{"a.txt", "f:new a"},
          {"fresh", "d"},
          {"fresh/f.txt", "f:new f"},
          {"fresh/g.txt", "f:new g"},
          {"sub/d.txt", "f:" + std::string(60000, 'd')},
          {"c.txt", "f:new c"}},
         {"a.txt", "fresh/f.txt", "sub/d.txt", "c.txt"}},
        {"an archive refused after the room ran out",
         head + tarEntry(TarEntryFields(".\"x\".staged-0", "x")) +
             tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd(),
         "tar entry has the form of a staged copy: .\"x\".staged-0",
         {},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFileSystem tmp;
        const std::string dest = tmp.file("dest");
        auto expected = writeOldTreeWithRoom(tmp, dest);
        for (const auto& change : c.changed)
        {
            expected[change.first] = change.second;
        }
        orv::common::logging::LogCapture log(3);
        // Room for the small entries beside their old files, not for sub/d.txt.
        const Outcome outcome =
            extractWhole(c.archive, false, dest, [](const std::string&) { return 49152u; });
        EXPECT_EQ(c.error, outcome.error);
        EXPECT_EQ(c.error.empty() ? 2 : 1, outcome.passes);
        EXPECT_TRUE(expected == orv::test::snapshotTree(dest));
        EXPECT_EQ(c.error.empty() ? 0755u : 0700u, orv::test::modeOf(dest + "/sub"));
        EXPECT_TRUE(log->contains("TarGzProcessor: no room to stage the 60000 bytes of " + dest +
                                  "/sub/d.txt beside the old file: the archive's entries replace their "
                                  "targets as they are unpacked"));
        for (const char* target : {"a.txt", "fresh", "fresh/f.txt", "sub/d.txt", "c.txt"})
        {
            const bool placed = std::find(c.placed.begin(), c.placed.end(), target) != c.placed.end();
            EXPECT_EQ(placed, log->contains("TarGzProcessor: " + dest + "/" + target + " put in place"))
                << target;
        }
    }
}

// Without room to stage, a failure that can still come once the second pass began to replace
// the targets (a medium that changed since,
// found by the reader's check of a window, a write that fails, an abort) leaves no part of the
// entry at its target: at worst no file there, and the log names it. One that comes in the first
// pass, or in the second before that entry, leaves every target as it was.
TEST(TarGzProcessorTest, WithoutRoomAFailureLeavesNoPartOfAnEntryAtItsTarget)
{
    const std::string newD = orv::test::makeContent(30000, 4);
    const std::string head = tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(entry("sub/", '5'));
    const std::string archive = head + tarEntry(TarEntryFields("sub/d.txt", newD)) +
                                tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    // Where the data of sub/d.txt, the entry without room, begin, and a point in their middle.
    const std::size_t dataStart = head.size() + 512;
    const std::size_t middle = dataStart + newD.size() / 2;
    struct Case
    {
        const char* what;
        std::string stream;
        bool gz;
        int pass;       // in which the feeder throws what (0: none)
        std::size_t at; // at this byte
        std::string thrown;
        rlim_t fileSizeLimit; // 0: none
        std::string error;
        bool stagedPlaced; // a.txt, staged before the room ran out, was put in place
    };
    const Case cases[] = {
        {"a tar.gz that ends inside its last entry", orv::test::gzip(archive.substr(0, middle)), true, 0, 0,
         "", 0, "tar.gz stream ends inside a tar entry", false},
        {"an abort in the first pass, inside the entry without room", archive, false, 1, middle, "aborted", 0,
         "aborted", false},
        {"a medium changed after the check ahead, found inside the entry", archive, false, 2, middle,
         "Checksum Error", 0, "Checksum Error", true},
        {"a medium changed between the passes, before the entry without room", archive, false, 2, 0,
         "Checksum Error", 0, "Checksum Error", false},
        {"an abort in the second pass as the entry's data come", archive, false, 2, dataStart + 100,
         "aborted", 0, "aborted", true},
        {"a write that fails", archive, false, 0, 0, "", 10000, "failed to write file", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An ext4 of its own, as the unit's: what the entries take is counted by its blocks.
        TemporaryDirectory image;
        std::string whyNot;
        const auto partition = LoopPartition::make(image.getPath(), whyNot);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const TemporaryDirectory tmp(partition->root());
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTreeWithRoom(tmp, dest);
        const auto run = [&]
        {
            return extract(
                c.stream, c.gz, dest, [] { return 700u; }, BUFFER_SIZE,
                [](const std::string&) { return 16384u; },
                [&](int pass, std::size_t offset, std::size_t count)
                {
                    if (pass == c.pass && offset <= c.at && c.at < offset + count)
                    {
                        throw std::runtime_error(c.thrown);
                    }
                });
        };
        orv::common::logging::LogCapture log(3);
        const Outcome outcome = c.fileSizeLimit == 0 ? run() : inChildWithFileSizeLimit(c.fileSizeLimit, run);
        EXPECT_EQ(c.error, outcome.error);
        const auto after = orv::test::snapshotTree(dest);
        std::vector<std::string> standing; // staged names that stand afterwards
        if (!c.stagedPlaced)
        {
            EXPECT_TRUE(before == after);
        }
        else
        {
            auto expected = before;
            expected["a.txt"] = "f:new a";
            expected.erase("sub/d.txt");
            auto seen = after;
            // The target of the entry that failed holds its old file or nothing, never a part.
            const auto d = seen.find("sub/d.txt");
            if (d != seen.end())
            {
                EXPECT_TRUE(d->second == before.at("sub/d.txt"));
                seen.erase(d);
            }
            else
            {
                // With no file there, the name that stands for it stays, emptied.
                const std::string marker = "sub/" + StagedFiles::nameOf("d.txt", 5000000000000000000ull);
                const auto kept = seen.find(marker);
                ASSERT_TRUE(kept != seen.end());
                EXPECT_EQ("f:", kept->second);
                seen.erase(kept);
                standing.push_back(marker);
                if (c.fileSizeLimit == 0)
                {
                    EXPECT_TRUE(log->contains("TarGzProcessor: " + dest + "/sub/d.txt is left with no file"));
                }
            }
            EXPECT_TRUE(expected == seen);
            if (c.fileSizeLimit == 0)
            {
                EXPECT_TRUE(log->contains("TarGzProcessor: " + dest + "/a.txt put in place"));
            }
        }
        EXPECT_EQ(standing, stagedNamesBelow(dest));
    }
}

// Without room to stage, an entry that cannot fit even once the old files before it and its own
// are gone fails the archive before anything is touched; one that fits only so is unpacked.
TEST(TarGzProcessorTest, WithoutRoomAnEntryThatCanNeverFitFailsBeforeAnythingIsTouched)
{
    constexpr std::size_t MIB = 1048576;
    const std::string newBig = orv::test::makeContent(8 * MIB, 5);
    const std::string archive =
        tarEntry(TarEntryFields("e.txt", "new e")) + tarEntry(TarEntryFields("big.bin", newBig)) + tarEnd();
    const struct
    {
        const char* what;
        std::size_t oldBig; // the size of big.bin's old file
        std::string error;
    } cases[] = {
        // 1.5 MiB free, 1 MiB freed by putting e.txt in place, 4 MiB by removing big.bin's old file.
        {"at most 6.5 MiB for an entry of 8 MiB", 4 * MIB, "no room for tar entry: big.bin"},
        {"8.5 MiB for an entry of 8 MiB", 6 * MIB, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFileSystem tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/e.txt", orv::test::makeContent(MIB, 1));
        tmp.write("dest/big.bin", orv::test::makeContent(c.oldBig, 2));
        const auto before = orv::test::snapshotTree(dest);
        const Outcome outcome =
            extractWhole(archive, false, dest, [](const std::string&) { return 3 * MIB / 2; });
        EXPECT_EQ(c.error, outcome.error);
        if (c.error.empty())
        {
            EXPECT_EQ("new e", readFile(dest + "/e.txt"));
            EXPECT_TRUE(newBig == readFile(dest + "/big.bin"));
        }
        else
        {
            EXPECT_EQ(1, outcome.passes);
            EXPECT_TRUE(before == orv::test::snapshotTree(dest));
        }
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
    }
}

// An archive that staging refuses is refused as well where the room ran out before the entry
// that makes it so: the first pass walks each later entry's way and looks at its place as staging
// does, writing nothing, so every target stays as it was.
TEST(TarGzProcessorTest, WithoutRoomTheFirstPassRefusesWhatStagingRefuses)
{
    const std::string head = tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(entry("sub/", '5')) +
                             tarEntry(TarEntryFields("sub/d.txt", std::string(30000, 'd'))) +
                             tarEntry(TarEntryFields("new/deep/n.txt", "new n")) +
                             tarEntry(entry("new/link", '2', "deep/n.txt"));
    const std::string last = tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    const struct
    {
        const char* what;
        std::string entry;
        std::string error;
    } cases[] = {
        {"a file onto an old folder that holds something", tarEntry(TarEntryFields("full", "x")),
         "failed to open file for writing"},
        {"a file through a link the archive brings", tarEntry(TarEntryFields("new/link/x", "x")),
         "tar entry passes through a symbolic link: DEST/new/link"},
        {"a file through a file the archive brings", tarEntry(TarEntryFields("new/deep/n.txt/x", "x")),
         "failed to create directory"},
        {"a folder onto a file the archive brings", tarEntry(entry("new/deep/n.txt/", '5')),
         "failed to create directory"},
        {"a file through an old file", tarEntry(TarEntryFields("kept.txt/x", "x")),
         "failed to create directory"},
        {"a file onto a folder the archive brings that holds something",
         tarEntry(TarEntryFields("new/deep", "x")), "failed to open file for writing"},
    };
    for (const auto& c : cases)
    {
        for (const bool room : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (room ? ", with room" : ", without room"));
            TemporaryFileSystem tmp;
            const std::string dest = tmp.file("dest");
            const auto before = writeOldTreeWithRoom(tmp, dest);
            orv::common::logging::LogCapture log(4);
            const Outcome outcome =
                extractWhole(head + c.entry + last, false, dest,
                             room ? FileSystem::FreeSpace(&FileSystem::freeSpace)
                                  : FileSystem::FreeSpace([](const std::string&) { return 16384u; }));
            std::string error = c.error;
            if (error.find("DEST") != std::string::npos)
            {
                error.replace(error.find("DEST"), 4, dest);
            }
            EXPECT_EQ(error, outcome.error);
            EXPECT_EQ(1, outcome.passes);
            EXPECT_EQ(!room, log->contains("no room to stage"));
            EXPECT_TRUE(before == orv::test::snapshotTree(dest));
            EXPECT_EQ(0700u, orv::test::modeOf(dest + "/sub"));
        }
    }
}

// Data announced for a folder or a link have nowhere to go: such an entry is refused before
// anything of it is made, with room to stage or without, and every target keeps its old file.
TEST(TarGzProcessorTest, AnEntryOfAKindWithoutDataThatCarriesSomeIsRefusedInEveryPass)
{
    const auto withData = [](TarEntryFields fields, std::size_t size)
    {
        fields.content = std::string(size, 'x');
        return tarEntry(fields);
    };
    const std::string k = tarEntry(TarEntryFields("k", std::string(1024, 'k')));
    const struct
    {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"a link over an old file", k + withData(entry("a", '2', "keep.txt"), 614400) + tarEnd(),
         "tar entry of a kind without data carries data: a"},
        {"a link at a new name", k + withData(entry("n", '2', "k"), 1) + tarEnd(),
         "tar entry of a kind without data carries data: n"},
        {"a new folder", k + withData(entry("d/", '5'), 512) + tarEnd(),
         "tar entry of a kind without data carries data: d/"},
        {"an old folder", k + withData(entry("sub/", '5'), 3) + tarEnd(),
         "tar entry of a kind without data carries data: sub/"},
        {"an entry without a name", k + withData(TarEntryFields(""), 100) + tarEnd(), "failed to write file"},
    };
    for (const auto& c : cases)
    {
        for (const bool room : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (room ? ", with room" : ", without room"));
            TemporaryFileSystem tmp;
            const std::string dest = tmp.file("dest");
            writeOldTree(tmp, dest);
            tmp.write("dest/a", orv::test::makeContent(1048576, 3));
            tmp.write("dest/k", orv::test::makeContent(65536, 4));
            const auto before = orv::test::snapshotTree(dest);
            const Outcome outcome =
                extractWhole(c.archive, false, dest,
                             room ? FileSystem::FreeSpace(&FileSystem::freeSpace)
                                  : FileSystem::FreeSpace([](const std::string&) { return 512u; }));
            EXPECT_EQ(c.error, outcome.error);
            EXPECT_EQ(1, outcome.passes);
            EXPECT_TRUE(before == orv::test::snapshotTree(dest));
            EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        }
    }
}

// Without room to stage, the room is counted as the second pass takes it: a target named twice
// frees its old file once and then only what the earlier entry left, and each folder the archive
// makes takes a block (and its placeholder's name a few bytes more). An archive that does not fit so fails in
// the first pass with every target as it was; one that does is unpacked whole.
TEST(TarGzProcessorTest, WithoutRoomTheRoomIsCountedAsTheSecondPassTakesIt)
{
    constexpr std::size_t MIB = 1048576;
    std::string folders;
    for (int index = 0; index < 256; ++index)
    {
        folders += tarEntry(entry("d" + std::to_string(index) + "/", '5'));
    }
    const struct
    {
        const char* what;
        std::string archive;
        std::map<std::string, std::size_t> old; // old files and their sizes
        std::string error;
    } cases[] = {
        {"a target named twice after the room ran out, then one that does not fit",
         tarEntry(TarEntryFields("x.bin", std::string(MIB, 'a'))) +
             tarEntry(TarEntryFields("x.bin", std::string(8 * MIB, 'b'))) +
             tarEntry(TarEntryFields("y.bin", std::string(4 * MIB, 'c'))) + tarEnd(),
         {{"x.bin", 8 * MIB}, {"y.bin", MIB}},
         "no room for tar entry: y.bin"},
        {"a target named twice after the room ran out, then one that fits",
         tarEntry(TarEntryFields("x.bin", std::string(MIB, 'a'))) +
             tarEntry(TarEntryFields("x.bin", std::string(8 * MIB, 'b'))) +
             tarEntry(TarEntryFields("y.bin", std::string(MIB / 2, 'c'))) + tarEnd(),
         {{"x.bin", 8 * MIB}, {"y.bin", MIB}},
         ""},
        {"a target named before and after the room ran out",
         tarEntry(TarEntryFields("x.bin", std::string(MIB / 4, 'a'))) +
             tarEntry(TarEntryFields("big.bin", std::string(8 * MIB, 'b'))) +
             tarEntry(TarEntryFields("x.bin", std::string(2 * MIB, 'c'))) +
             tarEntry(TarEntryFields("y.bin", std::string(3 * MIB / 2, 'd'))) + tarEnd(),
         {{"x.bin", 2 * MIB}, {"big.bin", 8 * MIB}, {"y.bin", MIB / 4}},
         "no room for tar entry: y.bin"},
        {"256 new folders",
         tarEntry(TarEntryFields("a.bin", std::string(8 * MIB, 'a'))) + folders + tarEnd(),
         {{"a.bin", 8 * MIB}},
         "no room for tar entry: d1"}, // a block each, and their placeholders' names
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An ext4 of its own, as the unit's: what the entries take is counted by its blocks.
        TemporaryDirectory image;
        std::string whyNot;
        const auto partition = LoopPartition::make(image.getPath(), whyNot);
        if (!partition)
        {
            GTEST_SKIP() << whyNot;
        }
        const TemporaryDirectory tmp(partition->root());
        const std::string dest = tmp.file("dest");
        for (const auto& old : c.old)
        {
            tmp.write("dest/" + old.first, orv::test::makeContent(old.second, 7));
        }
        const auto before = orv::test::snapshotTree(dest);
        const Outcome outcome =
            extractWhole(c.archive, false, dest, [](const std::string&) { return MIB / 2; });
        // The folders' entry is named by the start of its name: its placeholders' names take room too.
        EXPECT_TRUE(c.error.empty() ? outcome.error.empty() : outcome.error.rfind(c.error, 0) == 0)
            << outcome.error;
        if (!c.error.empty())
        {
            EXPECT_EQ(1, outcome.passes);
            EXPECT_TRUE(before == orv::test::snapshotTree(dest));
        }
        else
        {
            EXPECT_EQ(std::string(8 * MIB, 'b'), readFile(dest + "/x.bin"));
            EXPECT_EQ(std::string(MIB / 2, 'c'), readFile(dest + "/y.bin"));
        }
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
    }
}

// A reset in the first pass without room, while it counts, leaves the destination as it was but
// for its placeholders and staged entries, which the next sweep takes away with all they hold.
TEST(TarGzProcessorTest, ACutWhileTheFirstPassCountsLeavesOnlyWhatTheSweepRemoves)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::string archive = tarEntry(TarEntryFields("a.txt", "new a")) +
                                tarEntry(TarEntryFields("sub/d.txt", std::string(30000, 'd'))) +
                                tarEntry(TarEntryFields("new/deep/n.txt", "new n")) +
                                tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    TemporaryFileSystem tmp;
    const std::string dest = tmp.file("dest");
    const auto before = writeOldTreeWithRoom(tmp, dest);
    ASSERT_TRUE(orv::test::cutAt(
        "tar.counted", 2,
        [&] { extractWhole(archive, false, dest, [](const std::string&) { return 16384u; }); }));
    EXPECT_FALSE(stagedNamesBelow(dest).empty());
    EXPECT_TRUE(StagedFiles::removeLeftoversBelow(dest, orv::common::logging::Logger("test")));
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

// Without room, the old file of a target goes only once a staged name stands for it. A reset comes
// right after, and after the sweep of each of two more starts: given up then, each target holds its
// old file or its new one, or the log names it as left with no file. A target that never had a
// file is never named so, by no sweep.
TEST(TarGzProcessorTest, WithoutRoomACutOnceAnOldFileWentLeavesItsTargetNamed)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::vector<std::pair<std::string, std::string>> newFiles = {
        {"a.bin", orv::test::makeContent(65536, 1)},
        {"b/z3.bin", orv::test::makeContent(65536, 2)},
        {"c/new.bin", orv::test::makeContent(1000, 5)}};
    std::string archive;
    for (const auto& [name, content] : newFiles)
    {
        archive += tarEntry(TarEntryFields(name, content));
    }
    archive += tarEnd();
    for (const int hit : {1, 2, 3})
    {
        SCOPED_TRACE("cut after the old file of entry " + std::to_string(hit) + " went");
        TemporaryFileSystem tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/a.bin", orv::test::makeContent(65536, 3));
        tmp.write("dest/b/z3.bin", orv::test::makeContent(65536, 4));
        const auto before = orv::test::snapshotTree(dest);
        const FileSystem::FreeSpace noRoom = [](const std::string&) { return 49152u; };
        ASSERT_TRUE(
            orv::test::cutAt("tar.replaced", hit, [&] { extractWhole(archive, false, dest, noRoom); }));
        // Two more starts, each cut right after its sweep.
        orv::common::logging::LogCapture log;
        for (int start = 0; start < 2; ++start)
        {
            StagedFiles::removeLeftoversBelow(dest, orv::common::logging::Logger("tar.gz.processor"));
        }
        FileSystem::removeCutCopiesOfFolder(dest);
        const auto found = orv::test::snapshotTree(dest);
        for (const auto& [name, content] : newFiles)
        {
            SCOPED_TRACE(name);
            if (before.count(name) == 0)
            {
                EXPECT_FALSE(log->contains(dest + "/" + name + " has no file"));
                EXPECT_FALSE(log->contains(dest + "/" + name + " is left with no file"));
                EXPECT_TRUE(found.count(name) == 0 || found.at(name) == "f:" + content);
            }
            else if (found.count(name) == 0)
            {
                EXPECT_TRUE(log->contains(dest + "/" + name + " is left with no file"));
            }
            else
            {
                EXPECT_TRUE(found.at(name) == before.at(name) || found.at(name) == "f:" + content);
            }
        }
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
    }
}

// Without room, a name kept for a target whose old file went stands until a copy puts a file there:
// a second pass that takes it over and then fails at that entry (a window of the medium that fails
// its check, an abort) keeps it, emptied, and names the target as its own failure would; the
// give-up names the target again and removes the name.
TEST(TarGzProcessorTest, WithoutRoomANameKeptForATargetOutlivesACopyThatTookItOverAndFailed)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    // t.bin fits beside its old file, b.bin does not: the second pass replaces t.bin first.
    const std::string oldB = orv::test::makeContent(65536, 3);
    const std::string archive = tarEntry(TarEntryFields("t.bin", orv::test::makeContent(8000, 1))) +
                                tarEntry(TarEntryFields("b.bin", orv::test::makeContent(65536, 2))) +
                                tarEnd();
    const std::size_t inData = 512 + 4000;
    const struct
    {
        const char* what;
        std::string thrown; // in the second pass, inside t.bin's data
    } cases[] = {
        {"a window of the medium that fails its check", "Checksum Error"},
        {"an abort", "aborted"},
    };
    const FileSystem::FreeSpace noRoom = [](const std::string&) { return 49152u; };
    const std::string marker = StagedFiles::nameOf("t.bin", 5000000000000000000ull);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryFileSystem tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/t.bin", "old t");
        tmp.write("dest/b.bin", oldB);
        ASSERT_TRUE(orv::test::cutAt("tar.replaced", 1, [&] { extractWhole(archive, false, dest, noRoom); }));
        StagedFiles::removeLeftoversBelow(dest, orv::common::logging::Logger("tar.gz.processor"));
        ASSERT_EQ(std::vector<std::string>{marker}, stagedNamesBelow(dest));
        orv::common::logging::LogCapture log(5);
        const Outcome outcome = extract(
            archive, false, dest, [] { return 700u; }, BUFFER_SIZE, noRoom,
            [&](int pass, std::size_t offset, std::size_t count)
            {
                if (pass == 2 && offset <= inData && inData < offset + count)
                {
                    throw std::runtime_error(c.thrown);
                }
            });
        EXPECT_EQ(c.thrown, outcome.error);
        EXPECT_EQ(2, outcome.passes);
        const std::map<std::string, std::string> emptied = {{marker, "f:"}, {"b.bin", "f:" + oldB}};
        EXPECT_TRUE(emptied == orv::test::snapshotTree(dest));
        const std::string noFile = dest + "/t.bin is left with no file: its old one was removed for room "
                                          "before its new one came whole";
        EXPECT_TRUE(log->contains("TarGzProcessor: " + noFile));
        log->clear();
        FileSystem::removeCutCopiesOfFolder(dest);
        EXPECT_TRUE(log->contains(noFile));
        const std::map<std::string, std::string> givenUp = {{"b.bin", "f:" + oldB}};
        EXPECT_TRUE(givenUp == orv::test::snapshotTree(dest));
    }
}

// Without room, an entry whose whole copy cannot take its place in the second pass (another program
// put a file there once the old one went) is kept whole for the next sweep: the log says so, and
// does not name its target as left with no file.
TEST(TarGzProcessorTest, WithoutRoomAnEntryKeptWholeIsNotNamedAsLeftWithNoFile)
{
    const std::string content = orv::test::makeContent(65536, 2);
    const std::string archive = tarEntry(TarEntryFields("t.bin", content)) + tarEnd();
    const std::size_t inData = 512 + 30000;
    TemporaryFileSystem tmp;
    const std::string dest = tmp.file("dest");
    tmp.write("dest/t.bin", orv::test::makeContent(65536, 3));
    orv::common::logging::LogCapture log(5);
    const Outcome outcome = extract(
        archive, false, dest, [] { return 700u; }, BUFFER_SIZE, [](const std::string&) { return 49152u; },
        [&](int pass, std::size_t offset, std::size_t count)
        {
            if (pass == 2 && offset <= inData && inData < offset + count)
            {
                ASSERT_FALSE(fs::exists(dest + "/t.bin")) << "the old file was not removed for room";
                tmp.write("dest/t.bin", "another program's");
            }
        });
    EXPECT_EQ(2, outcome.passes);
    EXPECT_FALSE(outcome.error.empty());
    const std::string whole = StagedFiles::nameOf("t.bin", 3000000000000000000ull);
    const std::map<std::string, std::string> kept = {{"t.bin", "f:another program's"},
                                                     {whole, "f:" + content}};
    EXPECT_TRUE(kept == orv::test::snapshotTree(dest));
    EXPECT_TRUE(log->contains("Could not put the checked copy of " + dest +
                              "/t.bin in its place : File exists: it is kept whole as " + dest + "/" + whole +
                              ", which the next sweep puts in place"));
    EXPECT_FALSE(log->contains(dest + "/t.bin is left with no file"));
}
