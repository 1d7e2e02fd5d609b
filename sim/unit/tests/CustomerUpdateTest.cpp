// A customer update from the HMI in one start of the service, processes in a fresh unit root.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>

using namespace orv::sim::unit;
using orv::sim::unit::test::readOnlyMounts;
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
    // The update ends in the same start, closed by the time the run ends: the download state
    // back to 0, the partitions read-only again, the history entry written.
    const std::string serviceLog = m_pUnit->getServiceLog(1);
    const std::string stateWritten = "Write DownloadState: ";
    EXPECT_EQ(stateWritten + "0 ",
              serviceLog.substr(std::min(serviceLog.rfind(stateWritten), serviceLog.size()),
                                stateWritten.size() + 2));
    EXPECT_EQ(2u, readOnlyMounts()) << read(orv::qnx::MOUNT_TABLE);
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
    // The report counts what the unit did; one of a kind reads in the singular.
    const struct
    {
        int boots;
        int powerDowns;
        const char* counted;
    } counts[] = {
        {m_pUnit->getBootCount(), m_pUnit->getPowerDownCount(), "; 1 start of the service, 0 power-downs\n"},
        {4, 1, "; 4 starts of the service, 1 power-down\n"}};
    for (const auto& c : counts)
    {
        const std::string text = report.text(2.5, c.boots, c.powerDowns);
        EXPECT_NE(std::string::npos,
                  text.find("2 devices, 7 modules: 7 updated, 0 failed; 2.5 s" + std::string(c.counted)))
            << text;
    }
    EXPECT_EQ(std::string::npos, log.find("power management: restart")) << log;
}

// The HMI's selection that skips the module of an error popup.
const int SKIP_MODULE = 4;

// A customer update runs on the plan made when the release was chosen, whose script sizes come
// from the medium. What the pre-script file holds by the start never runs unless the script's
// signed checksum passed: commands appended after the choice do not run, and a script empty at
// the choice and written afterwards is refused.
struct PreScriptChange
{
    const char* name;
    bool emptiedBeforeTheChoice;
    const char* written; // appended, or the whole file, once the release is chosen
};

void PrintTo(const PreScriptChange& change, std::ostream* pOut)
{
    *pOut << change.name;
}

class CustomerUpdatePreScriptTest : public CustomerUpdateTest,
                                    public ::testing::WithParamInterface<PreScriptChange>
{
};

TEST_P(CustomerUpdatePreScriptTest, onlyTheSignedPreScriptRuns)
{
    const PreScriptChange& change = GetParam();
    const UnitSetup::Options options = defaultOptions();
    startUnit(options);
    const std::string script = options.m_ReleaseFolder + "/cpuplus/prescript.sh";
    ASSERT_NE("", read(script));
    if (change.emptiedBeforeTheChoice)
    {
        std::ofstream(script, std::ios::trunc).flush();
    }
    // The error popup of a refused script skips its module, and the update goes on.
    m_pDriver->answerPopupsWith(SKIP_MODULE);
    m_OnStep = [&](const std::string& step)
    {
        if (step == "start 1: the customer's update runs")
        {
            std::ofstream(script, change.emptiedBeforeTheChoice ? std::ios::trunc : std::ios::app)
                << change.written;
        }
    };
    ASSERT_TRUE(m_pScenario->runCustomerUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    EXPECT_FALSE(exists("/orv/data/unsigned")) << read("/orv/data/unsigned");
    const UnitReport report(*m_pSetup);
    const UnitReport::Module* const pPreScript = report.find("cpuplus", "PreScript");
    ASSERT_NE(nullptr, pPreScript);
    if (change.emptiedBeforeTheChoice)
    {
        EXPECT_EQ(3, pPreScript->result);
        EXPECT_FALSE(exists(UnitSetup::UCPATH_RECORD));
        EXPECT_NE(std::string::npos,
                  m_pUnit->getServiceLog(1).find("Executing script failed : Invalid checksum"));
    }
    else
    {
        EXPECT_EQ(2, pPreScript->result);
        EXPECT_EQ(options.m_ReleaseFolder + "/\n", read(UnitSetup::UCPATH_RECORD));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CustomerUpdatePreScriptTest,
    ::testing::Values(PreScriptChange{"appended", false,
                                      "mkdir -p /orv/data && echo ran > /orv/data/unsigned\n"},
                      PreScriptChange{"replaced", true,
                                      "#!/bin/sh\nmkdir -p /orv/data && echo ran > /orv/data/unsigned\n"}),
    [](const ::testing::TestParamInfo<PreScriptChange>& info) { return std::string(info.param.name); });

} // namespace
