// An extraction whose destination has no room to stage its files beside the old ones, on a real
// small file system: the free space is asked of the file system itself.
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/LocalDevice.h"
#include "files/staged/StagedFiles.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/PrivateMounts.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/statvfs.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using metainfo::test::TestFiles;
using orv::common::logging::LogCapture;
using orv::test::TemporaryDirectory;

namespace
{

namespace fs = std::filesystem;

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;
// The checked reader holds up to this much of a file: a larger archive is read from the medium
// again in the second pass.
constexpr uint64_t READER_WINDOW = 4 * MIB;

// size bytes that differ from block to block, the same for the same seed.
std::string pseudoRandom(std::size_t size, uint32_t seed)
{
    std::string bytes;
    bytes.reserve(size);
    for (uint32_t value = seed; bytes.size() < size;)
    {
        value = value * 1103515245u + 12345u;
        bytes += static_cast<char>(value >> 24);
    }
    return bytes;
}

uint64_t freeBytes(const std::string& folder)
{
    struct statvfs info = {};
    EXPECT_EQ(0, ::statvfs(folder.c_str(), &info)) << folder;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Every regular file below root by its relative path, and every name of a staged form met there
// (files, links and folders alike), never following a link.
std::map<std::string, std::string> filesBelow(const std::string& root, std::vector<std::string>& staged)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
    {
        const std::string name = entry.path().filename().string();
        if (utils::StagedFiles::isStagedName(name))
        {
            staged.push_back(entry.path().string());
        }
        if (entry.is_regular_file() && !entry.is_symlink())
        {
            files[fs::relative(entry.path(), root).string()] = TestFiles::read(entry.path().string());
        }
    }
    return files;
}

template <typename T> std::string listed(const std::vector<T>& values)
{
    std::ostringstream text;
    for (const T& value : values)
    {
        text << value << ' ';
    }
    return text.str();
}

// Where the destination cannot stage the archive's big file beside its old version, the first
// pass counts the room and the second one replaces the targets in place: the targets end with
// their new bytes and the progress never goes back. A medium changed between the passes, in the
// bytes before the entry without room, fails the call with every target as it was.
TEST(LocalDeviceNoRoomTest, anArchiveWithoutRoomToStageIsPutInPlaceByASecondPassWhoseProgressGoesOn)
{
    const TemporaryDirectory tmp;
    const std::map<std::string, std::string> oldFiles = {
        {"small.txt", pseudoRandom(32 * KIB, 1)},
        {"big.bin", pseudoRandom(5 * MIB, 2)},
    };
    const std::map<std::string, std::string> newFiles = {
        {"small.txt", pseudoRandom(64 * KIB, 3)},
        {"big.bin", pseudoRandom(5 * MIB, 4)},
    };
    for (const auto& file : newFiles)
    {
        tmp.write("tree/" + file.first, file.second);
    }
    // small.txt first: it stages fine, big.bin is the first entry without room.
    TestFiles::run(
        "tar", {"-cf", tmp.file("x.tar"), "--format=ustar", "-C", tmp.file("tree"), "small.txt", "big.bin"});
    const std::string archive = TestFiles::read(tmp.file("x.tar"));
    ASSERT_GT(archive.size(), READER_WINDOW) << "the second pass must read the medium again";
    // The archive's first two blocks with one byte of small.txt's data changed.
    std::string changedStart = archive.substr(0, 1024);
    changedStart[600] = static_cast<char>(changedStart[600] ^ 0x01);
    const std::string source = tmp.file("medium/x.tar");
    const std::string unit = tmp.file("unit");
    fs::create_directories(unit);

    const struct
    {
        const char* name;
        bool changedBetweenPasses;
    } cases[] = {
        {"an unchanged medium", false},
        {"a medium changed before the entry without room, between the passes", true},
    };
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE(c.name);
                TestFiles::write(source, archive);
                // A fresh file system for each row, over the last one.
                ASSERT_NO_FATAL_FAILURE(orv::test::mountTmpfs(unit, 12 * MIB));
                for (const auto& file : oldFiles)
                {
                    TestFiles::write(unit + "/" + file.first, file.second);
                }
                const uint64_t room = 4 * MIB;
                const std::string filler(freeBytes(unit) - room, 'f');
                TestFiles::write(unit + "/filler.bin", filler);
                ASSERT_EQ(room, freeBytes(unit));
                // No room for big.bin beside its old file once small.txt is staged, but room once
                // the old file is gone.
                ASSERT_LT(room, newFiles.at("small.txt").size() + newFiles.at("big.bin").size());
                ASSERT_GE(room + oldFiles.at("big.bin").size(),
                          newFiles.at("small.txt").size() + newFiles.at("big.bin").size());

                LogCapture capture;
                progress::FakeDownloadStatusTracker status("cpuplus::archive");
                if (c.changedBetweenPasses)
                {
                    // The reader is past the changed byte for good once big.bin's header was
                    // read: only the second pass reads it again.
                    status.setProgressHook(
                        [&, done = false](double) mutable
                        {
                            if (!done && capture->contains("no room to stage"))
                            {
                                done = true;
                                orv::test::tamper(source, orv::test::Tampering::InPlace, changedStart);
                            }
                        });
                }
                device::LocalDevice unitDevice("cpuplus");
                const std::string error = orv::test::errorOf(
                    [&] {
                        unitDevice.fileExtract(source, unit, orv::sim::standin::test::checkRecordOf(archive),
                                               status, false);
                    });

                EXPECT_TRUE(capture->contains("no room to stage"));
                std::map<std::string, std::string> expected = c.changedBetweenPasses ? oldFiles : newFiles;
                expected["filler.bin"] = filler;
                std::vector<std::string> staged;
                const std::map<std::string, std::string> found = filesBelow(unit, staged);
                EXPECT_EQ(c.changedBetweenPasses ? "Checksum Error" : "", error);
                EXPECT_EQ(expected.size(), found.size());
                for (const auto& file : expected)
                {
                    const auto it = found.find(file.first);
                    EXPECT_TRUE(it != found.end() && it->second == file.second) << file.first << " differs";
                }
                EXPECT_TRUE(staged.empty()) << "left: " << listed(staged);

                const std::vector<double>& progress = status.getProgress();
                ASSERT_FALSE(progress.empty());
                for (std::size_t i = 1; i < progress.size(); ++i)
                {
                    ASSERT_GE(progress[i], progress[i - 1])
                        << "report " << i << " goes back; all reports: " << listed(progress);
                }
                if (!c.changedBetweenPasses)
                {
                    EXPECT_EQ(100.0, progress.back()) << listed(progress);
                }
            }
        },
        true);
    if (!ran)
    {
        GTEST_SKIP() << "the kernel grants no mount namespace for a small file system of the test's own";
    }
}

} // namespace
