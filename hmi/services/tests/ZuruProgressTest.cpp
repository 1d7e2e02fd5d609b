// The progress provider with the real download manager and the HMI tracker on fake devices,
// driven through the stand-in HMI: popup answers reaching a popup that blocks worker 3, the
// TriggerPanel answers, and the resumption of an update pending after a restart.
#include "hmi/services/ZuruProgress.h"

#include "hmi/services/tests/ServiceFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using namespace orv::velmora::system::swdownload::test;
using device::test::FakeDefaultDownloadDevice;
using dsi::DsiProgressTracker;
using dsi::ZuruProgress;
using dsi::test::HmiServiceFixture;
using dsi::test::ServiceBus;
using orv::common::logging::LogCapture;
using orv::sim::hmi::HmiMessage;
using orv::sim::hmi::StandInHmi;
using utils::ThreadControl;

namespace
{

const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

class ZuruProgressTest : public HmiServiceFixture
{
protected:
    ZuruProgressTest()
    {
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload");
        m_Medium.fileModule("cpuplus", "nav", 1, "/orv/nav.bin", "nav payload");
        m_pCpu->setDownloadType("hmi", 9);
        m_pCpu->setDownloadType("nav", 9);
        m_Medium.write();
    }

    ~ZuruProgressTest() override
    {
        m_pCpu->releaseLatch();
        m_Pool.stopAll();
        m_pProvider.reset();
    }

    /// The start-up's part: the manager over the HMI tracker, then the provider on worker 3.
    DownloadManager& startUp()
    {
        DownloadManager& manager = makeDsiManager();
        m_pProvider = std::make_unique<ZuruProgress>(manager, m_DsiTracker, worker3());
        m_pProvider->registerAtProxy();
        return manager;
    }

    void restartUnit()
    {
        // A stopped worker keeps its queue for the next start, so what the HMI asked of this
        // provider must have run before it goes: no request reaches it any more, then worker 3
        // runs what waits.
        m_pProvider->deregisterAtProxy();
        drainWorker3();
        m_Pool.stopAll();
        m_pProvider.reset();
        m_pManager.reset();
        m_Pool.startAll();
    }

    void askForTriggerPanel() { m_Hmi.send("progress", "HMI_UPDATE_DATA", {"[3]"}); }

    /// A customer update of the medium's release, run to its end; the last GeneralProgress the
    /// HMI got once it is the one expected (the run's last value crosses the bus after the
    /// download thread has ended), or the last one at all.
    std::string runCustomerUpdate(const std::string& expected)
    {
        m_pManager->setUserZuru(true);
        m_pManager->getAvailableReleases(3, RELEASE, true);
        m_pManager->createDownloadPlan("TestRelease");
        m_pManager->startDownload();
        EXPECT_TRUE(orv::test::eventually([] { return !downloadThreadRuns(); }));
        const auto last = [this]
        {
            const std::vector<std::string> values = valuesOf("GeneralProgress");
            return values.empty() ? std::string("none") : values.back();
        };
        orv::test::eventually([&] { return last() == expected; });
        return last();
    }

