// An update started by the diagnosis tester, processes in a fresh unit root.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

using namespace orv::sim::unit;
using orv::sim::unit::test::UnitFixture;

namespace
{

class TesterUpdateTest : public UnitFixture
{
};

TEST_F(TesterUpdateTest, theTesterChoosesTheMediumStartsTheReleaseByItsPaddedNameAndConfirms)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    startUnit(options);
    ASSERT_TRUE(m_pScenario->runTesterUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    // The start answered 0 (the scenario checks it); the service took the name without its blanks.
    EXPECT_NE(std::string::npos, m_pUnit->getServiceLog(1).find(
                                     "Start Update with Release: " + options.m_ReleaseName + "     "));
    const std::vector<std::string> lines = m_pDriver->getTester().lines();
    std::string all;
    for (const std::string& line : lines)
    {
        all += line + "\n";
    }
    EXPECT_NE(std::string::npos, all.find("back-documentation-answer 0")) << all;
    EXPECT_NE(std::string::npos, all.find("back-documentation-finished")) << all;
    EXPECT_EQ(3, m_pUnit->getPowerDownCount());
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(1u, report.getHistoryEntries());
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2));
}

} // namespace
