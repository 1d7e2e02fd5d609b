/*
 * Checks how LameClientHandling waits for devices to register or become ready, asks the user about
 * those that do not, and lists them. The fixture registers fake devices whose readiness a test
 * sets through its own pointers, then hands either the registry or a device list taken from it to
 * the code under test. Waits expected to sleep run on a thread of their own while the test thread
 * moves a fake clock, so their polls and seconds can be counted. Calls expected to return at once
 * run directly on the test thread, where nothing would move the clock if they slept.
 */
#include "control/LameClientHandling.h"

#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/PopupWaiter.h"
#include "control/api/progress/testsupport/ScriptedProgressTracker.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using device::DownloadDeviceList;
using device::GuardedDownloadDeviceList;
using device::IDefaultDownloadDevice;
using device::IDownloadDevice;
using device::LameClientHandling;
using device::test::FakeDefaultDownloadDevice;
using device::test::FakeExternalDownloadDevice;
using orv::common::logging::LogCapture;
using orv::common::time::FakeClock;
using orv::common::types::SmartPtr;
using progress::test::ScriptedProgressTracker;
using Names = LameClientHandling::Names;

// Stands both for the expected result of a run that ends unanswered and for the number at the end
// of its popup line.
const int NO = progress::PopupWaiter::NO_ANSWER;

// The thread a wait runs on, for the fake time it sleeps.
const char* const WAIT_THREAD = "test.lameClients";

// Runs a wait on its own thread and moves the fake clock on by a second once after each of
// its polls (as counted by polls()) until it ends; the result and the seconds it slept. A wait
// that goes on without a poll after its second fails the test, and is driven on to its end.
template <class Wait, class Polls>
std::pair<bool, std::size_t> runOnFakeClock(FakeClock& clock, const Wait& wait, const Polls& polls)
{
    // The wait sleeps on the fake clock, so it needs another thread: this one has to stay free to
    // move the time.
    auto result = orv::test::asyncNamed(WAIT_THREAD, wait);
    std::size_t seconds = 0;
    orv::test::FakeTimeSteps steps(clock, "the wait on the lame client");
    while (steps.waitForWaiter(WAIT_THREAD, [&result] { return orv::test::isReady(result); }))
    {
        // Before another second may pass, the wait must have polled once more than the seconds
        // already gone. After two seconds polls() has to be at least 3; a 2 means that it went
        // back to sleep without looking.
        if (polls() <= seconds)
        {
            ADD_FAILURE() << "the wait went on without a poll after its second " << seconds;
            // Carries on in steps of 100 ms until there is a result, because get() below would
            // block on a wait that still sleeps.
            orv::test::driveFakeTime(clock, WAIT_THREAD, 100, result);
            break;
        }
        steps.advance(1000);
        ++seconds;
    }
    return {result.get(), seconds};
}

class LameClientHandlingTest : public ::testing::Test
{
protected:
    // The test keeps pointers of the concrete fake types to set readiness and count queries, while
    // the registry gets the same devices under their interface types.
    LameClientHandlingTest()
        : m_Front(new FakeDefaultDownloadDevice("front")), m_Touch(new FakeDefaultDownloadDevice("touch")),
          m_Most(new FakeExternalDownloadDevice("most#3", 3))
    {
        m_Registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(m_Front));
        m_Registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(m_Touch));
        m_Registry.registerDevice(SmartPtr<IDownloadDevice>(m_Most));
    }
    // The lookup is static and outlives the fixture. One test installs a lambda that captures its
    // fixture, so it must be cleared before the members go.
    ~LameClientHandlingTest() override { LameClientHandling::setMostDeviceIdLookup(nullptr); }

    FakeClock m_Clock;
    GuardedDownloadDeviceList m_Registry;
    SmartPtr<FakeDefaultDownloadDevice> m_Front;
    SmartPtr<FakeDefaultDownloadDevice> m_Touch;
    SmartPtr<FakeExternalDownloadDevice> m_Most;
};

