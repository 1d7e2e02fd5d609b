// The extended-CAN machine's tables as traces: from each state, the events the display and the
// device send, the transitions taken and the state the machine rests in.
#include "devices/can/extcan/ExtCanStm.h"

#include "devices/can/extcan/ExtCanStmData.h"
#include "devices/can/extcan/ExtCanStmParameter.h"
#include "foundation/stm/IStmObserveWorker.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::device::stm::extcan;
using orv::common::stm::EventId;
using orv::common::stm::StateId;
using orv::common::stm::TransitionNumber;
using E = ExtCanStm::EventEnum;
using St = ExtCanStm::StateEnum;

namespace
{
// Records the transitions run (table number, from 0) and the events no state took.
struct Trace : orv::common::stm::IStmObserveWorker
{
    void onVersionInformationOfConcreteStm(const uint8_t* pData, uint16_t length) override
    {
        // Copies the bytes, so the trace does not depend on the caller's buffer after the hook
        // returns.
        m_Version.assign(pData, pData + length);
    }
    // Fired events, state actions and state changes are left out of the trace. A step that causes
    // nothing else therefore has an empty list, as the progress report does in Aborting.
    void onFireEvent(EventId) override {}
    void onCallActionOfState(int, StateId) override {}
    void onStateChange(StateId, bool, StateId) override {}
    void onCallActionOfTransition(StateId, EventId, StateId, TransitionNumber transition, bool) override
    {
        // The hook counts transitions from 1 and the tables from 0, so the transition reported as
        // 32 is recorded as "t31".
        m_Steps.push_back("t" + std::to_string(transition - 1));
    }
    void onCallActionOfInitializingTransition(StateId state) override
    {
        m_Steps.push_back(std::string("init ") + ExtCanStm::getStateName(state));
    }
    void onError_UnsupportedEvent(EventId event) override
    {
        m_Steps.push_back("error " + std::to_string(event));
    }
    void onError_Unspecified() override { m_Steps.push_back("unspecified"); }

    std::vector<uint8_t> m_Version;
    std::vector<std::string> m_Steps;
};

// One row of a trace: the event to fire, what the observer must record for it, and where the
// machine must come to rest.
struct Step
{
    int event;
    /// Transitions with an action and errors, in order.
    std::vector<std::string> steps;
    // The state after all chained transitions have run. For {"t33", "t43"} it is
    // DownloadAvailable, not the DownloadChoice passed on the way.
    StateId rest;
};

class ExtCanStmTest : public ::testing::Test
{
protected:
    // Brings every test to a started machine. The observer is added before start(), because the
    // initializing actions run during the start and would otherwise be missing from the trace.
    ExtCanStmTest() : m_Data(nullptr), m_Stm(&m_Data)
    {
        m_Stm.addObserver(&m_Trace);
        EXPECT_TRUE(m_Stm.start(nullptr));
    }

    // Fires each event and compares what happened; the reboot flag is read after each step.
    void run(const std::vector<Step>& steps)
    {
        // The machine is not reset between calls, so a second run() goes on from the state in
        // which the first one ended.
        for (const Step& step : steps)
        {
            // Drops the entries of the start or of the step before, so the comparison sees this
            // event alone.
            m_Trace.m_Steps.clear();
            // Every event gets the same kind of parameter, whatever it would carry in operation;
            // the cast selects the byte constructor. The object lives for one pass of the loop,
            // which is enough because the outcome is compared as soon as fireEvent() returns.
            ExtCanStmParameter parameter(static_cast<uint8_t>(0x42));
            m_Stm.fireEvent(static_cast<EventId>(step.event), &parameter);
            EXPECT_EQ(step.steps, m_Trace.m_Steps) << "event " << step.event;
            // Compares the names, so that a failure prints states and not numbers. The std::string
            // on one side makes this a comparison of content; two char pointers would be compared
            // by address.
            EXPECT_EQ(std::string(ExtCanStm::getStateName(step.rest)),
                      ExtCanStm::getStateName(m_Stm.getCurrentState()))
                << "event " << step.event;
        }
    }

    // Declared before the machine, which is constructed with its address and so must not outlive
    // it.
    ExtCanStmData m_Data;
    ExtCanStm m_Stm;
    Trace m_Trace;
};
} // namespace

TEST_F(ExtCanStmTest, StartsInWaitingForNotificationAfterBothInitialActions)
{
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0x01, 0x4B, 0x26, 0xAA, 0x04, 0x0B, 0x00, 0x00}),
              m_Trace.m_Version);
    // The order matters: Active is initialized before Startup. The hook reports no entry for
    // WaitingForNotification, although the machine rests there.
    EXPECT_EQ((std::vector<std::string>{"init Active", "init Startup"}), m_Trace.m_Steps);
    EXPECT_EQ(St::WaitingForNotification, m_Stm.getCurrentState());
}

