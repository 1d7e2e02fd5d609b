/*
 * Drives the device state machine with events and checks two things as it goes: which calls it
 * makes on its device and the name of the state it lands in. The fixture wires a recording device,
 * a scripted progress tracker and a Data holding two module updates into one machine and starts
 * it. Most steps go through fire, which delivers events in turn, then returns and clears what was
 * recorded, so an expectation covers just the calls since the last take. No timer runs here: a
 * time-out is one more event that the test fires.
 */
#include "devices/most/stm/device/MostDeviceStm.h"

#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "devices/most/stm/ParameterContainer.h"
#include "devices/most/stm/device/Data.h"
#include "devices/most/stm/device/IDeviceActions.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::most::stm;
using namespace orv::velmora::system::swdownload::device::most::stm::device;
using orv::common::logging::Logger;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::module::ModuleIdentifier;
using orv::velmora::system::swdownload::module::ModuleUpdate;
using E = MostDeviceStm::EventEnum;

namespace
{

// Writes down what the machine asks of its device.
class RecordingDevice : public IDeviceActions
{
public:
    void resetKeepAliveTimer() override { m_Calls.push_back("keepAlive+"); }
    void killKeepAliveTimer() override { m_Calls.push_back("keepAlive-"); }
    void resetDownloadAvailableResponseTimer() override { m_Calls.push_back("answer+"); }
    void killDownloadAvailableResponseTimer() override { m_Calls.push_back("answer-"); }
    // The seconds become part of the recorded text, so a test checks the argument too: 60 is
    // written as "flash+60".
    void startFlashTimeoutTimer(uint32_t seconds) override
    {
        m_Calls.push_back("flash+" + std::to_string(seconds));
    }
    void killFlashTimeoutTimer() override { m_Calls.push_back("flash-"); }
    void notifyManagerDownloadRequest() override { m_Calls.push_back("requestSlot"); }
    void sendDownloadAvailable() override { m_Calls.push_back("offer"); }
    void sendDownloadAborted() override { m_Calls.push_back("abort"); }
    void handleCriticalError(const std::string& text) override { m_Calls.push_back("critical " + text); }

    std::vector<std::string> take()
    {
        // Swapping with an empty vector leaves m_Calls empty, so calls checked once do not turn up
        // again in the next expectation.
        std::vector<std::string> calls;
        calls.swap(m_Calls);
        return calls;
    }

private:
    std::vector<std::string> m_Calls;
};

class MostDeviceStmTest : public ::testing::Test
{
protected:
    MostDeviceStmTest()
    {
        const DeviceIdentifier radio("Radio", 0);
        m_Data.setProgressTracker(&m_Tracker);
        // The order counts: boot is offered first and app after it. The last argument is the
        // module type; type 1 shows up in names as "(Bootloader)", type 2 has no such suffix.
        m_Data.setModuleUpdates(
            {ModuleUpdate::Ptr(new ModuleUpdate(ModuleIdentifier("boot", radio, 0, 1, 1))),
             ModuleUpdate::Ptr(new ModuleUpdate(ModuleIdentifier("app", radio, 0, 1, 2)))});
        m_Machine.start(nullptr);
    }

    // Fires the events in turn; returns what the device was asked meanwhile.
    std::vector<std::string> fire(std::initializer_list<int> events)
    {
        for (const int event : events)
        {
            // The null parameter limits this helper to events that need no payload. Tests that
            // send a value call fireEvent on the machine themselves and then take the calls.
            m_Machine.fireEvent(static_cast<orv::common::stm::EventId>(event), nullptr);
        }
        return m_Device.take();
    }
    std::string state() const { return MostDeviceStm::getStateName(m_Machine.getCurrentState()); }

    // Up to a download in Downloading_Idle.
    void startDownload()
    {
        // Download mode comes first, the available download then queues the device, the manager's
        // notification offers the first module and the Downloading report leads to
        // Downloading_Idle. fire empties the record too, so a test starts with no calls left over
        // from here.
        fire({E::EVT_DOWNLOAD_STATE_DOWNLOAD_MODE, E::EVT_EXTERN_DOWNLOAD_AVAILABLE,
              E::EVT_MGR_NOTIFICATION_START_DOWNLOAD, E::EVT_DOWNLOAD_STATE_DOWNLOADING});
        ASSERT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_Idle", state());
    }

