/*
 * Exercises a register that maps component names to their owner and version. One test follows a
 * single name through registering, version queries, replacement and clearing. The other resolves a
 * component name to a module update: the register supplies the device and module names, and the
 * plan is searched for the first update matching both. A lookup without a match gives a null
 * pointer.
 */
#include "metainfo/ComponentRegister.h"

#include "metainfo/Component.h"
#include "metainfo/DownloadPlan.h"

#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using metainfo::Component;
using metainfo::ComponentRegister;
using metainfo::parseVersion;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using schedule::DeviceDownloadPlan;
using schedule::DownloadPlan;

namespace
{

ComponentRegister::ComponentPtr component(const std::string& name, const std::string& device,
                                          const std::string& module, const std::string& version)
{
    return ComponentRegister::ComponentPtr(new Component(name, device, module, parseVersion(version)));
}

TEST(ComponentRegisterTest, availabilityAndReplaceByName)
{
    ComponentRegister components;
    // A null component is ignored; it must not become an entry under the empty name.
    components.registerComponent(ComponentRegister::ComponentPtr());
    EXPECT_FALSE(components.isAvailable("", ""));

    components.registerComponent(component("DSI", "cpuplus", "swdownload", "2.51.7"));
    // The version asked for must be a leading part of the registered one, compared number by
    // number: 2.51 fits 2.51.7, but 2.5 does not, as 5 is not 51. "x" holds no number and so acts
    // like an empty version, which accepts any. Names are case sensitive.
    const struct
    {
        const char* name;
        const char* version;
        bool expected;
    } cases[] = {
        {"DSI", "", true},          {"DSI", "2.51", true}, {"DSI", "2.51.7", true}, {"DSI", "2.5", false},
        {"DSI", "2.51.7.1", false}, {"dsi", "", false},    {"GUI", "", false},      {"DSI", "x", true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, components.isAvailable(c.name, c.version)) << c.name << " " << c.version;
    }

    // The same name replaces the entry, so 2.51 stops matching and 3 starts to.
    const ComponentRegister::ComponentPtr replacement = component("DSI", "cpuplus", "swdownload", "3.0");
    components.registerComponent(replacement);
    EXPECT_FALSE(components.isAvailable("DSI", "2.51"));
    EXPECT_TRUE(components.isAvailable("DSI", "3"));
    EXPECT_EQ(replacement.get(), components.findComponent("DSI").get());
    EXPECT_FALSE(components.findComponent("dsi"));
    components.clear();
    EXPECT_FALSE(components.isAvailable("DSI", ""));
}

TEST(ComponentRegisterTest, findModuleUpdateWalksThePlanInOrder)
{
    DownloadPlan plan;
    // Creates the device plan on first use, because the iterator from findDevicePlan is
    // dereferenced right after. The update is looked up again at the end to return the plan's own
    // object, which the pointer comparison below needs.
    const auto add = [&plan](const DeviceIdentifier& device, const std::string& name, uint32_t type)
    {
        if (!plan.hasDevicePlan(device))
        {
            plan.addDevicePlan(DeviceDownloadPlan(device));
        }
        plan.findDevicePlan(device)->second.addModule(ModuleUpdate(ModuleIdentifier(name, device, type)));
        return plan.findModuleUpdate(ModuleIdentifier(name, device, type));
    };
    add(DeviceIdentifier("cpu", 0), "swdownload", 2);
    // DSI names the device "cpuplus" without an index. Both index 2 and index 3 fit, and the first
    // in the plan wins; "cpu" does not match although its module name does.
    const ModuleUpdate::Ptr indexed = add(DeviceIdentifier("cpuplus", 2), "swdownload", 2);
    add(DeviceIdentifier("cpuplus", 3), "swdownload", 2);
    add(DeviceIdentifier("front", 0), "fw", 1);

    ComponentRegister components;
    components.registerComponent(component("DSI", "cpuplus", "swdownload", "2.51"));
    components.registerComponent(component("frontfirmware", "front", "fw", "1"));
    // The owner exists in the plan, yet the empty name must still find nothing.
    components.registerComponent(component("", "front", "fw", "1"));
    components.registerComponent(component("gone", "radio", "fw", "1"));

    EXPECT_TRUE(components.findModuleUpdate("DSI", plan) == indexed);
    EXPECT_EQ("fw", components.findModuleUpdate("frontfirmware", plan)->getModuleName());
    EXPECT_TRUE(components.findModuleUpdate("", plan).isNull());
    EXPECT_TRUE(components.findModuleUpdate("unknown", plan).isNull());
    // This component is registered, but the plan has no "radio" device.
    EXPECT_TRUE(components.findModuleUpdate("gone", plan).isNull());
}

} // namespace
