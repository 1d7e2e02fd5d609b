// Runs in a fresh unit root: the history plans live at the unit's own paths.
#include "hmi/services/ZuruDsiState.h"

#include "control/IDownloadManagerView.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "hmi/services/ReleaseName.h"
#include "metainfo/DownloadPlan.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/plan/DownloadHistory.h"
#include "state/testsupport/HardwareFacts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using dsi::DataSet;
using dsi::ZuruDsiState;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::types::SmartPtr;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{

/// The download manager as the view state sees it: a current plan, a history, devices.
class FakeManagerView : public utils::IDownloadManagerView
{
public:
    // The facts go straight to the history, so the object behind them has to exist before the view
    // is built.
    explicit FakeManagerView(const orv::velmora::common::HardwareVersionInfo& facts) : m_History(facts) {}
    int getState() override { return 0; }
    // Hands out a copy of the plan. The selection tests still read their changes back through
    // m_Plan, so the copy has to share its module objects with the original.
    DownloadPlan getCurrentDownloadPlan() override { return m_Plan; }
    DownloadHistory& getHistory() override { return m_History; }
    device::DownloadDeviceList getDownloadDevices() const override { return m_Devices; }
    std::mutex& getDeviceTableMutex() override { return m_TableMutex; }

    // The fields are public so that a test can fill or replace the plan, the history and the
    // device list between calls on the state.
    DownloadPlan m_Plan;
    DownloadHistory m_History;
    device::DownloadDeviceList m_Devices;
    std::mutex m_TableMutex;
};

// Filled by position from brace lists: {"main", type, 3, 4, 1, 1, 1} means version 3, target 4,
// status 1, result 1, hardware index 1. Nearly all fields are integers, so a changed order would
// still compile and shift the values silently.
struct ModuleCase
{
    std::string m_Name;
    uint32_t m_Type;
    uint32_t m_Version;
    uint32_t m_Target;
    int m_Status;
    int m_Result;
    uint8_t m_HardwareIndex;
};

ModuleUpdate::Ptr makeModule(const DeviceIdentifier& device, const ModuleCase& entry)
{
    // The identifier takes hardware index, version and type in that order, which is the reverse of
    // their order in ModuleCase.
    ModuleUpdate::Ptr update(new ModuleUpdate(
        ModuleIdentifier(entry.m_Name, device, entry.m_HardwareIndex, entry.m_Version, entry.m_Type)));
    update->setTargetVersion(entry.m_Target);
    update->setUpdateStatus(entry.m_Status);
    update->setUpdateResult(entry.m_Result);
    return update;
}

// Builds the device plan completely and only then puts it into the plan, so the plan receives it
// with its modules already inside.
void addDevice(DownloadPlan& plan, const std::string& name, const std::vector<ModuleCase>& modules)
{
    const DeviceIdentifier device(name);
    DeviceDownloadPlan devicePlan(device);
    for (const ModuleCase& entry : modules)
    {
        devicePlan.addModule(*makeModule(device, entry));
    }
    plan.setDevicePlan(devicePlan);
}

// Copies the strings out of their pointers, so that a comparison looks at the text and not at
// addresses.
std::vector<std::string> texts(const DataSet& set)
{
    std::vector<std::string> result;
    for (const auto& name : *set.names)
    {
        result.push_back(*name);
    }
    return result;
}

class ZuruDsiStateTest : public ::testing::Test
{
protected:
    ZuruDsiStateTest()
    {
        // Must come before the view is built, because the view constructs the history. Plans left
        // by an earlier test would otherwise add entries to the history list.
        std::filesystem::remove_all("/orv/var/swdownload");
        m_pView = std::make_unique<FakeManagerView>(m_Facts.getHandle());
        // cpuplus: a boot loader and an application of one name, and a second module;
        // tuner: one application.
        addDevice(m_pView->m_Plan, "cpuplus",
                  {{"main", module::MODULE_TYPE_BOOTLOADER, 3, 4, 1, 1, 1},
                   {"main", module::MODULE_TYPE_APPLICATION, 10, 12, 2, 1, 2},
                   {"maps", module::MODULE_TYPE_APPLICATION, 5, 6, 14, 1, 0}});
        addDevice(m_pView->m_Plan, "tuner", {{"fw", module::MODULE_TYPE_APPLICATION, 7, 9, 1, 1, 5}});
        // The state keeps working on the view passed here, so the view must outlive it. The member
        // order below sees to that, as members are destroyed in reverse.
        m_pState = std::make_unique<ZuruDsiState>(*m_pView);
    }

    ModuleUpdate::Ptr currentModule(const std::string& device, const std::string& name, uint32_t type)
    {
        // Looks up without version or hardware index. The type is needed because cpuplus has a
        // boot loader and an application that are both called "main".
        return m_pView->m_Plan.findModuleUpdate(ModuleIdentifier(name, DeviceIdentifier(device), type));
    }

    orv::velmora::common::test::HardwareFacts m_Facts{1, 0, 0};
    std::unique_ptr<FakeManagerView> m_pView;
    std::unique_ptr<ZuruDsiState> m_pState;
};

TEST(FormatReleaseNameTest, versionsInBracketsOnlyWhenPresent)
{
    // The hyphen belongs to the build number: it disappears with an empty build number, but stays
    // when only the version is empty.
    EXPECT_EQ("R", dsi::formatReleaseName("R", "", ""));
    EXPECT_EQ("R (3.1-0815)", dsi::formatReleaseName("R", "3.1", "0815"));
    EXPECT_EQ("R (3.1)", dsi::formatReleaseName("R", "3.1", ""));
    EXPECT_EQ("R (-0815)", dsi::formatReleaseName("R", "", "0815"));
}

TEST(DataSetTest, copiesShareTheLists)
{
    DataSet first;
    // The copy is taken while the lists are empty, yet it sees the later add. Both sets point to
    // the same lists, so whoever changes one set changes its copies too.
    const DataSet second = first;
    first.add("a", 7);
    ASSERT_EQ(1u, second.names->size());
    EXPECT_EQ("a", *(*second.names)[0]);
    EXPECT_EQ(7, (*second.infos)[0]);
}

TEST_F(ZuruDsiStateTest, accessTransitions)
{
    // What is chosen before the access types are set: nothing, a release or a history entry.
    enum Choice
    {
        NONE,
        RELEASE,
        UPDATE
    };
    struct Case
    {
        Choice m_Choice;
        // Applied in this order; the expected state is the one after the last type.
        std::vector<int> m_Types;
        int m_State;
    };
    // A choice is good for one matching access type. After setRelease, the first type 1 gives
    // ACCESS_USE_RELEASE and the second one ACCESS_USE_CURRENT. After setUpdate, the first type 4
    // gives ACCESS_USE_HISTORY and the second one ACCESS_UNKNOWN. Type 2 leads to the summary
    // whatever was chosen.
    const Case cases[] = {
        {RELEASE, {1}, ZuruDsiState::ACCESS_USE_RELEASE}, {RELEASE, {1, 1}, ZuruDsiState::ACCESS_USE_CURRENT},
        {RELEASE, {4}, ZuruDsiState::ACCESS_UNKNOWN},     {RELEASE, {2}, ZuruDsiState::ACCESS_USE_SUMMARY},
        {UPDATE, {4}, ZuruDsiState::ACCESS_USE_HISTORY},  {UPDATE, {4, 4}, ZuruDsiState::ACCESS_UNKNOWN},
        {UPDATE, {1}, ZuruDsiState::ACCESS_UNKNOWN},      {UPDATE, {2}, ZuruDsiState::ACCESS_USE_SUMMARY},
        {NONE, {1}, ZuruDsiState::ACCESS_USE_CURRENT},    {NONE, {2}, ZuruDsiState::ACCESS_USE_SUMMARY},
        {NONE, {3}, ZuruDsiState::ACCESS_UNKNOWN},        {RELEASE, {3}, ZuruDsiState::ACCESS_UNKNOWN},
        {UPDATE, {9}, ZuruDsiState::ACCESS_UNKNOWN},
    };
    for (const Case& c : cases)
    {
        // A fresh state per row, since the result depends on what was chosen and set before.
        ZuruDsiState state(*m_pView);
        if (c.m_Choice == RELEASE)
        {
            state.setRelease("R");
            EXPECT_EQ(ZuruDsiState::ACCESS_PREPARE_RELEASE, state.getAccessState());
        }
        else if (c.m_Choice == UPDATE)
        {
            state.setUpdate("label");
            EXPECT_EQ(ZuruDsiState::ACCESS_PREPARE_HISTORY, state.getAccessState());
        }
        for (int type : c.m_Types)
        {
            state.setAccessType(type);
        }
        EXPECT_EQ(c.m_State, state.getAccessState())
            << "choice " << c.m_Choice << " last type " << c.m_Types.back();
        // The type is stored even when it leads to the unknown state, as with 9.
        EXPECT_EQ(c.m_Types.back(), state.getAccessType());
    }
}

TEST_F(ZuruDsiStateTest, summaryTransitionLogsItsOwnLine)
{
    // The capture has to exist before the call whose lines it is to hold.
    orv::common::logging::LogCapture capture;
    m_pState->setAccessType(2);
    // The text is compared as logged, including the spelling "useSummery".
    EXPECT_TRUE(capture->contains("show summary -> ZuruDsiState::m_AccessState = useSummery"));
    m_pState->setAccessType(7);
    EXPECT_TRUE(capture->contains("ZuruDsiState::m_AccessState = unknown"));
}

TEST_F(ZuruDsiStateTest, releaseViewListsDevicesAndGroupsModulesByName)
{
    m_pState->setRelease("R");
    m_pState->setAccessType(1);
    const DataSet devices = m_pState->getDevices();
    EXPECT_EQ((std::vector<std::string>{"cpuplus", "tuner"}), texts(devices));
    // cpuplus: selected, not selected and downgrade modules fold to partly selected.
    EXPECT_EQ((std::vector<int>{5, 1}), *devices.infos);

    // The index is a position in the device list that getDevices delivered, so 0 is cpuplus.
    const DataSet modules = m_pState->getModules(0);
    EXPECT_EQ((std::vector<std::string>{"main", "maps"}), texts(modules));
    // The two "main" modules have status 1 and 2 and fold to 5. A name with a single module keeps
    // its own status, here 14.
    EXPECT_EQ((std::vector<int>{5, 14}), *modules.infos);

    // One slot holds two entries, the boot loader first and the application second: versions 3 and
    // 10.
    EXPECT_EQ((std::vector<int64_t>{3, 10}), *m_pState->getVersions(0, 0));
    // Only selectable modules give target versions here.
    EXPECT_EQ((std::vector<int64_t>{4, 12}), *m_pState->getTargetVersions(0, 0));
    EXPECT_EQ((std::vector<int>{1, 2}), *m_pState->getAdditionalInfo(0, 0));

    // The 99 shows that the list is replaced and not appended to. "main" reports 1, the index of
    // its boot loader, although its application has 2.
    ZuruDsiState::HardwareIndices indices(new std::vector<int16_t>{99});
    m_pState->getModules(0, indices);
    EXPECT_EQ((std::vector<int16_t>{1, 0}), *indices);
}

TEST_F(ZuruDsiStateTest, summaryViewShowsResults)
{
    // The boot loader keeps its result 1 from the fixture, so cpuplus holds the results 1, 2 and
    // 255.
    currentModule("cpuplus", "main", module::MODULE_TYPE_APPLICATION)->setUpdateResult(2);
    currentModule("cpuplus", "maps", module::MODULE_TYPE_APPLICATION)->setUpdateResult(255);
    currentModule("tuner", "fw", module::MODULE_TYPE_APPLICATION)->setUpdateResult(4);
    m_pState->setAccessType(2);
    const DataSet devices = m_pState->getDevices();
    // The device fold ignores 255 and turns 4 into 2; the module fold keeps them.
    EXPECT_EQ((std::vector<int>{2, 2}), *devices.infos);
    // "main" folds the results 1 and 2 to 2, while "maps" with its 255 is shown as 3.
    EXPECT_EQ((std::vector<int>{2, 3}), *m_pState->getModules(0).infos);
    EXPECT_EQ((std::vector<int>{4}), *m_pState->getModules(1).infos);
    EXPECT_EQ((std::vector<int>{1, 2}), *m_pState->getAdditionalInfo(0, 0));
}

TEST_F(ZuruDsiStateTest, aPreparedStateKeepsTheOldListsAndAnswersNotAvailable)
{
    m_pState->setAccessType(1);
    // Called for its effect: it fills the lists that the later calls with indexes look into.
    m_pState->getDevices();
    // A release is chosen but no access type has followed, so the state is only prepared and has
    // no plan to show.
    m_pState->setRelease("R");
    const DataSet devices = m_pState->getDevices();
    EXPECT_TRUE(devices.names->empty());
    EXPECT_TRUE(devices.infos->empty());
    const DataSet modules = m_pState->getModules(0);
    EXPECT_EQ((std::vector<std::string>{"main", "maps"}), texts(modules));
    EXPECT_EQ((std::vector<int>{4, 4}), *modules.infos);
    // The answer still has two entries, one for each part of the slot, with 0 in place of a
    // version.
    EXPECT_EQ((std::vector<int64_t>{0, 0}), *m_pState->getVersions(0, 0));
}

TEST_F(ZuruDsiStateTest, additionalInfoDefaultsFollowTheAccessType)
{
    struct Case
    {
        int m_Type;
        int m_Default;
    };
    // The one state runs through all rows, so the default must follow the latest type and nothing
    // may linger from the row before.
    for (const Case& c : {Case{1, 3}, Case{3, 3}, Case{2, 1}, Case{4, 1}, Case{0, 0}, Case{9, 0}})
    {
        m_pState->setAccessType(c.m_Type);
        EXPECT_EQ((std::vector<int>{c.m_Default, c.m_Default}), *m_pState->getAdditionalInfo(-1, 0))
            << "type " << c.m_Type;
        // Here the device index is not negative, but getDevices was never called, so there is no
        // list for it to point into.
        EXPECT_EQ((std::vector<int>{c.m_Default, c.m_Default}), *m_pState->getAdditionalInfo(0, 99));
    }
}

TEST_F(ZuruDsiStateTest, toggleSelectionFlipsTheModulesOfTheSlot)
{
    m_pState->setAccessType(1);
    m_pState->getDevices();
    // These pointers lead to the modules inside the plan, so they show the effect of a toggle
    // without a new lookup.
    const auto bootloader = currentModule("cpuplus", "main", module::MODULE_TYPE_BOOTLOADER);
    const auto application = currentModule("cpuplus", "main", module::MODULE_TYPE_APPLICATION);
    // The last argument names the part: 0 the boot loader, 1 the application, 2 both. The boot
    // loader goes from 1 to 2 here, and the application simply keeps the 2 it started with.
    m_pState->toggleSelection(0, 0, 0);
    EXPECT_EQ(2, bootloader->getUpdateStatus()); // target 4 is above 3: not selected, no downgrade
    EXPECT_EQ(2, application->getUpdateStatus());
    m_pState->toggleSelection(0, 0, 1);
    EXPECT_EQ(1, application->getUpdateStatus());
    // Both parts flip independently and are not set to a common value: the boot loader returns
    // from 2 to 1 while the application goes from 1 to 2.
    m_pState->toggleSelection(0, 0, 2);
    EXPECT_EQ(1, bootloader->getUpdateStatus());
    EXPECT_EQ(2, application->getUpdateStatus());
    // Indexes outside the lists change nothing.
    m_pState->toggleSelection(5, 0, 2);
    m_pState->toggleSelection(0, -1, 2);
    EXPECT_EQ(1, bootloader->getUpdateStatus());
}

TEST_F(ZuruDsiStateTest, deviceSelection)
{
    m_pState->setAccessType(1);
    m_pState->getDevices();
    const auto maps = currentModule("cpuplus", "maps", module::MODULE_TYPE_APPLICATION);
    const auto main = currentModule("cpuplus", "main", module::MODULE_TYPE_APPLICATION);
    // The second argument is 1 to select all modules of the device, 0 to deselect them and 2 for
    // the default choice.
    m_pState->setDeviceSelection(0, 1);
    EXPECT_TRUE(maps->isSelected());
    EXPECT_TRUE(main->isSelected());
    m_pState->setDeviceSelection(0, 0);
    EXPECT_EQ(2, maps->getUpdateStatus()); // target 6 is not below 5: no downgrade
    EXPECT_FALSE(main->isSelected());

    // The default choice asks the registered device: the selector takes every module.
    SmartPtr<device::test::FakeDefaultDownloadDevice> cpu(
        new device::test::FakeDefaultDownloadDevice("cpuplus"));
    // The device is registered under the name used in the plan, which is how the two can be
    // matched.
    m_pView->m_Devices.addDevice(SmartPtr<device::IDefaultDownloadDevice>(cpu));
    m_pState->setDeviceSelection(0, 2);
    // "main" was deselected just before, so its selection can only come from the default choice.
    EXPECT_TRUE(main->isSelected());

    orv::common::logging::LogCapture capture;
    m_pState->setDeviceSelection(0, 7);
    EXPECT_TRUE(capture->contains("ZuruDsiState::setDeviceSelection(): Selection not handled: 7"));
}

TEST_F(ZuruDsiStateTest, infoFilePathOfTheLastInfoFileModule)
{
    const DeviceIdentifier cpu("cpuplus");
    // A copy of the device plan is extended and then put back under the same device, before
    // getDevices reads the plan.
    DeviceDownloadPlan devicePlan = m_pView->m_Plan.findDevicePlan(cpu)->second;
    ModuleUpdate info(ModuleIdentifier("InfoFile", cpu, 0, 1, module::MODULE_TYPE_FILE_COPY));
    // The source and target of this copy task are the two paths expected as the answer.
    info.addTask(module::UpdateTask(module::TASK_TYPE_COPY_FILE, "/media/usb0/info.txt", "/orv/var/info.txt",
                                    checksum::CheckSumData(), 0));
    devicePlan.addModule(info);
    m_pView->m_Plan.setDevicePlan(devicePlan);
    m_pState->setAccessType(1);
    m_pState->getDevices();
    EXPECT_EQ(std::make_pair(std::string("/media/usb0/info.txt"), std::string("/orv/var/info.txt")),
              m_pState->getInfoFilePath(0));
    // The tuner has no such module. It gives the same pair of empty strings as an index outside
    // the list.
    EXPECT_EQ(std::make_pair(std::string(), std::string()), m_pState->getInfoFilePath(1));
    EXPECT_EQ(std::make_pair(std::string(), std::string()), m_pState->getInfoFilePath(-3));
}

TEST_F(ZuruDsiStateTest, historyLabelsAreUniqueAndChooseTheirPlan)
{
    // Two plans of one release with the default start time, the older one failed.
    DownloadPlan older;
    // Neither plan gets a start time and both have the same release and version, so their labels
    // would be identical without the trailing blank.
    older.setReleaseName("R");
    older.setMuVersion("3.1");
    addDevice(older, "old", {{"a", module::MODULE_TYPE_APPLICATION, 1, 2, 1, 3, 0}});
    m_pView->m_History.addDownloadPlan(older);
    DownloadPlan newer;
    newer.setReleaseName("R");
    newer.setMuVersion("3.1");
    addDevice(newer, "new", {{"b", module::MODULE_TYPE_APPLICATION, 1, 2, 1, 2, 0}});
    m_pView->m_History.addDownloadPlan(newer);

    // A new history starts with the default plan of its first start, listed last.
    const DataSet histories = m_pState->getHistories();
    // No build number was set, so the brackets hold the version alone.
    const std::string label = std::string(DownloadPlan::DEFAULT_TIME) + " R (3.1)";
    ASSERT_EQ(3u, histories.names->size());
    const std::vector<std::string> labels = texts(histories);
    EXPECT_EQ((std::vector<std::string>{label, label + " "}),
              std::vector<std::string>(labels.begin(), labels.begin() + 2));
    // The plan added last comes first: result 2 of the newer plan, 3 of the older one, then 1 of
    // the default plan.
    EXPECT_EQ((std::vector<int>{2, 3, 1}), *histories.infos);

    // The one trailing blank is all that tells the older plan from the newer, so labels must be
    // passed on untrimmed.
    m_pState->setUpdate(label + " ");
    m_pState->setAccessType(4);
    const DataSet devices = m_pState->getDevices();
    EXPECT_EQ((std::vector<std::string>{"old"}), texts(devices));
    EXPECT_EQ((std::vector<int>{3}), *devices.infos);
    // All modules give target versions in the history view.
    EXPECT_EQ((std::vector<int64_t>{0, 2}), *m_pState->getTargetVersions(0, 0));

    // An unknown label shows the latest plan.
    m_pState->setUpdate("no such label");
    m_pState->setAccessType(4);
    EXPECT_EQ((std::vector<std::string>{"new"}), texts(m_pState->getDevices()));
}

} // namespace
