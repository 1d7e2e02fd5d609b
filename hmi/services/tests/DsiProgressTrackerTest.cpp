// The HMI progress tracker against the stand-in HMI: what an update reports reaches the HMI as
// the ZuruProgress attributes, popups are shown and withdrawn, and the abort of one update
// does not reach the next. The popup answers through the HMI are in ZuruProgressTest.
#include "hmi/services/DsiProgressTracker.h"

#include "hmi/services/tests/ServiceBus.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "sim/hmi/StandInHmi.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::sim::hmi::HmiMessage;
using orv::sim::hmi::StandInHmi;
using orv::velmora::system::swdownload::dsi::DsiProgressTracker;
using orv::velmora::system::swdownload::dsi::test::generalProgress;
using orv::velmora::system::swdownload::dsi::test::ServiceBus;

namespace
{

const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

// Builds the expected DevicesOverviewProgress text with a fixed state of 1 per entry: {{"a", 0},
// {"b", 5}} gives [{name: "a", progress: 0, state: 1}, {name: "b", progress: 5, state: 1}], and an
// empty list gives [].
std::string overview(const std::vector<std::pair<std::string, int>>& entries)
{
    std::string text = "[";
    for (const auto& entry : entries)
    {
        // A length of 1 means that just the opening bracket has been written, so the first entry
        // gets no separator.
        text += (text.size() == 1 ? "" : ", ") + std::string("{name: \"") + entry.first +
                "\", progress: " + std::to_string(entry.second) + ", state: 1}";
    }
    return text + "]";
}

// The values of one attribute as the HMI received them, in order.
std::vector<std::string> valuesOf(StandInHmi& hmi, const std::string& attribute)
{
    // Repeats are kept, so a value sent twice in a row would show up as a difference in a list
    // comparison.
    std::vector<std::string> values;
    for (const HmiMessage& message : hmi.getMessages())
    {
        if (message.kind == "attribute" && message.name == attribute)
        {
            values.push_back(message.fields.at(0));
        }
    }
    return values;
}

// The thread a popup is shown on, for the fake time its wait takes.
const char* const POPUP_THREAD = "test.popup";

// Moves the fake clock on in steps each time the popup's thread waits on it until the future
// is ready (at most limitMs); how far it moved. The popup's own wait starts only after the HMI
// saw the popup, so a wait bounded at T never ends before T has been advanced.
template <class Future>
uint64_t advanceUntilReady(orv::common::time::FakeClock& clock, Future& future, uint64_t stepMs,
                           uint64_t limitMs)
{
    // The distance is measured from here because one clock serves several popups in a row and has
    // already moved when the later ones start.
    const uint64_t start = clock.nowMillis();
    orv::test::driveFakeTime(clock, POPUP_THREAD, stepMs, future, limitMs);
    return clock.nowMillis() - start;
}

// Answers a popup still waiting when a failed check leaves the scope, so that the thread
// showing it ends and the test does not hang in the future's destructor.
struct PopupRelease
{
    // Declare this after the future it protects: locals are destroyed in reverse order, so the
    // answer goes out before the future's destructor starts to wait. On a passing run the answer
    // is sent as well, after the popup has ended, and it must not count for the popup of the next
    // case.
    DsiProgressTracker& tracker;
    ~PopupRelease() { tracker.handleUserSelection(2, orv::common::types::SmartPtr<std::string>(), 0); }
};

class DsiProgressTrackerTest : public ::testing::Test
{
protected:
    // Declared before the tracker, so the HMI exists before the tracker can report anything and is
    // still there while the tracker is destroyed.
    StandInHmi m_Hmi{ServiceBus::tcpUrl()};
    DsiProgressTracker m_Tracker;

