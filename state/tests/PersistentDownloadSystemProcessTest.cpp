// The store over the real persistence client and the stand-in master as a process of its
// own: what one store wrote is read back by a new store after the master was killed.
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/client/PersClient.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/PersistentDownloadSystem.h"
#include "state/api/PersistenceKeys.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::test::ChildProgram;
using orv::velmora::persistence::client::PersClient;
using orv::velmora::system::swdownload::PersistentDownloadSystem;

using orv::velmora::persistence::client::GEMEvents;
namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

// Fixture that runs the master as a child program over a temporary root. Killing one master and
// starting another on the same root shows what really reached the disk.
class PersistentDownloadSystemProcessTest : public ::testing::Test
{
protected:
    // The second line is a text record: 05 00 00 00 is the length 5, lowest byte first, and 50 45
    // 4c 49 58 spells PELIX.
    PersistentDownloadSystemProcessTest()
    {
        // The master takes software versions only beside a valid hardware part number.
        m_Initial = m_Root.write("initial.txt",
                                 "0x80000000 406 \"HW123456789\"\n0x80000000 401 hex:0500000050454c4958\n");
    }

    std::unique_ptr<ChildProgram> startMaster()
    {
        auto pMaster = std::make_unique<ChildProgram>(
            ChildProgram::builtProgram("sim/persmaster/karvex-persmaster"),
            std::vector<std::string>{"--root", m_Root.getPath(), "--initial", m_Initial});
        std::string line;
        // Waiting for the ready line keeps a store from being built before the master has
        // announced itself. EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(pMaster->readLine(line));
        EXPECT_EQ(0u, line.rfind("karvex-persmaster ready: ", 0)) << line;
        return pMaster;
    }

    std::unique_ptr<PersistentDownloadSystem> newStore()
    {
        return std::make_unique<PersistentDownloadSystem>(
            std::make_shared<PersClient>(GEMEvents::SWDOWNLOAD_BASE), [] { return std::string("17206"); });
    }

    // Members are built in this order and destroyed in reverse, so the channel directory outlives
    // the temporary root.
    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    orv::test::TemporaryDirectory m_Root;
    std::string m_Initial;
};

TEST_F(PersistentDownloadSystemProcessTest, ValuesWrittenByOneStoreAreReadByANewStoreAfterAMasterRestart)
{
    auto pMaster = startMaster();
    {
        // The inner block destroys this store before the master is killed, so the values read
        // later cannot come from its memory.
        auto pStore = newStore();
        std::string message;
        pStore->setDownloadState(2);
        pStore->setSoftwareVersion("0815");
        pStore->setTrainName("MQB_R1", "0815");
        pStore->setSwSparePartNumber("SW12345678A");
        ASSERT_TRUE(pStore->setCustomerUpdateVersion("bluetooth", "BT-7", message));
        ASSERT_TRUE(pStore->setInicSwVersion(0x0A0B0C0D));
    }
    // SIGKILL can't be caught, so the master gets no chance to save anything on the way out. The
    // wait below then reports 128 + 9 = 137.
    pMaster->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, pMaster->wait());
    pMaster = startMaster();

    auto pStore = newStore();
    std::string message;
    EXPECT_EQ(2, pStore->getDownloadState());
    EXPECT_EQ("0815", pStore->getSoftwareVersion());
    EXPECT_EQ("MQB_R1" + std::string(15, ' '), pStore->getTrainName());
    EXPECT_EQ("SW12345678A", pStore->getSwSparePartNumber());
    // This number and the PELIX text come from the initial file; the first store wrote neither.
    EXPECT_EQ("HW123456789", pStore->getHwSparePartNumber());
    EXPECT_EQ("BT-7" + std::string(12, ' '), pStore->getCustomerUpdateVersion("bluetooth", message));
    EXPECT_EQ(0x0A0B0C0Du, pStore->getInicSwVersion());
    EXPECT_EQ("PELIX", pStore->getPelixString());
}

} // namespace
