/*
 * Drives a device's Data through its module updates and compares the journal file, the tracker's
 * calls and the results left on the modules with fixed expectations. With newUpdateMode false,
 * Data walks the module list in order by itself; with true, no module is open until
 * setCurrentModuleUpdate names one. Within a test, each Data from the fixture writes to the same
 * journal and tracker, and the module list must be set before a module can be opened, finished or
 * aborted.
 */
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/most/stm/device/Data.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/DownloadJournalWriter.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::common::logging::Logger;
using orv::velmora::system::swdownload::DownloadJournalWriter;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::device::most::stm::device::Data;
using orv::velmora::system::swdownload::module::ModuleIdentifier;
using orv::velmora::system::swdownload::module::ModuleUpdate;
using orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker;

namespace
{

const DeviceIdentifier RADIO("Radio", 2);

// The type shows in the expected texts: "app" with index 1 and type 2 appears as "app%2" in the
// journal, and type 1 adds "(Bootloader)" to the long name.
ModuleUpdate::Ptr module(const std::string& name, uint8_t index, uint32_t type)
{
    return ModuleUpdate::Ptr(new ModuleUpdate(ModuleIdentifier(name, RADIO, index, 1, type)));
}

class DeviceDataTest : public ::testing::Test
{
protected:
    // Needs m_Directory declared ahead of m_Journal, since members are built in declaration order
    // and the journal's path comes from the directory.
    DeviceDataTest() : m_Journal(m_Directory.file("journal.txt")) {}

    // The result holds on to the fixture's tracker and journal by address, so it must not outlive
    // the fixture.
    std::unique_ptr<Data> data(bool newUpdateMode)
    {
        auto pData = std::make_unique<Data>(m_Logger, nullptr, RADIO, newUpdateMode);
        pData->setProgressTracker(&m_Tracker);
        pData->setJournal(&m_Journal);
        return pData;
    }
    std::string journal() const
    {
        return orv::test::TemporaryDirectory::read(m_Directory.file("journal.txt"));
    }

