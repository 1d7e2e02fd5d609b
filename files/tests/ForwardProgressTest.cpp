// The progress of a copy that changes its way part-way: it goes on from where it was, never back.
#include "files/ForwardProgress.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/FileSystem.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/FileSystemStagedFolderFixture.h"
#include "files/tests/FileSystemTestSupport.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/PrivateMounts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using checksum::CheckSumData;
using orv::test::BLOCK;
using orv::test::FileSystemStagedFolderTest;
using orv::test::treeOf;
using orv::test::WHOLE;
using progress::FakeDownloadStatusTracker;
using utils::FileSystem;
namespace fs = std::filesystem;

namespace
{
// Every report at least the one before it.
void expectForward(const std::vector<double>& progress)
{
    ASSERT_FALSE(progress.empty());
    for (std::size_t index = 1; index < progress.size(); ++index)
    {
        EXPECT_GE(progress[index], progress[index - 1])
            << "report " << index << " after " << progress[index - 1];
    }
}
} // namespace

// A copy whose staged files find no room for the names their commit takes (a file system with no
// file left for them) changes its way once it reported its copy whole: a folder copies each file on
// its own, a unit file goes in its place. Its progress goes on from there, never back.
TEST_F(FileSystemStagedFolderTest, ACommitWithoutRoomForItsNamesNeverTakesTheProgressBack)
{
    const std::string unit = m_Tmp.file("unit");
    const bool ran = orv::test::runWithPrivateMounts(
        [&]
        {
            for (const bool folder : {true, false})
            {
                SCOPED_TRACE(folder ? "a folder" : "a unit file");
                CheckSumData listRecord;
                ASSERT_NO_FATAL_FAILURE(writeWithNoFileLeftForNames(folder, listRecord));
                orv::common::logging::LogCapture capture;
                FakeDownloadStatusTracker tracker;
                std::string dst = m_Tmp.file("unit/app");
                if (folder)
                {
                    FileSystem::copyHashDir(m_Tmp.file("medium/app"), dst, listRecord, tracker, false);
                }
                else
                {
                    const auto& [name, content] = m_Files.front();
                    FileSystem::copyFile(m_Tmp.file("medium/app/" + name), dst + "/" + name,
                                         orv::test::makeRecord(content, BLOCK, "CheckReadData"), tracker,
                                         false, WHOLE);
                }
                // The way changed once the staged copies were whole.
                ASSERT_TRUE(capture->contains("No room to put the checked copy of "));
                expectForward(tracker.getProgress());
                ASSERT_EQ(0, ::umount(unit.c_str()));
            }
        });
    if (!ran)
    {
        GTEST_SKIP() << "no mount namespace of its own";
    }
}
