// Runs in a fresh unit root: a release on a medium, planned for the unit and installed by it.
#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/LocalDevice.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/DownloadPlanBuilder.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/HardwareFacts.h"
#include "state/testsupport/PersistenceMasterServer.h"
#include "trusted/TrustedKey.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using device::DownloadDeviceAdapter;
using device::GuardedDownloadDeviceList;
using device::IDefaultDownloadDevice;
using device::LocalDevice;
using metainfo::test::MediumBuilder;
using metainfo::test::TestFiles;
using metainfo::test::TestSigningKey;
using metainfo::test::UnitTreeBuilder;
using module::ModuleUpdate;
using module::UpdateTask;
using orv::common::types::SmartPtr;
using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::GpioServer;
using orv::velmora::common::test::HardwareFacts;
using orv::velmora::common::test::PersistenceMasterServer;
using schedule::DownloadPlan;
using schedule::DownloadPlanBuilder;

namespace
{

// The unit's metainfo key file is made with this key and metainfoKey(), and the plan builder gets
// its public half through a callback.
const TestSigningKey& rootKey()
{
    return metainfo::test::sharedSigningKey("root");
}
// Used for the unit's key file and for the medium alike, so the medium belongs to the key that the
// unit holds.
const TestSigningKey& metainfoKey()
{
    return metainfo::test::sharedSigningKey("metainfo");
}

// The tasks of the plan's selected modules of the unit, each on the unit as download control runs
// them; the first error, "" when every task ran.
std::string install(const DownloadPlan& plan, DownloadDeviceAdapter& unit)
{
    // A missing plan is returned as an error text, so the caller's comparison fails with a reason
    // and the end iterator is never dereferenced.
    const auto devicePlan = plan.findDevicePlan(unit.getDeviceIdentifier());
    if (devicePlan == plan.devicePlansEnd())
    {
        return "no plan of the unit";
    }
    for (auto it = devicePlan->second.modulesBegin(); it != devicePlan->second.modulesEnd(); ++it)
    {
        if (!(*it)->isSelected())
        {
            continue;
        }
        for (const UpdateTask& task : (*it)->getTasks())
        {
            // A new tracker for every task, so no task adds its reports to those of the one
            // before.
            progress::FakeDownloadStatusTracker status("cpuplus::" + (*it)->getModuleName());
            try
            {
                unit.doUpdate(task, status);
            }
            catch (const std::exception& error)
            {
                return error.what();
            }
        }
    }
    return "";
}

TEST(LocalDevicePlanTest, AReleaseForTheUnitIsPlannedAndInstalledByTheUnit)
{
    // Declared before the servers and the unit, so it is destroyed after them.
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const PersistenceMasterServer master(root.file("persmaster.store"), {});
    const GpioServer gpio({{0, 0}, {1, 0}, {2, 0}});
    const HardwareFacts facts(0, 1, 1);
    UnitTreeBuilder unit;
    // The unit has hmi in version 1 and the medium offers 2, which makes it an update.
    unit.metainfoKeyFile(metainfoKey(), rootKey()).moduleInfo("hmi", {{"Version", "1"}});
    // The pointer is shared with the registry: the test can later ask this very device for the
    // tools module that planning gave it.
    SmartPtr<LocalDevice> cpuplus(new LocalDevice("cpuplus"));
    GuardedDownloadDeviceList registry;
    registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(cpuplus));
    // Asked of the device instead of written as a number, since the medium's modules and the
    // payload path below must carry the same hardware index.
    const uint32_t hw = cpuplus->getDeviceHwVersion();

    MediumBuilder medium("/media/usb0/release1", metainfoKey());
    // The medium's variant and the plan builder both take their value from facts, so they agree.
    medium.common("Variant", facts.getHandle().getVariantId());
    medium.fileModule("cpuplus", "hmi", hw, "/orv/data/hmi.bin", "new hmi", 2);
    medium.dirModule("cpuplus", "maps", hw, "/orv/data/maps", {{"a.txt", "A"}, {"sub/b.txt", "B"}}, 3);
    medium.fileModule("cpuplus", "tools", hw, "/orv/data/tools.bin", "tools", 4);
    medium.write();

    // A function, because planning runs twice; each run starts with an empty component register
    // and an empty previous plan.
    const auto build = [&]
    {
        DownloadPlanBuilder builder(registry, metainfo::ComponentRegister(), facts.getHandle(),
                                    [] {
                                        return utils::TrustedKey{rootKey().exponent(), rootKey().modulus()};
                                    });
        return builder.generateDownloadPlan(1, medium.getFolder(), "", DownloadPlan());
    };
    const DownloadPlan plan = build();
    // The tools module stays with the unit instead of being installed.
    EXPECT_EQ("tools", cpuplus->getToolsModule().getModuleName());
    // 4 is the version that the medium gave the tools module, so planning has handed it to the
    // device.
    EXPECT_EQ(4u, cpuplus->getToolsModule().getTargetVersion());
    const device::DownloadDeviceList devices = registry.getDownloadDevices();
    // The list hands devices out by a base type without doUpdate, hence the cast. The result is a
    // raw pointer, kept alive by devices, the registry and cpuplus.
    auto* pAdapter = dynamic_cast<DownloadDeviceAdapter*>(devices.getDevice("cpuplus").get());
    ASSERT_NE(nullptr, pAdapter);
    EXPECT_EQ("", install(plan, *pAdapter));
    EXPECT_EQ("new hmi", TestFiles::read("/orv/data/hmi.bin"));
    EXPECT_EQ("B", TestFiles::read("/orv/data/maps/sub/b.txt"));
    EXPECT_FALSE(std::filesystem::exists("/orv/data/tools.bin"));

    // A payload changed on the medium after the plan was made is refused by the unit.
    TestFiles::run("rm", {"-rf", "/orv/data"});
    // As long as "new hmi", so only the content differs, not the size. The installed files were
    // removed first, so that a later hmi.bin could only come from this payload.
    TestFiles::write(medium.getFolder() + "/cpuplus/hmi/" + std::to_string(hw) + "/default/payload.bin",
                     "new hmj");
    // Planning still succeeds with the changed payload; the error comes from the copy, which
    // compares the bytes with the checksum of the original ones.
    EXPECT_EQ("Error in file copy function", install(build(), *pAdapter));
    EXPECT_FALSE(std::filesystem::exists("/orv/data/hmi.bin"));
}

} // namespace
