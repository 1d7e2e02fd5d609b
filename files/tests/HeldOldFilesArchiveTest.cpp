// An archive of many files extracted without room to stage over old files of the same names, some
// or all of which another program maps: what removing a mapped file would free is never counted as
// room, and the lease questions about the mapped files pause at most one bound in all for the whole
// extraction, however many they are (the pauses are counted, never timed).
#include "files/holders/LeasePauses.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/FreeRoom.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using orv::test::LoopFormat;
using orv::test::LoopPartition;
using orv::test::PipedChild;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::LeasePauses;
using orv::velmora::system::swdownload::utils::StagedFiles;
namespace fs = std::filesystem;

namespace
{

constexpr int FILES = 1000;
constexpr std::size_t FILE_BYTES = 16 * 1024;
constexpr uint64_t KIB = 1024;
// Free beside the old files: the room a tenth of them keeps while mapped, and some for the folder's
// names, far below the archive's 16,000 KiB; the archive fits only with the room of the old files
// nothing holds.
constexpr uint64_t FREE = FILES / 10 * FILE_BYTES + 1024 * KIB;

std::string nameOf(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.bin", index);
    return name;
}

// Every file of a version: the version's block with the file's name on top, so a file of the other
// version or of another name shows.
std::map<std::string, std::string> version(uint32_t seed)
{
    const std::string block = orv::test::makeContent(FILE_BYTES, seed);
    std::map<std::string, std::string> files;
    for (int index = 0; index < FILES; ++index)
    {
        std::string content = block;
        content.replace(0, nameOf(index).size(), nameOf(index));
        files[nameOf(index)] = content;
    }
    return files;
}

const std::map<std::string, std::string>& oldFiles()
{
    static const std::map<std::string, std::string> files = version(71);
    return files;
}

const std::map<std::string, std::string>& newFiles()
{
    static const std::map<std::string, std::string> files = version(72);
    return files;
}

const std::string& archive()
{
    static const std::string gz = []
    {
        std::string tar;
        for (const auto& file : newFiles())
        {
            tar += orv::test::tarEntry(orv::test::TarEntryFields(file.first, file.second));
        }
        return orv::test::gzip(tar + orv::test::tarEnd());
    }();
    return gz;
}

// In the child: maps each of paths and closes its descriptor, from the byte the test sends until the
// test's input ends, answering that byte; ends in _exit.
[[noreturn]] void mapAll(const std::vector<std::string>& paths)
{
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    for (const std::string& path : paths)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED || ::close(fd) != 0)
        {
            ::_exit(1);
        }
    }
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
    {
        ::_exit(1);
    }
    while (::read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    ::_exit(0);
}

// The folder holds exactly the files of expected, nothing else beside them; where not, says which
// (the first few).
void expectFiles(const std::string& folder, const std::map<std::string, std::string>& expected,
                 const char* which, const std::string& log)
{
    const std::map<std::string, std::string> tree = orv::test::treeOf(folder);
    int wrong = 0;
    std::string first;
    for (const auto& file : expected)
    {
        const auto found = tree.find(file.first);
        if (found == tree.end() || found->second != file.second)
        {
            first += ++wrong <= 5 ? " " + file.first + (found == tree.end() ? " (missing)" : "") : "";
        }
    }
    EXPECT_EQ(0, wrong) << wrong << " files are not " << which << ":" << first << log;
    for (const auto& entry : tree)
    {
        if (expected.count(entry.first) == 0)
        {
            ADD_FAILURE() << entry.first << " is left beside the files"
                          << (StagedFiles::isStagedName(entry.first) ? " (a staged name)" : "");
        }
    }
}

struct Row
{
    const char* what;
    int heldEvery; // one old file in this many is mapped; 0: none
    bool allNew;   // it ends all new; else it fails for room, all old
};

class HeldOldFilesArchiveTest : public ::testing::TestWithParam<Row>
{
};

} // namespace

TEST_P(HeldOldFilesArchiveTest, EndsAllNewOrAllOldWithAtMostOneBoundOfPauses)
{
    const Row& row = GetParam();
    TemporaryDirectory tmp;
    std::string whyNot;
    LoopFormat format;
    format.reserved = false;
    format.hashSeed = "3b8e61c2-5d0f-4a97-b2e4-7f19c0d8a653"; // the same folder blocks in every run
    const auto partition = LoopPartition::make(tmp.getPath(), whyNot, 48 * 1048576, format);
    if (!partition)
    {
        GTEST_SKIP() << whyNot;
    }
    const std::string folder = partition->file("app");
    fs::create_directory(folder);
    std::vector<std::string> held;
    for (int index = 0; index < FILES; ++index)
    {
        const std::string path = folder + "/" + nameOf(index);
        TemporaryDirectory::writeAt(path, oldFiles().at(nameOf(index)));
        if (row.heldEvery != 0 && index % row.heldEvery == 0)
        {
            held.push_back(path);
        }
    }
    orv::test::leaveFree(partition->root(), partition->file("filler"), FREE);
    // Declared after the partition: it lets the files go before the partition is unmounted.
    std::unique_ptr<PipedChild> pHolder;
    if (!held.empty())
    {
        pHolder = std::make_unique<PipedChild>([&held] { mapAll(held); });
        ASSERT_TRUE(pHolder->exchange()) << "the other program could not map the " << held.size() << " files";
    }

    std::string log;
    const uint64_t before = LeasePauses::takenMs();
    orv::test::Outcome outcome;
    {
        // Why it went in place and why it failed, for a failure's message.
        orv::common::logging::LogCapture capture(4);
        outcome = orv::test::extractWhole(archive(), true, folder);
        // Without the line each held file gives: it has a thousand.
        int heldLines = 0;
        for (const std::string& line : capture->getMessages())
        {
            const bool isHeld = line.rfind("Something holds ", 0) == 0;
            heldLines += isHeld ? 1 : 0;
            log += isHeld ? "" : "\n" + line;
        }
        log += "\n(and " + std::to_string(heldLines) + " lines that something holds a file)";
    }
    const uint64_t paused = LeasePauses::takenMs() - before;
    RecordProperty("paused_ms", std::to_string(paused));
    RecordProperty("held_files", std::to_string(held.size()));

    if (row.allNew)
    {
        EXPECT_EQ("", outcome.error) << log;
        EXPECT_EQ(2, outcome.passes) << "it had room to stage: the row tries nothing" << log;
        expectFiles(folder, newFiles(), "the archive's", log);
    }
    else
    {
        EXPECT_NE(std::string::npos, outcome.error.find("no room")) << outcome.error << log;
        EXPECT_EQ(1, outcome.passes) << log;
        expectFiles(folder, oldFiles(), "whole old files", log);
    }
    // One bound for the whole extraction, not one for each question about a mapped file: a hundred
    // such files asked about twice each would pause 20 s.
    if (held.empty())
    {
        EXPECT_EQ(0u, paused) << "it paused over files nothing holds";
    }
    EXPECT_LE(paused, LeasePauses::PAUSES_MS) << "over " << held.size() << " mapped files";
    if (pHolder)
    {
        EXPECT_EQ(0, pHolder->wait()) << "the other program did not end as told";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldOldFilesArchiveTest,
                         ::testing::Values(Row{"NoneHeld", 0, true}, Row{"OneInTenMapped", 10, true},
                                           Row{"AllMapped", 1, false}),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.what; });
