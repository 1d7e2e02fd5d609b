/*
 * Runs a restart request against a fake bus and checks which frames go out, how far apart the
 * tries are and what is logged. The request ends in a final wait handed in at construction, so
 * each test runs it on a second thread and puts a pair of promises in place of that wait. The
 * first promise reports that the wait was reached, the second lets the thread go on. Each test
 * therefore waits for the signal, checks, releases, and joins the thread last.
 */
#include "state/RestartRequester.h"

#include "bus/testsupport/FakeBus.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "state/PowerEvents.h"

#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::logging::Logger;
using orv::common::time::FakeClock;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::ints;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::RestartRequester;
using Bytes = FakeBus::Frame;

namespace
{

// Stands for the wait for the power-down: tells the test it was reached, then holds the
// thread until the test lets it go.
class PowerDown
{
public:
    // The returned function keeps a pointer to this object, so the object must outlive the
    // requester's call. It serves one wait per object: a second set_value or get_future on the
    // same promise throws.
    RestartRequester::FinalWait wait()
    {
        return [this]
        {
            m_Reached.set_value();
            m_Release.get_future().wait();
        };
    }
    std::future<void> reached() { return m_Reached.get_future(); }
    void release() { m_Release.set_value(); }

private:
    std::promise<void> m_Reached;
    std::promise<void> m_Release;
};

const char* const CLOSING_1 = "15 sec after try to restart, but we are still alive!";
const char* const CLOSING_2 = "Sorry, restart not possible, please restart the system yourself!";

TEST(RestartRequesterTest, ThreeRequestsFiveSecondsApartThenTheThreadBlocks)
{
    struct Case
    {
        int m_Mode;
        uint32_t m_EventId;
    };
    // Five seconds between the requests: the unit's own value, written here so that a change of it
    // fails.
    constexpr uint64_t RETRY_PAUSE_MS = 5000;
    const std::string restarting = "test.restart";
    for (const Case& c : {Case{0, PowerEvents::RESTART}, Case{2, PowerEvents::RESTART_OTHER_MODE},
                          Case{1, PowerEvents::RESTART_OTHER_MODE}})
    {
        SCOPED_TRACE(c.m_Mode);
        FakeClock clock;
        FakeBus bus;
        LogCapture capture;
        PowerDown powerDown;
        // Fetched once and kept, because a promise hands out its future a single time; both the
        // loop and the final wait below use it.
        std::future<void> reached = powerDown.reached();
        const RestartRequester requester(Logger("orv.system.zuru"), &bus.m_Client, powerDown.wait());
        // Held by the power-down until the end: no assertion may leave the row before it.
        std::future<void> caller = orv::test::asyncNamed(restarting, [&] { requester.restart(c.m_Mode); });

        const Bytes request = ints({c.m_EventId});
        for (size_t sent = 1; sent <= 3; ++sent)
        {
            EXPECT_TRUE(clock.waitForWaiters(1)); // sleeping after the request
            // All frames so far are compared, so after the second try the bus must hold exactly
            // two equal requests.
            EXPECT_EQ(std::vector<Bytes>(sent, request), bus.sent());
            // The condition becomes true on the next request or, after the third one, when the
            // final wait is reached, since no fourth request follows.
            EXPECT_EQ("", orv::test::timeOutAt(
                              clock, restarting, clock.nowMillis(), RETRY_PAUSE_MS,
                              [&] { return bus.sent().size() > sent || orv::test::isReady(reached); }))
                << "request " << sent;
        }
        reached.wait();
        EXPECT_EQ(3u, bus.sent().size());
        const std::vector<std::string> expected = {"Send restart Event.",
                                                   "2. try: Send restart Event.",
                                                   "Send restart Event.",
                                                   "3. try: Send restart Event.",
                                                   "Send restart Event.",
                                                   CLOSING_1,
                                                   CLOSING_2};
        EXPECT_EQ(expected, capture->getMessages());
        // The release must come before get, which would otherwise wait forever for a thread still
        // held in the final wait.
        powerDown.release();
        caller.get();
    }
}

TEST(RestartRequesterTest, WithoutBusClientItGivesUpAtOnceAndBlocks)
{
    LogCapture capture;
    PowerDown powerDown;
    std::future<void> reached = powerDown.reached();
    const RestartRequester requester(Logger("orv.system.zuru"), nullptr, powerDown.wait());
    std::thread caller([&] { requester.restart(0); });
    // The closing message is logged before the final wait starts, so once this returns the log is
    // complete and can be compared.
    reached.wait();
    const std::vector<std::string> expected = {
        "Failed to get communication client, can't send restart command!", CLOSING_2};
    EXPECT_EQ(expected, capture->getMessages());
    powerDown.release();
    caller.join();
}

} // namespace
