// A folder's copies are checked on another thread while the next files are copied: whichever file
// fails, and whenever the user aborts, no target changes and nothing of the copy is left behind.
#include "files/CopyChecker.h"

#include "control/api/progress/ProgressRange.h"
#include "control/api/progress/ZuruAbortedException.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "files/tests/TarFixture.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::listEntry;
using orv::test::makeContent;
using orv::test::modeOf;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
namespace fs = std::filesystem;

namespace
{
constexpr int FILES = 24;

std::string nameOf(int index)
{
    return "d" + std::to_string(index % 3) + "/f" + std::to_string(index);
}

// Sizes from empty to a few blocks, so that checks of one block and of several come in turn; the
// files a test spoils (at 0, 1, FILES / 2 and FILES - 1) hold bytes.
std::string contentOf(int index)
{
    const std::size_t sizes[] = {10, 3000, BLOCK - 1, BLOCK + 100, 0, 2 * BLOCK + 7};
    return makeContent(sizes[index % 6], static_cast<uint32_t>(index + 1));
}

class CopyCheckerTest : public ::testing::Test
{
protected:
    // The medium's folder, every file listed with type; the file at bad (if any) differs from its
    // record in its last byte. The destination holds an old file at every target.
    std::string prepare(const std::string& type, int bad)
    {
        fs::remove_all(m_Tmp.file("medium"));
        fs::remove_all(m_Tmp.file("unit"));
        std::string list;
        for (int index = 0; index < FILES; ++index)
        {
            std::string content = contentOf(index);
            list += listEntry(nameOf(index), content, type);
            if (index == bad)
            {
                content.back() = static_cast<char>(content.back() ^ 1);
            }
            m_Tmp.write("medium/app/" + nameOf(index), content);
            m_Tmp.write("unit/app/" + nameOf(index), "old " + std::to_string(index));
            fs::permissions(m_Tmp.file("unit/app/" + nameOf(index)), fs::perms(0600));
        }
        m_Tmp.write("medium/app/hashes.txt", list);
        return m_Tmp.file("medium/app");
    }

    // Every target holds its old file, and the destination nothing else.
    void expectUntouched()
    {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(m_Tmp.file("unit/app")))
        {
            if (!entry.is_directory())
            {
                found.insert(fs::relative(entry.path(), m_Tmp.file("unit/app")).string());
            }
        }
        std::set<std::string> targets;
        for (int index = 0; index < FILES; ++index)
        {
            targets.insert(nameOf(index));
            EXPECT_EQ("old " + std::to_string(index),
                      TemporaryDirectory::read(m_Tmp.file("unit/app/" + nameOf(index))));
            EXPECT_EQ(0600u, modeOf(m_Tmp.file("unit/app/" + nameOf(index))));
        }
        EXPECT_EQ(targets, found);
    }

    TemporaryDirectory m_Tmp;
    const CheckSumData m_ListRecord; // the list itself unchecked
};
} // namespace

TEST_F(CopyCheckerTest, AFileThatFailsItsCheckAnywhereChangesNoTarget)
{
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        // The first file (the copy stops early), one in the middle, and the last (its check fails
        // once every copy was handed over); -1: none.
        for (const int bad : {-1, 0, 1, FILES / 2, FILES - 1})
        {
            SCOPED_TRACE(std::string(type) + ", bad file " + std::to_string(bad));
            const std::string src = prepare(type, bad);
            FakeDownloadStatusTracker tracker;
            std::string dst = m_Tmp.file("unit/app");
            const bool copied = FileSystem::copyHashDir(src, dst, m_ListRecord, tracker, false);
            EXPECT_EQ(bad < 0, copied);
            if (bad >= 0)
            {
                expectUntouched();
                continue;
            }
            for (int index = 0; index < FILES; ++index)
            {
                EXPECT_EQ(contentOf(index), TemporaryDirectory::read(dst + nameOf(index))) << index;
                EXPECT_EQ(0755u, modeOf(dst + nameOf(index))) << index;
            }
        }
    }
}

TEST_F(CopyCheckerTest, AnAbortWhileChecksWaitChangesNoTarget)
{
    // Aborts at a few moments of the copy, while copies of earlier files wait for their checks.
    for (const std::size_t queries : {1u, 2u, 5u, 12u, 20u})
    {
        SCOPED_TRACE("abort at query " + std::to_string(queries));
        const std::string src = prepare("CheckReadData", -1);
        FakeDownloadStatusTracker tracker;
        tracker.abortAfterQueries(queries);
        std::string dst = m_Tmp.file("unit/app");
        EXPECT_THROW(FileSystem::copyHashDir(src, dst, m_ListRecord, tracker, true),
                     progress::ZuruAbortedException);
        expectUntouched();
    }
}

