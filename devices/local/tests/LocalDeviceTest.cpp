// Runs in a fresh unit root: the installed modules are the unit's own files.
#include "devices/local/LocalDevice.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/checksum/CheckSumData.h"
#include "metainfo/Component.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/api/module/UpdateTask.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using device::LocalDevice;
using metainfo::ComponentRegister;
using metainfo::test::UnitTreeBuilder;
using module::ModuleIdentifier;
using orv::common::logging::LogCapture;
using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::GpioServer;
using orv::velmora::common::test::PersistenceMasterServer;

namespace
{

const std::string FOLDER = UnitTreeBuilder::MODULE_INFO_FOLDER;

// The message of the one record at that level that contains the fragment; "" when none.
std::string logged(const LogCapture& capture, uint32_t level, const std::string& fragment)
{
    std::string found;
    for (const auto& event : capture->getEvents())
    {
        if (event.m_Level == level && event.m_LoggerName == "orv.system.zuru.device" &&
            event.m_Message.find(fragment) != std::string::npos)
        {
            found = event.m_Message;
        }
    }
    return found;
}

TEST(LocalDeviceTest, readDependenciesRegistersTheProgramsAndLibrariesOfTheInstalledModules)
{
    ASSERT_FALSE(std::filesystem::exists(FOLDER)) << "not a fresh unit root";
    const std::string pad1023(1023 - std::string("FileName = /orv/bin/long1023").size(), ' ');
    const std::string pad1024(1024 - std::string("FileName = /orv/bin/long1024").size(), ' ');
    UnitTreeBuilder unit;
    unit.elfFile("/orv/bin/app", {{".orvversion", "2.51.7"}})
        .elfFile("/orv/bin/tool", {{".orvversion", "3.1"}})
        .elfFile("/orv/lib/libx.so", {{".orvversion", "1.0.xxx"}})
        .elfFile("/orv/lib/libempty.so", {{".orvversion", ""}})
        .elfFile("/orv/bin/beta", {{".orvversion", "1.0"}})
        .elfFile("/orv/bin/long1023", {{".orvversion", "1"}})
        .elfFile("/orv/bin/long1024", {{".orvversion", "1"}})
        .elfFile("/orv/etc/elf", {{".orvversion", "1"}})
        .elfFile("/orv/binary/app", {{".orvversion", "1"}})
        // Written in reverse name order: the first owner is decided by name, not by the folder.
        .moduleInfo("beta", {{"FileName", "/orv/bin/app"},
                             {"fileNAME", "/orv/bin/beta"},
                             {"BinaryVersionFile", "/orv/bin/beta"},
                             {"FileName", "/orv/etc/beta.conf"}})
        .moduleInfo("alpha", {{"Version", "4"},
                              {"BinaryVersionFile", "/orv/bin/app"},
                              {"FileName", "/orv/etc/beta.conf"},
                              {"FileName", "/orv/etc/elf"},
                              {"FileName", "/orv/binary/app"},
                              {"FileName", "/orv/lib/libx.so"},
                              {"FileName", "/orv/lib/libempty.so"},
                              {"FileName", "/orv/bin/missing"},
                              {"FileName", "/orv/bin/tool"},
                              {"Checksum", "/orv/bin/beta"}})
        .file(FOLDER + "/long.info",
              pad1023 + "FileName = /orv/bin/long1023\n" + pad1024 + "FileName = /orv/bin/long1024\n");
    LocalDevice cpuplus("cpuplus#1");
    ComponentRegister components;
    LogCapture capture;
    cpuplus.readDependencies(components);

    const struct
    {
        const char* name;
        const char* module;
        const char* version;
    } registered[] = {
        {"/orv/bin/app", "alpha", "2.51.7"},
        {"/orv/bin/tool", "alpha", "3.1"},
        {"/orv/bin/beta", "beta", "1.0"},
        {"/orv/bin/long1023", "long", "1"},
    };
    for (const auto& r : registered)
    {
        const ComponentRegister::ComponentPtr component = components.findComponent(r.name);
        ASSERT_TRUE(component) << r.name;
        EXPECT_TRUE(component->fromModule("cpuplus", r.module)) << r.name;
        EXPECT_TRUE(component->isVersion(r.version)) << r.name;
        EXPECT_FALSE(component->isVersion("9")) << r.name;
    }
    for (const char* absent : {"/orv/etc/beta.conf", "/orv/etc/elf", "/orv/binary/app", "/orv/lib/libx.so",
                               "/orv/lib/libempty.so", "/orv/bin/missing", "/orv/bin/long1024"})
    {
        EXPECT_FALSE(components.findComponent(absent)) << absent;
    }

    EXPECT_EQ("readDependencies - collect components of module 'alpha'",
              logged(capture, 2, "collect components of module 'alpha'"));
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/bin/app\": \"alpha\" and \"beta\"",
              logged(capture, 5, "/orv/bin/app"));
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/etc/beta.conf\": \"alpha\" and "
              "\"beta\"",
              logged(capture, 5, "/orv/etc/beta.conf"));
    EXPECT_EQ("readDependencies \"beta\" double referred component \"/orv/bin/beta\": \"beta\" and \"beta\"",
              logged(capture, 5, "/orv/bin/beta"));
    EXPECT_EQ("readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/lib/libx.so\") returns \"1.0.xxx\"!",
              logged(capture, 3, "libx.so"));
    EXPECT_EQ("readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/lib/libempty.so\") returns \"\"!",
              logged(capture, 3, "libempty.so"));
    EXPECT_EQ(
        "readDependencies \"alpha\"-readVersionFromELFFile(\"/orv/bin/missing\") throws \"file couldn't "
        "be opened\"!",
        logged(capture, 4, "/orv/bin/missing"));

    // A register keeps what it had; the unit's components replace those of their names.
    ComponentRegister again;
    again.registerComponent(ComponentRegister::ComponentPtr(
        new metainfo::Component("/orv/bin/app", "other", "old", metainfo::parseVersion("1"))));
    again.registerComponent(ComponentRegister::ComponentPtr(
        new metainfo::Component("DSI", "cpuplus", "swdownload", metainfo::parseVersion("2"))));
    cpuplus.readDependencies(again);
    EXPECT_TRUE(again.findComponent("/orv/bin/app")->fromModule("cpuplus", "alpha"));
    EXPECT_TRUE(again.isAvailable("DSI", "2"));
    std::filesystem::remove_all(FOLDER);
}

