// A customer update from the HMI in one start of the service, processes in a fresh unit root.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

using namespace orv::sim::unit;
using orv::sim::unit::test::UnitFixture;

namespace
{

class CustomerUpdateTest : public UnitFixture
{
};

TEST_F(CustomerUpdateTest, aCustomerUpdateRunsInOneStartWithoutRestart)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    startUnit(options);
    ASSERT_TRUE(m_pScenario->runCustomerUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    // The update ends in the same start: the download state back to 0, the history entry written.
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const std::string log = read(SimulatedUnit::UNIT_LOG);
    EXPECT_NE(std::string::npos, log.find("power management: updater custom on")) << log;
    EXPECT_NE(std::string::npos, log.find("power management: updater custom off")) << log;
    EXPECT_EQ(read("/media/usb0/cpuplus/data2/2/default/data2.bin"), read("/orv/data/data2.bin"));
    EXPECT_NE("", read("/orv/data/data2.bin"));
    EXPECT_EQ(2u, wordAt(UnitSetup::NOR_IMAGE, UnitSetup::APPLICATION_VERSION_OFFSET));
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(1u, report.getHistoryEntries());
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2));
    EXPECT_FALSE(exists(SELECTION_FILE));
    // No restart.
    EXPECT_EQ(0, m_pUnit->getPowerDownCount());
    EXPECT_EQ(1, m_pUnit->getBootCount());
    EXPECT_EQ(std::string::npos, log.find("power management: restart")) << log;
}

} // namespace
