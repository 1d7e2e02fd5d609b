// The service's start on the simulated unit, processes in a fresh unit root: the devices its
// registry takes for three coding words, and the end of a unit without the download agent, which
// ends a scripted update.
#include "platform/testsupport/ChildProgram.h"
#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"
#include "sim/unit/UnitScenario.h"
#include "sim/unit/UnitSetup.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::sim::unit::SimulatedUnit;
using orv::sim::unit::UnitDriver;
using orv::sim::unit::UnitScenario;
using orv::sim::unit::UnitSetup;

namespace
{

const int WAIT_MS = 180000;

std::string buildDir()
{
    const std::string program = orv::test::ChildProgram::builtProgram("x");
    return program.substr(0, program.size() - 2);
}

// Each case starts from an empty unit.
void clearUnit()
{
    std::filesystem::remove_all("/orv");
    std::filesystem::remove_all("/media/usb0");
    std::filesystem::create_directories("/orv");
}

UnitSetup::Options boardOf(uint32_t variant)
{
    UnitSetup::Options options;
    options.m_BoardVariant = variant;
    options.m_KarvexProgram = buildDir() + "/program/karvex";
    return options;
}

std::string registration(const std::string& device)
{
    return "Registering new download device " + device + "\n";
}

TEST(UnitStartTest, theCodingWordDecidesTheDevicesOfTheRegistry)
{
    const struct
    {
        uint32_t variant;
        std::vector<std::string> registeredInOrder;
        std::vector<std::string> registeredLater;
        std::vector<std::string> absent;
    } cases[] = {
        // MOST, Bluetooth, the display on CAN.
        {0,
         {"cpuplus", "bluetooth", "powerc", "dsp"},
         {"DUABT1", "amp"},
         {"front", "touch", "prox", "sdars"}},
        // Front-panel controllers and Bluetooth, no MOST.
        {1,
         {"cpuplus", "bluetooth", "front", "touch", "prox", "powerc", "dsp"},
         {},
         {"DUABT1", "sdars", "amp"}},
        // Front-panel controllers, Bluetooth and the SDARS tuner, which its receiver registers.
        {4,
         {"cpuplus", "bluetooth", "front", "touch", "prox", "powerc", "dsp"},
         {"sdars"},
         {"DUABT1", "amp"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("board variant " + std::to_string(c.variant));
        clearUnit();
        UnitSetup setup(boardOf(c.variant));
        setup.prepare();
        SimulatedUnit::Options options;
        options.m_BuildDir = buildDir();
        SimulatedUnit unit(setup, options);
        unit.startStandIns();
        unit.startService();
        ASSERT_TRUE(unit.waitForServiceLine(1, "until DSI service registration", WAIT_MS));
        for (const std::string& device : c.registeredLater)
        {
            EXPECT_TRUE(unit.waitForServiceLine(1, registration(device), WAIT_MS)) << device;
        }
        const std::string log = unit.getServiceLog(1);
        size_t last = 0;
        for (const std::string& device : c.registeredInOrder)
        {
            const size_t at = log.find(registration(device));
            ASSERT_NE(std::string::npos, at) << device;
            EXPECT_LT(last, at) << device << " out of order";
            last = at;
        }
        for (const std::string& device : c.absent)
        {
            EXPECT_EQ(std::string::npos, log.find(registration(device))) << device;
        }
        unit.stopService();
    }
}

// The service ends by itself, which no boot repeats: a scripted update fails as soon as it has
// ended, naming the start and the exit code, instead of waiting out its steps' bound.
TEST(UnitStartTest, aUnitWithoutTheDownloadAgentEndsWithExitCodeOneAndTheUpdateFails)
{
    clearUnit();
    UnitSetup setup(boardOf(1));
    setup.prepare();
    SimulatedUnit::Options options;
    options.m_BuildDir = buildDir();
    options.m_Without = {"agent"};
    SimulatedUnit unit(setup, options);
    unit.startStandIns();
    unit.startService();
    UnitDriver driver(unit.getBusUrl(), nullptr, nullptr);
    UnitScenario scenario(unit, driver, WAIT_MS);
    EXPECT_FALSE(scenario.runServiceUpdate(setup.getOptions().m_ReleaseName, setup.getDevices()));
    const std::string down = "start 1 of the service ended by itself, exit code 1";
    EXPECT_EQ(down, scenario.getError());
    EXPECT_EQ(down, unit.getServiceDown());
    EXPECT_FALSE(unit.waitForBoot(2, WAIT_MS));
    EXPECT_EQ(1, unit.waitForServiceEnd(WAIT_MS));
    EXPECT_TRUE(unit.waitForServiceLine(1, "start ZURU", WAIT_MS));
    EXPECT_TRUE(unit.waitForServiceLine(1,
                                        "FATAL orv.system.zuru [main] Unable to connect to swdownload "
                                        "communication, terminate!",
                                        WAIT_MS));
    // Nothing else was started: no device was registered.
    EXPECT_EQ(std::string::npos, unit.getServiceLog(1).find("Registering new download device"));
}

} // namespace
