/*
 * Drives the MOST manager's state machine event by event and checks the state it lands in and the
 * calls it makes on its manager. The fixture wires a recording manager into the data pool, gives
 * the pool to the machine and starts it, so the calls made at the start are already waiting when a
 * test body begins. Each fire() sends one event, then drains the record, which means an expected
 * list covers what happened since the previous drain. Device states go through reportState(),
 * which updates the pool as well as firing the event.
 */
#include "devices/most/stm/manager/MostMgrStm.h"

#include "devices/most/IMostDeviceManager.h"
#include "devices/most/MostDevice.h"
#include "devices/most/MostEventPusher.h"
#include "devices/most/MostFileHandler.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/manager/Data.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::most;
using namespace orv::velmora::system::swdownload::device::most::stm;
using namespace orv::velmora::system::swdownload::device::most::stm::manager;
using orv::carcom::mostswdl::CSwdMOSTString;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using E = MostMgrStm::EventEnum;

namespace
{

// The download manager as its machine sees it: every request written down.
class RecordingManager : public IManagerActions, public IMostDeviceManager
{
public:
    bool broadcastDownloadManagerAvailability(bool available) override
    {
        m_Calls.push_back(std::string("availability ") + (available ? "1" : "0"));
        return true;
    }
    bool broadcastDownloadControl(uint8_t command, bool) override
    {
        m_Calls.push_back("control " + std::to_string(command));
        return true;
    }
    void addNewDevice(const MostDeviceParams& params) override
    {
        m_Calls.push_back("add " + params.getDeviceIdentifier().toString());
    }
    void updateDeviceInfo(const MostDeviceParams& params) override
    {
        m_Calls.push_back("update " + params.getDeviceIdentifier().toString());
    }
    void requestUserInput(const std::string& error, const DeviceIdentifier&, const std::string&,
                          uint8_t) override
    {
        m_Calls.push_back("ask " + error);
    }

    // What its devices need of it: nothing here.
    MostFileHandler& getFileHandler() override { return m_Files; }
    bool sendDownloadControl(const CSwdMOSTString&, uint16_t, uint8_t, bool, bool) override { return true; }
    void notifyDownloadAvailable(const DeviceIdentifier&) override {}
    void requestDownloadMode(bool, orv::velmora::system::swdownload::progress::IProgressTracker*) override {}
    void notifyDownloadFinished() override {}
    bool criticalMostUnlock() override { return true; }

    // Swapping with an empty vector hands over the calls and clears the record in one step, so a
    // call shows up in one result only.
    std::vector<std::string> take()
    {
        std::vector<std::string> calls;
        calls.swap(m_Calls);
        return calls;
    }

    MostFileHandler m_Files;

private:
    std::vector<std::string> m_Calls;
};

// The members depend on each other in declaration order: the machine points to the data and the
// data to the manager. Moving one would change which is constructed first and destroyed last.
class MostMgrStmTest : public ::testing::Test
{
protected:
    // Runs after all members are constructed. The calls made here stay recorded until the first
    // fire() or take(), so a test that wants to check them must do so before firing anything.
    MostMgrStmTest() { m_Machine.start(nullptr); }

    std::vector<std::string> fire(orv::common::stm::EventId event)
    {
        m_Machine.fireEvent(event, nullptr);
        return m_Manager.take();
    }
    // The container lives on the stack and is gone when this returns, so the parameter is valid
    // only while fireEvent() runs.
    template <class T> std::vector<std::string> fire(orv::common::stm::EventId event, const T& value)
    {
        ParameterContainer1<T> parameter(value);
        m_Machine.fireEvent(event, &parameter);
        return m_Manager.take();
    }
    // The pool gets the state before the event goes out, so the stored value and the event's
    // parameter agree while the machine handles it.
    std::vector<std::string> reportState(uint8_t state)
    {
        m_Data.setLastDeviceState(state);
        return fire(E::EVT_DEVICE_STATE, state);
    }
    std::string state() const { return MostMgrStm::getStateName(m_Machine.getCurrentState()); }
    // The pool and the caller refer to the same device, so a flag set through the returned pointer
    // also applies to the device in the pool.
    MostDeviceCollection::DevicePtr addDevice(const std::string& name)
    {
        MostDeviceCollection::DevicePtr device(new MostDevice(
            m_Manager, m_Pusher, MostDeviceParams(1, CSwdMOSTString(name.c_str()), 0, 0, 0, 64, 0, {})));
        m_Data.addDevice(device);
        return device;
    }

