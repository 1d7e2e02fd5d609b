// The device-information provider over the view state and the real download manager, driven
// through the stand-in HMI: the views of a chosen release, the selection changed from the HMI,
// the fixed answers and the refused requests.
#include "hmi/services/ZuruDeviceInfo.h"

#include "hmi/services/ZuruDsiState.h"
#include "hmi/services/tests/ServiceFixture.h"
#include "metainfo/api/module/ModuleIdentifier.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using dsi::ZuruDeviceInfo;
using dsi::ZuruDsiState;
using dsi::test::HmiServiceFixture;
using dsi::test::ServiceBus;

namespace
{

const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

// Builds a medium with one application and one info file for "cpuplus", then manager, view state
// and provider in that order, as each refers to the ones before it. Teardown runs the other way.
class ZuruDeviceInfoTest : public HmiServiceFixture
{
protected:
    ZuruDeviceInfoTest()
    {
        // The last number is the version on the medium. For "hmi" this 5 comes back as the target
        // version and the 3 set below as the installed one.
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi.bin", "hmi payload", 5);
        m_Medium.fileModule("cpuplus", "InfoFile", 1, "/orv/etc/info.txt", "info", 2, "info.txt");
        m_pCpu->setDownloadType("hmi", 9);
        m_pCpu->setDownloadType("InfoFile", 9);
        m_pCpu->setInstalledVersion("hmi", module::MODULE_TYPE_APPLICATION, 3);
        m_Medium.write();
        DownloadManager& manager = makeDsiManager();
        m_pState = std::make_unique<ZuruDsiState>(manager);
        m_pProvider = std::make_unique<ZuruDeviceInfo>(*m_pState, manager, worker3());
        m_pProvider->registerAtProxy();
    }

    ~ZuruDeviceInfoTest() override
    {
        // The workers stop first because a queued request could still use the provider. The view
        // state goes next as a member, and the manager it refers to is released last, by the base
        // fixture.
        m_Pool.stopAll();
        m_pProvider.reset();
    }

    /// The release chosen as the selection service does it, on worker 3.
    void chooseRelease()
    {
        // The order matters: the releases of medium 3 are listed, the plan is created from one of
        // them, and then the view state is pointed at it. onWorker3 returns after its call has
        // run, so requests sent afterwards find the release.
        m_pManager->getAvailableReleases(3, RELEASE, true);
        m_pManager->createDownloadPlan("TestRelease");
        onWorker3([this] { m_pState->setRelease("TestRelease"); });
    }

    module::ModuleUpdate::Ptr currentModule(const std::string& name)
    {
        // Looked up in the current plan on each call, so a selection just changed from the HMI is
        // visible.
        return m_pManager->getCurrentDownloadPlan().findModuleUpdate(
            module::ModuleIdentifier(name, device::DeviceIdentifier("cpuplus", 0), 0));
    }

    std::unique_ptr<ZuruDsiState> m_pState;
    std::unique_ptr<ZuruDeviceInfo> m_pProvider;
};

TEST_F(ZuruDeviceInfoTest, ViewsOfTheChosenReleaseAndTheSelectionChangedFromTheHmi)
{
    chooseRelease();
    // Must come before the list requests, because without a chosen view they are answered with
    // empty lists.
    m_Hmi.send("deviceinfo", "setAccessType", {"1"});
    m_Hmi.send("deviceinfo", "getDevices");
    m_Hmi.send("deviceinfo", "getModules", {"0"});
    // Answered in the order asked, setAccessType without an answer. The info file is no
    // update of its own (status 4).
    EXPECT_EQ((std::vector<std::string>{"[\"cpuplus\"]", "[1]"}), answer("deviceinfo", "getDevices"));
    // The lists run in parallel, one entry per module: index 0 is "hmi" and index 1 "InfoFile".
    // Later requests address the modules by these positions.
    EXPECT_EQ((std::vector<std::string>{"0", "[\"hmi\", \"InfoFile\"]", "[1, 4]", "[0, 1]"}),
              answer("deviceinfo", "getModules"));

    m_Hmi.send("deviceinfo", "getVersions", {"0", "0"});
    // The application's version stands in the second place; the first stays 0 because "hmi" has
    // nothing but an application here.
    EXPECT_EQ((std::vector<std::string>{"0", "0", "[0, 3]"}), answer("deviceinfo", "getVersions"));
    m_Hmi.send("deviceinfo", "getTargetVersions", {"0", "0"});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "[0, 5]"}), answer("deviceinfo", "getTargetVersions"));
    m_Hmi.send("deviceinfo", "getAdditionalInfo", {"0", "0"});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "[3, 1]"}), answer("deviceinfo", "getAdditionalInfo"));

    // The application of "hmi" deselected: the answer shows it, the manager's plan has it.
    m_Hmi.send("deviceinfo", "toggleSelection", {"0", "0", "1"});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "[3, 2]"}), answer("deviceinfo", "getAdditionalInfo"));
    EXPECT_FALSE(currentModule("hmi")->isSelected());
    m_Hmi.send("deviceinfo", "setDeviceSelection", {"0", "1"});
    // No answer to setDeviceSelection is read, so the state is asked for explicitly. Selecting the
    // whole device brings the application back from 2 to 1.
    m_Hmi.send("deviceinfo", "getAdditionalInfo", {"0", "0"});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "[3, 1]"}), answer("deviceinfo", "getAdditionalInfo"));
    EXPECT_TRUE(currentModule("hmi")->isSelected());

    m_Hmi.send("deviceinfo", "getInfoFilePath", {"0"});
    const std::vector<std::string> paths = answer("deviceinfo", "getInfoFilePath");
    // If no answer came, the helper returns a single text, and indexing it below would run past
    // the end; hence the ASSERT.
    ASSERT_EQ(3u, paths.size());
    EXPECT_EQ("0", paths[0]);
    // Strings reach the HMI with their quotes, so these are added to the plain path from the plan.
    EXPECT_EQ("\"" + currentModule("InfoFile")->getCopySource() + "\"", paths[1]);
    EXPECT_NE(std::string::npos, paths[1].find("info.txt"));
    EXPECT_EQ("\"/orv/etc/info.txt\"", paths[2]);

    // Indexes outside the lists: empty or default answers, never a failure.
    m_Hmi.send("deviceinfo", "getModules", {"7"});
    EXPECT_EQ((std::vector<std::string>{"7", "[]", "[]", "[]"}), answer("deviceinfo", "getModules"));
    m_Hmi.send("deviceinfo", "getVersions", {"-1", "9"});
    EXPECT_EQ((std::vector<std::string>{"-1", "9", "[0, 0]"}), answer("deviceinfo", "getVersions"));
    m_Hmi.send("deviceinfo", "toggleSelection", {"0", "-4", "2"});
    // An index that matches no module changes nothing and is answered with 3 in both places, the
    // same value the missing entry of "hmi" has above.
    EXPECT_EQ((std::vector<std::string>{"0", "-4", "[3, 3]"}), answer("deviceinfo", "getAdditionalInfo"));
    m_Hmi.send("deviceinfo", "getInfoFilePath", {"3"});
    EXPECT_EQ((std::vector<std::string>{"3", "\"\"", "\"\""}), answer("deviceinfo", "getInfoFilePath"));
}

