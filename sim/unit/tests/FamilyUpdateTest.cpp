// Customer updates of a device of every family the coding word enables, and a peer that fails its
// device's update, processes in a fresh unit root, one whole update per case.
#include "sim/unit/UnitReport.h"
#include "sim/unit/tests/UnitFixture.h"

#include <sstream>
#include <thread>

using namespace orv::sim::unit;
using orv::sim::hmi::HmiMessage;
using orv::sim::unit::test::UnitFixture;

namespace
{

// The HMI's selections that skip the module of an error popup and a late device.
const int SKIP_MODULE = 4;
const int SKIP_DEVICE = 1;

class FamilyUpdateTest : public UnitFixture
{
protected:
    std::string m_PopupLine;
};

/// A board variant and the device families its coding word enables, each board a whole update of
/// its own.
struct FamilyBoard
{
    const char* families;
    uint32_t variant;
};

void PrintTo(const FamilyBoard& board, std::ostream* pOut)
{
    *pOut << board.families;
}

class FamilyUpdateBoardTest : public FamilyUpdateTest, public ::testing::WithParamInterface<FamilyBoard>
{
};

TEST_P(FamilyUpdateBoardTest, aDeviceOfEveryFamilyTheCodingWordEnablesIsUpdated)
{
    const uint32_t variant = GetParam().variant;
    UnitSetup::Options options = defaultOptions();
    options.m_BoardVariant = variant;
    options.m_FamilyModules = true;
    options.m_PreScript = false;
    startUnit(options);
    ASSERT_TRUE(m_pScenario->runCustomerUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const UnitReport report(*m_pSetup);
    for (const UnitModule& module : m_pSetup->getModules())
    {
        const UnitReport::Module* pEntry = report.find(module.m_Device, module.m_Module);
        ASSERT_NE(nullptr, pEntry) << module.m_Device;
        EXPECT_EQ(2, pEntry->result) << module.m_Device << " " << module.m_Module << "\n"
                                     << report.text(0, 0, 0);
    }
    // The report gives versions in the device's own form where it has one.
    const struct
    {
        const char* device;
        const char* module;
        const char* before;
        const char* after;
    } forms[] = {{"sdars", "sdarsfirmware", "10.16.4", "10.16.5"},
                 {"front", "frontfirmware", "02.15", "02.16"},
                 {"bluetooth", "btfirmware", "1123", "1124"}};
    for (const auto& form : forms)
    {
        const UnitReport::Module* pEntry = report.find(form.device, form.module);
        if (pEntry != nullptr)
        {
            EXPECT_EQ(form.before, pEntry->beforeText) << form.device;
            EXPECT_EQ(form.after, pEntry->afterText) << form.device;
        }
    }
    EXPECT_EQ(variant == 4, report.find("sdars", "sdarsfirmware") != nullptr);
}

// Board variant 0: MOST, Bluetooth and the display on CAN; 4: Bluetooth, the SDARS tuner and the
// front-panel controller.
INSTANTIATE_TEST_SUITE_P(Boards, FamilyUpdateBoardTest,
                         ::testing::Values(FamilyBoard{"most_bluetooth_display", 0},
                                           FamilyBoard{"bluetooth_sdars_front", 4}),
                         [](const ::testing::TestParamInfo<FamilyBoard>& info)
                         { return std::string(info.param.families); });

// A clean service update ends with every module at its new version as the devices report it: the
// checks of the idle start find no incompatible module, and the service logged no ERROR line but
// those it logs by design.
TEST_F(FamilyUpdateTest, aCleanServiceUpdateEndsWithTheNewVersionsEverywhere)
{
    UnitSetup::Options options = defaultOptions();
    options.m_BoardVariant = 4; // Bluetooth, the SDARS tuner and the front-panel controllers
    options.m_FamilyModules = true;
    startUnit(options);
    ASSERT_TRUE(m_pScenario->runServiceUpdate(options.m_ReleaseName, m_pSetup->getDevices()))
        << m_pScenario->getError();
    ASSERT_TRUE(m_pUnit->waitForServiceLine(4, "checkForIncompatibleSoftware: calling observers with list of",
                                            WAIT_MS));
    const std::string idle = m_pUnit->getServiceLog(4);
    EXPECT_NE(std::string::npos,
              idle.find("checkForIncompatibleSoftware: calling observers with list of 0 entries"))
        << idle;
    const char* const byDesign[] = {"Serializer already registered for event 0x",
                                    "Invalid request to finish update of module dsp::application",
                                    "Invalid request to show progress of module dsp::applicationcount0"};
    for (int boot = 1; boot <= 4; ++boot)
    {
        std::istringstream log(m_pUnit->getServiceLog(boot));
        for (std::string line; std::getline(log, line);)
        {
            if (line.find(" ERROR ") == std::string::npos)
            {
                continue;
            }
            bool expected = false;
            for (const char* text : byDesign)
            {
                expected = expected || line.find(text) != std::string::npos;
            }
            EXPECT_TRUE(expected) << "boot " << boot << ": " << line;
        }
    }
}

TEST_F(FamilyUpdateTest, aPeerThatFailsItsDevicesUpdateGivesAPopupAndTheSkippedModuleFails)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    options.m_FamilyModules = true;
    SimulatedUnit::Options unitOptions;
    // The wireless adapter fails every firmware write.
    unitOptions.m_ExtraArguments = {{"wireless", {"--write-results", "3"}}};
    startUnit(options, unitOptions);
    ASSERT_TRUE(m_pScenario->waitForStart(1));
    ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
    ASSERT_TRUE(m_pDriver->setUserZuru(true));
    ASSERT_TRUE(m_pDriver->chooseRelease(options.m_ReleaseName)) << m_pDriver->getError();
    ASSERT_TRUE(m_pDriver->startDownload());
    const std::optional<HmiMessage> popup = m_pDriver->getHmi().expectMatching(
        [](const HmiMessage& message) { return message.name == "indicatePopUp"; }, WAIT_MS);
    ASSERT_TRUE(popup);
    EXPECT_NE(std::string::npos, popup->line().find("bluetooth")) << popup->line();
    ASSERT_GE(popup->fields.size(), 2u);
    m_pDriver->getHmi().send("progress", "handleUserSelection",
                             {popup->fields[0], popup->fields[1], std::to_string(SKIP_MODULE)});
    ASSERT_TRUE(m_pDriver->getHmi().waitForAttribute("progress", "TriggerPanel", "2", WAIT_MS));
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const UnitReport report(*m_pSetup);
    const UnitReport::Module* pRemote = report.find("bluetooth", "btfirmware");
    ASSERT_NE(nullptr, pRemote) << report.text(0, 0, 0);
    EXPECT_EQ(3, pRemote->result);
    // The other devices' modules are updated all the same.
    EXPECT_EQ(report.getModules().size() - 1, report.countResult(2)) << report.text(0, 0, 0);
    EXPECT_LE(5u, report.countResult(2));
}

TEST_F(FamilyUpdateTest, aDeviceThatStaysNotReadyGivesAPopupAndIsSkipped)
{
    UnitSetup::Options options = defaultOptions();
    options.m_PreScript = false;
    options.m_FamilyModules = true;
    SimulatedUnit::Options unitOptions;
    // The Bluetooth module reports itself not ready, for good.
    unitOptions.m_ExtraArguments = {{"wireless", {"--module", "not_ready"}}};
    startUnit(options, unitOptions);
    ASSERT_TRUE(m_pScenario->waitForStart(1));
    ASSERT_TRUE(m_pScenario->waitForDevices(1, m_pSetup->getDevices()));
    ASSERT_TRUE(m_pDriver->setUserZuru(true));
    // The release waits for its late device, then asks the user.
    std::thread user(
        [this]
        {
            const std::optional<HmiMessage> popup = m_pDriver->getHmi().expectMatching(
                [](const HmiMessage& message) { return message.name == "indicatePopUp"; }, WAIT_MS);
            if (popup && popup->fields.size() >= 2)
            {
                m_PopupLine = popup->line();
                m_pDriver->getHmi().send("progress", "handleUserSelection",
                                         {popup->fields[0], popup->fields[1], std::to_string(SKIP_DEVICE)});
            }
        });
    const bool chosen = m_pDriver->chooseRelease(options.m_ReleaseName);
    user.join();
    ASSERT_TRUE(chosen) << m_pDriver->getError();
    EXPECT_NE(std::string::npos, m_PopupLine.find("not ready")) << m_PopupLine;
    ASSERT_TRUE(m_pDriver->startDownload());
    ASSERT_TRUE(m_pDriver->getHmi().waitForAttribute("progress", "TriggerPanel", "2", WAIT_MS));
    ASSERT_TRUE(m_pUnit->waitForServiceLine(1, "Write DownloadState: 0 to persistence.", WAIT_MS));
    const UnitReport report(*m_pSetup);
    const UnitReport::Module* pSkipped = report.find("bluetooth", "btfirmware");
    EXPECT_TRUE(pSkipped == nullptr || pSkipped->result != 2) << report.text(0, 0, 0);
    EXPECT_EQ(report.getModules().size() - (pSkipped == nullptr ? 0 : 1), report.countResult(2))
        << report.text(0, 0, 0);
}

} // namespace