// The hardware index is the unit's board version (from its GPIO server) plus 1.
TEST(LocalDeviceTest, currentSoftwareVersionsAreThoseOfTheModuleInformationFiles)
{
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const PersistenceMasterServer master(root.file("persmaster.store"), {});
    const GpioServer gpio({{0, 3}, {1, 34}, {2, 0}});
    UnitTreeBuilder unit;
    unit.moduleInfo("hmi", {{"Version", "3.2"}}).moduleInfo("broken", {{"FileName", "/orv/bin/x"}});
    LocalDevice cpuplus("cpuplus");
    EXPECT_EQ(4u, cpuplus.getDeviceHwVersion());

    LogCapture capture;
    const std::vector<ModuleIdentifier> expected{
        ModuleIdentifier("hmi", cpuplus.getDeviceIdentifier(), 4, 3002000, 2)};
    EXPECT_EQ(expected, cpuplus.getCurrentSwVersions());
    // Without a readable flash the images are left out, and the log says why.
    EXPECT_EQ("Reading flash layout information failed: not supported",
              logged(capture, 5, "Reading flash layout information failed"));
    EXPECT_EQ("getCurrentSwVersions - exit with (1)", logged(capture, 1, "exit with"));
    std::filesystem::remove_all(FOLDER);
}