TEST_F(LameClientHandlingTest, readinessPollsOnceASecondUpToTheLimitOnTheListItWasGiven)
{
    const DownloadDeviceList devices = m_Registry.getDownloadDevices();
    // With polls at 0, 1000 and 2000 ms, a device ready from 1500 ms is first seen ready at the
    // third poll, after two slept seconds.
    m_Front->readiness().setNotReadyUntil(m_Clock.nowMillis() + 1500);
    auto ready = runOnFakeClock(
        m_Clock,
        [&] {
            return LameClientHandling::waitForLameClientsToBeReady({"front", "most#3"}, devices, 5, nullptr);
        },
        [&] { return m_Front->readiness().getQueries(); });
    EXPECT_TRUE(ready.first);
    EXPECT_EQ(2u, ready.second) << "ready at the third poll";
    EXPECT_EQ(3u, m_Front->readiness().getQueries());

    // State 1 has no end time, so this wait uses up its limit. Limit 2 gives polls at 0, 1 and 2
    // seconds, and a last second is slept after the final poll before the wait gives up.
    m_Touch->readiness().setDeviceState(1);
    LogCapture capture;
    auto never = runOnFakeClock(
        m_Clock,
        [&] { return LameClientHandling::waitForLameClientsToBeReady({"touch"}, devices, 2, nullptr); },
        [&] { return m_Touch->readiness().getQueries(); });
    EXPECT_FALSE(never.first);
    EXPECT_EQ(3u, never.second) << "three polls, each followed by a second";
    EXPECT_EQ(3u, m_Touch->readiness().getQueries());
    EXPECT_TRUE(capture->contains("Waiting for lame clients to become ready"));

    // Registered after the list was taken: never seen by this wait.
    m_Registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(new FakeDefaultDownloadDevice("late")));
    // The late device is not in the list, so there is no query counter to read. The constant 1
    // passes the poll check for the first second and would fail it if the wait slept for another.
    const auto unseen = runOnFakeClock(
        m_Clock,
        [&] { return LameClientHandling::waitForLameClientsToBeReady({"late"}, devices, 0, nullptr); },
        [] { return std::size_t{1}; });
    EXPECT_FALSE(unseen.first);
    EXPECT_EQ(1u, unseen.second) << "limit 0: one look, one second";
    // The same name is ready on a new list, so the failure above came from the old list and not
    // from the device.
    EXPECT_TRUE(LameClientHandling::allLameClientsReady({"late"}, m_Registry.getDownloadDevices()));

    // A negative limit fails even with no names to wait for, whereas limit 0 with no names
    // succeeds below: the limit is looked at before the names.
    EXPECT_FALSE(LameClientHandling::waitForLameClientsToBeReady({}, devices, -1, nullptr));
    EXPECT_FALSE(LameClientHandling::waitForLameClientsToBeReady({"touch"}, devices, -1, nullptr));
    EXPECT_EQ(3u, m_Touch->readiness().getQueries()) << "a negative limit checks nothing";
    EXPECT_TRUE(LameClientHandling::waitForLameClientsToBeReady({}, devices, 0, nullptr))
        << "no sleep needed";
}