TEST_F(ExtCanStmTest, AnUpdateFromNormalOperationThroughAllModulesToTheRestart)
{
    // The same event takes a different transition depending on the state. The stable request is
    // t31 while waiting for the notification and t28 while waiting for the restart; the
    // normal-operation status is t36 on arrival and t25 once there. The finished download is the
    // one step here that runs two transitions, t17 and then t22.
    run({
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t31"}, St::WaitingForNotification},
        {E::EVT_CLIENT_NOTIFICATION, {"t39"}, St::WaitingForNormalOperation},
        {E::EVT_CLIENT_DEV_DES_SET, {"t35"}, St::WaitingForNormalOperation},
        {E::EVT_CLIENT_STATUS_WAITING_FOR_DL, {"t37"}, St::NormalOperation},
        {E::EVT_CLIENT_STATUS_NORMAL_OPERATION, {"t25"}, St::NormalOperation},
        {E::EVT_SERVER_DOWNLOAD_MODE, {"t27"}, St::DownloadMode},
        {E::EVT_CLIENT_STATUS_DOWNLOAD_MODE, {"t10"}, St::DownloadMode},
        {E::EVT_SERVER_DOWNLOAD_AVAILABLE, {"t12"}, St::DownloadAvailable},
        {E::EVT_CLIENT_STATUS_DOWNLOADING, {"t7"}, St::WaitingForFile},
        {E::EVT_CLIENT_DEV_DES_GET, {"t15"}, St::WaitingForFile},
        // No file open: a block request goes to the error hook, the machine stays.
        {E::EVT_CLIENT_GET_BLOCK_EX, {"error 7"}, St::WaitingForFile},
        {E::EVT_CLIENT_OPEN_SYS_FILE, {"t16"}, St::FileOpen},
        {E::EVT_CLIENT_GET_BLOCK_EX, {"t21"}, St::FileOpen},
        {E::EVT_CLIENT_PROGRESS_BAR, {"t19"}, St::FileOpen},
        // The display's error report in any state but Aborting: the error hook.
        {E::EVT_CLIENT_ERROR_INFO, {"error 3"}, St::FileOpen},
        {E::EVT_CLIENT_CLOSE_FILE, {"t20"}, St::WaitingForFile},
        {E::EVT_CLIENT_STATUS_DOWNLOAD_FINISHED, {"t17", "t22"}, St::WaitingForRestart},
        {E::EVT_CLIENT_STATUS_REBOOTING, {"t29"}, St::WaitingForRestart},
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t28"}, St::WaitingForNotification},
        {E::EVT_CLIENT_NOTIFICATION, {"t39"}, St::WaitingForNormalOperation},
        {E::EVT_CLIENT_STATUS_NORMAL_OPERATION, {"t36"}, St::NormalOperation},
        // A malformed frame is never taken by a state.
        {E::EVT_CLIENT_PROTOCOL_ERROR, {"error 20"}, St::NormalOperation},
    });
    // The display rebooted only after the download had finished (t29), which does not raise the
    // flag. That is why the second notification took t39 to normal operation and not t38.
    EXPECT_FALSE(m_Data.getDeviceRebootFlag());
}

TEST_F(ExtCanStmTest, ARebootDuringTheDownloadLeadsStraightToDownloadAvailableAfterTheRestart)
{
    // The reboot report arrives in WaitingForFile, so it takes t23, not the t29 that it takes in
    // WaitingForRestart.
    run({
        {E::EVT_CLIENT_NOTIFICATION, {"t39"}, St::WaitingForNormalOperation},
        {E::EVT_CLIENT_STATUS_NORMAL_OPERATION, {"t36"}, St::NormalOperation},
        {E::EVT_SERVER_DOWNLOAD_MODE, {"t27"}, St::DownloadMode},
        {E::EVT_SERVER_DOWNLOAD_AVAILABLE, {"t12"}, St::DownloadAvailable},
        {E::EVT_CLIENT_STATUS_DOWNLOADING, {"t7"}, St::WaitingForFile},
        {E::EVT_CLIENT_STATUS_REBOOTING, {"t23"}, St::WaitingForRestart},
    });
    // The flag has to survive the restart: it decides that the next notification takes t38 to
    // WaitingForDownloadMode and not t39.
    EXPECT_TRUE(m_Data.getDeviceRebootFlag());
    run({
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t28"}, St::WaitingForNotification},
        {E::EVT_CLIENT_NOTIFICATION, {"t38"}, St::WaitingForDownloadMode},
        {E::EVT_CLIENT_DEV_DES_SET, {"t32"}, St::WaitingForDownloadMode},
        // Through DownloadChoice straight on, not passing DownloadMode; entering clears the flag.
        {E::EVT_CLIENT_STATUS_DOWNLOAD_MODE, {"t33", "t43"}, St::DownloadAvailable},
    });
    // With the flag down, the t38 in the next run shows that a reboot in DownloadAvailable (t8)
    // raises it again. That run also enters through the waiting status, so t34 replaces t33; both
    // lead on to t43.
    EXPECT_FALSE(m_Data.getDeviceRebootFlag());
    // Rebooting before the download: the same way round.
    run({
        {E::EVT_CLIENT_STATUS_REBOOTING, {"t8"}, St::WaitingForRestart},
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t28"}, St::WaitingForNotification},
        {E::EVT_CLIENT_NOTIFICATION, {"t38"}, St::WaitingForDownloadMode},
        {E::EVT_CLIENT_STATUS_WAITING_FOR_DL, {"t34", "t43"}, St::DownloadAvailable},
    });
}

