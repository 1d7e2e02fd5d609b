// Service updates cut by a power loss or meeting a changed medium after a restart, processes in
// a fresh unit root.
#include "platform/testsupport/Eventually.h"
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <chrono>
#include <csignal>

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
    size_t unitModules = 0;
    for (const UnitModule& module : m_pSetup->getModules())
    {
        unitModules += module.m_Device == "cpuplus" ? 1 : 0;
    }
    // Every module of the unit finished, the remote device's started and not finished.
    ASSERT_TRUE(eventually(
        [&]
        {
            const std::string journal = read(JOURNAL);
            return journal.find("Start dsp::application%2") != std::string::npos &&
                   count(journal, "Finish cpuplus::") == unitModules;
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

// As a person drives it: the HMI follows the update by itself (it asks for the TriggerPanel at
// every start of the service), and the service is killed from outside while it updates; the unit
// boots it again, the HMI resumes the update and it ends as an uninterrupted one.
TEST_F(InterruptedUpdateTest, theFollowingHmiResumesAnUpdateAfterTheServiceIsKilledFromOutside)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    SimulatedUnit::Options unitOptions;
    // The remote device's flash takes a while, so the kill comes while the update runs.
    unitOptions.m_ExtraArguments = {{"agent", {"--step-ms", "1000"}}};
    startUnit(options, unitOptions);
    ASSERT_TRUE(m_pScenario->waitForStart(1));
    ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
    m_pDriver->getHmi().followUpdate();
    ASSERT_TRUE(m_pDriver->chooseRelease(options.m_ReleaseName)) << m_pDriver->getError();
    ASSERT_TRUE(m_pDriver->startDownload());
    // Start 2 resumes the update without anyone asking but the HMI.
    ASSERT_TRUE(eventually([&]
                           { return read(JOURNAL).find("Start dsp::application%2") != std::string::npos; },
                           std::chrono::milliseconds(WAIT_MS)))
        << read(JOURNAL);
    ASSERT_EQ(2, m_pUnit->getBootCount());
    m_pUnit->getService()->signal(SIGKILL);
    ASSERT_TRUE(m_pUnit->waitForBoot(3, WAIT_MS));
    EXPECT_NE(std::string::npos,
              read(SimulatedUnit::UNIT_LOG)
                  .find("boot 2: karvex killed from outside: signal 9; booted again as after a power loss"));
    // Start 3 resumes and ends the update, start 4 shows the summary; once its services take
    // requests, the back documentation is closed.
    ASSERT_TRUE(m_pDriver->getHmi().waitForAttribute("progress", "TriggerPanel", "2", WAIT_MS));
    ASSERT_TRUE(m_pScenario->waitForStart(4)) << m_pScenario->getError();
    ASSERT_TRUE(m_pDriver->documentAndConfirm()) << m_pDriver->getError();
    ASSERT_TRUE(m_pScenario->idleAfterRestart(5)) << m_pScenario->getError();
    EXPECT_NE(std::string::npos, m_pUnit->getServiceLog(3).find("startModuleUpdate dsp::application"));
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2)) << report.text(0, 0, 0);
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
