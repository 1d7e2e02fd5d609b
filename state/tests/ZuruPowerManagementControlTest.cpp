/*
 * Calls the four power requests through one table of member pointers and compares the frames sent
 * and the lines logged with each row. Each request must send its own event id followed by zero,
 * and a repeated request must be sent again. A second test covers a control built without a bus
 * client.
 */
#include "state/ZuruPowerManagementControl.h"

#include "bus/testsupport/FakeBus.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/PowerEvents.h"

#include <gtest/gtest.h>
#include <string>

using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::ints;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::ZuruPowerManagementControl;
using Bytes = FakeBus::Frame;

namespace
{

TEST(ZuruPowerManagementControlTest, EachRequestSendsItsEventWithTheValueZero)
{
    struct Case
    {
        void (ZuruPowerManagementControl::*m_pOperation)();
        uint32_t m_EventId;
        const char* m_pLog; // null: the operation logs nothing
    };
    const Case cases[] = {
        {&ZuruPowerManagementControl::setDefaultOn, PowerEvents::UPDATER_DEFAULT_ON,
         "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_DEFAULT_ON, 0)"},
        {&ZuruPowerManagementControl::setCustomOn, PowerEvents::UPDATER_CUSTOM_ON,
         "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_CUSTOM_ON, 0)"},
        {&ZuruPowerManagementControl::setDefaultOff, PowerEvents::UPDATER_DEFAULT_OFF,
         "setPowerManagmentState(ORVEVENT_CARCOM_SYSTEM_UPDATER_DEFAULT_OFF, 0)"},
        {&ZuruPowerManagementControl::setCustomOff, PowerEvents::UPDATER_CUSTOM_OFF, nullptr},
    };
    // One bus and one control serve all rows, so frames are cleared and a new log capture is
    // started for each row.
    FakeBus bus;
    ZuruPowerManagementControl control(&bus.m_Client);
    for (const Case& c : cases)
    {
        LogCapture capture;
        bus.m_pConnection->clearSent();
        (control.*c.m_pOperation)();
        // Asked twice, sent twice: nothing is remembered.
        (control.*c.m_pOperation)();
        const Bytes expected = ints({c.m_EventId, 0});
        // Two ints of four bytes each, which pins the frame length apart from its content.
        EXPECT_EQ(8u, expected.size());
        EXPECT_EQ(std::vector<Bytes>({expected, expected}), bus.sent());
        if (c.m_pLog != nullptr)
        {
            EXPECT_EQ(std::vector<std::string>({c.m_pLog, c.m_pLog}), capture->getMessages());
        }
        else
        {
            // Applies to setCustomOff, the one row without a log text: its frames are still
            // checked, but any log line fails the test.
            EXPECT_TRUE(capture->getMessages().empty());
        }
    }
}

TEST(ZuruPowerManagementControlTest, WithoutBusClientNothingIsSentAndItSaysSo)
{
    LogCapture capture;
    // The call must return normally with a null client for the log check below to be reached.
    ZuruPowerManagementControl(nullptr).setDefaultOn();
    EXPECT_TRUE(capture->contains("no communication client"));
}

} // namespace
