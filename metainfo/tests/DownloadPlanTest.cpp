/*
 * Checks a download plan in memory: its defaults, look-ups, status and result folding, module
 * selection, clock texts and run identity. The helper addModule fills a plan module by module and
 * returns the shared update object, so a test can act on the plan and read the effect through the
 * pointer it kept. The helper devices builds the list that tells setSelection which devices are
 * internal. Table-driven tests make a fresh plan for each row, except the clock test, which only
 * reads the time. A fake clock or log capture has to exist before the calls it is meant to
 * influence or record.
 */
#include "metainfo/DownloadPlan.h"

#include "control/api/DownloadDeviceList.h"
#include "control/api/IDownloadDevice.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"

#include <gtest/gtest.h>
#include <map>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using device::DownloadDeviceList;
using device::test::FakeDefaultDownloadDevice;
using device::test::FakeExternalDownloadDevice;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;
using schedule::ModuleSelector;

namespace
{

// The second argument becomes part of a device's text only when it is not 0: the plan's device
// texts are "cpuplus" but "most#3", while both device names come without a number.
const DeviceIdentifier CPU("cpuplus", 0);
const DeviceIdentifier RADIO("radio", 0);
const DeviceIdentifier MOST("most", 3);

// A selector that selects upgrades, deletions and scripts only.
const ModuleSelector UPGRADES(false, false, false, false, false, true);

// Creates the device plan on first use, then adds one module to it. The returned pointer leads to
// the update held by the plan, not to the local object, so later changes by the plan are visible
// through it. The default status 2 means selectable but not selected.
ModuleUpdate::Ptr addModule(DownloadPlan& plan, const DeviceIdentifier& device, const std::string& name,
                            uint32_t type, uint32_t installed, uint32_t offered, int status = 2)
{
    if (!plan.hasDevicePlan(device))
    {
        plan.addDevicePlan(DeviceDownloadPlan(device));
    }
    ModuleUpdate update(ModuleIdentifier(name, device, 0, installed, type));
    update.setTargetVersion(offered);
    update.setUpdateStatus(status);
    // Taken by reference, so that the module lands in the plan's own entry and not in a local
    // copy.
    DeviceDownloadPlan& devicePlan = plan.findDevicePlan(device)->second;
    devicePlan.addModule(update);
    // Dereferenced without a check, which relies on the module having been added one line earlier.
    return *devicePlan.findModule(update);
}

// The unit's own devices are task-level devices behind the adapter; external ones update
// themselves.
DownloadDeviceList devices(std::initializer_list<std::pair<DeviceIdentifier, bool>> entries)
{
    DownloadDeviceList list;
    for (const auto& entry : entries)
    {
        // In each pair, true stands for an external device and false for an internal one.
        if (entry.second)
        {
            list.addDevice(
                DownloadDeviceList::DevicePtr(new FakeExternalDownloadDevice(entry.first.toString(), 3)));
        }
        else
        {
            list.addDevice(SmartPtr<device::IDefaultDownloadDevice>(
                new FakeDefaultDownloadDevice(entry.first.toString())));
        }
    }
    return list;
}

TEST(DownloadPlanTest, newPlanDefaults)
{
    // The capture has to come before the plan, because the selector's log line is written while
    // the plan is constructed.
    orv::common::logging::LogCapture capture;
    const DownloadPlan plan;
    EXPECT_EQ("undefined", plan.getReleaseName());
    EXPECT_EQ("----", plan.getMuVersion());
    EXPECT_EQ("", plan.getBuildNumber());
    EXPECT_EQ("2012-01-01 00:00", plan.getStartTime());
    EXPECT_EQ("2012-01-01 00:00", plan.getStopTime());
    EXPECT_EQ("", plan.getCrc());
    EXPECT_EQ(0u, plan.getMedium());
    EXPECT_EQ("", plan.getMediumPath());
    EXPECT_TRUE(plan.getSignature().empty());
    EXPECT_TRUE(plan.getReleaseSequence().empty());
    EXPECT_TRUE(plan.areRequirementsFulfilled());
    // Six flags in one check: a single one that is set makes it fail.
    EXPECT_FALSE(plan.isUserDefined() || plan.isUserUpdate() || plan.isCustomerUpdateMode() ||
                 plan.isSequenceUpdate() || plan.isSkipSaveTrainName() || plan.containsCustomerUpdate());
    EXPECT_EQ(0, plan.getMaxParallelDevices());
    // Without modules the status folds to 4 and the result to 1, the same answers as the empty
    // rows of the folding test.
    EXPECT_EQ(4, plan.getUpdateStatus());
    EXPECT_EQ(1, plan.getUpdateResult());
    EXPECT_EQ(0, plan.getDevicePlanCount());
    const ModuleSelector& selector = plan.getModuleSelector();
    EXPECT_TRUE(selector.isCheckAllUpdates() && selector.isAllowEmergencyModules());
    EXPECT_FALSE(selector.isCheckAllBootloaderUpdates() || selector.isCheckAllApplicationUpdates() ||
                 selector.isCheckIfNotEqual() || selector.isUseDowngradeMode());
    EXPECT_TRUE(capture->contains("init ModuleSelector(1, 0, 0, 0, 0)"));

    metainfo::ReleaseInfo first(1, "/media/sd1");
    first.setReleaseData("R1", "0100", "b1");
    // A plan made from a device list starts with empty times, not with the 2012 default, and gets
    // one empty device plan per listed device, external ones included.
    const DownloadPlan fromList(devices({{CPU, false}, {MOST, true}}), 3, "R", "0123", "b7", {first}, true);
    EXPECT_EQ("R", fromList.getReleaseName());
    EXPECT_EQ("0123", fromList.getMuVersion());
    EXPECT_EQ("b7", fromList.getBuildNumber());
    EXPECT_EQ(3u, fromList.getMedium());
    EXPECT_TRUE(fromList.isSequenceUpdate());
    ASSERT_EQ(1u, fromList.getReleaseSequence().size());
    EXPECT_EQ("R1", fromList.getReleaseSequence()[0].getReleaseName());
    EXPECT_EQ("", fromList.getStartTime());
    EXPECT_EQ("", fromList.getStopTime());
    EXPECT_EQ("", fromList.getCrc());
    EXPECT_EQ("", fromList.getMediumPath());
    EXPECT_EQ((std::vector<std::string>{"cpuplus", "most"}), fromList.getDeviceNames());
    EXPECT_EQ(MOST, fromList.findDevicePlan(MOST)->second.getDeviceIdentifier());
    EXPECT_EQ(0, fromList.findDevicePlan(MOST)->second.getModuleCount());
}

TEST(DownloadPlanTest, devicePlansAndLookUps)
{
    DownloadPlan plan;
    addModule(plan, CPU, "ifs", 2, 1, 2);
    // Adding refuses a device that is there already and leaves its plan alone, so the one module
    // survives.
    EXPECT_FALSE(plan.addDevicePlan(DeviceDownloadPlan(CPU)));
    EXPECT_EQ(1, plan.findDevicePlan(CPU)->second.getModuleCount());
    // Setting replaces an existing device plan and its modules. For an unknown device it returns
    // false but still adds the plan, hence two plans below.
    EXPECT_TRUE(plan.setDevicePlan(DeviceDownloadPlan(CPU)));
    EXPECT_EQ(0, plan.findDevicePlan(CPU)->second.getModuleCount());
    EXPECT_FALSE(plan.setDevicePlan(DeviceDownloadPlan(RADIO)));
    EXPECT_EQ(2, plan.getDevicePlanCount());

    const ModuleUpdate::Ptr boot = addModule(plan, MOST, "boot", 1, 1, 2);
    // The module was stored with 0 as third argument; it is found with 0 here and with 1 further
    // down, but not with 2. The device must match including its number, and an empty device
    // identifier finds nothing. "ifs" is gone since its device plan was replaced.
    EXPECT_TRUE(plan.findModuleUpdate(ModuleIdentifier("boot", MOST, 0)) == boot);
    EXPECT_TRUE(plan.findModuleUpdate(ModuleIdentifier("boot", DeviceIdentifier("most", 0), 1)).isNull());
    EXPECT_TRUE(plan.findModuleUpdate(ModuleIdentifier("boot", DeviceIdentifier(), 1)).isNull());
    EXPECT_TRUE(plan.findModuleUpdate(ModuleIdentifier("boot", MOST, 2)).isNull());
    EXPECT_TRUE(plan.findModuleUpdate(ModuleIdentifier("ifs", CPU, 2)).isNull());

    // Only the CPU gets modules of status 1. The radio plan is empty and "boot" still has status
    // 2, so neither device counts as selected.
    addModule(plan, CPU, "ifs", 2, 1, 2, 1);
    addModule(plan, CPU, "tools", 3, 1, 2, 1);
    EXPECT_EQ((std::vector<std::string>{"cpuplus", "most", "radio"}), plan.getDeviceNames());
    EXPECT_EQ((std::vector<std::string>{"cpuplus"}), plan.getSelectedDeviceNames());

    // Copies share module updates.
    const DownloadPlan copy = plan;
    // Selecting through one plan has to show in the copy made before. The radio plan has no module
    // to select and stays out of the lists.
    plan.setSelected(true);
    EXPECT_TRUE(copy.findModuleUpdate(ModuleIdentifier("boot", MOST, 1))->isSelected());
    EXPECT_EQ((std::vector<std::string>{"cpuplus", "most"}), copy.getSelectedDeviceNames());
    EXPECT_EQ((std::vector<std::string>{"cpuplus", "most#3"}), copy.getSelectedDeviceTexts());
    plan.setSelected(false);
    EXPECT_EQ(2, copy.getUpdateStatus());
}

TEST(DownloadPlanTest, statusAndResultFoldOverDevices)
{
    // A device status is mapped first and then combined with the others. Take {14, 2}: 14 counts
    // as selected (1), and selected next to unselected (2) gives the mixed status 5, just as {1,
    // 2} does. {14} alone gives 1, and {3, 9} gives 4, the same as no device.
    const struct
    {
        std::vector<int> deviceStatuses; // one module per device
        int expected;
    } statuses[] = {
        {{14, 2}, 5}, {{1, 14}, 1}, {{14}, 1},   {{2}, 2},     {{4}, 4},       {{}, 4},       {{5}, 5},
        {{1, 2}, 5},  {{1, 12}, 7}, {{8, 6}, 8}, {{6, 11}, 6}, {{11, 10}, 11}, {{10, 1}, 10}, {{3, 9}, 4},
    };
    for (const auto& c : statuses)
    {
        DownloadPlan plan;
        for (size_t i = 0; i < c.deviceStatuses.size(); ++i)
        {
            // The index becomes the device number, so each status sits on a device of its own and
            // the folding is done by the plan, not within a device plan.
            addModule(plan, DeviceIdentifier("d", uint8_t(i)), "m", 2, 1, 1, c.deviceStatuses[i]);
        }
        EXPECT_EQ(c.expected, plan.getUpdateStatus()) << ::testing::PrintToString(c.deviceStatuses);
    }
    // Modules 14 and 2 of one device fold to 14 there, and so to "selected" over devices.
    DownloadPlan oneDevice;
    addModule(oneDevice, CPU, "a", 2, 1, 1, 14);
    addModule(oneDevice, CPU, "b", 2, 1, 1, 2);
    EXPECT_EQ(14, oneDevice.findDevicePlan(CPU)->second.getUpdateStatus());
    EXPECT_EQ(1, oneDevice.getUpdateStatus());

    // Result 3 wins over 2 in either order, and 2 wins over 1. A 4 counts as 2, while 0 and 15
    // leave the plan at 1, which is also the answer without devices.
    const struct
    {
        std::vector<int> deviceResults;
        int expected;
    } results[] = {{{}, 1}, {{1, 2}, 2}, {{3, 2}, 3}, {{2, 3}, 3}, {{4}, 2}, {{0, 15}, 1}};
    for (const auto& c : results)
    {
        DownloadPlan plan;
        for (size_t i = 0; i < c.deviceResults.size(); ++i)
        {
            // The result is set through the returned pointer and so reaches the plan's own module.
            addModule(plan, DeviceIdentifier("d", uint8_t(i)), "m", 2, 1, 1)
                ->setUpdateResult(c.deviceResults[i]);
        }
        EXPECT_EQ(c.expected, plan.getUpdateResult()) << ::testing::PrintToString(c.deviceResults);
    }
}

// Deletions and post-scripts stay selected only while another counted module is due, or when there
// is no other module to count. Counted are selectable modules on internal devices of the list. In
// the first scenario "app" has 5 installed and 5 offered, so it is not due and the script drops to
// 2; in the second the radio's step from 1 to 2 brings the script back to 1.
TEST(DownloadPlanTest, setSelectionCountsOtherModulesOverAllInternalDevices)
{
    struct Module
    {
        DeviceIdentifier device;
        std::string name;
        uint32_t type, installed, offered;
        int status;
        // The status expected after setSelection; the field before it is the status the module
        // starts with.
        int expected;
    };
    // Used in a plan but left out of the device list given to setSelection.
    const DeviceIdentifier absent("absent", 0);
    const struct
    {
        const char* scenario;
        std::vector<Module> modules;
    } scenarios[] = {
        {"post-script deselected when the other module is not due",
         {{CPU, "app", 2, 5, 5, 2, 2}, {CPU, "PostScript", 8, 0, 0, 2, 2}}},
        {"a due module on a second internal device keeps the script",
         {{CPU, "app", 2, 5, 5, 2, 2}, {CPU, "PostScript", 8, 0, 0, 2, 1}, {RADIO, "fw", 1, 1, 2, 2, 1}}},
        {"a lone pre-script keeps the selector's answer", {{CPU, "PreScript", 7, 0, 0, 2, 1}}},
        {"external devices take no part",
         {{CPU, "del", 5, 0, 0, 2, 1}, {MOST, "fw", 2, 3, 3, 1, 2}, {MOST, "PostScript", 8, 0, 0, 2, 1}}},
        {"external due module does not keep an internal deletion",
         {{CPU, "app", 2, 5, 5, 2, 2}, {CPU, "dirs", 6, 0, 0, 1, 2}, {MOST, "fw", 2, 3, 4, 2, 1}}},
        {"unselectable modules are neither changed nor counted",
         {{CPU, "app", 2, 5, 5, 4, 4}, {CPU, "PostScript", 8, 0, 0, 2, 1}}},
        {"a device missing from the list keeps its statuses",
         {{absent, "app", 2, 1, 9, 2, 2}, {CPU, "PostScript", 8, 0, 0, 2, 1}}},
        {"a downgrade deselects to 14", {{CPU, "app", 2, 5, 4, 1, 14}, {CPU, "del", 5, 0, 0, 1, 2}}},
    };
    for (const auto& s : scenarios)
    {
        DownloadPlan plan;
        // The selector must be in place before setSelection, which asks it about each module.
        plan.setModuleSelector(UPGRADES);
        std::vector<ModuleUpdate::Ptr> updates;
        for (const Module& m : s.modules)
        {
            // Pointers are kept in the order of the scenario's modules, so that index i below
            // means the same module in both vectors.
            updates.push_back(addModule(plan, m.device, m.name, m.type, m.installed, m.offered, m.status));
        }
        // The list is the same for all scenarios. A listed device that has no plan, such as the
        // radio in all but one of them, changes nothing.
        plan.setSelection(devices({{CPU, false}, {RADIO, false}, {MOST, true}}));
        for (size_t i = 0; i < updates.size(); ++i)
        {
            EXPECT_EQ(s.modules[i].expected, updates[i]->getUpdateStatus())
                << s.scenario << ": " << s.modules[i].name;
        }
    }
}

TEST(DownloadPlanTest, selectionAsksTheDeviceForTheDownloadType)
{
    orv::common::logging::LogCapture capture;
    DownloadPlan plan;
    // This selector takes "app" although its offered version equals the installed one, yet leaves
    // out the emergency module.
    plan.setModuleSelector(ModuleSelector(true, false, false, false, false, false));
    const ModuleUpdate::Ptr emergency = addModule(plan, CPU, "emergency", 2, 1, 2);
    const ModuleUpdate::Ptr app = addModule(plan, CPU, "app", 2, 1, 1);
    const ModuleUpdate::Ptr del = addModule(plan, CPU, "del", 5, 0, 0);
    DownloadDeviceList list;
    FakeDefaultDownloadDevice* cpu = new FakeDefaultDownloadDevice(CPU.toString());
    // The type comes from the device, not from the plan or the module's name. The raw pointer is
    // only used until the list takes the device over.
    cpu->setDownloadType("emergency", ModuleSelector::DOWNLOAD_TYPE_EMERGENCY);
    list.addDevice(SmartPtr<device::IDefaultDownloadDevice>(cpu));

    plan.setSelection(list);
    EXPECT_EQ(2, emergency->getUpdateStatus());
    EXPECT_EQ(1, app->getUpdateStatus());
    // The deletion stays selected because "app" was selected as another module.
    EXPECT_EQ(1, del->getUpdateStatus());
    EXPECT_TRUE(capture->contains("Set Selection for emergency isSelectable: 1 Select: 0"));
    EXPECT_TRUE(capture->contains("Set Selection for app isSelectable: 1 Select: 1"));

    // One device alone: no rule for deletions, nothing logged.
    plan.setModuleSelector(UPGRADES);
    // The lines logged by setSelection would otherwise make the last check of this test fail.
    capture->clear();
    plan.selectModulesForDevice(list.getDevice(CPU));
    // Neither an empty pointer nor an external device without a plan may change a status.
    plan.selectModulesForDevice(DownloadDeviceList::DevicePtr());
    plan.selectModulesForDevice(DownloadDeviceList::DevicePtr(new FakeExternalDownloadDevice("radio", 3)));
    // The other selector turns both answers round: "emergency" goes from 1 to 2 and is due, "app"
    // stays at 1 and is not.
    EXPECT_EQ(1, emergency->getUpdateStatus());
    EXPECT_EQ(2, app->getUpdateStatus());
    EXPECT_EQ(1, del->getUpdateStatus());
    EXPECT_FALSE(capture->contains("Set Selection"));
}

TEST(DownloadPlanTest, timesComeFromTheClock)
{
    orv::common::time::FakeClock clock;
    // Seconds are cut, not rounded: 13:07:59 gives 13:07. Before 2012 only the date is replaced
    // and the time of day stays, so the last second of 2011 reads 2012-01-01 23:59 and the next
    // second jumps back to 00:00 of the same date.
    const struct
    {
        uint64_t seconds;
        const char* expected;
    } cases[] = {
        {0, "2012-01-01 00:00"},          {13 * 3600 + 7 * 60 + 59, "2012-01-01 13:07"},
        {1325375999, "2012-01-01 23:59"}, // 2011-12-31 23:59:59
        {1325376000, "2012-01-01 00:00"}, {1393988640, "2014-03-05 03:04"},
        {1394003040, "2014-03-05 07:04"}, {4102444799, "2099-12-31 23:59"},
    };
    DownloadPlan plan;
    for (const auto& c : cases)
    {
        clock.setSystemTime(c.seconds);
        EXPECT_EQ(c.expected, plan.getCurrentTime()) << c.seconds;
    }
    orv::common::logging::LogCapture capture;
    clock.setSystemTime(1394003040);
    plan.setStartTime();
    // The clock moves between the two calls: each one takes the time at the moment it is made, so
    // the stop time lies an hour after the start.
    clock.setSystemTime(1394003040 + 3600);
    plan.setStopTime();
    EXPECT_EQ("2014-03-05 07:04", plan.getStartTime());
    EXPECT_EQ("2014-03-05 08:04", plan.getStopTime());
    EXPECT_TRUE(capture->contains("setStartTime: 2014-03-05 07:04"));
    EXPECT_TRUE(capture->contains("getCurrentTime: 2014-03-05 08:04"));
}

// A close repeated after a reset must find its run in the history; two updates must never
// pass for one, even started at the same instant of a clock that stands before 2012.
TEST(DownloadPlanTest, aRunIsTheSameOnlyAsItselfAndItsCopies)
{
    orv::common::time::FakeClock clock;
    // The start text of the clock's first minute is also the default one.
    clock.setSystemTime(0);
    DownloadPlan first;
    first.setReleaseName("R");
    DownloadPlan second = first;
    EXPECT_TRUE(first.getRunId().empty());
    // Neither started under a run id (files of an earlier version): release and start decide.
    EXPECT_TRUE(first.isSameRun(second));
    second.setReleaseName("S");
    EXPECT_FALSE(first.isSameRun(second));

    // Starting is what gives a plan its run id. The assignment copies that id, and the second
    // start must replace it although the clock has not moved.
    first.setStartTime();
    second = first;
    second.setStartTime();
    EXPECT_EQ(first.getStartTime(), second.getStartTime());
    EXPECT_NE(first.getRunId(), second.getRunId());
    EXPECT_FALSE(first.isSameRun(second));
    EXPECT_FALSE(second.isSameRun(first));
    const DownloadPlan copy = first;
    EXPECT_TRUE(copy.isSameRun(first));
    // One side without a run id is another run, whatever its name and start say.
    DownloadPlan old;
    old.setReleaseName("R");
    // Equal names and start texts are needed here, so that only the absent run id can make the two
    // plans differ.
    ASSERT_EQ(old.getStartTime(), first.getStartTime());
    EXPECT_FALSE(old.isSameRun(first));
    EXPECT_FALSE(first.isSameRun(old));
}

} // namespace