    bool waitFor(const std::string& attribute, const std::string& value)
    {
        return m_Hmi.waitForAttribute("progress", attribute, value);
    }
};

TEST_F(DsiProgressTrackerTest, CountsModulesAndTheEndReachTheHmi)
{
    LogCapture log;
    m_Tracker.startDownload(3, false);
    // Going by the steps below, the first value counts started modules, the third succeeded, the
    // sixth failed and the seventh running ones; the second and fourth carry the total of 3.
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({0, 3, 0, 3, 0, 0, 0})));

    m_Tracker.startModuleUpdate("cpuplus:ifs");
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({1, 3, 0, 3, 0, 0, 1})));
    EXPECT_TRUE(waitFor("ActiveDevices", "[\"cpuplus:ifs\"]"));
    EXPECT_TRUE(waitFor("DevicesOverviewProgress", overview({{"cpuplus:ifs", 0}})));
    m_Tracker.startModuleUpdate("powerc:app");
    EXPECT_TRUE(waitFor("ActiveDevices", "[\"cpuplus:ifs\", \"powerc:app\"]"));
    EXPECT_TRUE(waitFor("DevicesOverviewProgress", overview({{"cpuplus:ifs", 0}, {"powerc:app", 0}})));
    EXPECT_EQ("powerc:app", m_Tracker.getCurrentModule());

    // Result 4 counts as a success and raises the third value; result 3 for the next module raises
    // the sixth instead.
    m_Tracker.finishModuleUpdate("cpuplus:ifs", 4);
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({2, 3, 1, 3, 0, 0, 1})));
    EXPECT_TRUE(waitFor("ActiveDevices", "[\"powerc:app\"]"));
    m_Tracker.finishModuleUpdate("powerc:app", 3);
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({2, 3, 1, 3, 0, 1, 0})));
    EXPECT_TRUE(waitFor("ActiveDevices", "[]"));

    // Reports of a module that is not running, or a second start, change nothing.
    m_Tracker.startModuleUpdate("cpuplus:ifs");
    m_Tracker.finishModuleUpdate("sdars:fw", 2);
    m_Tracker.updateModuleProgress("sdars:fw", 50.0);
    // The refused start is for a module that has already finished, so within one update a name can
    // be started once. The counts stay at 2 started, 1 succeeded and 1 failed, which leaves 3 - 2
    // = 1 remaining.
    EXPECT_TRUE(log->contains("Try to start update of cpuplus:ifs"));
    EXPECT_TRUE(log->contains("Invalid request to finish update of module sdars:fw"));
    EXPECT_EQ(2, m_Tracker.getStartedModuleCount());
    EXPECT_EQ(1, m_Tracker.getSucceededModuleCount());
    EXPECT_EQ(1, m_Tracker.getFailedModuleCount());
    EXPECT_EQ(1, m_Tracker.getRemainingModuleCount());

    m_Tracker.finishDownload();
    EXPECT_TRUE(waitFor("TriggerPanel", "2"));
    m_Tracker.requestRestart();
    EXPECT_TRUE(waitFor("TriggerPanel", "1"));
    EXPECT_FALSE(m_Tracker.isCompletionDeferred());

    // The update continued after a restart: the counts reached before, nothing running.
    m_Tracker.startDownload(3, 1, 10, false);
    // The arguments are 3 succeeded, 1 failed and 10 in total, so 3 + 1 = 4 count as started and
    // 10 - 4 = 6 remain.
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({4, 10, 3, 10, 0, 1, 0})));
    EXPECT_EQ(6, m_Tracker.getRemainingModuleCount());
    EXPECT_EQ("", m_Tracker.getCurrentModule());
    m_Tracker.startModuleUpdate("cpuplus:ifs");
    // The name refused above is accepted here, which shows that a new start of the download
    // forgets the modules of the previous one.
    EXPECT_TRUE(waitFor("GeneralProgress", generalProgress({5, 10, 3, 10, 0, 1, 1})));
}

