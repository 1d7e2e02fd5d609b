// The installed program through a whole service update on the simulated unit: which restart
// request each start ends with, told apart by the power management as the unit's is.
#include "metainfo/testsupport/TestFiles.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"
#include "sim/unit/UnitScenario.h"
#include "sim/unit/UnitSetup.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace orv::sim::unit;
using orv::test::ChildProgram;

namespace
{
// A step of the scenario waits for what the service does after its syncs of the whole machine,
// which can take the better part of the suite's real-time bound on a loaded machine.
const int STEP_LIMIT_MS =
    static_cast<int>(std::chrono::milliseconds(orv::test::FakeTimeSteps::REAL_LIMIT).count());

std::string buildDir()
{
    const std::string program = ChildProgram::builtProgram("x");
    return program.substr(0, program.size() - 2);
}

std::vector<std::string> linesWith(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        if (line.find(part) != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

// The power controller is flashed in the second start, so that start, and no other, asks for
// the restart after a power-controller update; no start ends with "End ZURU".
TEST(ZuruServiceUnitTest, EachStartEndsInTheRestartRequestOfItsKind)
{
    std::filesystem::remove_all("/orv");
    std::filesystem::create_directories("/orv");
    UnitSetup::Options options;
    options.m_BoardVariant = 1; // front controllers and Bluetooth, no MOST
    options.m_FamilyModules = true;
    options.m_PayloadBytes = 64 * 1024;
    options.m_KarvexProgram = buildDir() + "/program/karvex";
    UnitSetup setup(options);
    setup.prepare();
    SimulatedUnit::Options unitOptions;
    unitOptions.m_BuildDir = buildDir();
    SimulatedUnit unit(setup, unitOptions);
    unit.startStandIns();
    unit.startService();
    UnitDriver driver(unit.getBusUrl(), nullptr, nullptr);
    UnitScenario scenario(unit, driver, STEP_LIMIT_MS);

    ASSERT_TRUE(scenario.runServiceUpdate(options.m_ReleaseName, setup.getDevices())) << scenario.getError();

    const std::string unitLog =
        orv::velmora::system::swdownload::metainfo::test::TestFiles::read(SimulatedUnit::UNIT_LOG);
    const std::vector<std::string> powerDowns = linesWith(unitLog, "power-down ");
    ASSERT_EQ(3u, powerDowns.size()) << unitLog;
    EXPECT_NE(std::string::npos, powerDowns[0].find("at the restart request of boot 1")) << powerDowns[0];
    EXPECT_NE(std::string::npos,
              powerDowns[1].find("at the restart after a power-controller update request of boot 2"))
        << powerDowns[1];
    EXPECT_NE(std::string::npos, powerDowns[2].find("at the restart request of boot 3")) << powerDowns[2];
    for (int boot = 1; boot <= 3; ++boot)
    {
        const std::string log = unit.getServiceLog(boot);
        EXPECT_TRUE(linesWith(log, "End ZURU").empty()) << "boot " << boot;
        EXPECT_FALSE(linesWith(log, "Send restart Event.").empty()) << "boot " << boot;
    }
}

} // namespace