TEST_F(LameClientHandlingTest, aWaitThatNeverSucceedsEndsWhenItsSecondsHavePassed)
{
    m_Touch->readiness().setDeviceState(1);
    const DownloadDeviceList devices = m_Registry.getDownloadDevices();
    const int seconds = 3;
    const struct
    {
        const char* name;
        std::function<bool()> wait;
    } cases[] = {
        {"registration",
         [&] {
             return LameClientHandling::waitForLameClientsToRegister({"absent"}, m_Registry, seconds,
                                                                     nullptr);
         }},
        {"readiness", [&]
         { return LameClientHandling::waitForLameClientsToBeReady({"touch"}, devices, seconds, nullptr); }},
    };
    // A poll at each of its seconds, each followed by a second.
    const auto waitMs =
        static_cast<uint64_t>(std::chrono::milliseconds(std::chrono::seconds(seconds + 1)).count());
    // For a limit of 3 the polls fall at 0, 1, 2 and 3 seconds, and with the second after the last
    // one waitMs is 4000.
    for (const auto& c : cases)
    {
        auto wait = orv::test::asyncNamed(WAIT_THREAD, c.wait);
        // Steps of a tenth of a second: polls a tenth off their second add up to a wait that
        // ends a step or more before its time or after it.
        EXPECT_EQ("", orv::test::timeOutAt(
                          m_Clock, WAIT_THREAD, m_Clock.nowMillis(), waitMs,
                          [&wait] { return orv::test::isReady(wait); }, 100))
            << c.name;
        // Brings the wait to its end even if the check above failed while it was still sleeping;
        // otherwise get() would block and the next case would never run.
        orv::test::driveFakeTime(m_Clock, WAIT_THREAD, 100, wait);
        EXPECT_FALSE(wait.get()) << c.name;
    }
}

TEST_F(LameClientHandlingTest, registrationIsCheckedOnAFreshSnapshotEachSecond)
{
    ScriptedProgressTracker tracker;
    bool registered = false;
    // The wait asks the tracker about an abort once per poll, so the number of abort queries
    // serves as the poll count.
    const auto result = runOnFakeClock(
        m_Clock,
        [&] {
            return LameClientHandling::waitForLameClientsToRegister({"front", "abt"}, m_Registry, 20,
                                                                    &tracker);
        },
        [&]
        {
            // The display turns up after the second poll.
            const std::size_t polls = tracker.getAbortQueries();
            // runOnFakeClock calls this between two polls. The flag keeps the device from being
            // registered twice should the count be read again while it is still 2.
            if (polls == 2 && !registered)
            {
                m_Registry.registerDevice(
                    SmartPtr<IDefaultDownloadDevice>(new FakeDefaultDownloadDevice("abt")));
                registered = true;
            }
            return polls;
        });
    EXPECT_TRUE(result.first);
    EXPECT_EQ(2u, result.second);
    EXPECT_EQ(3u, tracker.getAbortQueries());

    EXPECT_FALSE(LameClientHandling::waitForLameClientsToRegister({"x"}, m_Registry, -1, nullptr));
    // The abort stays in force for both waits below. The name x is not registered, so neither of
    // them could succeed instead.
    tracker.abort();
    EXPECT_FALSE(LameClientHandling::waitForLameClientsToRegister({"x"}, m_Registry, 20, &tracker))
        << "an abort ends the wait after the first check, without sleeping";
    EXPECT_FALSE(LameClientHandling::waitForLameClientsToBeReady({"x"}, m_Registry.getDownloadDevices(), 20,
                                                                 &tracker));
}

TEST_F(LameClientHandlingTest, devicesAreNamedWithTheirIndexAndAStateThatCannotBeReadIsNotReady)
{
    const DownloadDeviceList devices = m_Registry.getDownloadDevices();
    m_Touch->readiness().setDeviceState(1);
    LameClientHandling::Identifiers notReady;
    // A name that matches no device counts as not ready. The plain name most does not match
    // most#3, so it is reported, while most#3 itself is ready and left out.
    LameClientHandling::getNotReadyLameClients({"most#3", "most", "touch", "front"}, devices, notReady);
    std::string text;
    LameClientHandling::lameClientsToString(notReady, text);
    EXPECT_EQ("most touch ", text);

    m_Front->readiness().setStateError("bus down");
    LogCapture capture;
    // The list and the text still hold the results from above. That most is missing from the new
    // text shows that both are replaced, not added to.
    LameClientHandling::getNotReadyDevices(devices, notReady);
    LameClientHandling::lameClientsToString(notReady, text);
    EXPECT_EQ("front touch ", text);
    EXPECT_TRUE(capture->contains("state of device front can not be read: bus down"));
}

