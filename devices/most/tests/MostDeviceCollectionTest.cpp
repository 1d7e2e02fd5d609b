/*
 * Checks how the collection stores, finds, orders and removes MOST devices, and how it sums up
 * their reported-back and retry states. The devices are real ones built on a manager that does
 * nothing, so their state changes through the test's own calls. Collection and test share the
 * device objects: a flag set through a local pointer is seen by the collection's queries.
 */
#include "devices/most/MostDeviceCollection.h"

#include "devices/most/IMostDeviceManager.h"
#include "devices/most/MostDevice.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/MostFileHandler.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::most;
using orv::carcom::mostswdl::CSwdMOSTString;
using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::device::DeviceIdentifier;

namespace
{

// Stands in for the manager that a MostDevice requires. Requests are dropped and the calls with a
// result report success. In the fixture it is declared before the collection, so it outlives the
// devices held there.
class IdleManager : public IMostDeviceManager
{
public:
    MostFileHandler& getFileHandler() override { return m_Files; }
    bool sendDownloadControl(const CSwdMOSTString&, uint16_t, uint8_t, bool, bool) override { return true; }
    void notifyDownloadAvailable(const DeviceIdentifier&) override {}
    void requestDownloadMode(bool, orv::velmora::system::swdownload::progress::IProgressTracker*) override {}
    void notifyDownloadFinished() override {}
    bool criticalMostUnlock() override { return true; }
    MostFileHandler m_Files;
};

class MostDeviceCollectionTest : public ::testing::Test
{
protected:
    // The instance index is 0, which is why lookups use DeviceIdentifier(name, 0). A block size of
    // 64 on channel 0 is within the limits and causes no warning.
    MostDeviceCollection::DevicePtr device(const std::string& name, uint16_t id)
    {
        return MostDeviceCollection::DevicePtr(new MostDevice(
            m_Manager, m_Pusher, MostDeviceParams(id, CSwdMOSTString(name.c_str()), 0, 0, 0, 64, 0, {})));
    }

    IdleManager m_Manager;
    MostEventPusher m_Pusher;
    MostDeviceCollection m_Collection;
};

TEST_F(MostDeviceCollectionTest, DevicesAreFoundByIdentifierAndIdInIdentifierOrder)
{
    // B is created and added first, so the order A, B checked below cannot come from insertion.
    const auto b = device("B", 2);
    const auto a = device("A", 1);
    m_Collection.addDevice({b->getDeviceIdentifier(), b});
    m_Collection.addDevice({a->getDeviceIdentifier(), a});
    m_Collection.addDevice({a->getDeviceIdentifier(), device("A", 9)}); // the first stays
    EXPECT_EQ(2u, m_Collection.size());
    EXPECT_EQ(a.get(), m_Collection.getDevice(DeviceIdentifier("A", 0)).get());
    EXPECT_EQ(b.get(), m_Collection.getDeviceById(2).get());
    // Id 9 belonged to the second "A", which was turned away because its identifier was taken; an
    // unknown id gives a null pointer.
    EXPECT_TRUE(m_Collection.getDeviceById(9).isNull());
    std::vector<std::string> order;
    m_Collection.forEach([&](MostDeviceCollection::DevicePtr each)
                         { order.push_back(each->getDeviceIdentifier().getName()); });
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), order);
    // Removing an unknown identifier changes nothing, so the size drops from 2 to 1 with the next
    // call alone.
    m_Collection.removeDevice(DeviceIdentifier("C", 0));
    m_Collection.removeDevice(DeviceIdentifier("A", 0));
    EXPECT_EQ(1u, m_Collection.size());
}

TEST_F(MostDeviceCollectionTest, ReportedBackAndPendingRetries)
{
    // With no devices the "all" query is true and the "any" query false.
    EXPECT_TRUE(m_Collection.haveAllDevicesReportedBack());
    EXPECT_FALSE(m_Collection.isAnyDeviceRetryPending());
    const auto a = device("A", 1);
    const auto b = device("B", 2);
    m_Collection.addDevice({a->getDeviceIdentifier(), a});
    m_Collection.addDevice({b->getDeviceIdentifier(), b});
    a->setReportedBack(true);
    // Must exist before the query, because haveAllDevicesReportedBack itself logs the name of the
    // missing device, here B.
    LogCapture capture;
    EXPECT_FALSE(m_Collection.haveAllDevicesReportedBack());
    EXPECT_TRUE(capture->contains("MOST device B did not report back after DownloadControl.Status"));
    b->setReportedBack(true);
    EXPECT_TRUE(m_Collection.haveAllDevicesReportedBack());
    m_Collection.resetReportedBack();
    EXPECT_FALSE(a->hasReportedBack());
    // A new device has a retry pending: no module done, result retry, no retries used.
    EXPECT_TRUE(m_Collection.isAnyDeviceRetryPending());
}

} // namespace
