// Runs in a fresh unit root: abandoned updates go to the unit's own journal.
#include "metainfo/DownloadPlan.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{

// Gives the journal as raw text, so that a line too many or in the wrong order shows in a
// comparison. A file that cannot be opened reads as "".
std::string journalText()
{
    std::ifstream file(api::getJournalPath());
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(DownloadPlanOnUnitTest, failDeviceUpdatesWritesEachAbandonedModuleOnce)
{
    // Entries left in an old journal would enter the texts compared below, so the test stops here.
    ASSERT_FALSE(std::filesystem::exists("/orv/var/swdownload")) << "not a fresh unit root";
    std::filesystem::create_directories("/orv/var/swdownload");
    const DeviceIdentifier most("most", 3);
    DownloadPlan plan;
    DeviceDownloadPlan devicePlan(most);
    // Status 1 is selected, 2 is not. Of the three selected modules one gets a finished run in the
    // journal, one only a start and one nothing.
    const struct
    {
        const char* name;
        int status;
    } modules[] = {{"done", 1}, {"started", 1}, {"pending", 1}, {"skipped", 2}};
    for (const auto& m : modules)
    {
        ModuleUpdate update(ModuleIdentifier(m.name, most, 2));
        update.setUpdateStatus(m.status);
        devicePlan.addModule(update);
    }
    plan.addDevicePlan(devicePlan);
    {
        const DownloadJournalWriter writer;
        writer.writeStart("most#3", "done%2");
        writer.writeFinish("most#3", "done%2", 2);
        writer.writeStart("most#3", "started%2");
    }
    const std::string before = journalText();

    orv::common::logging::LogCapture capture;
    plan.failDeviceUpdates(most);
    const std::string once = journalText();
    // Each abandoned module gets a full pair with result 3. "started" receives a second start
    // line, while "done" has its finish and "skipped" was not selected.
    EXPECT_EQ(before + "Start most#3::started%2\nFinish most#3::started%2: 3\n"
                       "Start most#3::pending%2\nFinish most#3::pending%2: 3\n",
              once);
    EXPECT_TRUE(capture->contains("write fake journal entries for most#3::pending%2"));
    const auto result = [&plan, &most](const char* name)
    { return plan.findModuleUpdate(ModuleIdentifier(name, most, 2))->getUpdateResult(); };
    // The plan keeps 1 although the journal holds 2: journal results are not copied back.
    EXPECT_EQ(1, result("done"));
    EXPECT_EQ(3, result("started"));
    EXPECT_EQ(3, result("pending"));
    EXPECT_EQ(1, result("skipped"));
    EXPECT_EQ(3, plan.getUpdateResult());

    // Each selected module has a finish line by now, so a repeated call adds nothing.
    plan.failDeviceUpdates(most);
    EXPECT_EQ(once, journalText());
    EXPECT_EQ(3, DownloadJournal().getDownloadResult("most#3", "pending%2"));

    // Number 0 does not match most#3; the call only logs.
    plan.failDeviceUpdates(DeviceIdentifier("most", 0));
    EXPECT_EQ(once, journalText());
    EXPECT_TRUE(capture->contains("DownloadPlan::failDeviceUpdates():No device plan found for most"));
}

} // namespace