TEST(LocalDeviceTest, downloadTypeByModuleTypeNameAndDestination)
{
    const struct
    {
        const char* name;
        uint32_t type;
        const char* destination;
        int downloadType;
    } cases[] = {
        {"cpuboot", 1, "0", 0},
        {"emergencyimage", 2, "/orv/x", 8},
        {"emergency", 2, "8388608", 8},
        {"Emergency", 2, "/orv/x", 4},
        {"cpuimage", 2, "131072", 2},
        {"cpuimage", 2, "12a", 4},
        {"cpuimage", 2, "", 4},
        {"testmodule", 2, "/orv/x", 9},
        {"testmodule", 2, "131072", 2},
        {"file", 3, "/orv/x", 9},
        {"dir", 4, "/orv/x", 4},
        {"testmodule", 4, "/orv/x", 9},
        {"delete", 5, "/orv/x", 3},
        {"deletedir", 6, "/orv/x", 3},
        {"pre", 7, "", 11},
        {"post", 8, "", 12},
        {"none", 0, "", 9},
        {"future", 9, "", 9},
    };
    LocalDevice cpuplus("cpuplus");
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.downloadType,
                  cpuplus.getDownloadType(
                      ModuleIdentifier(c.name, cpuplus.getDeviceIdentifier(), 0, 0, c.type), c.destination))
            << c.name << " " << c.type << " " << c.destination;
    }
}

TEST(LocalDeviceTest, toolsModuleIsReplacedWhole)
{
    LocalDevice cpuplus("cpuplus");
    const module::ModuleUpdate initial = cpuplus.getToolsModule();
    EXPECT_EQ(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 0, 0, 0),
              static_cast<const ModuleIdentifier&>(initial));
    EXPECT_TRUE(initial.getTasks().empty());

    const module::UpdateTask task(2, "/media/sd0/release/cpuplus/tools/default", "/tmp/tools",
                                  checksum::CheckSumData(), 0);
    module::ModuleUpdate tools(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 2, 5, 4));
    tools.setTasks({task});
    tools.setTargetVersion(6);
    cpuplus.setToolsModule(tools);
    tools.setTargetVersion(7);

    const module::ModuleUpdate stored = cpuplus.getToolsModule();
    EXPECT_EQ(ModuleIdentifier("tools", cpuplus.getDeviceIdentifier(), 2, 5, 4),
              static_cast<const ModuleIdentifier&>(stored));
    EXPECT_EQ(6u, stored.getTargetVersion());
    ASSERT_EQ(1u, stored.getTasks().size());
    EXPECT_EQ("/media/sd0/release/cpuplus/tools/default", stored.getTasks()[0].getSource());
}

TEST(LocalDeviceTest, answersOfTheUnitWhileItsUpdateTasksAreNotThere)
{
    LocalDevice cpuplus("cpuplus");
    EXPECT_EQ("cpuplus", cpuplus.getDeviceIdentifier().toString());
    EXPECT_EQ(0, cpuplus.getDeviceState());
    EXPECT_FALSE(cpuplus.isExternalDevice());
    EXPECT_EQ(4, cpuplus.defaultDownloadRetryCode(2));
    EXPECT_EQ(16, cpuplus.defaultDownloadRetryCode(3));
    EXPECT_EQ(0x2C, cpuplus.allowedDownloadRetryCodeMask());
    EXPECT_FALSE(cpuplus.getDeviceOption());

    uint32_t area = 11;
    uint32_t start = 12;
    uint32_t size = 13;
    EXPECT_FALSE(cpuplus.getImageArea("cpuimage", area, start, size));
    EXPECT_EQ(11u, area);
    EXPECT_EQ(12u, start);
    EXPECT_EQ(13u, size);
    {
        LogCapture capture;
        EXPECT_FALSE(cpuplus.enableWriteProtect());
        EXPECT_EQ(" LocalDevice enableWriteProtect no Flash-Instance",
                  logged(capture, 5, "enableWriteProtect"));
    }

    progress::FakeDownloadStatusTracker status;
    const checksum::CheckSumData sums;
    const std::function<void()> tasks[] = {
        [&] { cpuplus.flash("/media/a", "131072", sums, status); },
        [&] { cpuplus.runScript("/media/a", "", sums, 10, status); },
        [&] { cpuplus.fileCopy("/media/a", "/orv/a", sums, status); },
        [&] { cpuplus.dirCopy("/media/a", "/orv/a", sums, status); },
        [&] { cpuplus.fileDelete("", "/orv/a", status); },
        [&] { cpuplus.dirDelete("", "/orv/a", status); },
        [&] { cpuplus.fileExtract("/media/a.tar.gz", "/orv/a", sums, status, true); },
    };
    for (const auto& task : tasks)
    {
        try
        {
            task();
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ("not supported", error.what());
        }
    }
}

} // namespace
