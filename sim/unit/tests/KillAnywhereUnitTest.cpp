// Kill anywhere, with the real processes: the service (karvex, built with its kill points) ends
// itself at a chosen point of a service update on the simulated unit, with the stand-in
// persistence master keeping its values; the unit boots it again by itself, as after a power loss,
// and the update goes on to the
// same end as an uninterrupted one: every module at its new version, one history entry, the
// update's files gone.

#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace orv::sim::unit;
using orv::sim::unit::test::UnitFixture;

namespace
{

#ifdef KARVEX_FAILPOINTS

class KillAnywhereUnitTest : public UnitFixture
{
protected:
    static std::string failpoint(const std::string& point) { return "KARVEX_FAILPOINT=" + point; }

    /// The boot-th start ends itself at its point; the unit boots the service again by itself.
    void expectKilledAndBootedAgain(int boot)
    {
        const std::optional<int> code = m_pUnit->waitForServiceEnd(WAIT_MS);
        ASSERT_TRUE(code.has_value()) << "the service did not end at its kill point";
        ASSERT_EQ(128 + SIGKILL, *code);
        ASSERT_TRUE(m_pUnit->waitForBoot(boot + 1, WAIT_MS));
        EXPECT_NE(std::string::npos,
                  read(SimulatedUnit::UNIT_LOG)
                      .find("boot " + std::to_string(boot) +
                            ": karvex killed from outside: signal 9; booted again as after a power loss"));
    }

    /// Start 1 as the HMI does it: the release chosen and its download started.
    bool chooseAndStart()
    {
        return m_pScenario->waitForStart(1) && m_pScenario->waitForDevices(1, m_pSetup->getDevices()) &&
               m_pDriver->chooseRelease(m_pSetup->getOptions().m_ReleaseName) && m_pDriver->startDownload();
    }

    /// Start 2 updates and ends itself at the point. The scripted update follows the unit as it
    /// boots the service again: start 3 resumes the update, start 4 closes it, start 5 is idle.
    void expectKilledWhileUpdatingAndResumed(const std::string& point)
    {
        startUnit();
        m_pUnit->setBootEnvironment(2, failpoint(point));
        std::vector<std::string> steps;
        m_OnStep = [&steps](const std::string& step) { steps.push_back(step); };
        ASSERT_TRUE(
            m_pScenario->runServiceUpdate(m_pSetup->getOptions().m_ReleaseName, m_pSetup->getDevices()))
            << m_pScenario->getError();
        EXPECT_EQ(128 + SIGKILL, m_pUnit->waitForServiceEnd(0));
        EXPECT_NE(
            std::string::npos,
            read(SimulatedUnit::UNIT_LOG)
                .find("boot 2: karvex killed from outside: signal 9; booted again as after a power loss"));
        const std::vector<std::string> expected{
            "start 1: the release chosen on the HMI",
            "start 1: the download started, the unit restarts",
            "start 2: the pending update resumed",
            "start 3: the pending update resumed",
            "start 4: the summary, the back documentation and the tester's confirmation",
            "start 5: the idle start"};
        EXPECT_EQ(expected, steps);
        expectUpdateClosed();
    }

