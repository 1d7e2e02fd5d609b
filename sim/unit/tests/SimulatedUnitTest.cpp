// The simulated unit in a fresh unit root: its files, its stand-ins as processes, and the power
// management's power-down at a restart request, told apart from a crash and a kill from outside.
#include "sim/unit/SimulatedUnit.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvEvent.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/qnx/BlockDevices.h"
#include "platform/qnx/ChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "sim/unit/UnitProcess.h"
#include "sim/unit/UnitSetup.h"
#include "sim/unit/tests/UnitFixture.h"
#include "state/PowerEvents.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using orv::sim::unit::SimulatedUnit;
using orv::sim::unit::UnitProcess;
using orv::sim::unit::UnitSetup;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::metainfo::test::TestFiles;

namespace
{

std::string buildDir()
{
    const std::string program = orv::test::ChildProgram::builtProgram("x");
    return program.substr(0, program.size() - 2);
}

bool unitLogHas(const std::string& text)
{
    return std::filesystem::exists(SimulatedUnit::UNIT_LOG) &&
           TestFiles::read(SimulatedUnit::UNIT_LOG).find(text) != std::string::npos;
}

TEST(SimulatedUnitTest, theUnitIsPreparedItsStandInsStartAndARestartRequestIsAPowerDown)
{
    UnitSetup::Options options;
    options.m_BoardVariant = 1; // front-panel controllers, no MOST
    UnitSetup setup(options);
    EXPECT_TRUE(setup.hasFeature(UnitSetup::FEATURE_FRONT));
    EXPECT_FALSE(setup.hasFeature(UnitSetup::FEATURE_MOST));
    setup.prepare();
    for (const char* path : {"/orv/etc/eeprom.ini", "/orv/etc/seccom/fallback.key", "/orv/sim/norflash.img",
                             "/orv/sim/dev/hd0t177.1", "/media/usb0/metainfo2.txt"})
    {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_EQ(0x1000000u, std::filesystem::file_size("/orv/sim/norflash.img"));
    EXPECT_NE(std::string::npos, TestFiles::read("/orv/etc/eeprom.ini").find(setup.getVariantId()));
    // A service that runs until it is ended, in place of the real one.
    TestFiles::write(UnitSetup::KARVEX_PATH, "#!/bin/sh\necho service up\nexec sleep 600\n", 0755);

    SimulatedUnit::Options unitOptions;
    unitOptions.m_BuildDir = buildDir();
    SimulatedUnit unit(setup, unitOptions);
    unit.startStandIns();
    for (const char* name : {"busmgr", "persmaster", "gpio-main", "gpio-cpu", "logsrv", "trustedsvc", "agent",
                             "mediasvc", "powerc", "cocontroller"})
    {
        EXPECT_NE(nullptr, unit.getStandIn(name)) << name;
    }
    EXPECT_EQ(nullptr, unit.getStandIn("display"));
    unit.startService();
    ASSERT_TRUE(unit.waitForServiceLine(1, "service up", 10000));

    // The restart request as the service sends it: the service is killed and started again.
    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient client(&serializer);
    client.connect("ZURUTEST", unit.getBusUrl().c_str(), false);
    orv::communication::event::OrvEventPtr request =
        std::make_unique<orv::communication::event::OrvEvent>(PowerEvents::RESTART);
    client.send(request);
    ASSERT_TRUE(unit.waitForBoot(2, 10000));
    ASSERT_TRUE(unit.waitForServiceLine(2, "service up", 10000));
    EXPECT_EQ(1, unit.getPowerDownCount());
    EXPECT_TRUE(unitLogHas("power-down 1 at the restart request of boot 1: karvex killed with SIGKILL"));
    EXPECT_FALSE(unit.waitForServiceEnd(0).has_value());

    // A crash and a kill from outside are logged as what they were, and the unit boots the
    // service again as after a power loss, reset as a real unit's reset leaves it: what the
    // service left mounted writable or in tmp (a script's private copy) is gone; the stand-ins'
    // channels stay.
    const struct
    {
        int signal;
        const char* logged;
    } ends[] = {
        {SIGSEGV, "boot 2: karvex crashed: signal 11; booted again as after a power loss"},
        {SIGKILL, "boot 3: karvex killed from outside: signal 9; booted again as after a power loss"}};
    int boot = 2;
    const std::string channels = orv::qnx::ChannelDirectory::getPath();
    ASSERT_TRUE(std::filesystem::is_directory(channels)) << channels;
    for (const auto& end : ends)
    {
        TestFiles::write(orv::qnx::MOUNT_TABLE,
                         "/dev/hd0t177 /orv/etc/fenu_keys qnx6 0\n/dev/hd0t177.1 / qnx6 100\n");
        TestFiles::write("/tmp/zuru.scripts.Ab12Cd/scriptXy34Z", "#!/bin/sh\n", 0700);
        unit.getService()->signal(end.signal);
        ASSERT_TRUE(unit.waitForBoot(boot + 1, 10000)) << end.logged;
        EXPECT_EQ(128 + end.signal, unit.waitForServiceEnd(0));
        EXPECT_TRUE(unitLogHas(end.logged)) << TestFiles::read(SimulatedUnit::UNIT_LOG);
        EXPECT_EQ(2u, orv::sim::unit::test::readOnlyMounts()) << TestFiles::read(orv::qnx::MOUNT_TABLE);
        EXPECT_FALSE(std::filesystem::exists("/tmp/zuru.scripts.Ab12Cd"));
        EXPECT_TRUE(std::filesystem::is_directory(channels)) << channels;
        ++boot;
        ASSERT_TRUE(unit.waitForServiceLine(boot, "service up", 10000));
    }
    EXPECT_EQ(1, unit.getPowerDownCount());

    // The end of a run: the unit's SIGTERM is the planned end, and its line says so.
    unit.stopService();
    EXPECT_TRUE(unitLogHas("the unit stopped karvex at the end, as planned (SIGTERM, exit code 143)"))
        << TestFiles::read(SimulatedUnit::UNIT_LOG);
}

// Only a service that ended on the unit's SIGTERM as planned reads as the planned end; every
// exit code stays visible.
TEST(SimulatedUnitTest, theLineOfTheStoppedServiceSaysWhetherItEndedAsPlanned)
{
    const struct
    {
        int exitCode;
        const char* line;
    } cases[] = {
        {128 + SIGTERM, "the unit stopped karvex at the end, as planned (SIGTERM, exit code 143)"},
        {0, "the unit stopped karvex at the end, as planned (it ended itself on SIGTERM, exit code 0)"},
        {128 + SIGKILL, "the unit stopped karvex at the end: it did not end on SIGTERM and was killed with "
                        "SIGKILL (exit code 137)"},
        {128 + SIGABRT,
         "the unit stopped karvex at the end: it ended by signal 6 instead of SIGTERM (exit code 134)"},
        {1, "the unit stopped karvex at the end: it ended with a failure (exit code 1)"},
        {-1, "the unit stopped karvex at the end: its end was not seen (exit code -1)"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.line, SimulatedUnit::describeStop(c.exitCode));
    }
}

// A process's log lies in the unit root, which goes with the test: when a sanitizer reported in
// a process, its output reaches the test's standard error; a quiet process stays quiet.
TEST(SimulatedUnitTest, theOutputOfAProcessASanitizerReportedInIsShown)
{
    const struct
    {
        const char* script;
        bool shown;
    } cases[] = {
        {"echo before; echo '==7==ERROR: AddressSanitizer: heap-use-after-free'; exit 1", true},
        {"echo before; echo 'WARNING: ThreadSanitizer: data race (pid=7)'; exit 66", true},
        {"echo before; echo 'x.cpp:3:9: runtime error: signed integer overflow'; exit 1", true},
        {"echo before; echo 'an ordinary error'; exit 1", false},
    };
    std::filesystem::create_directories("/orv/sim/log");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        testing::internal::CaptureStderr();
        {
            UnitProcess process("probe", "/bin/sh", {"-c", c.script}, "/orv/sim/log/probe.log");
            EXPECT_TRUE(process.wait(60000).has_value());
        }
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.shown, shown.find("before\n") != std::string::npos) << shown;
        EXPECT_EQ(c.shown, shown.find("output of probe") != std::string::npos) << shown;
    }
}

} // namespace
