#include "files/archive/TarGzProcessor.h"

#include "files/FileSystem.h"
#include "files/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload::utils;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace
{
const uint32_t BUFFER_SIZE = 524288;

struct Outcome
{
    std::string error; // empty: no exception
    bool finished = false;
    int passes = 0; // how often the archive was fed
};

// Called before each piece with the pass (from 1), the piece's offset in the stream and its size;
// what it throws ends the extraction, as the checked reader or the user's abort ends it.
using PieceHook = std::function<void(int pass, std::size_t offset, std::size_t count)>;

// Extracts the archive into dest in pieces of the sizes nextSize gives.
Outcome extract(const std::string& archive, bool gz, const std::string& dest,
                const std::function<uint32_t()>& nextSize, uint32_t bufferSize = BUFFER_SIZE,
                const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace, const PieceHook& hook = {})
{
    Outcome outcome;
    TarGzProcessor processor(dest, bufferSize, orv::common::logging::Logger("tar.gz.processor"), freeSpace);
    try
    {
        // As the unit's caller does: only a whole archive is put in place, and where commit asks
        // for it the whole archive is fed again from its start.
        for (bool placed = false; !placed;)
        {
            ++outcome.passes;
            std::size_t offset = 0;
            orv::test::feedInPieces(archive, nextSize,
                                    [&](const uint8_t* data, uint32_t count)
                                    {
                                        if (hook)
                                        {
                                            hook(outcome.passes, offset, count);
                                        }
                                        offset += count;
                                        gz ? processor.processGzData(data, count)
                                           : processor.processTarData(data, count);
                                    });
            if (!processor.isFinished())
            {
                break;
            }
            placed = processor.commit();
            if (!placed && outcome.passes == 2)
            {
                throw std::logic_error("the second pass did not put the archive in place");
            }
        }
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    outcome.finished = processor.isFinished();
    return outcome;
}

Outcome extractWhole(const std::string& archive, bool gz, const std::string& dest,
                     const FileSystem::FreeSpace& freeSpace = &FileSystem::freeSpace)
{
    return extract(
        archive, gz, dest, [] { return UINT32_MAX; }, BUFFER_SIZE, freeSpace);
}

// A file system of capacity bytes that holds the tree at dest and nothing else.
FileSystem::FreeSpace fileSystemOf(const std::string& dest, uint64_t capacity)
{
    return [dest, capacity](const std::string&)
    {
        uint64_t used = 0;
        for (const auto& entry : orv::test::snapshotTree(dest))
        {
            used += entry.second.compare(0, 2, "f:") == 0 ? entry.second.size() - 2 : 0;
        }
        return capacity - std::min(used, capacity);
    };
}

std::string readFile(const std::string& path)
{
    return TemporaryDirectory::read(path);
}

TarEntryFields entry(const std::string& name, char typeflag, const std::string& linkname = "")
{
    TarEntryFields fields(name);
    fields.typeflag = typeflag;
    fields.linkname = linkname;
    return fields;
}

// A source tree with what a release carries: nested folders, files around the block size,
// an empty file and folder, relative links inside the tree and a path long enough to need
// the prefix field.
void buildSourceTree(const TemporaryDirectory& tmp, const std::string& root)
{
    const std::string longDir =
        root + "/deep/" + std::string(60, 'p') + "/" + std::string(60, 'q') + "/" + std::string(20, 'r');
    fs::create_directories(longDir);
    fs::create_directories(root + "/empty/dir");
    const std::size_t sizes[] = {0, 1, 511, 512, 513, 1024, 4097, 70001, 200000};
    uint32_t seed = 1;
    for (std::size_t size : sizes)
    {
        tmp.write(fs::relative(root, tmp.getPath()).string() + "/data/f" + std::to_string(size) + ".bin",
                  orv::test::makeContent(size, seed++));
    }
    // A program, and a file anyone may write: both installed as 0755.
    fs::permissions(root + "/data/f1024.bin", fs::perms(0744));
    fs::permissions(root + "/data/f1.bin", fs::perms(0666));
    std::ofstream(longDir + "/" + std::string(90, 'n') + ".txt") << "long path";
    fs::create_symlink("data/f513.bin", root + "/link-to-file");
    fs::create_symlink("data", root + "/link-to-dir");
    fs::create_symlink("f1.bin", root + "/data/sibling-link");
}

// Every installed file and folder gets 0755, whatever mode the archive gives it: never
// writable by others, and runnable whether the medium carried an execute bit or not.
void expectInstalledModes(const std::string& root)
{
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        if (fs::is_symlink(it->symlink_status()))
        {
            continue;
        }
        EXPECT_EQ(0755u, orv::test::modeOf(it->path().string())) << it->path();
    }
}
} // namespace

class TarGzProcessorGnuTest : public ::testing::TestWithParam<bool>
{
};