TEST_F(ZuruDeviceInfoTest, FixedAnswersAndRefusedRequests)
{
    // No release is chosen in this test, so none of these indexes names a device, and the answers
    // must be the same for all three.
    for (const char* device : {"0", "-3", "40"})
    {
        m_Hmi.send("deviceinfo", "getLanguages", {device});
        EXPECT_EQ(
            (std::vector<std::string>{device, "[\"english\", \"german\", \"dummylanguage\"]", "1", "1", "1"}),
            answer("deviceinfo", "getLanguages"));
        m_Hmi.send("deviceinfo", "isDataModule", {device, "2"});
        EXPECT_EQ((std::vector<std::string>{device, "2", "false"}), answer("deviceinfo", "isDataModule"));
        m_Hmi.send("deviceinfo", "isNoExclusiveBoloUpdate", {device, "2"});
        EXPECT_EQ((std::vector<std::string>{device, "2", "true"}),
                  answer("deviceinfo", "isNoExclusiveBoloUpdate"));
    }
    m_Hmi.send("deviceinfo", "getNumberOfPopups");
    EXPECT_EQ(std::vector<std::string>{"0"}, answer("deviceinfo", "getNumberOfPopups"));

    struct Refused
    {
        const char* request;
        std::vector<std::string> arguments;
        const char* methodId;
    };
    // A refused request is answered with an exception message whose last field is the number of
    // the method, which tells the HMI which request failed.
    const Refused refused[] = {{"getErrors", {"0"}, "1005"},
                               {"getFileNames", {"0", "1"}, "1013"},
                               {"getFileDetails", {"0", "1", "2"}, "1014"},
                               {"getPopup", {"0"}, "1018"}};
    for (const Refused& r : refused)
    {
        m_Hmi.send("deviceinfo", r.request, r.arguments);
        EXPECT_EQ((std::vector<std::string>{"8305", "\"Not supported exception\"", r.methodId}),
                  answer("deviceinfo", "exception"))
            << r.request;
    }

    // No view chosen: empty lists; the summary attribute is only logged.
    m_Hmi.send("deviceinfo", "getDevices");
    EXPECT_EQ((std::vector<std::string>{"[]", "[]"}), answer("deviceinfo", "getDevices"));
    m_Hmi.send("deviceinfo", "HMI_UPDATE_DATA", {"[1]"});
    // The sync gets the message across and the drain lets worker 3 finish with it. The request
    // that follows shows that the provider still answers, and its reply gives an attribute sent
    // earlier the time to arrive before the loop looks for one.
    ASSERT_TRUE(m_Hmi.sync());
    drainWorker3();
    m_Hmi.send("deviceinfo", "getNumberOfPopups");
    EXPECT_EQ(std::vector<std::string>{"0"}, answer("deviceinfo", "getNumberOfPopups"));
    for (const orv::sim::hmi::HmiMessage& message : m_Hmi.getMessages())
    {
        EXPECT_NE("attribute", message.kind) << message.line();
    }
}

} // namespace
