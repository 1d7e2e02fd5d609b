// Service updates cut by a power loss or meeting a changed medium after a restart, processes in
// a fresh unit root.
#include "platform/testsupport/Eventually.h"
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <chrono>

using namespace orv::sim::unit;
using orv::sim::hmi::HmiMessage;
using orv::sim::unit::test::UnitFixture;
using orv::test::ChildProgram;
using orv::test::eventually;

namespace
{

// The HMI's selection that retries in every popup, and one that does not.
const int RETRY = 3;
const int NO_RETRY = 32;

class InterruptedUpdateTest : public UnitFixture
{
protected:
    /// The first start of a service update: the release chosen and started, the unit restarts.
    void startUpdate()
    {
        ASSERT_TRUE(m_pScenario->waitForStart(1));
        ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
        ASSERT_TRUE(m_pDriver->chooseRelease(m_pSetup->getOptions().m_ReleaseName)) << m_pDriver->getError();
        ASSERT_TRUE(m_pDriver->startDownload());
    }

    /// A command to the stand-in media service.
    static void mediaCommand(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> words{"control"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        ChildProgram command(ChildProgram::builtProgram("sim/mediasvc/karvex-mediasvc"), words);
        ASSERT_EQ(0, command.wait(30000));
    }

    /// The next popup the HMI receives.
    std::optional<HmiMessage> nextPopup()
    {
        return m_pDriver->getHmi().expectMatching(
            [](const HmiMessage& message) { return message.name == "indicatePopUp"; }, WAIT_MS);
    }

    void answer(const HmiMessage& popup, int selection)
    {
        ASSERT_GE(popup.fields.size(), 2u);
        m_pDriver->getHmi().send("progress", "handleUserSelection",
                                 {popup.fields[0], popup.fields[1], std::to_string(selection)});
    }
};

TEST_F(InterruptedUpdateTest, aPowerLossInTheMiddleRedoesOnlyTheUnfinishedModule)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    SimulatedUnit::Options unitOptions;
    // The remote device's flash takes a while, so the power can fail while it runs.
    unitOptions.m_ExtraArguments = {{"agent", {"--step-ms", "1000"}}};
    startUnit(options, unitOptions);
    startUpdate();
    ASSERT_TRUE(m_pScenario->resumeAfterRestart(2, m_pSetup->getDevices())) << m_pScenario->getError();
    // Every module of the unit finished, the remote device's started and not finished.
    ASSERT_TRUE(eventually(
        [&]
        {
            const std::string journal = read(JOURNAL);
            return journal.find("Start dsp::application%2") != std::string::npos &&
                   count(journal, "Finish cpuplus::") == 5;
        },
        std::chrono::milliseconds(WAIT_MS)))
        << read(JOURNAL);
    ASSERT_EQ(std::string::npos, read(JOURNAL).find("Finish dsp::"));
    m_pUnit->powerLoss();

    ASSERT_TRUE(m_pScenario->resumeAfterRestart(3, m_pSetup->getDevices())) << m_pScenario->getError();
    ASSERT_TRUE(m_pScenario->closeAfterRestart(4, false)) << m_pScenario->getError();
    ASSERT_TRUE(m_pScenario->idleAfterRestart(5)) << m_pScenario->getError();
    const std::string resumed = m_pUnit->getServiceLog(3);
    EXPECT_NE(std::string::npos, resumed.find("startModuleUpdate dsp::application"));
    EXPECT_EQ(std::string::npos, resumed.find("startModuleUpdate cpuplus::"));
    EXPECT_NE(std::string::npos, read(SimulatedUnit::UNIT_LOG).find("power loss in boot 2"));
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2));
}

TEST_F(InterruptedUpdateTest, aMediumAbsentAtTheRestartGivesAPopupAndARetryGoesOn)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    startUnit(options);
    m_OnStep = [&](const std::string& step)
    {
        if (step.rfind("start 2:", 0) == 0)
        {
            mediaCommand({"remove", "3"});
        }
    };
    startUpdate();
    ASSERT_TRUE(m_pScenario->resumeAfterRestart(2, m_pSetup->getDevices())) << m_pScenario->getError();
    const std::optional<HmiMessage> popup = nextPopup();
    ASSERT_TRUE(popup);
    EXPECT_NE(std::string::npos, popup->line().find("Can not find the correct medium!")) << popup->line();
    mediaCommand({"present", "3", "/media/usb0"});
    answer(*popup, RETRY);
    ASSERT_TRUE(m_pScenario->closeAfterRestart(3, false)) << m_pScenario->getError();
    ASSERT_TRUE(m_pScenario->idleAfterRestart(4)) << m_pScenario->getError();
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2)) << report.text(0, 0, 0);
}

TEST_F(InterruptedUpdateTest, aChangedDescriptionAtTheRestartGivesAPopupAndFailsThePendingModules)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    startUnit(options);
    m_OnStep = [&](const std::string& step)
    {
        if (step.rfind("start 2:", 0) == 0)
        {
            m_pSetup->rewriteRelease("changed after the start");
        }
    };
    startUpdate();
    ASSERT_TRUE(m_pScenario->resumeAfterRestart(2, m_pSetup->getDevices())) << m_pScenario->getError();
    const std::optional<HmiMessage> popup = nextPopup();
    ASSERT_TRUE(popup);
    EXPECT_NE(std::string::npos, popup->line().find("Metainfo Checksum has changed!")) << popup->line();
    answer(*popup, NO_RETRY);
    ASSERT_TRUE(m_pUnit->waitForServiceLine(2, "Restoring download plan not possible. Abort pending updates!",
                                            WAIT_MS));
    // Nothing was installed.
    EXPECT_EQ(1u, wordAt(UnitSetup::NOR_IMAGE, UnitSetup::APPLICATION_VERSION_OFFSET));
    EXPECT_FALSE(exists("/orv/data/data1.bin"));
}

} // namespace