// A file of several check windows (4 MiB each) is checked window by window while the rest of it is
// copied, through a folder copy and on its own: a damaged byte in any window, the first, one in
// between or the last, leaves the target as it was.
TEST_F(CopyCheckerTest, ALargeFileFailingInAnyWindowChangesNoTarget)
{
    constexpr std::size_t WINDOW = 4194304;
    const std::string content = makeContent(2 * WINDOW + BLOCK + 13, 9);
    for (const char* type : {"CheckReadData", "CheckWrittenData"})
    {
        // Where the byte is damaged; npos: nowhere.
        for (const std::size_t damaged : {std::string::npos, std::size_t{5}, WINDOW + 7, content.size() - 1})
        {
            for (const bool folder : {true, false})
            {
                SCOPED_TRACE(std::string(type) + (folder ? ", folder copy" : ", file copy") +
                             ", damaged at " + std::to_string(damaged));
                fs::remove_all(m_Tmp.file("medium"));
                fs::remove_all(m_Tmp.file("unit"));
                std::string onMedium = content;
                if (damaged != std::string::npos)
                {
                    onMedium[damaged] = static_cast<char>(onMedium[damaged] ^ 0x10);
                }
                const std::string src = m_Tmp.write("medium/app/big.bin", onMedium);
                m_Tmp.write("medium/app/hashes.txt", listEntry("big.bin", content, type));
                const std::string target = m_Tmp.write("unit/app/big.bin", "old");
                fs::permissions(target, fs::perms(0600));
                FakeDownloadStatusTracker tracker;
                std::string dst = m_Tmp.file("unit/app");
                const bool copied =
                    folder
                        ? FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, m_ListRecord, tracker, false)
                        : FileSystem::installFile(src, target, orv::test::makeRecord(content, BLOCK, type),
                                                  tracker, false, progress::ProgressRange(0.0, 1.0));
                EXPECT_EQ(damaged == std::string::npos, copied);
                EXPECT_EQ(copied ? content : "old", TemporaryDirectory::read(target));
                EXPECT_EQ(copied ? 0755u : 0600u, modeOf(target));
                std::set<std::string> found;
                for (const auto& entry : fs::directory_iterator(m_Tmp.file("unit/app")))
                {
                    found.insert(entry.path().filename().string());
                }
                EXPECT_EQ(std::set<std::string>{"big.bin"}, found);
            }
        }
    }
}

// Many small copies handed over one after the other, faster than one thread checks them: windows
// wait for the threads (one, two or three side by side), stay with the caller while a thread holds
// the lock, or are checked by the caller. Whichever way each goes, every one is checked once: all
// pass and get their mode, or the first that fails in the order handed over is the one told.
TEST(CopyCheckerAlone, EveryWindowIsCheckedAndTheFirstFailureInOrderIsTold)
{
    constexpr int COPIES = 400;
    TemporaryDirectory tmp;
    std::vector<std::string> contents;
    std::vector<std::shared_ptr<const checksum::CheckSumData>> records;
    for (int index = 0; index < COPIES; ++index)
    {
        contents.push_back(
            makeContent(1 + static_cast<std::size_t>(index % 7) * 700, static_cast<uint32_t>(index)));
        records.push_back(std::make_shared<const checksum::CheckSumData>(
            orv::test::makeRecord(contents.back(), BLOCK, "CheckWrittenData")));
    }
    // The copies spoiled: none, one, two (the later one handed over first in the list).
    const std::vector<std::vector<int>> spoiled = {{}, {COPIES - 1}, {250, 37}, {0}};
    for (const std::size_t threads : {1, 2, 3})
    {
        for (const std::vector<int>& bad : spoiled)
        {
            SCOPED_TRACE(::testing::PrintToString(bad) + ", threads " + std::to_string(threads));
            utils::CopyChecker checker(threads);
            for (int index = 0; index < COPIES; ++index)
            {
                std::string content = contents[index];
                if (std::find(bad.begin(), bad.end(), index) != bad.end())
                {
                    content.front() = static_cast<char>(content.front() ^ 1);
                }
                const std::string path = tmp.write("copy" + std::to_string(index), content);
                fs::permissions(path, fs::perms(0600));
                auto pFile = std::make_shared<orv::common::os::FileDescriptor>(
                    ::open(path.c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_LE(0, pFile->get());
                checker.add(pFile, records[index], 0, contents[index].size(), true, 0750,
                            "src" + std::to_string(index), path);
            }
            std::string failedSrc;
            std::string failedDst;
            const bool passed = checker.finish(&failedSrc, &failedDst);
            EXPECT_EQ(bad.empty(), passed);
            if (!bad.empty())
            {
                const int first = *std::min_element(bad.begin(), bad.end());
                EXPECT_EQ("src" + std::to_string(first), failedSrc);
                EXPECT_EQ(tmp.file("copy" + std::to_string(first)), failedDst);
                continue;
            }
            for (int index = 0; index < COPIES; ++index)
            {
                EXPECT_EQ(0750u, modeOf(tmp.file("copy" + std::to_string(index)))) << index;
            }
        }
    }
}