    std::unique_ptr<ZuruProgress> m_pProvider;
};

TEST_F(ZuruProgressTest, PopupAnswersReachAPopupThatBlocksWorkerThree)
{
    startUp();
    struct Case
    {
        int popupType;
        int selection;
        int result;
        bool aborts;
    };
    const Case cases[] = {
        // Errors of an update step.
        {2, 0, 4, false},
        {2, 3, 4, false},
        {2, 1, 16, false},
        {2, 4, 16, false},
        {2, 9, 16, false},
        {2, 2, 32, true},
        // A device update's own question.
        {3, 3, 4, false},
        {3, 4, 8, false},
        {3, 2, 32, true},
        {3, 7, 32, false},
        // Devices not ready.
        {4, 5, 4, false},
        {4, 6, 4, false},
        {4, 9, 16, false},
        {4, -1, 16, false},
        {4, 2, 32, true},
        // Acknowledged only.
        {6, 3, 32768, false},
        // The abort question, and popups no answer is defined for.
        {1, 2, 32, true},
        {1, 5, 32, false},
        {5, 3, 4, false},
        {5, 2, 32, true},
        {5, 0, 32, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("popup " + std::to_string(c.popupType) + " answered " + std::to_string(c.selection));
        m_DsiTracker.startDownload(1, false);
        m_Hmi.answerPopupsWith(c.selection);
        std::promise<int> answer;
        worker3().queueTask(utils::createFunctionTask(
            [&] {
                answer.set_value(
                    m_DsiTracker.showError("Device(s) not ready", "lame", "----", c.popupType, 0, 0, 15));
            }));
        std::future<int> result = answer.get_future();
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(c.result, result.get());
        EXPECT_EQ(c.aborts, m_DsiTracker.isAborted());
    }
}

// A module of a device failing in a real update asks the user through the HMI; the answer
// decides how the update goes on. An abort ends that update only: the next one runs whole.
TEST_F(ZuruProgressTest, FailedModuleIsRetriedSkippedOrAbortsItsUpdateOnlyAsTheHmiAnswers)
{
    startUp();
    const std::string hmiSource = std::string(RELEASE) + "/cpuplus/hmi/1/default/payload.bin";
    using Outcome = FakeDefaultDownloadDevice::Outcome;
    struct Case
    {
        const char* name;
        int selection;
        std::vector<int> progress;
        bool aborted;
    };
    const Case cases[] = {
        {"retry, then the task succeeds", 3, {2, 2, 2, 2, 0, 0, 0}, false},
        {"skip the module", 4, {2, 2, 1, 2, 0, 1, 0}, false},
        {"abort: the second module is not started", 2, {1, 2, 0, 2, 0, 1, 0}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_pCpu->script(hmiSource, {Outcome::popup("flash failed", 3, 5), Outcome::succeed()});
        m_Hmi.setPopupScript({{"flash failed", c.selection}});
        const std::string expected = dsi::test::generalProgress(c.progress);
        EXPECT_EQ(expected, runCustomerUpdate(expected));
        EXPECT_TRUE(m_Hmi.waitForPopupScript());
        EXPECT_EQ(c.aborted, m_DsiTracker.isAborted());
    }
    EXPECT_TRUE(m_Hmi.getPopupErrors().empty());

    m_pCpu->script(hmiSource, {});
    const std::string whole = dsi::test::generalProgress({2, 2, 2, 2, 0, 0, 0});
    EXPECT_EQ(whole, runCustomerUpdate(whole));
    EXPECT_FALSE(m_DsiTracker.isAborted());
}

TEST_F(ZuruProgressTest, UnsupportedRequestsAreRefusedAndAttributeRequestsOnlyLogged)
{
    startUp();
    LogCapture log;
    m_Hmi.send("progress", "getProgressDetails", {"details"});
    std::optional<HmiMessage> refusal = m_Hmi.expect("progress", "exception");
    ASSERT_TRUE(refusal);
    EXPECT_EQ((std::vector<std::string>{"8305", "\"Not supported exception\"", "1000"}), refusal->fields);
    m_Hmi.send("progress", "handleMediumSelection", {"4", "sd", "65", "1"});
    refusal = m_Hmi.expect("progress", "exception");
    ASSERT_TRUE(refusal);
    EXPECT_EQ("1002", refusal->fields.at(2));
    EXPECT_TRUE(
        log->contains("ZuruProgress::handleMediumSelection( int32_t 4, string \"sd\", int8_t A, int32_t 1)"));

    m_Hmi.send("progress", "HMI_UPDATE_DATA", {"[1, 2, 4, 5, 6]"});
    ASSERT_TRUE(orv::test::eventually([&] { return log->contains("ZuruProgress::updateActiveDevices()"); }));
    for (const char* line :
         {"ZuruProgress::updateGeneralProgress()", "ZuruProgress::updateDevicesOverviewProgress()",
          "ZuruProgress::updateLostDevices()", "ZuruProgress::updateOverviewStatus()"})
    {
        EXPECT_TRUE(log->contains(line)) << line;
    }
    EXPECT_TRUE(m_Hmi.sync());
    for (const HmiMessage& message : m_Hmi.getMessages())
    {
        EXPECT_NE("attribute", message.kind) << message.line();
    }
}

TEST_F(ZuruProgressTest, TriggerPanelResumesThePendingUpdateAndShowsItsSummaryAfterTheRestart)
{
    DownloadManager& idle = startUp();
    // Idle: the request gets no answer (the restart panel below is the first value).
    askForTriggerPanel();
    ASSERT_TRUE(m_Hmi.sync());
    drainWorker3();
    m_DsiTracker.requestRestart();
    ASSERT_TRUE(m_Hmi.waitForAttribute("progress", "TriggerPanel", "1"));
    EXPECT_EQ(std::vector<std::string>{"1"}, valuesOf("TriggerPanel"));

    // An update chosen and marked pending, then the unit restarted.
    idle.getAvailableReleases(3, RELEASE, true);
    idle.saveSelectionFile(idle.createDownloadPlan("TestRelease"), true);
    restartUnit();
    m_UnitState.m_DownloadState = 1;
    DownloadManager& manager = startUp();
    ASSERT_EQ(DownloadManager::STATE_STARTED, manager.getState());
    EXPECT_TRUE(m_Hmi.waitForAttribute("progress", "GeneralProgress",
                                       dsi::test::generalProgress({0, 2, 0, 2, 0, 0, 0})));
    EXPECT_FALSE(downloadThreadRuns()) << "nothing starts before the HMI asks";

    // The HMI asks: the update goes on. Asked again once the plan runs, nothing is sent and
    // nothing more started.
    m_pCpu->script(std::string(RELEASE) + "/cpuplus/hmi/1/default/payload.bin",
                   {FakeDefaultDownloadDevice::Outcome::latch()});
    askForTriggerPanel();
    ASSERT_TRUE(m_Hmi.waitForAttribute("progress", "TriggerPanel", "3"));
    ASSERT_TRUE(m_pCpu->waitForLatched(1));
    EXPECT_EQ(DownloadManager::STATE_RUNNING, manager.getState());
    askForTriggerPanel();
    ASSERT_TRUE(m_Hmi.sync());
    drainWorker3();
    // The refusal leaves after anything worker 3 sent.
    m_Hmi.send("progress", "getProgressDetails", {"marker"});
    ASSERT_TRUE(m_Hmi.expect("progress", "exception"));
    EXPECT_EQ(1u, countOf("TriggerPanel", "3"));
    m_pCpu->releaseLatch();
    ASSERT_TRUE(orv::test::eventually([] { return !downloadThreadRuns(); }));
    std::size_t copies = 0;
    for (const std::string& call : m_pCpu->getCalls())
    {
        copies += call.rfind("fileCopy ", 0) == 0;
    }
    EXPECT_EQ(2u, copies) << "one run of the two modules";

    // Counts rising module by module, then the restart announced.
    ASSERT_TRUE(m_Hmi.waitForAttribute("progress", "TriggerPanel", "1"));
    EXPECT_EQ((std::vector<std::string>{dsi::test::generalProgress({0, 2, 0, 2, 0, 0, 0}),
                                        dsi::test::generalProgress({1, 2, 0, 2, 0, 0, 1}),
                                        dsi::test::generalProgress({1, 2, 1, 2, 0, 0, 0}),
                                        dsi::test::generalProgress({2, 2, 1, 2, 0, 0, 1}),
                                        dsi::test::generalProgress({2, 2, 2, 2, 0, 0, 0})}),
              valuesOf("GeneralProgress"));
    EXPECT_EQ((std::vector<std::string>{"[\"cpuplus::hmi\"]", "[]", "[\"cpuplus::nav\"]", "[]"}),
              valuesOf("ActiveDevices"));

    // After the restart the summary is due: TriggerPanel 2, also when asked; nothing starts.
    restartUnit();
    DownloadManager& finished = startUp();
    ASSERT_EQ(DownloadManager::STATE_FINISHED, finished.getState());
    ASSERT_TRUE(m_Hmi.waitForAttribute("progress", "TriggerPanel", "2"));
    askForTriggerPanel();
    ASSERT_TRUE(orv::test::eventually([&] { return countOf("TriggerPanel", "2") == 2; }));
    EXPECT_EQ(DownloadManager::STATE_FINISHED, finished.getState());
    EXPECT_FALSE(downloadThreadRuns());
}

} // namespace
