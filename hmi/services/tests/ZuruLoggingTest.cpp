// The logging provider over the view state and the history that earlier updates of the real
// download manager wrote, driven through the stand-in HMI.
#include "hmi/services/ZuruLogging.h"

#include "hmi/services/ReleaseName.h"
#include "hmi/services/ZuruDeviceInfo.h"
#include "hmi/services/ZuruDsiState.h"
#include "hmi/services/tests/ServiceFixture.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/testsupport/Eventually.h"
#include "state/plan/DownloadHistory.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using dsi::ZuruDeviceInfo;
using dsi::ZuruDsiState;
using dsi::ZuruLogging;
using dsi::test::HmiServiceFixture;
using dsi::test::ServiceBus;

namespace
{

// Registered while static objects are initialised, so the bus is set up before the first test
// runs. GoogleTest owns the environment and deletes it.
const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

// The logging and device information providers share one view state. That is how a history entry
// chosen through one of them shows up in the answers of the other.
class ZuruLoggingTest : public HmiServiceFixture
{
protected:
    static constexpr const char* SECOND = "/media/usb0/release2";

    ZuruLoggingTest()
    {
        m_Medium.common("MUVersion", "3.1");
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload");
        m_pCpu->setDownloadType("hmi", 9);
        // The medium must be complete before a test lets the manager look for releases on it.
        m_Medium.write();
        DownloadManager& manager = makeDsiManager();
        m_pState = std::make_unique<ZuruDsiState>(manager);
        m_pLogging = std::make_unique<ZuruLogging>(*m_pState, manager, worker3());
        m_pLogging->registerAtProxy();
        m_pDeviceInfo = std::make_unique<ZuruDeviceInfo>(*m_pState, manager, worker3());
        m_pDeviceInfo->registerAtProxy();
    }

    ~ZuruLoggingTest() override
    {
        // The workers stop first, so that no queued request can run in a provider that is being
        // destroyed. The providers go next, while the state and manager they refer to still exist.
        m_Pool.stopAll();
        m_pDeviceInfo.reset();
        m_pLogging.reset();
    }

    /// A customer update of the medium's release, run to its end (it enters the history).
    void runCustomerUpdate(const std::string& folder, const std::string& release)
    {
        m_pManager->setUserZuru(true);
        m_pManager->getAvailableReleases(3, folder, true);
        m_pManager->createDownloadPlan(release);
        m_pManager->startDownload();
        // The download runs on its own thread, and the history is read only after that has ended.
        // A failed assertion leaves this helper only; the calling test goes on.
        ASSERT_TRUE(orv::test::eventually([] { return !downloadThreadRuns(); }));
    }

    /// The labels of the history as the HMI is to see them: start time and release name, made
    /// unique by trailing blanks.
    std::vector<std::string> expectedLabels()
    {
        DownloadHistory& history = m_pManager->getHistory();
        const std::vector<std::string> names = history.getReleaseNames();
        std::vector<std::string> labels;
        std::set<std::string> seen;
        for (uint32_t i = 0; i < names.size(); ++i)
        {
            // Names and plans share their index, so entry i of both describes the same update.
            const schedule::DownloadPlan plan = history.getDownloadPlan(i);
            std::string label = plan.getStartTime() + " " +
                                dsi::formatReleaseName(names[i], plan.getMuVersion(), plan.getBuildNumber());
            // The insert fails while the label is already taken. Of three equal labels, the first
            // stays as it is, the second ends in one blank and the third in two.
            while (!seen.insert(label).second)
            {
                label += " ";
            }
            // The quotes are part of a string field on the HMI side, so these labels can be
            // compared with answers and sent back as arguments unchanged.
            labels.push_back("\"" + label + "\"");
        }
        return labels;
    }

    /// The results of the history plans, as the HMI reads them.
    std::string results()
    {
        std::vector<std::string> texts;
        DownloadHistory& history = m_pManager->getHistory();
        for (uint32_t i = 0; i < history.getReleaseNames().size(); ++i)
        {
            texts.push_back(std::to_string(history.getDownloadPlan(i).getUpdateResult()));
        }
        return joined(texts);
    }

    static std::string joined(const std::vector<std::string>& texts)
    {
        // A length of 1 means that only the bracket is there, so no comma is needed yet: "2" and
        // "2" become "[2, 2]", and an empty list becomes "[]".
        std::string text = "[";
        for (const std::string& t : texts)
        {
            text += (text.size() == 1 ? "" : ", ") + t;
        }
        return text + "]";
    }