    orv::test::TemporaryDirectory m_Directory;
    DownloadJournalWriter m_Journal;
    ScriptedProgressTracker m_Tracker;
    Logger m_Logger{"orv.system.zuru.device.most.dev"};
    const Data::ModuleUpdates m_Modules{module("boot", 1, 1), module("app", 1, 2)};
};

// setModuleUpdates opens boot at once, and nextModule closes it with 2 and opens app. At the end
// of the list nextModule returns false and app stays current; having no result, it reaches the
// tracker as 0, without a progress of 100.
TEST_F(DeviceDataTest, CompatibilityModeWalksTheModulesWithJournalAndTracker)
{
    auto pData = data(false);
    EXPECT_FALSE(data(false)->setModuleUpdates({}));
    ASSERT_TRUE(pData->setModuleUpdates(m_Modules));
    EXPECT_EQ("Radio#2::boot (Bootloader)", pData->getCurrentModuleName());
    EXPECT_EQ("boot%1", pData->getCurrentModuleUpdateId());
    pData->setCurrentModuleResult(Data::RESULT_FINISHED);
    ASSERT_TRUE(pData->nextModule());
    EXPECT_EQ("app", pData->getCurrentModuleShortName());
    // The last module closes with its result; without one it gets no finish line.
    EXPECT_FALSE(pData->nextModule());
    EXPECT_EQ("app", pData->getCurrentModuleShortName());

    EXPECT_EQ("Start Radio::boot%1\nFinish Radio::boot%1: 2\nStart Radio::app%2\n", journal());
    EXPECT_EQ(2, m_Modules[0]->getUpdateResult());
    EXPECT_EQ(
        (std::vector<std::string>{"startModuleUpdate Radio#2::boot (Bootloader)",
                                  "updateModuleProgress Radio#2::boot (Bootloader) 100",
                                  "finishModuleUpdate Radio#2::boot (Bootloader) 2",
                                  "startModuleUpdate Radio#2::app", "finishModuleUpdate Radio#2::app 0"}),
        m_Tracker.getCalls());
}

TEST_F(DeviceDataTest, AnAbortedUpdateClosesEveryRemainingModuleAsFailed)
{
    auto pData = data(false);
    ASSERT_TRUE(pData->setModuleUpdates(m_Modules));
    // Boot is already open here; app is not, so it gets its own start line before it fails.
    pData->abortRemainingModules();
    EXPECT_EQ("Start Radio::boot%1\nFinish Radio::boot%1: 3\nStart Radio::app%2\nFinish Radio::app%2: 3\n",
              journal());
    EXPECT_EQ(3, m_Modules[1]->getUpdateResult());
}

TEST_F(DeviceDataTest, NewUpdateModeFollowsTheModulesTheDeviceNames)
{
    auto pData = data(true);
    EXPECT_TRUE(data(true)->setModuleUpdates({}));
    ASSERT_TRUE(pData->setModuleUpdates(m_Modules));
    // Two modules are set, yet none is next: in this mode the device picks the order.
    EXPECT_FALSE(pData->hasNextModule());
    EXPECT_EQ("(unspecified MOST update module)", pData->getCurrentModuleName());
    EXPECT_FALSE(pData->setCurrentModuleUpdate("app", 2, 2)); // another hardware index
    EXPECT_FALSE(pData->setCurrentModuleUpdate("app", 1, 1)); // another type
    ASSERT_TRUE(pData->setCurrentModuleUpdate("app", 1, 2));
    EXPECT_EQ("app%2", pData->getCurrentModuleUpdateId());

    // Success: every module gets its lines, one without a result of its own the result 1.
    pData->setCurrentModuleResult(Data::RESULT_FINISHED);
    pData->setDeviceResult(2);
    pData->finishAllModules();
    // App was started but has no finish line, so finishAllModules, taking boot before app, starts
    // app a second time and then closes it with its result 2.
    EXPECT_EQ("Start Radio::app%2\nStart Radio::boot%1\nFinish Radio::boot%1: 1\nStart Radio::app%2\nFinish "
              "Radio::app%2: 2\n",
              journal());
    EXPECT_EQ(1, m_Modules[0]->getUpdateResult());

    // Closing the rest of a failed update in this mode ends: only the open module fails.
    pData->setDeviceResult(4);
    pData->abortRemainingModules();
    EXPECT_EQ(3u, pData->getCurrentModuleResult());
}

TEST_F(DeviceDataTest, TheSuccessKeepsTheJournalLinesOfAModuleFinishedOnItsClose)
{
    struct Case
    {
        bool openedAgain; // the device named the finished module again (a retry)
        std::string journal;
    };
    const Case cases[] = {
        {false, "Start Radio::app%2\nFinish Radio::app%2: 2\nStart Radio::boot%1\nFinish Radio::boot%1: 1\n"},
        // Started again, the module counts unfinished until it has a finish line again.
        {true, "Start Radio::app%2\nFinish Radio::app%2: 2\nStart Radio::app%2\nStart Radio::boot%1\nFinish "
               "Radio::boot%1: 1\nStart Radio::app%2\nFinish Radio::app%2: 2\n"},
    };
    for (const Case& c : cases)
    {
        // Both cases use one journal path, so the lines of the case before must go. The return
        // value is ignored, so a file that does not exist does no harm.
        std::remove(m_Directory.file("journal.txt").c_str());
        auto pData = data(true);
        ASSERT_TRUE(pData->setModuleUpdates(m_Modules));
        ASSERT_TRUE(pData->setCurrentModuleUpdate("app", 1, 2));
        pData->setCurrentModuleResult(Data::RESULT_FINISHED);
        // App has its finish line before finishAllModules runs, which leaves just boot to close.
        // If app is named again, it is started once more here, then started and finished with 2
        // after boot.
        pData->writeJournalFinish();
        if (c.openedAgain)
        {
            ASSERT_TRUE(pData->setCurrentModuleUpdate("app", 1, 2));
        }
        pData->setDeviceResult(2);
        pData->finishAllModules();
        EXPECT_EQ(c.journal, journal()) << c.openedAgain;
    }
}

} // namespace