    // Members are built in the order they are declared, and each of the later ones is handed an
    // earlier one: m_Data gets the logger and the device, m_Machine gets m_Data. Keep them in this
    // order.
    Logger m_Logger{"orv.system.zuru.device.most.dev"};
    RecordingDevice m_Device;
    orv::velmora::system::swdownload::progress::test::ScriptedProgressTracker m_Tracker;
    Data m_Data{m_Logger, &m_Device, DeviceIdentifier("Radio", 0), false};
    MostDeviceStm m_Machine{&m_Data};
};

TEST_F(MostDeviceStmTest, TwoModulesAreOfferedOneAfterTheOtherAndTheRunIsReleased)
{
    EXPECT_EQ("MostDeviceStm_Default_Unknown", state());
    // Being queued asks for a slot and nothing else; the offer waits for the manager's start
    // notification.
    EXPECT_EQ((std::vector<std::string>{"requestSlot"}),
              fire({E::EVT_DOWNLOAD_STATE_DOWNLOAD_MODE, E::EVT_EXTERN_DOWNLOAD_AVAILABLE}));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Queued", state());
    EXPECT_EQ((std::vector<std::string>{"offer", "answer+"}), fire({E::EVT_MGR_NOTIFICATION_START_DOWNLOAD}));
    EXPECT_EQ((std::vector<std::string>{"answer-", "keepAlive+"}), fire({E::EVT_DOWNLOAD_STATE_DOWNLOADING}));
    // The close matters for the next step: an open file holds the machine in ProcessingFile, where
    // a finished report would not lead to the next offer.
    EXPECT_TRUE(fire({E::EVT_REQ_OPEN_SYSTEM_FILE, E::EVT_REQ_CLOSE_FILE}).empty());

    // The first module finished: the second is offered.
    EXPECT_EQ((std::vector<std::string>{"keepAlive-", "offer", "answer+"}),
              fire({E::EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED}));
    EXPECT_EQ("app", m_Data.getCurrentModuleShortName());
    // The semaphore stays at 0 while a module is left to offer and goes to 1 once the last one has
    // finished.
    EXPECT_EQ(0u, m_Data.getUpdateProcessedSemaphore().getCount());
    fire({E::EVT_DOWNLOAD_STATE_DOWNLOADING});
    // No module is left after app, so the timer is stopped and no new offer follows.
    EXPECT_EQ((std::vector<std::string>{"keepAlive-"}), fire({E::EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED}));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_DownloadFinished", state());
    EXPECT_EQ(1u, m_Data.getUpdateProcessedSemaphore().getCount());
    fire({E::EVT_DOWNLOAD_STATE_NORMAL});
    EXPECT_EQ("MostDeviceStm_Default_Normal", state());
}

TEST_F(MostDeviceStmTest, FlashTimeOutsAndKeepAlivesWhileAFileIsProcessed)
{
    startDownload();
    fire({E::EVT_REQ_OPEN_SYSTEM_FILE});
    const ParameterContainer1<unsigned short> sixty(60);
    // fireEvent takes a non-const parameter, hence the cast. The 60 comes back in the keep-alive
    // step below without a new container, so it is remembered from this event.
    m_Machine.fireEvent(E::EVT_START_FLASH_TIMEOUT, const_cast<ParameterContainer1<unsigned short>*>(&sixty));
    EXPECT_EQ((std::vector<std::string>{"keepAlive-", "flash+60"}), m_Device.take());
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_FlashTimeout", state());

    // A keep-alive re-enters the download where it was: both timers start again.
    EXPECT_EQ((std::vector<std::string>{"flash-", "keepAlive-", "keepAlive+", "keepAlive+", "flash+60"}),
              fire({E::EVT_INFO_KEEP_ALIVE}));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_FlashTimeout", state());
    // The keep-alive timer takes over again from the flash timer. The file is still open, so the
    // machine returns to ProcessingFile and not to Downloading_Idle.
    EXPECT_EQ((std::vector<std::string>{"flash-", "keepAlive+"}), fire({E::EVT_STOP_FLASH_TIMEOUT}));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_ProcessingFile", state());

    // Only Downloading_Idle reacts to a finished module.
    fire({E::EVT_DOWNLOAD_STATE_DOWNLOAD_FINISHED});
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_ProcessingFile", state());
}

TEST_F(MostDeviceStmTest, ProgressReachesTheTrackerOfTheRunningModule)
{
    startDownload();
    const ParameterContainer1<signed char> half(50);
    m_Machine.fireEvent(E::EVT_REQ_SET_PROGRESS_BAR, const_cast<ParameterContainer1<signed char>*>(&half));
    // boot is the first module and so the running one; the 50 is reported under its name, and the
    // state stays as it was.
    EXPECT_EQ(std::vector<std::string>{"updateModuleProgress Radio::boot (Bootloader) 50"},
              m_Tracker.getCalls("updateModuleProgress"));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Downloading_Idle", state());
}

TEST_F(MostDeviceStmTest, LostAndNotReadyDevices)
{
    startDownload();
    // The keep-alive timer is stopped before the error is raised.
    EXPECT_EQ((std::vector<std::string>{"keepAlive-", "critical device is not responding."}),
              fire({E::EVT_INFO_COMMUNICATION_TIMEOUT}));
    EXPECT_EQ("MostDeviceStm_Lost", state());
    fire({E::EVT_INFO_KEEP_ALIVE, E::EVT_INFO_NOTIFICATION});
    EXPECT_EQ("MostDeviceStm_Default_Unknown", state());

    fire({E::EVT_INFO_DEVICE_NOT_READY});
    EXPECT_EQ("MostDeviceStm_NotReady", state());
    // Readiness is kept in m_Data beside the machine's state, so both are checked after each of
    // the two events.
    EXPECT_FALSE(m_Data.isDeviceReady());
    fire({E::EVT_INFO_DEVICE_READY});
    EXPECT_EQ("MostDeviceStm_Default_Unknown", state());
    EXPECT_TRUE(m_Data.isDeviceReady());

    // A device that waits for its download first is queued from there.
    fire({E::EVT_DOWNLOAD_STATE_WAITING_FOR_DOWNLOAD});
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_WaitingForDownload", state());
    EXPECT_EQ(std::vector<std::string>{"requestSlot"}, fire({E::EVT_EXTERN_DOWNLOAD_AVAILABLE}));
    EXPECT_EQ("MostDeviceStm_Default_DownloadMode_Queued", state());
}

TEST_F(MostDeviceStmTest, NamesOfEventsAndStates)
{
    // A number without a name gives a fixed text. The numbers are written out here, so a shift in
    // either enumeration fails this test.
    EXPECT_STREQ("EVT_INFO_KEEP_ALIVE", MostDeviceStm::getEventName(12));
    EXPECT_STREQ("(unknown event)", MostDeviceStm::getEventName(24));
    EXPECT_STREQ("MostDeviceStm_Default_DownloadMode_Downloading_Idle", MostDeviceStm::getStateName(12));
    EXPECT_STREQ("(unknown state)", MostDeviceStm::getStateName(28));
}

} // namespace