TEST_F(DsiProgressTrackerTest, OverviewIsSentWhenTheWholePercentChangesLoudlyAtEachTen)
{
    m_Tracker.startDownload(1, false);
    m_Tracker.startModuleUpdate("cpuplus:ifs");
    LogCapture log;
    // The fraction is cut off, so 12.9 repeats 12 and 21.5 repeats 21 and neither is sent again.
    // Values outside the range are clamped: -3.0 becomes 0 and 250.0 becomes 100.
    for (double percent : {12.3, 12.9, 19.9, 20.0, 21.0, 21.5, -3.0, 250.0})
    {
        m_Tracker.updateModuleProgress("cpuplus:ifs", percent);
    }
    // 100 is the last value sent, so once it has arrived the earlier ones are there too and the
    // full list can be compared.
    EXPECT_TRUE(waitFor("DevicesOverviewProgress", overview({{"cpuplus:ifs", 100}})));
    std::vector<std::string> expected;
    // The leading 0 comes from the start of the module, before the first percent was reported. It
    // is missing from the log lines below because the capture begins after that start.
    for (int percent : {0, 12, 19, 20, 21, 0, 100})
    {
        expected.push_back(overview({{"cpuplus:ifs", percent}}));
    }
    EXPECT_EQ(expected, valuesOf(m_Hmi, "DevicesOverviewProgress"));

    std::vector<std::pair<uint32_t, std::string>> lines;
    for (const auto& event : log->getEvents())
    {
        // Finding the text at position 0 makes this a test for a prefix. The part kept begins at
        // the state, so the comparison does not depend on how the module name is logged.
        if (event.m_Message.rfind("ZuruProgressListener.updateDevicesOverviewProgress", 0) == 0)
        {
            lines.emplace_back(event.m_Level, event.m_Message.substr(event.m_Message.find(", 1, ")));
        }
    }
    // Level 3 goes with a change of the tens: 0 to 12, 19 to 20, 21 to 0 and 0 to 100. The steps
    // 12 to 19 and 20 to 21 stay within their ten and are logged at level 1.
    const std::vector<std::pair<uint32_t, std::string>> expectedLines{
        {3, ", 1, 12]], ATTRVALIDFLAG_VALID)"}, {1, ", 1, 19]], ATTRVALIDFLAG_VALID)"},
        {3, ", 1, 20]], ATTRVALIDFLAG_VALID)"}, {1, ", 1, 21]], ATTRVALIDFLAG_VALID)"},
        {3, ", 1, 0]], ATTRVALIDFLAG_VALID)"},  {3, ", 1, 100]], ATTRVALIDFLAG_VALID)"}};
    EXPECT_EQ(expectedLines, lines);
}