    /// The end an uninterrupted update reaches.
    void expectUpdateClosed()
    {
        EXPECT_FALSE(exists(SELECTION_FILE));
        EXPECT_FALSE(exists(JOURNAL));
        EXPECT_TRUE(exists(DEVICE_TABLE));
        const UnitReport report(*m_pSetup);
        EXPECT_EQ(1u, report.getHistoryEntries());
        for (const UnitModule& module : m_pSetup->getModules())
        {
            const UnitReport::Module* pEntry = report.find(module.m_Device, module.m_Module);
            ASSERT_NE(nullptr, pEntry) << module.m_Device << " " << module.m_Module;
            EXPECT_EQ(module.m_After, pEntry->after) << module.m_Module;
        }
    }
};

TEST_F(KillAnywhereUnitTest, killedOnceThePendingStateIsStored)
{
    // The first start has stored the pending state, but not yet asked for its restart.
    SimulatedUnit::Options unitOptions;
    unitOptions.m_BootEnvironment = {{1, failpoint("run.pending:1")}};
    startUnit(defaultOptions(), unitOptions);
    ASSERT_TRUE(chooseAndStart()) << m_pScenario->getError() << m_pDriver->getError();
    expectKilledAndBootedAgain(1);
    const std::vector<std::string> devices = m_pSetup->getDevices();
    ASSERT_TRUE(m_pScenario->resumeAfterRestart(2, devices) && m_pScenario->closeAfterRestart(3, false) &&
                m_pScenario->idleAfterRestart(4))
        << m_pScenario->getError();
    expectUpdateClosed();
}

TEST_F(KillAnywhereUnitTest, killedAfterTheFirstJournalEntry)
{
    expectKilledWhileUpdatingAndResumed("journal.written:1");
}

TEST_F(KillAnywhereUnitTest, killedAfterTheFirstUpdateStep)
{
    expectKilledWhileUpdatingAndResumed("step.after:1");
}

TEST_F(KillAnywhereUnitTest, killedWhileTheUpdateIsClosedAfterItsHistoryEntry)
{
    // The close is cut once the plan is in the history: the next start closes it again, and
    // the plan enters the history once.
    startUnit();
    m_pUnit->setBootEnvironment(3, failpoint("finalize.3:1"));
    ASSERT_TRUE(chooseAndStart()) << m_pScenario->getError() << m_pDriver->getError();
    const std::vector<std::string> devices = m_pSetup->getDevices();
    ASSERT_TRUE(m_pScenario->resumeAfterRestart(2, devices)) << m_pScenario->getError();
    ASSERT_TRUE(m_pScenario->waitForStart(3)) << m_pScenario->getError();
    m_pScenario->closeAfterRestart(3, false);
    expectKilledAndBootedAgain(3);
    ASSERT_TRUE(m_pScenario->closeAfterRestart(4, false) && m_pScenario->idleAfterRestart(5))
        << m_pScenario->getError();
    expectUpdateClosed();
}

// A kill at a point of one start, and the steps the run takes from the start that was cut on.
struct KillAt
{
    const char* name;
    int boot;
    const char* point;
    std::vector<std::string> steps;
};

void PrintTo(const KillAt& kill, std::ostream* pOut)
{
    *pOut << kill.name;
}

// A case's name: the name its row gives.
template <typename Row> std::string nameOf(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

const char* const SUMMARY_STEP = "the summary, the back documentation and the tester's confirmation";

// The update is closed by the third start once the tester has confirmed; a kill in that close
// leaves the next start what the close had not yet undone. Without the selection file the next
// start drops the update it still holds and is idle without saying so: that is the update's end.
class KillAnywhereUnitCloseTest : public KillAnywhereUnitTest, public ::testing::WithParamInterface<KillAt>
{
};

TEST_P(KillAnywhereUnitCloseTest, theRunFollowsTheNextStartToTheUpdatesEnd)
{
    const KillAt& kill = GetParam();
    startUnit();
    m_pUnit->setBootEnvironment(kill.boot, failpoint(kill.point));
    std::vector<std::string> steps;
    m_OnStep = [&steps](const std::string& step) { steps.push_back(step); };
    ASSERT_TRUE(m_pScenario->runServiceUpdate(m_pSetup->getOptions().m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    EXPECT_NE(std::string::npos,
              read(SimulatedUnit::UNIT_LOG)
                  .find("boot " + std::to_string(kill.boot) +
                        ": karvex killed from outside: signal 9; booted again as after a power loss"));
    std::vector<std::string> expected{
        "start 1: the release chosen on the HMI", "start 1: the download started, the unit restarts",
        "start 2: the pending update resumed", std::string("start 3: ") + SUMMARY_STEP};
    expected.insert(expected.end(), kill.steps.begin(), kill.steps.end());
    EXPECT_EQ(expected, steps);
    expectUpdateClosed();
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillAnywhereUnitCloseTest,
    ::testing::Values(KillAt{"SelectionFileGone", 3, "finalize.8:1", {"start 4: the idle start"}},
                      KillAt{"JournalGone", 3, "finalize.9:1", {"start 4: the idle start"}},
                      KillAt{"BackDocumentationStored",
                             3,
                             "backDocumentation.stored:1",
                             {std::string("start 4: ") + SUMMARY_STEP, "start 5: the idle start"}}),
    nameOf<KillAt>);

// A customer update runs in the start that chose it; a kill in it leaves the update to the next
// start, which goes on with it once the HMI asks, or closes it.
class KillAnywhereUnitCustomerTest : public KillAnywhereUnitTest, public ::testing::WithParamInterface<KillAt>
{
};

TEST_P(KillAnywhereUnitCustomerTest, theRunFollowsTheNextStartToTheUpdatesEnd)
{
    const KillAt& kill = GetParam();
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    SimulatedUnit::Options unitOptions;
    unitOptions.m_BootEnvironment = {{kill.boot, failpoint(kill.point)}};
    startUnit(options, unitOptions);
    std::vector<std::string> steps;
    m_OnStep = [&steps](const std::string& step) { steps.push_back(step); };
    ASSERT_TRUE(m_pScenario->runCustomerUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    EXPECT_NE(std::string::npos,
              read(SimulatedUnit::UNIT_LOG)
                  .find("boot 1: karvex killed from outside: signal 9; booted again as after a power loss"));
    std::vector<std::string> expected{"start 1: the customer's update chosen on the HMI",
                                      "start 1: the customer's update runs"};
    expected.insert(expected.end(), kill.steps.begin(), kill.steps.end());
    EXPECT_EQ(expected, steps);
    // The update's end, with no restart asked for: the download state back to 0, written by
    // the next start or, when the kill came after it was written, found there.
    ASSERT_TRUE(m_pUnit->waitForServiceLine(2, "Start default Downloadmanager with DownloadState: 0\n", 0) ||
                m_pUnit->waitForServiceLine(2, "Write DownloadState: 0 to persistence.", WAIT_MS));
    EXPECT_EQ(0, m_pUnit->getPowerDownCount());
    EXPECT_EQ(2, m_pUnit->getBootCount());
    EXPECT_FALSE(exists(SELECTION_FILE));
    EXPECT_FALSE(exists(JOURNAL));
    const UnitReport report(*m_pSetup);
    EXPECT_EQ(1u, report.getHistoryEntries());
    EXPECT_EQ(m_pSetup->getModules().size(), report.countResult(2));
}

INSTANTIATE_TEST_SUITE_P(
    Points, KillAnywhereUnitCustomerTest,
    ::testing::Values(
        KillAt{"CustomerFirstModule", 1, "journal.written:1", {"start 2: the pending update resumed"}},
        // Every module done: the next start closes the update as it starts.
        KillAt{"CustomerFinished", 1, "finalize.1:1", {"start 2: the idle start"}},
        KillAt{"CustomerSelectionGone", 1, "finalize.8:1", {"start 2: the idle start"}},
        // Closed after the summary, the download state back to 0, cut in the remount: the next
        // start holds nothing, and the update is not chosen a second time.
        KillAt{"CustomerRemount", 1, "run.remount:1", {"start 2: the idle start"}}),
    nameOf<KillAt>);

// The service is killed from outside while the release is chosen, before it answers the last
// request of the choice: the run goes on with the next start at once, where the release is
// chosen again.
struct ChoiceKill
{
    const char* name;
    bool fromTester;
    /// The line of the HMI or the tester at which the service is killed.
    const char* linePart;
    const char* chooseStep;
};

void PrintTo(const ChoiceKill& kill, std::ostream* pOut)
{
    *pOut << kill.name;
}

class KillAnywhereUnitChoiceTest : public KillAnywhereUnitTest,
                                   public ::testing::WithParamInterface<ChoiceKill>
{
};

TEST_P(KillAnywhereUnitChoiceTest, theRunGoesOnWithTheNextStartAtOnce)
{
    const ChoiceKill& kill = GetParam();
    std::atomic<bool> killed{false};
    m_OnLine = [this, &kill, &killed](const std::string& line)
    {
        if (line.find(kill.linePart) != std::string::npos && !killed.exchange(true))
        {
            m_pUnit->getService()->signal(SIGKILL);
        }
    };
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    startUnit(options);
    std::vector<std::string> steps;
    m_OnStep = [&steps](const std::string& step) { steps.push_back(step); };
    const std::vector<std::string> devices = m_pSetup->getDevices();
    ASSERT_TRUE(kill.fromTester ? m_pScenario->runTesterUpdate(options.m_ReleaseName, devices)
                                : m_pScenario->runServiceUpdate(options.m_ReleaseName, devices))
        << m_pScenario->getError();
    EXPECT_NE(std::string::npos,
              read(SimulatedUnit::UNIT_LOG)
                  .find("boot 1: karvex killed from outside: signal 9; booted again as after a power loss"));
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(std::string("start 1: ") + kill.chooseStep, steps[0]);
    EXPECT_EQ(std::string("start 2: ") + kill.chooseStep, steps[1]);
    EXPECT_EQ("start 5: the idle start", steps.back());
    expectUpdateClosed();
}

INSTANTIATE_TEST_SUITE_P(
    Choosers, KillAnywhereUnitChoiceTest,
    ::testing::Values(ChoiceKill{"HmiChoice", false, "hmi: sent ZuruSelection.checkConsistency(",
                                 "the release chosen on the HMI"},
                      ChoiceKill{"TesterChoice", true, "tester: medium-choice-answer",
                                 "the tester chooses the medium and starts the release"}),
    nameOf<ChoiceKill>);

#else

TEST(KillAnywhereUnitTest, NeedsAFailpointBuild)
{
    GTEST_SKIP() << "built without KARVEX_FAILPOINTS";
}

#endif

} // namespace