    RecordingManager m_Manager;
    MostEventPusher m_Pusher; // not started: the devices' events stay queued
    Data m_Data{&m_Manager};
    MostMgrStm m_Machine{&m_Data};
};

TEST_F(MostMgrStmTest, TheStartAnnouncesTheManagerAndAsksForNormalOperation)
{
    EXPECT_EQ((std::vector<std::string>{"availability 1", "control 0"}), m_Manager.take());
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices", state());

    // Descriptions register new devices and update known ones.
    const MostDeviceParams radio(1, CSwdMOSTString("Radio"), 0, 0, 0, 64, 0, {});
    EXPECT_EQ(std::vector<std::string>{"add Radio"}, fire(E::EVT_GET_DEVICE_DESCRIPTION, radio));
    // The recording manager's addNewDevice() only writes a line and registers nothing, so the test
    // sets the flag itself to reach the update branch with the same description.
    m_Data.setDeviceKnown(true);
    EXPECT_EQ(std::vector<std::string>{"update Radio"}, fire(E::EVT_GET_DEVICE_DESCRIPTION, radio));
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices", state());

    // Nothing is acceptable before a mode fits the state; a rebooting device is waited for.
    reportState(1);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices", state());
    // The start asked for "control 0", and a report of 0 is what ends the wait; the 1 reported
    // before it did not.
    reportState(0);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_NormalOperation_Idle", state());
    EXPECT_EQ(2u, m_Data.getReadyForRebootSemaphore().getCount());
}

TEST_F(MostMgrStmTest, DownloadModeHandsTheSlotToOneDeviceAtATime)
{
    reportState(0);
    const auto a = addDevice("A");
    const auto b = addDevice("B");
    a->setReportedBack(true);
    b->setReportedBack(true);
    // The list holds only "control 1" because reportState(0) has already drained the calls from
    // the start.
    EXPECT_EQ(std::vector<std::string>{"control 1"}, fire(E::EVT_EXTERN_DOWNLOAD_MODE));
    // After "control 1" a report of 3 leaves the machine waiting, and only the 1 that follows
    // takes it to download mode.
    reportState(3);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices", state());
    reportState(1);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_Idle", state());

    fire(E::EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE, DeviceIdentifier("A", 0));
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_ActiveDownload", state());
    // A is still active, so B's request is queued. The first finish then takes B from the queue
    // and the state stays ActiveDownload; the second finds the queue empty and the machine goes
    // idle.
    fire(E::EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE, DeviceIdentifier("B", 0));
    EXPECT_FALSE(m_Data.isDownloadRequestQueueEmpty());
    fire(E::EVT_EXTERN_DOWNLOAD_FINISHED);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_ActiveDownload", state());
    EXPECT_TRUE(m_Data.isDownloadRequestQueueEmpty());
    fire(E::EVT_EXTERN_DOWNLOAD_FINISHED);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_Idle", state());

    // A device state other than rebooting is ignored in download mode.
    reportState(0);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_Idle", state());
    EXPECT_EQ(std::vector<std::string>{"control 7"}, fire(E::EVT_EXTERN_START_APPLICATION));
    // The same report of 0 was ignored a moment ago. It counts now because the request to start
    // the application, sent as "control 7", came in between.
    reportState(0);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_NormalOperation_Idle", state());
}

TEST_F(MostMgrStmTest, RebootsAndTheLossOfTheFunctionBlock)
{
    reportState(0);
    fire(E::EVT_EXTERN_DOWNLOAD_MODE);
    reportState(1);
    // Unlike 0, which download mode ignores, a report of 5 takes the machine out of it to wait for
    // the reboot.
    reportState(5);
    EXPECT_EQ("MostMgrStm_WaitForReboot", state());
    fire(E::EVT_FBLOCK_NOT_AVAILABLE);
    EXPECT_EQ("MostMgrStm_Reboot", state());
    // The block being available again only leads back to waiting. It takes the info notification
    // to return to download mode, which was the mode before the reboot.
    fire(E::EVT_FBLOCK_AVAILABLE);
    EXPECT_EQ("MostMgrStm_WaitForReboot", state());
    fire(E::EVT_INFO_NOTIFICATION);
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadMode_Idle", state());

    // Outside a reboot the same event leads to FBlockUnavailable instead of Reboot, and download
    // mode is not restored afterwards.
    fire(E::EVT_FBLOCK_NOT_AVAILABLE);
    EXPECT_EQ("MostMgrStm_FBlockUnavailable", state());
    // Back again: the announcement and the mode decision are repeated.
    EXPECT_EQ((std::vector<std::string>{"availability 1", "control 0"}), fire(E::EVT_INFO_NOTIFICATION));
    EXPECT_EQ("MostMgrStm_FBlockAvailable_DownloadControl_WaitForDevices", state());
}

TEST_F(MostMgrStmTest, NamesOfEventsAndStates)
{
    // 16 still has a name while 17 gets the fallback text, so adding an event after 16 means
    // changing this pair. State 0 gets a fallback text too.
    EXPECT_STREQ("EVT_USER_INPUT_TIMEOUT", MostMgrStm::getEventName(16));
    EXPECT_STREQ("(unknown event ID)", MostMgrStm::getEventName(17));
    EXPECT_STREQ("MostMgrStm_WaitForReboot", MostMgrStm::getStateName(37));
    EXPECT_STREQ("(unknown state ID)", MostMgrStm::getStateName(0));
}

} // namespace