TEST_F(LameClientHandlingTest, theUserIsAskedWhileDevicesStayNotReady)
{
    m_Front->readiness().setDeviceState(1);
    m_Touch->readiness().setDeviceState(1);
    const DownloadDeviceList devices = m_Registry.getDownloadDevices();
    // Four popups without a retry end the dialogue, and the last answer is the result. A popup
    // answered with retry (4) counts as the first of the next four: for 8, 8, 4, 8, 8 the retry is
    // popup 3, then popups 4, 5 and the unanswered 6 complete the four, giving six in total.
    const struct
    {
        const char* name;
        std::vector<int> answers;
        int expected;
        std::size_t popups;
    } cases[] = {
        {"skip_device ends it", {16}, 16, 1},
        {"skip_all ends it", {8, 32}, 32, 2},
        {"four unanswered popups", {}, NO, 4},
        {"skip_module four times", {8, 8, 8, 8, 8}, 8, 4},
        {"each retry starts the count again", {4, 4, 4}, NO, 6},
        {"a retry in between", {8, 8, 4, 8, 8}, NO, 6},
    };
    for (const auto& c : cases)
    {
        // A new tracker for each case, since answers can be left over: of the five queued 8s only
        // four are used.
        ScriptedProgressTracker tracker;
        for (const int answer : c.answers)
        {
            tracker.queueAnswer(4, answer);
        }
        LogCapture capture;
        // A negative limit makes each attempt a single look without waiting.
        EXPECT_EQ(c.expected,
                  LameClientHandling::waitForLameClientsInteractive({"front", "touch"}, devices, -1, tracker))
            << c.name;
        const auto popups = tracker.getPopupLines();
        // Must stop the test on a mismatch, because popups[0] is read next and the list could be
        // empty.
        ASSERT_EQ(c.popups, popups.size()) << c.name;
        EXPECT_EQ("Device(s) not ready||front touch |4|0|0|15 -> " +
                      std::to_string(c.answers.empty() ? NO : c.answers[0]),
                  popups[0])
            << c.name;
        EXPECT_TRUE(capture->contains("Device(s) not ready: front touch "));
        EXPECT_TRUE(capture->contains("waitForLameClientsInteractive(): Retry code: "));
    }

    ScriptedProgressTracker tracker;
    // With no names, or with only ready devices, the first look succeeds: the result is 0, no
    // popup appears and the limit of 10 is not used.
    EXPECT_EQ(0, LameClientHandling::waitForLameClientsInteractive({}, devices, 10, tracker));
    EXPECT_EQ(0, LameClientHandling::waitForLameClientsInteractive({"most#3"}, devices, 10, tracker));
    EXPECT_TRUE(tracker.getPopups().empty());
}

TEST_F(LameClientHandlingTest, theHmisListHoldsTheNotReadyDevicesWithTheirMostIds)
{
    EXPECT_TRUE(LameClientHandling::updateLameClientList(m_Registry.getDownloadDevices())->empty());

    m_Most->readiness().setDeviceState(1);
    m_Touch->readiness().setDeviceState(1);
    // Only the most#3 device gets an id here. The lookup answers 0 for touch, which stays in the
    // list with that 0 rather than being dropped.
    LameClientHandling::setMostDeviceIdLookup(
        [this](const SmartPtr<IDownloadDevice>& device) -> uint16_t
        { return device.get() == static_cast<IDownloadDevice*>(m_Most.get()) ? 0x0A51 : 0; });
    const device::LameClientList list =
        LameClientHandling::updateLameClientList(m_Registry.getDownloadDevices());
    ASSERT_EQ(2u, list->size());
    // The list does not follow the order of registration: touch was registered before most#3 but
    // comes after it.
    EXPECT_EQ("most#3", *(*list)[0]->m_Name);
    EXPECT_EQ(0x0A51u, (*list)[0]->m_DeviceId);
    EXPECT_EQ("touch", *(*list)[1]->m_Name);
    EXPECT_EQ(0u, (*list)[1]->m_DeviceId);
}

} // namespace