TEST_F(DsiProgressTrackerTest, CustomerUpdateShowsOneOverallPercent)
{
    struct Case
    {
        const char* name;
        std::function<void(DsiProgressTracker&)> steps;
        std::pair<std::string, int> expected;
    };
    // The expected numbers follow (modules started before the latest + share of the latest) /
    // planned * 100, cut to a whole number. For the second of three at 40 % that is (1 + 0.4) / 3
    // * 100 = 46.67, shown as 46. At 29 % the division yields a double just under 0.29, and times
    // 100 this is 28.99..., hence 28.
    const Case cases[] = {
        {"one module at 29 % reads 28 (divided first)",
         [](DsiProgressTracker& t)
         {
             t.startDownload(1, true);
             t.startModuleUpdate("a");
             t.updateModuleProgress("a", 29.0);
         },
         {"a", 28}},
        {"one module at 50 %",
         [](DsiProgressTracker& t)
         {
             t.startDownload(1, true);
             t.startModuleUpdate("a");
             t.updateModuleProgress("a", 50.0);
         },
         {"a", 50}},
        {"the second of three at 40 %",
         [](DsiProgressTracker& t)
         {
             t.startDownload(3, true);
             t.startModuleUpdate("a");
             t.finishModuleUpdate("a", 2);
             t.startModuleUpdate("b");
             t.updateModuleProgress("b", 40.0);
         },
         {"b", 46}},
        {"no modules",
         [](DsiProgressTracker& t)
         {
             // Zero planned modules must give 0 and not a division by zero.
             t.startDownload(0, true);
             t.startModuleUpdate("a");
         },
         {"a", 0}},
        {"more started than planned",
         [](DsiProgressTracker& t)
         {
             t.startDownload(1, true);
             t.startModuleUpdate("a");
             t.finishModuleUpdate("a", 2);
             t.startModuleUpdate("b");
         },
         {"b", 100}},
        {"the module started last has finished: counted whole",
         [](DsiProgressTracker& t)
         {
             t.startDownload(4, true);
             t.startModuleUpdate("a");
             t.startModuleUpdate("b");
             // Module "a" is still running, yet it counts as whole because "b" was started after
             // it. With "b" finished that makes 2 of 4, so 50, and the 80 % reported for "a"
             // afterwards does not change it.
             t.updateModuleProgress("a", 70.0);
             t.finishModuleUpdate("b", 2);
             t.updateModuleProgress("a", 80.0);
         },
         {"b", 50}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one tracker and some leave a module running, so each has to begin with
        // startDownload to get rid of what the case before left behind.
        c.steps(m_Tracker);
        EXPECT_TRUE(waitFor("DevicesOverviewProgress", overview({c.expected})))
            << m_Hmi.getAttribute("progress", "DevicesOverviewProgress").value_or("none");
    }
}

TEST_F(DsiProgressTrackerTest, PopupsShowConvertedNumbersAndAreWithdrawnWhenUnanswered)
{
    orv::common::time::FakeClock clock;
    struct Case
    {
        int popupType;
        int code;
        int popupId;
        int popupCode;
    };
    // Type 23 is shown under popup number 15 while the other types keep their number. Codes are
    // converted too: 16 is sent as 15 and 19 as 8, while 23 and the 1 of type 22 are sent as 0.
    const Case cases[] = {{2, 16, 2, 15}, {4, 0, 4, 0}, {23, 23, 15, 0}, {19, 19, 19, 8}, {22, 1, 22, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.popupType);
        // showError returns when the popup is answered or its time has run out, so it needs a
        // thread of its own. The thread's name is what lets the fake clock find the wait.
        std::future<int> answer = orv::test::asyncNamed(
            POPUP_THREAD, [&]
            { return m_Tracker.showError("flash failed", "cpuplus", "ifs", c.popupType, c.code, 7, 15); });
        const PopupRelease release{m_Tracker};
        const std::optional<HmiMessage> popup = m_Hmi.expect("progress", "indicatePopUp");
        ASSERT_TRUE(popup);
        EXPECT_EQ((std::vector<std::string>{std::to_string(c.popupId), "\"cpuplus:ifs\"", "0",
                                            std::to_string(c.popupCode), "7", "\"flash failed\""}),
                  popup->fields);
        // The last argument of showError, 15, is a bound in seconds, so at least 15000 ms must
        // pass. The limit of 30000 ms lets a popup that is never withdrawn fail the next check
        // instead of looping forever.
        EXPECT_GE(advanceUntilReady(clock, answer, 1000, 30000), 15000u);
        // This has to be an ASSERT: get() on a future that is not ready would block, whereas
        // leaving the scope lets the release answer the popup.
        ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::milliseconds(0)));
        // 32768 is the result for a popup that nobody answered.
        EXPECT_EQ(32768, answer.get());
        const std::optional<HmiMessage> dismissal = m_Hmi.expect("progress", "indicateDismissPopUp");
        ASSERT_TRUE(dismissal);
        EXPECT_EQ((std::vector<std::string>{std::to_string(c.popupId), "\"cpuplus:ifs\""}),
                  dismissal->fields);
    }

    // The information popup: withdrawn after its bound, ten minutes.
    std::future<void> information =
        orv::test::asyncNamed(POPUP_THREAD, [&] { m_Tracker.showError("Msg one", "Msg two", 6, 0, 0); });
    const PopupRelease release{m_Tracker};
    const std::optional<HmiMessage> popup = m_Hmi.expect("progress", "indicatePopUp");
    ASSERT_TRUE(popup);
    // The first text travels in the field that holds device and module for an error popup, and the
    // withdrawal below names the popup by that same text.
    EXPECT_EQ((std::vector<std::string>{"6", "\"Msg one\"", "0", "0", "0", "\"Msg two\""}), popup->fields);
    EXPECT_GE(advanceUntilReady(clock, information, 10000, 700000), 600000u);
    ASSERT_EQ(std::future_status::ready, information.wait_for(std::chrono::milliseconds(0)));
    const std::optional<HmiMessage> dismissal = m_Hmi.expect("progress", "indicateDismissPopUp");
    ASSERT_TRUE(dismissal);
    EXPECT_EQ((std::vector<std::string>{"6", "\"Msg one\""}), dismissal->fields);
}

// An abort chosen during one update (here the late devices' "skip all" before the start)
// must not end the next update at once; within the update it holds.
TEST_F(DsiProgressTrackerTest, AnAbortHoldsWithinItsUpdateAndEndsWithTheNextStart)
{
    // Selection 4 with a null text aborts even before an update has started; further down,
    // selection 1 with a text does the same during one.
    m_Tracker.handleUserSelection(4, orv::common::types::SmartPtr<std::string>(), 2);
    EXPECT_TRUE(m_Tracker.isAborted());
    m_Tracker.startDownload(2, true);
    EXPECT_FALSE(m_Tracker.isAborted());

    m_Tracker.startModuleUpdate("a");
    m_Tracker.handleUserSelection(1, orv::common::types::SmartPtr<std::string>(new std::string("x")), 2);
    m_Tracker.finishModuleUpdate("a", 3);
    m_Tracker.startModuleUpdate("b");
    // The abort has to outlast both the end of module "a" and the start of "b", because only a new
    // startDownload takes it back.
    EXPECT_TRUE(m_Tracker.isAborted());

    // The overload that continues an update with earlier counts must clear the abort just as the
    // plain one does.
    m_Tracker.startDownload(0, 0, 2, false);
    EXPECT_FALSE(m_Tracker.isAborted());
}

} // namespace
