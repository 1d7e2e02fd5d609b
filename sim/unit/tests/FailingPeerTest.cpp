// A peer of each device family that fails its device's update at once: the error popup reaches
// the HMI, the HMI skips the module, the update goes on to its end with that module failed and
// every other module updated. Processes in a fresh unit root, one whole update per family.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

using namespace orv::sim::unit;
using orv::sim::hmi::HmiMessage;
using orv::sim::unit::test::UnitFixture;

namespace
{

// The HMI's selection that skips the module of an error popup.
const int SKIP_MODULE = 4;

struct FailingPeer
{
    const char* family;
    /// The board variant whose coding word enables the family.
    uint32_t variant;
    /// The stand-in and the switches that make it fail.
    const char* standIn;
    std::vector<std::string> switches;
    /// The module that fails, as the history names it.
    const char* device;
    const char* module;
};

void PrintTo(const FailingPeer& peer, std::ostream* pOut)
{
    *pOut << peer.family;
}

class FailingPeerTest : public UnitFixture, public ::testing::WithParamInterface<FailingPeer>
{
};

TEST_P(FailingPeerTest, theErrorPopupIsAnsweredWithSkipAndOnlyThatModuleFails)
{
    const FailingPeer& peer = GetParam();
    UnitSetup::Options options = defaultOptions();
    options.m_BoardVariant = peer.variant;
    options.m_PreScript = false;
    options.m_FamilyModules = true;
    SimulatedUnit::Options unitOptions;
    unitOptions.m_ExtraArguments = {{peer.standIn, peer.switches}};
    startUnit(options, unitOptions);
    ASSERT_TRUE(m_pScenario->waitForStart(1));
    ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
    ASSERT_TRUE(m_pDriver->setUserZuru(true));
    ASSERT_TRUE(m_pDriver->chooseRelease(options.m_ReleaseName)) << m_pDriver->getError();
    ASSERT_TRUE(m_pDriver->startDownload());

    const std::optional<HmiMessage> popup = m_pDriver->getHmi().expectMatching(
        [](const HmiMessage& message) { return message.name == "indicatePopUp"; }, WAIT_MS);
    ASSERT_TRUE(popup) << m_pUnit->getServiceLog(1);
    EXPECT_NE(std::string::npos, popup->line().find(peer.device)) << popup->line();
    ASSERT_GE(popup->fields.size(), 2u);
    m_pDriver->getHmi().send("progress", "handleUserSelection",
                             {popup->fields[0], popup->fields[1], std::to_string(SKIP_MODULE)});
    // A device that asks again is skipped as well.
    m_pDriver->getHmi().answerPopupsWith(SKIP_MODULE);

    ASSERT_TRUE(m_pDriver->getHmi().waitForAttribute("progress", "TriggerPanel", "2", WAIT_MS));
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const UnitReport report(*m_pSetup);
    const UnitReport::Module* pFailed = report.find(peer.device, peer.module);
    ASSERT_NE(nullptr, pFailed) << report.text(0, 0, 0);
    EXPECT_EQ(3, pFailed->result) << report.text(0, 0, 0);
    EXPECT_EQ(report.getModules().size() - 1, report.countResult(2)) << report.text(0, 0, 0);
}

// Board variant 1: the display on CAN and the Bluetooth module; 4: the SDARS tuner and the
// front-panel controller; 0: MOST and the display on CAN.
INSTANTIATE_TEST_SUITE_P(
    Families, FailingPeerTest,
    ::testing::Values(
        // The other processor's device answers every flash with an error.
        FailingPeer{"remote",
                    1,
                    "agent",
                    {"--fail-update", UnitSetup::AGENT_DEVICE},
                    UnitSetup::AGENT_DEVICE,
                    "application"},
        // The power controller's read-back of the first block differs from what was written.
        FailingPeer{"powerc", 1, "powerc", {"--corrupt-read", "0x100"}, "powerc", "powerc"},
        // The SDARS tuner ends its update with an error result.
        FailingPeer{"sdars", 4, "radio", {"--fail", "9"}, "sdars", "sdarsfirmware"},
        // The display on CAN fails every page write.
        FailingPeer{"display", 0, "display", {"--error", "W"}, "DUABT1", "DUV"},
        // The MOST amplifier asks for its second block with a file handle never opened.
        FailingPeer{"most", 0, "mostsim", {"--bad-block", "1"}, "amp", "ampapp"}),
    [](const ::testing::TestParamInfo<FailingPeer>& info) { return std::string(info.param.family); });

} // namespace