// GNU tar's own ustar archives give the same tree as GNU tar's extraction, however the
// stream is cut into pieces.
TEST_P(TarGzProcessorGnuTest, SameTreeAsGnuTarForAnyPieceSizes)
{
    const bool gz = GetParam();
    TemporaryDirectory tmp;
    const std::string source = tmp.file("source");
    buildSourceTree(tmp, source);
    const std::string archivePath = tmp.file(gz ? "a.tar.gz" : "a.tar");
    ASSERT_EQ(0, orv::test::runCommand("tar --format=ustar " + std::string(gz ? "-czf " : "-cf ") +
                                       archivePath + " -C " + source + " ."));
    fs::create_directory(tmp.file("gnu"));
    ASSERT_EQ(0, orv::test::runCommand("tar -xf " + archivePath + " -C " + tmp.file("gnu")));
    const auto expected = orv::test::snapshotTree(tmp.file("gnu"));
    ASSERT_GT(expected.size(), 15u);
    const std::string archive = readFile(archivePath);

    std::mt19937 random(7);
    const std::function<uint32_t()> choosers[] = {
        [] { return 1u; },
        [&] { return std::uniform_int_distribution<uint32_t>(1, 16)(random); },
        [&] { return std::uniform_int_distribution<uint32_t>(1, 1500)(random); },
        [&] { return std::uniform_int_distribution<uint32_t>(1, 300000)(random); },
        [] { return UINT32_MAX; },
    };
    int run = 0;
    for (const auto& chooser : choosers)
    {
        SCOPED_TRACE(run);
        const std::string dest = tmp.file("ours" + std::to_string(run++));
        // A small inflate window makes the decompressor hand over many pieces as well.
        const Outcome outcome = extract(archive, gz, dest, chooser, run % 2 == 0 ? 1000 : BUFFER_SIZE);
        EXPECT_EQ("", outcome.error);
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(expected, orv::test::snapshotTree(dest));
        expectInstalledModes(dest);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzip, TarGzProcessorGnuTest, ::testing::Values(false, true));

TEST(TarGzProcessorTest, HeaderSplitAcrossTwoPieces)
{
    TemporaryDirectory tmp;
    const std::string first = tarEntry(TarEntryFields("a.txt", "first file"));
    const std::string archive = first + tarEntry(TarEntryFields("b.txt", std::string(700, 'b'))) + tarEnd();
    TarGzProcessor processor(tmp.getPath(), BUFFER_SIZE);
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    const uint32_t cut = static_cast<uint32_t>(first.size()) + 300;
    processor.processTarData(bytes, cut);
    EXPECT_FALSE(fs::exists(tmp.file(StagedFiles::nameOf("b.txt", 0))));
    processor.processTarData(bytes + cut, 212);
    EXPECT_TRUE(fs::exists(tmp.file(StagedFiles::nameOf("b.txt", 0))));
    processor.processTarData(bytes + cut + 212, static_cast<uint32_t>(archive.size()) - cut - 212);
    EXPECT_TRUE(processor.isFinished());
    processor.commit();
    EXPECT_EQ("first file", readFile(tmp.file("a.txt")));
    EXPECT_EQ(std::string(700, 'b'), readFile(tmp.file("b.txt")));
}

TEST(TarGzProcessorTest, EntryRules)
{
    TarEntryFields prefixed("c", "in prefix");
    prefixed.prefix = "a/b";
    struct Case
    {
        const char* what;
        std::string archive;
        std::map<std::string, std::string> tree;
        bool finished;
        std::string error;
    };
    const Case cases[] = {
        {"an empty file, then a file",
         tarEntry(TarEntryFields("empty")) + tarEntry(TarEntryFields("next", "data")) + tarEnd(),
         {{"empty", "f:"}, {"next", "f:data"}},
         true,
         ""},
        {"a directory without its final slash",
         tarEntry(entry("x/y", '5')) + tarEnd(),
         {{"x", "d"}, {"x/y", "d"}},
         true,
         ""},
        {"prefix and name",
         tarEntry(prefixed) + tarEnd(),
         {{"a", "d"}, {"a/b", "d"}, {"a/b/c", "f:in prefix"}},
         true,
         ""},
        {"leading slashes, backslashes and a leading dot",
         tarEntry(TarEntryFields("//abs/f", "1")) + tarEntry(TarEntryFields("w\\x", "2")) +
             tarEntry(TarEntryFields("./dot/f", "3")) + tarEnd(),
         {{"abs", "d"}, {"abs/f", "f:1"}, {"w", "d"}, {"w/x", "f:2"}, {"dot", "d"}, {"dot/f", "f:3"}},
         true,
         ""},
        // Not finished: nothing is put in place.
        {"one zero block, a header, one zero block",
         std::string(512, '\0') + tarEntry(TarEntryFields("f", "z")) + std::string(512, '\0'),
         {},
         false,
         ""},
        {"nothing after the end blocks",
         tarEntry(TarEntryFields("f", "1")) + tarEnd() + tarEntry(TarEntryFields("g")),
         {{"f", "f:1"}},
         true,
         ""},
        {"an anonymous entry creates nothing", tarEntry(TarEntryFields("")) + tarEnd(), {}, true, ""},
        {"a folder, then a file in its place",
         tarEntry(entry("x/", '5')) + tarEntry(TarEntryFields("x", "file")) + tarEnd(),
         {{"x", "f:file"}},
         true,
         ""},
        {"a file, then a file below it",
         tarEntry(TarEntryFields("x", "file")) + tarEntry(TarEntryFields("x/y", "below")) + tarEnd(),
         {},
         false,
         "failed to create directory"},
        // The folder opened for the first entry is not where the last one goes.
        {"a folder, a file in its place, then a file below it",
         tarEntry(entry("x/", '5')) + tarEntry(TarEntryFields("x", "file")) +
             tarEntry(TarEntryFields("x/y", "below")) + tarEnd(),
         {},
         false,
         "failed to create directory"},
        {"a truncated plain archive",
         tarEntry(TarEntryFields("f", std::string(2000, 'x'))).substr(0, 1500),
         {},
         false,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("out");
        const Outcome outcome = extractWhole(c.archive, false, dest);
        EXPECT_EQ(c.error, outcome.error);
        EXPECT_EQ(c.finished, outcome.finished);
        EXPECT_EQ(c.tree, orv::test::snapshotTree(dest));
    }
}

TEST(TarGzProcessorTest, GzipStreamEnds)
{
    const std::string files =
        tarEntry(TarEntryFields("f", "content")) + tarEntry(TarEntryFields("g", "more"));
    struct Case
    {
        const char* what;
        std::string stream;
        bool finished;
        std::string error;
    };
    const std::string complete = orv::test::gzip(files + tarEnd());
    std::string corrupt = complete;
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0x55);
    const Case cases[] = {
        {"complete", complete, true, ""},
        {"ends between entries without the end blocks", orv::test::gzip(files), true, ""},
        {"bytes after the gzip stream are ignored", complete + "trailing garbage", true, ""},
        {"ends inside an entry's data", orv::test::gzip(files.substr(0, 1500)), false,
         "tar.gz stream ends inside a tar entry"},
        {"ends inside the padding", orv::test::gzip(files.substr(0, 600)), false,
         "tar.gz stream ends inside a tar entry"},
        {"ends inside a header", orv::test::gzip(files.substr(0, 1100)), false,
         "tar.gz stream ends inside a tar entry"},
        {"compressed bytes cut off", complete.substr(0, complete.size() / 2), false, ""},
        {"damaged compressed data", corrupt, false, "internal zlib error while processing data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const Outcome outcome = extract(c.stream, true, tmp.getPath(), [] { return 7u; });
        EXPECT_EQ(c.error, outcome.error);
        EXPECT_EQ(c.finished, outcome.finished);
    }
}

// Names and links from the medium never reach outside the destination.
TEST(TarGzProcessorTest, HostileArchivesStayInside)
{
    TarEntryFields hugeSize("huge");
    hugeSize.sizeField = std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12);
    TarEntryFields negativeSize("negative");
    negativeSize.sizeField = std::string(12, '\xFF');
    const std::string throughLink = tarEntry(entry("real", '5')) + tarEntry(entry("alias", '2', "real")) +
                                    tarEntry(TarEntryFields("alias/file", "through the link"));
    struct Case
    {
        const char* what;
        std::string archive;
        bool gz;
        std::string error;
        std::map<std::string, std::string> tree; // of the destination afterwards
    };
    const Case cases[] = {
        {"traversal",
         tarEntry(TarEntryFields("../evil.txt", "x")) + tarEnd(),
         false,
         "tar entry leaves the output directory: ../evil.txt",
         {}},
        {"traversal inside the name",
         tarEntry(TarEntryFields("a/../../evil.txt", "x")) + tarEnd(),
         false,
         "tar entry leaves the output directory: a/../../evil.txt",
         {}},
        {"traversal in the prefix",
         []
         {
             TarEntryFields fields("evil.txt", "x");
             fields.prefix = "..";
             return tarEntry(fields) + tarEnd();
         }(),
         false,
         "tar entry leaves the output directory: ../evil.txt",
         {}},
        {"absolute name lands inside",
         tarEntry(TarEntryFields("/outside/sentinel", "x")) + tarEnd(),
         false,
         "",
         {{"outside", "d"}, {"outside/sentinel", "f:x"}}},
        {"link to /etc, then a file and a chmod through it",
         tarEntry(entry("etc", '2', "/etc")) + tarEntry(entry("etc", '5')) +
             tarEntry(TarEntryFields("etc/x", "x")),
         false,
         "failed to create link",
         {}},
        {"link leaving by ..",
         tarEntry(entry("up", '2', "../outside")) + tarEnd(),
         false,
         "failed to create link",
         {}},
        {"link, then a file through it",
         throughLink + tarEnd(),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        {"a folder, a link in its place, then a file through it",
         tarEntry(entry("alias/", '5')) + tarEntry(entry("alias", '2', "real")) +
             tarEntry(TarEntryFields("alias/file", "through the link")) + tarEnd(),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        {"link, then a folder through it",
         tarEntry(entry("alias", '2', "real")) + tarEntry(entry("alias/sub", '5')),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        // A file of the form of a staged copy would be removed as its leftover by a later copy.
        {"a staged name",
         tarEntry(TarEntryFields("a/.\"x\".staged-0", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: a/.\"x\".staged-0",
         {}},
        {"a folder of a staged name",
         tarEntry(TarEntryFields(".\"x\".staged-12/y", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: .\"x\".staged-12/y",
         {}},
        {"a staged name after a backslash",
         tarEntry(TarEntryFields("a\\.\"x\".staged-0", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: a/.\"x\".staged-0",
         {}},
        {"names like a staged one land",
         tarEntry(TarEntryFields(".x.staged-0", "x")) + tarEntry(TarEntryFields(".\"x\".staged-", "y")) +
             tarEnd(),
         false,
         "",
         {{".x.staged-0", "f:x"}, {".\"x\".staged-", "f:y"}}},
        {"size beyond 32 bits", tarEntry(hugeSize), false, "tar entry too large: huge", {}},
        {"negative size", tarEntry(negativeSize), false, "tar entry too large: negative", {}},
        {"truncated tar.gz",
         orv::test::gzip(tarEntry(TarEntryFields("f", std::string(3000, 'x'))).substr(0, 2000)),
         true,
         "tar.gz stream ends inside a tar entry",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        tmp.write("outside/sentinel", "keep");
        const std::string dest = tmp.file("dest");
        const auto before = orv::test::snapshotTree(tmp.file("outside"));
        const unsigned outsideMode = orv::test::modeOf(tmp.file("outside"));
        const Outcome outcome = extract(c.archive, c.gz, dest, [] { return 100u; });
        std::string expectedError = c.error;
        const std::size_t marker = expectedError.find("DEST");
        if (marker != std::string::npos)
        {
            expectedError.replace(marker, 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        EXPECT_EQ(c.error.empty(), outcome.finished);
        EXPECT_EQ(before, orv::test::snapshotTree(tmp.file("outside")));
        EXPECT_EQ(outsideMode, orv::test::modeOf(tmp.file("outside")));
        EXPECT_FALSE(fs::exists(tmp.file("evil.txt")));
        EXPECT_EQ(c.tree, orv::test::snapshotTree(dest));
    }
}

// Links already in the destination (left by an earlier release, or planted) are never
// followed: not to write, not to create, not to change a mode.
// An archive confined to a folder below the output directory (the unit's root, say) writes
// nothing outside it: every other entry is refused before anything of it is written, and the
// folders on the way are passed over, their modes untouched.
TEST(TarGzProcessorTest, AConfinedArchiveWritesOnlyInsideItsFolder)
{
    const std::string inside = tarEntry(TarEntryFields("orv/var/fw/fw_v1.bin", "firmware"));
    const struct
    {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"inside, with the folders on the way",
         tarEntry(entry("orv/", '5')) + tarEntry(entry("orv/var/", '5')) +
             tarEntry(entry("orv/var/fw/", '5')) + inside + tarEnd(),
         ""},
        {"a file of the unit", inside + tarEntry(TarEntryFields("etc/shadow", "x")) + tarEnd(),
         "tar entry outside its folder: etc/shadow"},
        {"an absolute name", tarEntry(TarEntryFields("/orv/etc/keys/k", "x")) + tarEnd(),
         "tar entry outside its folder: orv/etc/keys/k"},
        {"a neighbour folder", tarEntry(TarEntryFields("orv/var/fwx/f", "x")) + tarEnd(),
         "tar entry outside its folder: orv/var/fwx/f"},
        {"the folder itself as a file", tarEntry(TarEntryFields("orv/var/fw", "x")) + tarEnd(),
         "tar entry outside its folder: orv/var/fw"},
        {"a link out of the folder", tarEntry(entry("orv/var/fw/l", '2', "../../etc")) + tarEnd(),
         "failed to create link"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory root;
        root.write("etc/shadow", "kept");
        ASSERT_EQ(0, ::chmod(root.file("etc").c_str(), 0700));
        fs::create_directories(root.file("orv/var"));
        ASSERT_EQ(0, ::chmod(root.file("orv").c_str(), 0700));
        std::string error;
        try
        {
            TarGzProcessor processor(root.getPath(), 4096);
            processor.confineTo("/orv/var/fw");
            processor.processTarData(reinterpret_cast<const uint8_t*>(c.archive.data()),
                                     static_cast<uint32_t>(c.archive.size()));
            processor.commit();
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("kept", TemporaryDirectory::read(root.file("etc/shadow")));
        EXPECT_EQ(0700u, orv::test::modeOf(root.file("orv")));
        EXPECT_EQ(0700u, orv::test::modeOf(root.file("etc")));
        EXPECT_FALSE(fs::exists(root.file("orv/etc")));
        EXPECT_FALSE(fs::exists(root.file("orv/var/fwx")));
        if (c.error.empty())
        {
            EXPECT_EQ("firmware", TemporaryDirectory::read(root.file("orv/var/fw/fw_v1.bin")));
        }
    }
}

TEST(TarGzProcessorTest, LinksAlreadyInTheDestinationAreNotFollowed)
{
    struct Case
    {
        const char* what;
        std::string archive;
        std::string error;
        std::string linkAfter; // what "dest/planted" is afterwards
    };
    const Case cases[] = {
        {"a file below the link", tarEntry(TarEntryFields("planted/file", "x")) + tarEnd(),
         "tar entry passes through a symbolic link: DEST/planted", "l:"},
        {"the link as a folder entry (chmod)", tarEntry(entry("planted", '5')) + tarEnd(),
         "tar entry passes through a symbolic link: DEST/planted", "l:"},
        {"a file in the link's place replaces the link",
         tarEntry(TarEntryFields("planted", "new")) + tarEnd(), "", "f:new"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        tmp.write("outside/sentinel", "keep");
        ::chmod(tmp.file("outside").c_str(), 0700);
        const std::string dest = tmp.file("dest");
        fs::create_directory(dest);
        fs::create_directory_symlink(tmp.file("outside"), dest + "/planted");
        const Outcome outcome = extractWhole(c.archive, false, dest);
        std::string expectedError = c.error;
        if (expectedError.find("DEST") != std::string::npos)
        {
            expectedError.replace(expectedError.find("DEST"), 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        const std::map<std::string, std::string> outside = {{"sentinel", "f:keep"}};
        EXPECT_EQ(outside, orv::test::snapshotTree(tmp.file("outside")));
        EXPECT_EQ(0700u, orv::test::modeOf(tmp.file("outside")));
        const std::string planted = orv::test::snapshotTree(dest)["planted"];
        EXPECT_EQ(c.linkAfter, planted.substr(0, c.linkAfter.size()));
    }
}

TEST(TarGzProcessorTest, RefusesAnEmptyInflateWindow)
{
    TemporaryDirectory tmp;
    try
    {
        TarGzProcessor processor(tmp.getPath(), 0);
        ADD_FAILURE() << "constructed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("initializing zlib failed", e.what());
    }
}

namespace
{
// What a unit folder holds before an update: files the archive replaces, one it leaves, a folder
// it names (of mode 0700) and a folder that holds something where the archive puts a file.
std::map<std::string, std::string> writeOldTree(const TemporaryDirectory& tmp, const std::string& dest)
{
    const std::string folder = fs::relative(dest, tmp.getPath()).string();
    tmp.write(folder + "/a.txt", "old a");
    tmp.write(folder + "/c.txt", "old c");
    tmp.write(folder + "/kept.txt", "old kept");
    tmp.write(folder + "/sub/d.txt", "old d");
    tmp.write(folder + "/full/inside", "old inside");
    ::chmod((dest + "/sub").c_str(), 0700);
    return orv::test::snapshotTree(dest);
}
} // namespace

// An archive that fails or stops anywhere changes nothing of its destination: not the files it
// unpacked before, not a folder's mode, and no folder made for it stays.
TEST(TarGzProcessorTest, AnArchiveThatFailsMidwayLeavesTheDestinationAsItWas)
{
    const std::string good = tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(entry("sub/", '5')) +
                             tarEntry(TarEntryFields("sub/d.txt", std::string(3000, 'd'))) +
                             tarEntry(TarEntryFields("new/deep/n.txt", "new n")) +
                             tarEntry(entry("new/link", '2', "deep/n.txt"));
    const std::string last = tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    struct Case
    {
        const char* what;
        std::string archive;
        bool gz;
        std::string error;
    };
    const Case cases[] = {
        {"an entry of the staged form", good + tarEntry(TarEntryFields(".\"x\".staged-0", "x")) + last, false,
         "tar entry has the form of a staged copy: .\"x\".staged-0"},
        {"an entry that leaves the folder",
         orv::test::gzip(good + tarEntry(TarEntryFields("../evil.txt", "x")) + last), true,
         "tar entry leaves the output directory: ../evil.txt"},
        {"a link that leaves the folder", good + tarEntry(entry("up", '2', "../outside")) + last, false,
         "failed to create link"},
        {"a file where a folder holds something", good + tarEntry(TarEntryFields("full", "x")) + last, false,
         "failed to open file for writing"},
        {"a file through a link of the archive", good + tarEntry(TarEntryFields("new/link/x", "x")) + last,
         false, "tar entry passes through a symbolic link: DEST/new/link"},
        {"a stream that ends inside an entry",
         orv::test::gzip(good + tarEntry(TarEntryFields("c.txt", std::string(5000, 'c'))).substr(0, 2000)),
         true, "tar.gz stream ends inside a tar entry"},
        // The caller ends so, without the archive's end, or at the user's abort.
        {"an archive without its end", good + tarEntry(TarEntryFields("c.txt", "new c")), false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTree(tmp, dest);
        const Outcome outcome = extract(c.archive, c.gz, dest, [] { return 700u; });
        std::string expectedError = c.error;
        if (expectedError.find("DEST") != std::string::npos)
        {
            expectedError.replace(expectedError.find("DEST"), 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        EXPECT_FALSE(outcome.finished);
        EXPECT_EQ(before, orv::test::snapshotTree(dest));
        EXPECT_EQ(0700u, orv::test::modeOf(dest + "/sub"));
    }
}

// A reset while an archive is unpacked (the process ends at once, half way through a file)
// leaves the destination's files as they were, beside them only leftovers of staged names; the
// redo removes them before it judges its room, so on a file system that holds the old tree and
// the new files once it unpacks the whole archive as an uncut extraction does.
TEST(TarGzProcessorTest, AResetMidExtractionLeavesOnlyLeftoversThatTheRedoRemoves)
{
    const std::string big = orv::test::makeContent(200000, 3);
    // A folder the archive brings, with a file, comes before the cut.
    const std::string archive =
        tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(TarEntryFields("fresh/f.txt", "new f")) +
        tarEntry(TarEntryFields("sub/d.txt", big)) + tarEntry(TarEntryFields("new/n.txt", "new n")) +
        tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    for (const bool gz : {false, true})
    {
        SCOPED_TRACE(gz ? "tar.gz" : "tar");
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTree(tmp, dest);
        const std::string stream = gz ? orv::test::gzip(archive) : archive;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Up to the middle of the big file's data: a.txt, fresh/f.txt and part of sub/d.txt
            // are written.
            const std::string head =
                gz ? stream.substr(0, stream.size() / 2) : archive.substr(0, 2 * 1024 + 100000);
            TarGzProcessor processor(dest, 4096);
            gz ? processor.processGzData(reinterpret_cast<const uint8_t*>(head.data()),
                                         static_cast<uint32_t>(head.size()))
               : processor.processTarData(reinterpret_cast<const uint8_t*>(head.data()),
                                          static_cast<uint32_t>(head.size()));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::size_t inStagedFolder = 0;
        std::size_t leftovers = 0;
        for (const auto& [path, what] : orv::test::snapshotTree(dest))
        {
            const auto old = before.find(path);
            if (old != before.end())
            {
                EXPECT_EQ(old->second, what) << path;
            }
            else if (what != "d")
            {
                EXPECT_TRUE(StagedFiles::hasStagedStep(path)) << path;
                ++leftovers;
                inStagedFolder += StagedFiles::isStagedName(fs::path(path).filename().string()) ? 0 : 1;
            }
        }
        EXPECT_GT(leftovers, 0u);
        EXPECT_EQ(1u, inStagedFolder) << "fresh/f.txt, in the folder the archive brings, staged whole";

        uint64_t capacity = 0;
        for (const auto& entry : before)
        {
            capacity += entry.second.compare(0, 2, "f:") == 0 ? entry.second.size() - 2 : 0;
        }
        capacity += 4 * 5 + big.size();
        orv::common::logging::LogCapture log(4);
        const Outcome redo = extractWhole(stream, gz, dest, fileSystemOf(dest, capacity));
        EXPECT_EQ("", redo.error);
        EXPECT_TRUE(redo.finished);
        EXPECT_FALSE(log->contains("no room to stage"));
        auto expected = before;
        expected["a.txt"] = "f:new a";
        expected["c.txt"] = "f:new c";
        expected["sub/d.txt"] = "f:" + big;
        expected["new"] = "d";
        expected["new/n.txt"] = "f:new n";
        expected["fresh"] = "d";
        expected["fresh/f.txt"] = "f:new f";
        EXPECT_TRUE(expected == orv::test::snapshotTree(dest));
    }
}

namespace
{
// The files of a staged name below root.
std::vector<std::string> stagedNamesBelow(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : orv::test::snapshotTree(root))
    {
        if (StagedFiles::isStagedName(fs::path(entry.first).filename().string()))
        {
            found.push_back(entry.first);
        }
    }
    return found;
}

// The old tree of writeOldTree with an old "sub/d.txt" large enough that removing it frees room
// for a new one of up to 64 KiB on any file system.
std::map<std::string, std::string> writeOldTreeWithRoom(const TemporaryDirectory& tmp,
                                                        const std::string& dest)
{
    writeOldTree(tmp, dest);
    tmp.write(fs::relative(dest, tmp.getPath()).string() + "/sub/d.txt", orv::test::makeContent(65536, 9));
    return orv::test::snapshotTree(dest);
}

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
// twice: the first pass checks all of it and counts the room; the second puts what was staged in
// place once it reached that entry again, and writes each entry from that one on beside its
// target and puts it in place whole, each target named in the log. An archive refused anywhere, after the
// room ran out too, changes nothing.
TEST(TarGzProcessorTest, WithoutRoomToStageTheEntriesReplaceTheirTargetsAsTheyCome)
{
    const std::string head = tarEntry(TarEntryFields("a.txt", "new a")) +
                             tarEntry(TarEntryFields("fresh/f.txt", "new f")) + tarEntry(entry("sub/", '5')) +
                             tarEntry(TarEntryFields("sub/d.txt", std::string(3000, 'd')));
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
          {"sub/d.txt", "f:" + std::string(3000, 'd')},
          {"c.txt", "f:new c"}},
         {"a.txt", "fresh", "fresh/f.txt", "sub/d.txt", "c.txt"}},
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
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        auto expected = writeOldTreeWithRoom(tmp, dest);
        for (const auto& change : c.changed)
        {
            expected[change.first] = change.second;
        }
        orv::common::logging::LogCapture log(3);
        const Outcome outcome =
            extractWhole(c.archive, false, dest, [](const std::string&) { return 1000u; });
        EXPECT_EQ(c.error, outcome.error);
        EXPECT_EQ(c.error.empty() ? 2 : 1, outcome.passes);
        EXPECT_TRUE(expected == orv::test::snapshotTree(dest));
        EXPECT_EQ(c.error.empty() ? 0755u : 0700u, orv::test::modeOf(dest + "/sub"));
        EXPECT_TRUE(log->contains("TarGzProcessor: no room to stage the 3000 bytes of " + dest +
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

// Without room to stage, a failure that can still come once the second pass reached the first
// entry without room again and put the staged entries in place (a medium that changed since,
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
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTreeWithRoom(tmp, dest);
        const auto run = [&]
        {
            return extract(
                c.stream, c.gz, dest, [] { return 700u; }, BUFFER_SIZE,
                [](const std::string&) { return 1000u; },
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
            else if (c.fileSizeLimit == 0)
            {
                EXPECT_TRUE(log->contains("TarGzProcessor: " + dest + "/sub/d.txt is left with no file"));
            }
            EXPECT_TRUE(expected == seen);
            if (c.fileSizeLimit == 0)
            {
                EXPECT_TRUE(log->contains("TarGzProcessor: " + dest + "/a.txt put in place"));
            }
        }
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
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
        TemporaryDirectory tmp;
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
                             tarEntry(TarEntryFields("sub/d.txt", std::string(3000, 'd'))) +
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
            TemporaryDirectory tmp;
            const std::string dest = tmp.file("dest");
            const auto before = writeOldTreeWithRoom(tmp, dest);
            orv::common::logging::LogCapture log(4);
            const Outcome outcome =
                extractWhole(head + c.entry + last, false, dest,
                             room ? FileSystem::FreeSpace(&FileSystem::freeSpace)
                                  : FileSystem::FreeSpace([](const std::string&) { return 1000u; }));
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
    };
    for (const auto& c : cases)
    {
        for (const bool room : {true, false})
        {
            SCOPED_TRACE(std::string(c.what) + (room ? ", with room" : ", without room"));
            TemporaryDirectory tmp;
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
        TemporaryDirectory tmp;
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

// A failed extraction leaves no folder it made, also where its list had gone to the disk (an
// archive of thousands of entries) and lay in the folders it made, and a place that was free
// stays free: a file entry that took the place of a folder the archive brought is no reason to
// leave that folder behind when the commit fails.
TEST(TarGzProcessorTest, AFailedExtractionLeavesNoFolderItMadeAndNoPlaceTaken)
{
    for (const bool confined : {false, true})
    {
        SCOPED_TRACE(confined ? "confined to its folder" : "in the output folder");
        TemporaryDirectory tmp;
        const std::string prefix = confined ? "inner/" : "";
        std::string archive;
        for (int index = 0; index < 3000; ++index)
        {
            archive += tarEntry(TarEntryFields(prefix + "f" + std::to_string(index), "x"));
        }
        archive += tarEntry(TarEntryFields(prefix + ".\"x\".staged-0", "x")) + tarEnd();
        {
            TarGzProcessor processor(tmp.file("made/out"), BUFFER_SIZE,
                                     orv::common::logging::Logger("tar.gz.processor"));
            if (confined)
            {
                processor.confineTo("inner");
            }
            EXPECT_THROW(processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                                                  static_cast<uint32_t>(archive.size())),
                         std::runtime_error);
        }
        EXPECT_FALSE(fs::exists(tmp.file("made")));
    }

    TemporaryDirectory tmp;
    const std::string dest = tmp.file("dest");
    tmp.write("dest/z.txt", "old z");
    if (!orv::test::setImmutable(dest + "/z.txt", true))
    {
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    const auto before = orv::test::snapshotTree(dest);
    const Outcome outcome = extractWhole(tarEntry(entry("n/", '5')) + tarEntry(TarEntryFields("n", "new n")) +
                                             tarEntry(TarEntryFields("z.txt", "new z")) + tarEnd(),
                                         false, dest);
    orv::test::setImmutable(dest + "/z.txt", false);
    EXPECT_EQ("failed to put the archive's entries in place", outcome.error);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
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
                                tarEntry(TarEntryFields("sub/d.txt", std::string(3000, 'd'))) +
                                tarEntry(TarEntryFields("new/deep/n.txt", "new n")) +
                                tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    TemporaryDirectory tmp;
    const std::string dest = tmp.file("dest");
    const auto before = writeOldTreeWithRoom(tmp, dest);
    ASSERT_TRUE(orv::test::cutAt(
        "tar.counted", 2,
        [&] { extractWhole(archive, false, dest, [](const std::string&) { return 1000u; }); }));
    EXPECT_FALSE(stagedNamesBelow(dest).empty());
    EXPECT_TRUE(StagedFiles::removeLeftoversBelow(dest, orv::common::logging::Logger("test")));
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

// The output folder is opened from "/" without following a link, with room to stage and
// without: one reached through a link is refused before anything is made, and the log says why.
TEST(TarGzProcessorTest, AnOutputFolderReachedThroughALinkIsRefusedBeforeAnythingIsMade)
{
    const std::string archive = tarEntry(TarEntryFields("f.txt", std::string(3000, 'f'))) +
                                tarEntry(TarEntryFields("sub/g.txt", "g")) + tarEnd();
    for (const bool room : {true, false})
    {
        for (const char* below : {"alias/new", "alias"})
        {
            SCOPED_TRACE(std::string(room ? "with room, " : "without room, ") + below);
            TemporaryDirectory tmp;
            fs::create_directory(tmp.file("real"));
            fs::create_directory_symlink(tmp.file("real"), tmp.file("alias"));
            const std::string dest = tmp.file(below);
            orv::common::logging::LogCapture log(5);
            const Outcome outcome =
                room ? extractWhole(archive, false, dest)
                     : extractWhole(archive, false, dest, [](const std::string&) { return 1000u; });
            const std::string refusal = "cannot open the output directory " + dest + ": ";
            EXPECT_EQ(refusal, outcome.error.substr(0, refusal.size()));
            EXPECT_TRUE(log->contains(std::strerror(ENOTDIR)) || log->contains(std::strerror(ELOOP)));
            EXPECT_TRUE(orv::test::snapshotTree(tmp.file("real")).empty());
        }
    }
}

// A target that cannot be replaced when its turn comes (an immutable file) fails the commit after
// the archive was checked whole: the targets before it keep their old files, no folder made for
// the archive stays, and nothing staged is left.
TEST(TarGzProcessorTest, ATargetThatCannotBeReplacedPutsBackTheOnesBeforeIt)
{
    const std::string archive = tarEntry(TarEntryFields("a.txt", "new a")) +
                                tarEntry(TarEntryFields("b.txt", "new b")) +
                                tarEntry(TarEntryFields("new/n.txt", "new n")) + tarEnd();
    for (const bool gz : {false, true})
    {
        SCOPED_TRACE(gz ? "tar.gz" : "tar");
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        writeOldTree(tmp, dest);
        tmp.write("dest/b.txt", "old b");
        const auto before = orv::test::snapshotTree(dest);
        const std::string held = dest + "/b.txt";
        if (!orv::test::setImmutable(held, true))
        {
            GTEST_SKIP() << "files cannot be made immutable here";
        }
        orv::common::logging::LogCapture log;
        const Outcome outcome = extractWhole(gz ? orv::test::gzip(archive) : archive, gz, dest);
        const auto after = orv::test::snapshotTree(dest);
        // The mark goes before anything can return, so the temporary folder can be removed.
        orv::test::setImmutable(held, false);
        EXPECT_EQ("failed to put the archive's entries in place", outcome.error);
        EXPECT_EQ(before, after);
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        EXPECT_TRUE(log->contains("Could not put the checked copy of " + held +
                                  " in its place : " + std::strerror(EPERM)));
    }
}

// An extraction whose commit a reset cut short between two targets leaves a mix on the disk: the
// redo puts every target back before it unpacks, so it ends exact, and a folder given up after
// three such cuts keeps its old files, with no folder of the archive and nothing staged left.
TEST(TarGzProcessorTest, ACommitCutShortEndsAllOldOrIsRedoneExact)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    // The first target the commit puts in place is a/z1.bin.
    const std::vector<std::pair<std::string, std::string>> newFiles = {{"a/z1.bin", "new z1"},
                                                                       {"a/z2.bin", "new z2"},
                                                                       {"b.txt", "new b"},
                                                                       {"c/d.txt", "new d"},
                                                                       {"new/n.txt", "new n"}};
    std::string archive;
    for (const auto& [name, content] : newFiles)
    {
        archive += tarEntry(TarEntryFields(name, content));
    }
    archive += tarEnd();
    struct Case
    {
        const char* what;
        int cuts;
        int hit; // the target after which each cut comes
        bool givenUp;
    };
    const Case cases[] = {
        {"one cut after the first target, redone", 1, 1, false},
        {"three cuts after the first target, given up", 3, 1, true},
        {"three cuts after the third target, given up", 3, 3, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/a/z1.bin", "old z1");
        tmp.write("dest/a/z2.bin", "old z2");
        tmp.write("dest/b.txt", "old b");
        tmp.write("dest/c/d.txt", "old d");
        tmp.write("dest/kept.txt", "old kept");
        const auto before = orv::test::snapshotTree(dest);
        const auto withRoom = fileSystemOf(dest, 1048576);
        for (int cut = 0; cut < c.cuts; ++cut)
        {
            ASSERT_TRUE(orv::test::cutInCommit(c.hit, [&] { extractWhole(archive, false, dest, withRoom); }));
            EXPECT_EQ("f:" + newFiles[0].second, orv::test::snapshotTree(dest).at("a/z1.bin"))
                << "the cut came inside the commit";
        }
        orv::common::logging::LogCapture log(3);
        auto expected = before;
        if (c.givenUp)
        {
            FileSystem::removeCutCopiesOfFolder(dest);
        }
        else
        {
            EXPECT_EQ("", extractWhole(archive, false, dest, withRoom).error);
            for (const auto& [name, content] : newFiles)
            {
                expected[name] = "f:" + content;
            }
            expected["new"] = "d";
        }
        EXPECT_EQ(expected, orv::test::snapshotTree(dest));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        EXPECT_TRUE(log->contains("Putting back the files a copy into " + dest + "/"));
    }
}

// Without room, the old file of a target goes only once a staged name stands for it. A reset comes
// right after, and after the sweep of each of two more starts: given up then, each target holds its
// old file or its new one, or the log names it as left with no file.
TEST(TarGzProcessorTest, WithoutRoomACutOnceAnOldFileWentLeavesItsTargetNamed)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    const std::vector<std::pair<std::string, std::string>> newFiles = {
        {"a.bin", orv::test::makeContent(65536, 1)}, {"b/z3.bin", orv::test::makeContent(65536, 2)}};
    std::string archive;
    for (const auto& [name, content] : newFiles)
    {
        archive += tarEntry(TarEntryFields(name, content));
    }
    archive += tarEnd();
    for (const int hit : {1, 2})
    {
        SCOPED_TRACE("cut after the old file of entry " + std::to_string(hit) + " went");
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/a.bin", orv::test::makeContent(65536, 3));
        tmp.write("dest/b/z3.bin", orv::test::makeContent(65536, 4));
        const auto before = orv::test::snapshotTree(dest);
        const FileSystem::FreeSpace noRoom = [](const std::string&) { return 16384u; };
        ASSERT_TRUE(
            orv::test::cutAt("tar.replaced", hit, [&] { extractWhole(archive, false, dest, noRoom); }));
        // Two more starts, each cut right after its sweep.
        for (int start = 0; start < 2; ++start)
        {
            StagedFiles::removeLeftoversBelow(dest, orv::common::logging::Logger("tar.gz.processor"));
        }
        orv::common::logging::LogCapture log;
        FileSystem::removeCutCopiesOfFolder(dest);
        const auto found = orv::test::snapshotTree(dest);
        for (const auto& [name, content] : newFiles)
        {
            SCOPED_TRACE(name);
            if (found.count(name) == 0)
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
