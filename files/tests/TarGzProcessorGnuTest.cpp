// The extraction against the reference tool: the same tree for any piece sizes, plain or gzip.
#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/archive/TarGzProcessor.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/TarExtraction.h"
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
using orv::test::BUFFER_SIZE;
using orv::test::entry;
using orv::test::extract;
using orv::test::extractWhole;
using orv::test::fileSystemOf;
using orv::test::Outcome;
using orv::test::readFile;
using orv::test::stagedNamesBelow;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::test::writeOldTree;
namespace fs = std::filesystem;

namespace
{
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
