// The integrity check asks the stand-in trusted-services process for the root key over the
// stand-in bus manager, as the service does after a start.
#include "bus/CommunicationClient.h"
#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/tests/CheckTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/trustedsvc/RootKeyFile.h"
#include "sim/trustedsvc/tests/StandInKeys.h"
#include "trusted/imx6helper/SimulatedOcotp.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using namespace orv::velmora::system::swdownload;
using orv::sim::trustedsvc::test::burnEnvelopeKey;
using orv::sim::trustedsvc::test::standInKeys;
using orv::test::ChildProgram;
using orv::velmora::cryptolib::imx6helper::SimulatedOcotp;

namespace
{
// The bus manager and the unit's client, once for the program and never destroyed: the
// process-wide client can be installed only once, and its threads must not outlive the
// manager they are connected to.
struct Bus
{
    // Port 0 lets the system choose a free port, which getPort reports for the URL. The manager is
    // declared before the front end that refers to it.
    Bus() : m_FrontEnd(m_Manager, 0), m_Client(orv::communication::OrvEventSerializer::getInstance())
    {
        m_FrontEnd.start();
        m_Url = "tcp://127.0.0.1:" + std::to_string(m_FrontEnd.getPort());
        // Installs the client as the process-wide one, so that code fetching the instance uses
        // this connection.
        orv::communication::ICommunicationClient::setInstance(&m_Client);
        m_Client.connect("ZURU", m_Url.c_str(), false);
    }
    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    orv::communication::CommunicationClient m_Client;
    std::string m_Url;
};

Bus& bus()
{
    // Built at the first call. The static holds just a pointer, so no destructor runs at program
    // exit.
    static Bus* pBus = new Bus();
    return *pBus;
}

class IntegrityKeyTest : public ::testing::Test
{
protected:
    // Gives the unit its half of the shared envelope key and empties the modules directory, so
    // that files left from an earlier run cannot add to the errors the test counts.
    IntegrityKeyTest()
        : m_Checks(m_Manager, m_Pool,
                   orv::common::types::SmartPtr<device::IDefaultDownloadDevice>(
                       new device::test::FakeDefaultDownloadDevice("cpuplus")))
    {
        burnEnvelopeKey();
        std::filesystem::remove_all("/orv/etc/swdownload/modules");
        std::filesystem::create_directories("/orv/etc/swdownload/modules");
    }
    // The fuses are one instance for the whole program, so a burnt key would carry over into the
    // next test.
    ~IntegrityKeyTest() override { SimulatedOcotp::getInstance().reset(); }

    // Starts the child with the required arguments followed by the given switches, and returns
    // once it has reported ready.
    void startStandIn(const std::vector<std::string>& switches)
    {
        std::vector<std::string> arguments = {
            bus().m_Url,          "--key",  standInKeys().m_EnvelopeKey, "--fprk",
            standInKeys().m_Fprk, "--bprk", standInKeys().m_Bprk};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        m_pStandIn = std::make_unique<ChildProgram>(
            ChildProgram::builtProgram("sim/trustedsvc/karvex-trustedsvc"), arguments);
        std::string line;
        // Compares the first 23 characters, the length of the expected text. The loop also ends
        // when no further line can be read.
        while (m_pStandIn->readLine(line) && line.compare(0, 23, "karvex-trustedsvc ready") != 0)
        {
        }
    }

    void runIntegrityCheck()
    {
        utils::CheckThreadGuard guard;
        m_Checks.integrityCheck(guard);
    }

    std::unique_ptr<ChildProgram> m_pStandIn;
    utils::ThreadControl m_Control;
    utils::FakeManager m_Manager;
    utils::ZuruThreadPool m_Pool;
    utils::RecordingCheckObserver m_Observer;
    utils::CheckFunctions m_Checks;
};

TEST_F(IntegrityKeyTest, TheKeyOfTheTrustedServicesIsAskedForAndKeptOrReportedShort)
{
    startStandIn({"--key-length", "128"});
    runIntegrityCheck();
    ASSERT_EQ(1, m_Observer.m_Calls.load());
    ASSERT_EQ(1u, m_Observer.m_Integrity.signatureErrors.size());
    // The reason travels in the field for the module name, so that is where the test looks for it.
    EXPECT_EQ("public key empty or too short", m_Observer.m_Integrity.signatureErrors[0].getModuleName());
    m_pStandIn.reset();

    startStandIn({});
    runIntegrityCheck();
    ASSERT_EQ(2, m_Observer.m_Calls.load());
    EXPECT_TRUE(m_Observer.m_Integrity.signatureErrors.empty());
    // Comparing with the BPRK file also shows which of the two root keys the check asks for.
    EXPECT_EQ(orv::sim::trustedsvc::readRootKey(standInKeys().m_Bprk), m_Checks.getPublicKey());
}
} // namespace