    // Declared before the providers that hold a reference to it, and so destroyed after them.
    std::unique_ptr<ZuruDsiState> m_pState;
    std::unique_ptr<ZuruLogging> m_pLogging;
    std::unique_ptr<ZuruDeviceInfo> m_pDeviceInfo;
};

TEST_F(ZuruLoggingTest, HistoryOfEarlierUpdatesIsListedAndOneChosenForTheDeviceViews)
{
    m_Hmi.send("logging", "getGeneralInformation");
    EXPECT_EQ((std::vector<std::string>{"true", "\"2012.01.01. 00:00\"", "\"2012.01.01. 00:00\"", "false",
                                        "\"\"", "\"0\"", "null", "false", "0", "null"}),
              answer("logging", "getGeneralInformation"));
    // Even before an update has run, the answer is compared with the manager's own history and not
    // with fixed text.
    m_Hmi.send("logging", "getHistory");
    EXPECT_EQ((std::vector<std::string>{joined(expectedLabels()), results()}),
              answer("logging", "getHistory"));

    runCustomerUpdate(RELEASE, "TestRelease");
    // A second release with a newer module, from another folder of the stick.
    metainfo::test::MediumBuilder second(SECOND, metainfoKey());
    // The variant comes from the unit's own hardware facts, so that the second release fits the
    // same unit as the first.
    second.common("Variant", m_Facts.getHandle().getVariantId()).common("Release", "SecondRelease");
    second.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload 2", 2);
    second.write();
    runCustomerUpdate(SECOND, "SecondRelease");
    const std::vector<std::string> labels = expectedLabels();
    ASSERT_EQ(m_pManager->getHistory().getNumberOfDownloadPlans(), labels.size());
    // Guards the accesses to the first two labels below; they would otherwise read past the end of
    // a short list.
    ASSERT_GE(labels.size(), 2u);
    // The latest update is listed first, so the second release stands before the one installed
    // earlier.
    EXPECT_NE(std::string::npos, labels[0].find(" SecondRelease")) << labels[0];
    EXPECT_NE(std::string::npos, labels[1].find(" TestRelease (3.1-1)")) << labels[1];

    // Asked back to back: answered in the order asked.
    m_Hmi.send("logging", "getHistory");
    m_Hmi.send("logging", "setUpdate", {labels[1]});
    const std::optional<orv::sim::hmi::HmiMessage> history = m_Hmi.expect("logging", "getHistory");
    ASSERT_TRUE(history);
    EXPECT_EQ((std::vector<std::string>{joined(labels), results()}), history->fields);
    // Only the first two results are fixed, those of the two updates just run. The comparison
    // stops after five characters because older entries may follow.
    EXPECT_EQ("[2, 2", history->fields[1].substr(0, 5));
    EXPECT_EQ(std::vector<std::string>{"0"}, answer("logging", "setUpdate"));
    const std::vector<orv::sim::hmi::HmiMessage> received = m_Hmi.getMessages();
    std::vector<std::string> order;
    for (const orv::sim::hmi::HmiMessage& message : received)
    {
        // Keeps only the responses of this interface. The list covers the whole test, so the two
        // answers from its beginning come first.
        if (message.interfaceName == "ZuruLogging" && message.kind == "response")
        {
            order.push_back(message.name);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"getGeneralInformation", "getHistory", "getHistory", "setUpdate"}),
              order);

    m_Hmi.send("logging", "getGeneralInformation");
    // Field 4 carries the label of the chosen update; it was an empty string before the choice.
    EXPECT_EQ(labels[1], answer("logging", "getGeneralInformation").at(4));

    // The device views show the chosen history plan once the HMI switches to it.
    m_Hmi.send("deviceinfo", "setAccessType", {"4"});
    m_Hmi.send("deviceinfo", "getDevices");
    EXPECT_EQ((std::vector<std::string>{"[\"cpuplus\"]", "[2]"}), answer("deviceinfo", "getDevices"));
    // The providers were given worker 3, so its queue is emptied before the test thread reads the
    // state.
    drainWorker3();
    EXPECT_EQ(ZuruDsiState::ACCESS_USE_HISTORY, m_pState->getAccessState());
}

TEST_F(ZuruLoggingTest, SubUpdatesAndUnusualEventsAreRefused)
{
    struct Refused
    {
        const char* request;
        std::vector<std::string> arguments;
        const char* methodId;
    };
    // The third field differs per request and tells the HMI which method was refused; the error
    // number and text stay the same.
    const Refused refused[] = {{"selectSubUpdate", {"1"}, "1002"},
                               {"getUnusualEvents", {}, "1004"},
                               {"getUnusualEvent", {"3"}, "1005"}};
    for (const Refused& r : refused)
    {
        m_Hmi.send("logging", r.request, r.arguments);
        EXPECT_EQ((std::vector<std::string>{"8305", "\"Not supported exception\"", r.methodId}),
                  answer("logging", "exception"))
            << r.request;
    }
    // An absent label chooses nothing: the latest plan would show.
    m_Hmi.send("logging", "setUpdate", {"null"});
    // The request is still answered with 0, and the state moves to the prepared history view just
    // as with a real label.
    EXPECT_EQ(std::vector<std::string>{"0"}, answer("logging", "setUpdate"));
    drainWorker3();
    EXPECT_EQ(ZuruDsiState::ACCESS_PREPARE_HISTORY, m_pState->getAccessState());
}

} // namespace