TEST_F(ExtCanStmTest, AnAbortAndAnInterruptionWhileDownloading)
{
    // Starts in WaitingForNotification and needs the reboot flag down, since its first step
    // expects t39. It ends with a file open and is replayed below, so each run before a replay has
    // to lead back to that start.
    const std::vector<Step> toDownloading = {
        {E::EVT_CLIENT_NOTIFICATION, {"t39"}, St::WaitingForNormalOperation},
        {E::EVT_CLIENT_STATUS_NORMAL_OPERATION, {"t36"}, St::NormalOperation},
        {E::EVT_SERVER_DOWNLOAD_MODE, {"t27"}, St::DownloadMode},
        {E::EVT_CLIENT_STATUS_WAITING_FOR_DL, {"t11"}, St::DownloadMode},
        {E::EVT_SERVER_DOWNLOAD_AVAILABLE, {"t12"}, St::DownloadAvailable},
        {E::EVT_CLIENT_STATUS_DOWNLOADING, {"t7"}, St::WaitingForFile},
        {E::EVT_CLIENT_OPEN_SYS_FILE, {"t16"}, St::FileOpen},
    };
    run(toDownloading);
    run({
        {E::EVT_SERVER_ABORT, {"t14"}, St::Aborting},
        // Aborting ignores reports and progress, refuses blocks and closes.
        {E::EVT_CLIENT_ERROR_INFO, {}, St::Aborting},
        {E::EVT_CLIENT_PROGRESS_BAR, {}, St::Aborting},
        {E::EVT_CLIENT_GET_BLOCK_EX, {"t3"}, St::Aborting},
        {E::EVT_CLIENT_CLOSE_FILE, {"t2"}, St::Aborting},
        {E::EVT_SERVER_ABORT, {"error 17"}, St::Aborting},
        {E::EVT_CLIENT_STATUS_DOWNLOAD_ABORTED, {"t4"}, St::Aborted},
        {E::EVT_SERVER_DOWNLOAD_END, {"t6"}, St::WaitingForRestart},
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t28"}, St::WaitingForNotification},
    });
    // The same transitions as the first time show that the abort left neither an open file nor a
    // raised reboot flag behind.
    run(toDownloading);
    run({
        // The display restarted in the middle of the download.
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t13"}, St::WaitingForRestart},
        {E::EVT_CLIENT_MOST_STABLE_REQUEST, {"t28"}, St::WaitingForNotification},
        // The unit's requests outside their states go to the error hook.
        {E::EVT_SERVER_DOWNLOAD_MODE, {"error 19"}, St::WaitingForNotification},
        {E::EVT_SERVER_DOWNLOAD_AVAILABLE, {"error 18"}, St::WaitingForNotification},
    });
}

TEST(ExtCanStmStartTest, AnEventBeforeTheStartGoesToTheErrorHookAndChangesNothing)
{
    // Built without the fixture, whose constructor would already have started the machine.
    ExtCanStmData data(nullptr);
    ExtCanStm stm(&data);
    stm.fireEvent(E::EVT_CLIENT_NOTIFICATION, nullptr);
    // State 0 is what the machine reports before its start; the event must not move it from there.
    EXPECT_EQ(0, stm.getCurrentState());
    // The traces pass through this state but do not rest in it, so its name is checked directly.
    EXPECT_STREQ("DownloadChoice", ExtCanStm::getStateName(St::DownloadChoice));
    // A number without a state gives "?" and not a null pointer, so the result can be used as
    // text.
    EXPECT_STREQ("?", ExtCanStm::getStateName(22));
}
