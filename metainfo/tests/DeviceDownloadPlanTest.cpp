/*
 * Checks how a device plan stores, finds and removes its modules and folds their states into one,
 * on module updates made in memory. The helpers build the input, and names turns a plan into keys
 * such as ifs%2, so that content and order compare in one step. The type number takes part in a
 * module's identity: 0 matches any type, 1 stands for itself, and the numbers 2 to 6 used here
 * match one another. Modules stay in the order they were added, which several tests rely on.
 */
#include "metainfo/DeviceDownloadPlan.h"

#include <gtest/gtest.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using schedule::DeviceDownloadPlan;

namespace
{

const DeviceIdentifier CPU("cpuplus", 0);

ModuleUpdate update(const std::string& name, uint32_t type, const DeviceIdentifier& device = CPU)
{
    return ModuleUpdate(ModuleIdentifier(name, device, type));
}

// The shorter list is filled up with status 4 and result 1, the values an empty plan folds to, so
// that a case about one of the two is not disturbed by the other. The names m0, m1 and so on must
// differ, because addModule refuses a second module of the same name and class. planWith({2}, {1,
// 5}) gives m0 with 2 and 1, and m1 with 4 and 5.
DeviceDownloadPlan planWith(const std::vector<int>& statuses, const std::vector<int>& results)
{
    DeviceDownloadPlan plan(CPU);
    const size_t count = std::max(statuses.size(), results.size());
    for (size_t i = 0; i < count; ++i)
    {
        ModuleUpdate module = update("m" + std::to_string(i), 2);
        module.setUpdateStatus(i < statuses.size() ? statuses[i] : 4);
        module.setUpdateResult(i < results.size() ? results[i] : 1);
        EXPECT_TRUE(plan.addModule(module));
    }
    return plan;
}

std::vector<std::string> names(const DeviceDownloadPlan& plan)
{
    std::vector<std::string> result;
    for (auto it = plan.modulesBegin(); it != plan.modulesEnd(); ++it)
    {
        result.push_back((*it)->toString());
    }
    return result;
}

TEST(DeviceDownloadPlanTest, statusAndResultFold)
{
    // The position of a module does not decide the fold: 7 outweighs 8, 8 outweighs 6, 6 outweighs
    // 11 and 11 outweighs 10, whether the winner comes first or last. The values 3, 9, -1, 0 and
    // 99 add nothing and leave 4. Mixed with 1, the values 2, 5 and 14 give 5, while 12 and 13
    // give 7.
    const struct
    {
        std::vector<int> statuses;
        int status;
    } statusCases[] = {
        {{}, 4},      {{3, 4, 9}, 4},     {{1, 14}, 5},     {{14, 2}, 14}, {{2}, 2},
        {{1, 5}, 5},  {{1, 1, 12, 1}, 7}, {{1, 13}, 7},     {{7, 8}, 7},   {{8, 6}, 8},
        {{11, 6}, 6}, {{10, 11}, 11},     {{1, 10}, 10},    {{1}, 1},      {{5}, 5},
        {{14}, 14},   {{1, 2}, 5},        {{-1, 99, 0}, 4}, {{2, 5}, 5},
    };
    for (const auto& c : statusCases)
    {
        EXPECT_EQ(c.status, planWith(c.statuses, {}).getUpdateStatus())
            << ::testing::PrintToString(c.statuses);
    }

    // Result 3 wins from either place. The values 4 and 5 come out as 2, which outweighs 1, while
    // 0 and 15 leave the 1 of an empty plan.
    const struct
    {
        std::vector<int> results;
        int result;
    } resultCases[] = {
        {{}, 1},  {{2, 3}, 3}, {{3, 2}, 3}, {{0}, 1},    {{15}, 1},
        {{4}, 2}, {{1, 5}, 2}, {{2, 1}, 2}, {{1, 1}, 1},
    };
    for (const auto& c : resultCases)
    {
        EXPECT_EQ(c.result, planWith({}, c.results).getUpdateResult()) << ::testing::PrintToString(c.results);
    }
}

TEST(DeviceDownloadPlanTest, findModuleMatchesByNameAndTypeClass)
{
    DeviceDownloadPlan plan(CPU);
    ASSERT_TRUE(plan.addModule(update("boot", 1)));
    ASSERT_TRUE(plan.addModule(update("del", 6)));
    ASSERT_TRUE(plan.addModule(update("ifs", 2)));
    ASSERT_TRUE(plan.addModule(update("ifs", 1)));
    ASSERT_TRUE(plan.addModule(update("wild", 0)));

    // Type 0 works in both directions: searched for, it yields the first ifs in plan order, ifs%2;
    // stored, as in wild%0, it is found under type 8. The type 1 of boot is a class of its own and
    // stays hidden from a search for 2.
    const struct
    {
        ModuleIdentifier identity;
        const char* found; // module key, or nullptr for none
    } cases[] = {
        {ModuleIdentifier("del", CPU, 3), "del%6"},
        {ModuleIdentifier("del", CPU, 2), "del%6"},
        {ModuleIdentifier("boot", CPU, 2), nullptr},
        {ModuleIdentifier("ifs", CPU, 1), "ifs%1"},
        {ModuleIdentifier("ifs", CPU, 0), "ifs%2"},
        {ModuleIdentifier("ifs", CPU, 5), "ifs%2"},
        {ModuleIdentifier("wild", CPU, 8), "wild%0"},
        {ModuleIdentifier("IFS", CPU, 2), nullptr},
        // The default device stands for any; another device finds nothing.
        {ModuleIdentifier("ifs", DeviceIdentifier(), 2), "ifs%2"},
        {ModuleIdentifier("ifs", DeviceIdentifier("cpuplus", 1), 2), nullptr},
        {ModuleIdentifier("ifs", DeviceIdentifier("front", 0), 2), nullptr},
        // Hardware index and version are not compared.
        {ModuleIdentifier("ifs", CPU, 7, 99, 2), "ifs%2"},
    };
    for (const auto& c : cases)
    {
        const auto found = static_cast<const DeviceDownloadPlan&>(plan).findModule(c.identity);
        if (c.found == nullptr)
        {
            EXPECT_TRUE(found == plan.modulesEnd()) << c.identity.toString();
        }
        else
        {
            ASSERT_TRUE(found != plan.modulesEnd()) << c.identity.toString();
            EXPECT_EQ(c.found, (*found)->toString()) << c.identity.toString();
        }
    }
}

TEST(DeviceDownloadPlanTest, addModuleKeepsOneEntryPerModule)
{
    DeviceDownloadPlan plan(CPU);
    ModuleUpdate wild = update("ifs", 0);
    wild.setTargetVersion(9);
    wild.setUpdateStatus(1);
    ASSERT_TRUE(plan.addModule(wild));
    // The plan holds its own copy.
    wild.setUpdateStatus(2);
    EXPECT_EQ(1, (*plan.modulesBegin())->getUpdateStatus());

    // A typed add fills in the type of the wildcard and keeps the rest.
    EXPECT_TRUE(plan.addModule(update("ifs", 2)));
    ASSERT_EQ(1, plan.getModuleCount());
    // Points to the plan's own module, so the comparison at the end of the test shows that later
    // adds neither replaced nor moved it.
    const ModuleUpdate::Ptr kept = *plan.modulesBegin();
    EXPECT_EQ(2u, kept->getModuleType());
    EXPECT_EQ(9u, kept->getTargetVersion());
    EXPECT_EQ(1, kept->getUpdateStatus());

    // Types 2 and 4 fall into the class of the stored ifs%2 and are refused. Type 1 is another
    // class and is appended. Type 0 then matches a stored module already and adds nothing.
    EXPECT_FALSE(plan.addModule(update("ifs", 2)));
    EXPECT_FALSE(plan.addModule(update("ifs", 4)));
    EXPECT_TRUE(plan.addModule(update("ifs", 1)));
    EXPECT_FALSE(plan.addModule(update("ifs", 0)));
    EXPECT_EQ((std::vector<std::string>{"ifs%2", "ifs%1"}), names(plan));
    EXPECT_TRUE(*plan.modulesBegin() == kept);
}

TEST(DeviceDownloadPlanTest, removeModuleAndModulesByName)
{
    DeviceDownloadPlan plan(CPU);
    EXPECT_FALSE(plan.removeModule(ModuleIdentifier("a", CPU, 2)));
    for (const auto& m : {update("a", 2), update("b", 1), update("b", 3), update("c", 8)})
    {
        ASSERT_TRUE(plan.addModule(m));
    }
    EXPECT_EQ(2u, plan.getModulesByName("b").size());
    EXPECT_TRUE(plan.getModulesByName("B").empty());
    EXPECT_TRUE(plan.getModulesByName("b")[0] == plan.modulesBegin()[1]);

    // Name and type fit b%1 here, but the device does not, so nothing may go.
    EXPECT_FALSE(plan.removeModule(ModuleIdentifier("b", DeviceIdentifier("x", 0), 1)));
    EXPECT_TRUE(plan.removeModule(ModuleIdentifier("b", CPU, 1)));
    EXPECT_EQ((std::vector<std::string>{"a%2", "b%3", "c%8"}), names(plan));
    EXPECT_TRUE(plan.removeModule(ModuleIdentifier("a", CPU, 0)));
    EXPECT_EQ((std::vector<std::string>{"b%3", "c%8"}), names(plan));

    // Look-ups after removals find the modules at their new places; a module added again
    // goes to the end.
    EXPECT_TRUE(plan.findModule(ModuleIdentifier("c", CPU, 8)) == plan.modulesBegin() + 1);
    EXPECT_TRUE(plan.findModule(ModuleIdentifier("b", CPU, 1)) == plan.modulesEnd());
    EXPECT_TRUE(plan.addModule(update("b", 1)));
    EXPECT_TRUE(plan.addModule(update("a", 2)));
    EXPECT_EQ((std::vector<std::string>{"b%3", "c%8", "b%1", "a%2"}), names(plan));
    EXPECT_TRUE(plan.findModule(ModuleIdentifier("b", CPU, 1)) == plan.modulesBegin() + 2);
    EXPECT_TRUE(plan.findModule(ModuleIdentifier("a", CPU, 0)) == plan.modulesBegin() + 3);
    const DeviceDownloadPlan::ModuleList both = plan.getModulesByName("b");
    ASSERT_EQ(2u, both.size());
    EXPECT_TRUE(both[0] == plan.modulesBegin()[0] && both[1] == plan.modulesBegin()[2]);
}

TEST(DeviceDownloadPlanTest, copiesShareTheirModules)
{
    // The modules start at 2, 14 and 4. Selecting brings the fold to 1, which it could not be if
    // the second module were still at 14, since 1 with 14 gives 5. The module at 4 takes no part
    // in either change.
    DeviceDownloadPlan plan = planWith({2, 14, 4}, {});
    const DeviceDownloadPlan copy = plan;
    plan.setSelected(true);
    EXPECT_EQ(1, copy.getUpdateStatus());
    EXPECT_EQ(4, (*(copy.modulesBegin() + 2))->getUpdateStatus());
    plan.setSelected(false);
    EXPECT_EQ(2, copy.getUpdateStatus());
    EXPECT_EQ(CPU, copy.getDeviceIdentifier());
    EXPECT_EQ(DeviceIdentifier(), DeviceDownloadPlan().getDeviceIdentifier());
}

} // namespace
