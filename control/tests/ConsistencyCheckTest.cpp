/*
 * Tests checkConsistency, which decides from a download plan and the image areas of the flash
 * devices whether a download may start. Each run builds a plan with addModule, offers a
 * TableFlashDevice through PlanManager, and compares the returned code, the allowed flag, the
 * reported name and size, and the log. The code 1 goes with an allowed download; 2, 0x100 and
 * 0x2000 stand for denials, 0x100 for an image too large for its area and 0x2000 for a component
 * that is missing or not selected.
 */
#include "control/CheckFunctions.h"
#include "control/IDownloadManagerView.h"
#include "control/api/FlashDevice.h"
#include "metainfo/DeviceDownloadPlan.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/module/ModuleUpdate.h"
#include "metainfo/api/module/UpdateTask.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <map>
#include <tuple>

namespace orv::velmora::system::swdownload::utils
{
namespace
{
using device::DeviceIdentifier;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;
using progress::IDownloadStatusTracker;

/// A flash device whose image areas are a table: module name to type, start and size.
class TableFlashDevice : public device::FlashDevice
{
public:
    using Area = std::tuple<uint32_t, uint32_t, uint32_t>;
    TableFlashDevice(const std::string& name, const std::map<std::string, Area>& areas)
        : FlashDevice(name), m_Areas(areas)
    {
    }
    // Fills the outputs in the order of the tuple. A name outside the table returns false and
    // leaves them untouched, which the check reports as a failed image area.
    bool getImageArea(const std::string& name, uint32_t& area, uint32_t& start, uint32_t& size) override
    {
        const auto found = m_Areas.find(name);
        if (found == m_Areas.end())
        {
            return false;
        }
        std::tie(area, start, size) = found->second;
        return true;
    }
    bool enableWriteProtect() override { return true; }
    int getDeviceState() override { return 0; }
    uint32_t getDeviceHwVersion() override { return 1; }
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override { return {}; }
    bool isExternalDevice() override { return false; }
    // The write operations from here on do nothing: the expected results are reached without any
    // device work.
    void flash(const std::string&, const std::string&, const checksum::CheckSumData&,
               IDownloadStatusTracker&) override
    {
    }
    void runScript(const std::string&, const std::string&, const checksum::CheckSumData&, int,
                   IDownloadStatusTracker&) override
    {
    }
    void fileCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                  IDownloadStatusTracker&) override
    {
    }
    void dirCopy(const std::string&, const std::string&, const checksum::CheckSumData&,
                 IDownloadStatusTracker&) override
    {
    }
    void fileDelete(const std::string&, const std::string&, IDownloadStatusTracker&) override {}
    void dirDelete(const std::string&, const std::string&, IDownloadStatusTracker&) override {}
    int getDownloadType(const module::ModuleIdentifier&, const std::string&) override { return 0; }
    int defaultDownloadRetryCode(int) override { return 0; }
    int allowedDownloadRetryCodeMask() override { return 0; }

private:
    std::map<std::string, Area> m_Areas;
};

// Offers just a plan and a device list. The history throws, so a check that turned to it would not
// pass unnoticed.
class PlanManager : public IDownloadManagerView
{
public:
    int getState() override { return 0; }
    schedule::DownloadPlan getCurrentDownloadPlan() override { return m_Plan; }
    DownloadHistory& getHistory() override { throw std::runtime_error("unused"); }
    device::DownloadDeviceList getDownloadDevices() const override { return m_Devices; }
    std::mutex& getDeviceTableMutex() override { return m_Mutex; }
    schedule::DownloadPlan m_Plan;
    device::DownloadDeviceList m_Devices;
    std::mutex m_Mutex;
};

// One module to put into a plan. The destination is text: decimal digits are a flash address,
// anything else, such as a path, is not treated as a flash task.
struct Task
{
    std::string module;
    bool selected;
    std::string destination;
    uint64_t fileSize;
};

// Adds a module with a single copy task to the plan, creating the device's plan on first use, and
// returns the update that the plan itself holds.
ModuleUpdate::Ptr addModule(schedule::DownloadPlan& plan, const std::string& device, const Task& task)
{
    const DeviceIdentifier id(device);
    if (plan.findDevicePlan(id) == plan.devicePlansEnd())
    {
        plan.addDevicePlan(schedule::DeviceDownloadPlan(id));
    }
    auto devicePlan = plan.findDevicePlan(id);
    ModuleUpdate::Ptr update(new ModuleUpdate(module::ModuleIdentifier(task.module, id, 0, 7, 2)));
    update->setUpdateStatus(task.selected ? module::UPDATE_STATUS_SELECTED : 0);
    // The file size travels as decimal text inside the checksum data. The source img becomes the
    // last part of the reported name, as in flashy:image:img.
    update->addTask(module::UpdateTask(module::TASK_TYPE_COPY_FILE, "img", task.destination,
                                       checksum::CheckSumData(std::to_string(task.fileSize), {}, "", "", ""),
                                       0));
    // The stored entry is then made to point at this same object, so that a dependency or status
    // set later through the returned pointer shows up in the plan.
    devicePlan->second.addModule(*update);
    *devicePlan->second.findModule(*update) = update;
    return update;
}

// One row of the table below. The expected log text matters because many rows share the result 2
// and differ only in the rule that denied them.
struct Case
{
    const char* name;
    std::vector<Task> tasks;
    int32_t result;
    const char* line;
};

// Areas of the test device: boot loader at 0 (4 KiB), boot table at 4096, image at 8192 (1 MiB).
const std::map<std::string, TableFlashDevice::Area> AREAS = {{"boot", {7, 0, 4096}},
                                                             {"table", {8, 4096, 4096}},
                                                             {"image", {2, 8192, 1048576}},
                                                             {"other", {2, 2000000, 16}}};

// Runs each plan against the same areas. The image area holds 1048576 bytes at 8192, so that size
// fits and 1048577 gives 0x100, selected or not, unless the boot table is updated too. A selected
// boot loader must go to 0, and a boot table moved from 4096 to 5000 needs the boot loader with
// it. An image moved to 9000 needs the boot table, and must itself be selected when the boot table
// is.
TEST(ConsistencyCheckTest, ResultsLinesAndPrecedence)
{
    // The module none has no area, so a flash address for it gives 2; the same module with /orv/x
    // or 0x10 passes, which shows that such destinations skip the area lookup. 4294967296 is one
    // more than 32 bits can hold. The last row combines an oversized image with a moved,
    // unselected boot table and shows that the space result comes first.
    const Case cases[] = {
        {"fits exactly", {{"image", true, "8192", 1048576}}, 1, "no inconsistency discovered"},
        {"one byte too large", {{"image", true, "8192", 1048577}}, 0x100, "while not updating boot table"},
        {"unselected oversize counts",
         {{"image", false, "8192", 1048577}},
         0x100,
         "while not updating boot table"},
        {"oversize accepted with boot table",
         {{"image", true, "8192", 1048577}, {"table", true, "4096", 1}, {"boot", true, "0", 1}},
         1,
         "but might be ok if boottable is updated"},
        {"boot loader at a wrong address", {{"boot", true, "4", 1}}, 2, "at wrong address!"},
        {"unselected boot loader elsewhere", {{"boot", false, "4", 1}}, 1, "no inconsistency discovered"},
        {"boot table moved without boot loader",
         {{"table", true, "5000", 1}},
         2,
         "without updating the bootloader!"},
        {"boot loader without moved boot table",
         {{"table", false, "5000", 1}, {"boot", true, "0", 1}},
         2,
         "boottable module is not selected!"},
        {"moved module without boot table",
         {{"image", true, "9000", 1}},
         2,
         "at different address, while not updating boot table"},
        {"moved module left out with boot table",
         {{"table", true, "4096", 1}, {"image", false, "9000", 1}},
         2,
         "but module is not selected!"},
        {"no image area", {{"none", true, "1", 1}}, 2, "- get image area failed"},
        {"address beyond 32 bits", {{"image", true, "4294967296", 1}}, 2, "Invalid number value"},
        {"path destination is no flash task",
         {{"none", true, "/orv/x", 1}},
         1,
         "no inconsistency discovered"},
        {"hex destination is no flash task", {{"none", true, "0x10", 1}}, 1, "no inconsistency discovered"},
        {"space before the boot table rules",
         {{"image", true, "8192", 1048577}, {"table", false, "5000", 1}},
         0x100,
         "while not updating boot table"},
    };
    for (const Case& c : cases)
    {
        // Made anew for each row, so that no module of an earlier plan counts in the next.
        PlanManager manager;
        manager.m_Devices.addDevice(
            SmartPtr<device::IDefaultDownloadDevice>(new TableFlashDevice("flashy", AREAS)));
        for (const Task& task : c.tasks)
        {
            addModule(manager.m_Plan, "flashy", task);
        }
        orv::common::logging::LogCapture capture;
        orv::common::logging::Logger logger("orv.system.zuru.dsi");
        // Starts as false, so a row with result 1 passes only if the call itself sets it.
        bool allowed = false;
        std::string name;
        int32_t size = 0;
        EXPECT_EQ(c.result, CheckFunctions::checkConsistency(manager, logger, allowed, name, size)) << c.name;
        EXPECT_EQ(c.result == 1, allowed) << c.name;
        EXPECT_TRUE(capture->contains(c.line)) << c.name;
        if (c.result == 0x100)
        {
            EXPECT_EQ("flashy:image:img", name) << c.name;
            EXPECT_EQ(1048577, size) << c.name;
        }
    }
}

// Covers two further rules: how a size too large for the 32-bit output is reported, and how
// required components decide over a plan that has no flash task to object to.
TEST(ConsistencyCheckTest, SizesBeyond32BitsSaturateAndComponentsDecide)
{
    PlanManager manager;
    manager.m_Devices.addDevice(
        SmartPtr<device::IDefaultDownloadDevice>(new TableFlashDevice("flashy", AREAS)));
    // 5 GiB is 5368709120 bytes; merely cut to 32 bits it would read 1073741824. The expected -1
    // is the value with all 32 bits set, the largest unsigned size. The module other is too large
    // as well, with 4294967296 bytes for 16, yet the name reported is that of image.
    addModule(manager.m_Plan, "flashy", {"image", true, "8192", 5ull << 30});
    addModule(manager.m_Plan, "flashy", {"other", true, "2000000", 1ull << 32});
    orv::common::logging::Logger logger("orv.system.zuru.dsi");
    bool allowed = false;
    std::string name;
    int32_t size = 0;
    EXPECT_EQ(0x100, CheckFunctions::checkConsistency(manager, logger, allowed, name, size));
    EXPECT_EQ(-1, size);
    EXPECT_EQ("flashy:image:img", name);

    // An unknown device is passed over; a selected module whose component is missing or
    // unselected denies the download before any later device is looked at.
    PlanManager components;
    addModule(components.m_Plan, "ghost", {"image", true, "1", 1});
    // The destination is a path, so the empty area table of plain is no obstacle and the
    // dependency alone decides the results below.
    const ModuleUpdate::Ptr needs = addModule(components.m_Plan, "plain", {"app", true, "/orv/app", 1});
    components.m_Devices.addDevice(
        SmartPtr<device::IDefaultDownloadDevice>(new TableFlashDevice("plain", {})));
    orv::common::logging::LogCapture capture;
    EXPECT_EQ(1, CheckFunctions::checkConsistency(components, logger, allowed, name, size));
    EXPECT_TRUE(capture->contains("checkConsistency: skip unknown device ghost"));
    // NotPresent marks a required component that the plan does not have, which is enough to turn
    // the result from 1 to 0x2000.
    needs->setDependency(ModuleUpdate::NotPresent);
    // Cleared after the successful call above, so that the expectation below speaks for the next
    // call alone.
    allowed = false;
    EXPECT_EQ(0x2000, CheckFunctions::checkConsistency(components, logger, allowed, name, size));
    EXPECT_FALSE(allowed);
    const ModuleUpdate::Ptr component = addModule(components.m_Plan, "plain", {"lib", false, "/orv/lib", 1});
    // The component now exists but is not selected, which denies the download with the same code
    // as a missing one; the log line tells the two apart.
    needs->setDependency(component);
    EXPECT_EQ(0x2000, CheckFunctions::checkConsistency(components, logger, allowed, name, size));
    EXPECT_TRUE(capture->contains("checkConsistency: lib : 7: required component not selected!"));
    // Nothing but the status changes here, through the pointer shared with the plan, and the same
    // plan is allowed again.
    component->setUpdateStatus(module::UPDATE_STATUS_SELECTED);
    EXPECT_EQ(1, CheckFunctions::checkConsistency(components, logger, allowed, name, size));
    EXPECT_TRUE(capture->contains("required component available and selected (ok)"));
}

} // namespace
} // namespace orv::velmora::system::swdownload::utils
