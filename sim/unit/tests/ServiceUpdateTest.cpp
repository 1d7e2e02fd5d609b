// A service update from the HMI over four starts of the service, processes in a fresh unit root.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"
#include "sim/unit/tests/UnitIntegrity.h"

using namespace orv::sim::unit;
using orv::sim::unit::test::UnitFixture;

namespace
{

class ServiceUpdateTest : public UnitFixture
{
};

TEST_F(ServiceUpdateTest, aServiceUpdateRunsOverFourStartsToTheIdleStart)
{
    startUnit();
    bool checkedSecond = false;
    bool checkedThird = false;
    m_OnStep = [&](const std::string& step)
    {
        if (step.rfind("start 2:", 0) == 0)
        {
            // The first start saved the plan and restarted.
            EXPECT_TRUE(exists(SELECTION_FILE));
            EXPECT_EQ(1, m_pUnit->getPowerDownCount());
            EXPECT_NE(std::string::npos,
                      m_pUnit->getServiceLog(1).find("Write DownloadState: 1 to persistence."));
            checkedSecond = true;
        }
        if (step.rfind("start 3:", 0) == 0)
        {
            // The second start ran the steps: the journal, the pre-script, the NOR flash, the
            // remote device, then restarted.
            const std::string journal = read(JOURNAL);
            EXPECT_NE(std::string::npos, journal.find("Finish cpuplus::cpuimage%2: 2")) << journal;
            EXPECT_NE(std::string::npos, journal.find("Finish dsp::application%2: 2")) << journal;
            EXPECT_EQ(2u, wordAt(UnitSetup::NOR_IMAGE, UnitSetup::APPLICATION_VERSION_OFFSET));
            EXPECT_EQ(2u, wordAt("/orv/sim/agent/dsp.img", 0x40004));
            // The pre-script ran with the update container's path in UCPATH.
            EXPECT_EQ("/media/usb0/\n", read(UnitSetup::UCPATH_RECORD));
            const UnitProgress progress = m_pDriver->getProgress();
            EXPECT_LT(0, progress.modules);
            EXPECT_EQ(progress.modules, progress.succeeded);
            EXPECT_EQ(0, progress.failed);
            EXPECT_EQ(2, m_pUnit->getPowerDownCount());
            checkedThird = true;
        }
    };
    ASSERT_TRUE(m_pScenario->runServiceUpdate(m_pSetup->getOptions().m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    EXPECT_TRUE(checkedSecond);
    EXPECT_TRUE(checkedThird);

    // The back documentation closed the update: history, device table, its files gone, state 0.
    EXPECT_EQ(3, m_pUnit->getPowerDownCount());
    EXPECT_NE(std::string::npos, m_pUnit->getServiceLog(3).find("Write DownloadState: 0 to persistence."));
    EXPECT_FALSE(exists(SELECTION_FILE));
    EXPECT_FALSE(exists(JOURNAL));
    EXPECT_TRUE(exists(DEVICE_TABLE));
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(1u, report.getHistoryEntries());
    for (const UnitModule& module : m_pSetup->getModules())
    {
        const UnitReport::Module* pEntry = report.find(module.m_Device, module.m_Module);
        ASSERT_NE(nullptr, pEntry) << module.m_Device << " " << module.m_Module;
        EXPECT_EQ(module.m_Before, pEntry->before) << module.m_Module;
        EXPECT_EQ(module.m_After, pEntry->after) << module.m_Module;
    }
    EXPECT_EQ(read("/media/usb0/cpuplus/data3/2/default/data3.bin"), read("/orv/data/data3.bin"));
    EXPECT_NE("", read("/orv/data/data3.bin"));
    EXPECT_NE(std::string::npos, m_pUnit->getServiceLog(4).find(UnitScenario::IDLE_START));

    // The information files the update installed pass the integrity check of the starts to come,
    // and name the module's files: a changed one fails it.
    const auto installed = test::checkUnitIntegrity();
    EXPECT_TRUE(installed.signatureErrors.empty());
    EXPECT_TRUE(installed.integrityErrors.empty());
    orv::velmora::system::swdownload::metainfo::test::TestFiles::write("/orv/data/data3.bin", "changed");
    const auto changed = test::checkUnitIntegrity();
    EXPECT_TRUE(changed.signatureErrors.empty());
    ASSERT_EQ(1u, changed.integrityErrors.size());
    EXPECT_EQ("data3", changed.integrityErrors[0].module.getModuleName());
    EXPECT_EQ("/orv/data/data3.bin", changed.integrityErrors[0].fileName);
}

} // namespace
