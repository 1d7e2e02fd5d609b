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
    /// The stand-in and the switches that make it fail.
    const char* standIn;
    std::vector<std::string> switches;
    /// The module that fails, as the history names it.
    const char* device;
    const char* module;
};

/// One whole update on a board whose coding word enables the families of its failing peers:
/// peers of one board fail in the same update, since each update costs seconds.
struct FailingUnit
{
    const char* families;
    uint32_t variant;
    std::vector<FailingPeer> peers;
};

void PrintTo(const FailingUnit& unit, std::ostream* pOut)
{
    *pOut << unit.families;
}

class FailingPeerTest : public UnitFixture, public ::testing::WithParamInterface<FailingUnit>
{
};

TEST_P(FailingPeerTest, eachErrorPopupIsAnsweredWithSkipAndOnlyThoseModulesFail)
{
    const FailingUnit& unit = GetParam();
    UnitSetup::Options options = defaultOptions();
    options.m_BoardVariant = unit.variant;
    options.m_PreScript = false;
    options.m_FamilyModules = true;
    SimulatedUnit::Options unitOptions;
    for (const FailingPeer& peer : unit.peers)
    {
        unitOptions.m_ExtraArguments.emplace_back(peer.standIn, peer.switches);
    }
    startUnit(options, unitOptions);
    ASSERT_TRUE(m_pScenario->waitForStart(1));
    ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
    ASSERT_TRUE(m_pDriver->setUserZuru(true));
    ASSERT_TRUE(m_pDriver->chooseRelease(options.m_ReleaseName)) << m_pDriver->getError();
    ASSERT_TRUE(m_pDriver->startDownload());

    // One popup per failing device, in whatever order the devices fail.
    std::string popups;
    for (size_t shown = 0; shown < unit.peers.size(); ++shown)
    {
        const std::optional<HmiMessage> popup = m_pDriver->getHmi().expectMatching(
            [](const HmiMessage& message) { return message.name == "indicatePopUp"; }, WAIT_MS);
        ASSERT_TRUE(popup) << popups << "\n" << m_pUnit->getServiceLog(1);
        ASSERT_GE(popup->fields.size(), 2u);
        popups += popup->line() + "\n";
        m_pDriver->getHmi().send("progress", "handleUserSelection",
                                 {popup->fields[0], popup->fields[1], std::to_string(SKIP_MODULE)});
    }
    // A device that asks again is skipped as well.
    m_pDriver->getHmi().answerPopupsWith(SKIP_MODULE);

    ASSERT_TRUE(m_pDriver->getHmi().waitForAttribute("progress", "TriggerPanel", "2", WAIT_MS));
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const UnitReport report(*m_pSetup);
    for (const FailingPeer& peer : unit.peers)
    {
        EXPECT_NE(std::string::npos, popups.find(peer.device)) << popups;
        const UnitReport::Module* pFailed = report.find(peer.device, peer.module);
        ASSERT_NE(nullptr, pFailed) << report.text(0, 0, 0);
        EXPECT_EQ(3, pFailed->result) << peer.device << "\n" << report.text(0, 0, 0);
    }
    EXPECT_EQ(report.getModules().size() - unit.peers.size(), report.countResult(2)) << report.text(0, 0, 0);
}

// Board variant 1: the display on CAN and the Bluetooth module; 4: the SDARS tuner and the
// front-panel controller; 0: MOST and the display on CAN. The remote device and the power
// controller are on every board.
INSTANTIATE_TEST_SUITE_P(
    Families, FailingPeerTest,
    ::testing::Values(
        FailingUnit{
            "remote_powerc",
            1,
            {// The other processor's device answers every flash with an error.
             {"agent", {"--fail-update", UnitSetup::AGENT_DEVICE}, UnitSetup::AGENT_DEVICE, "application"},
             // The power controller's read-back of the first block differs from what
             // was written.
             {"powerc", {"--corrupt-read", "0x100"}, "powerc", "powerc"}}},
        // The SDARS tuner ends its update with an error result.
        FailingUnit{"sdars", 4, {{"radio", {"--fail", "9"}, "sdars", "sdarsfirmware"}}},
        FailingUnit{"display_most",
                    0,
                    {// The display on CAN fails every page write.
                     {"display", {"--error", "W"}, "DUABT1", "DUV"},
                     // The MOST amplifier asks for its second block with a file handle never
                     // opened.
                     {"mostsim", {"--bad-block", "1"}, "amp", "ampapp"}}}),
    [](const ::testing::TestParamInfo<FailingUnit>& info) { return std::string(info.param.families); });

} // namespace
