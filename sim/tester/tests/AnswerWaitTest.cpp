// A request of the tester across a restart of the service, against the real bus manager: this
// process plays both the tester and the service's starts, the one before (which takes the
// request and never answers) and the new one (which announces itself and answers what it gets).
#include "sim/tester/AnswerWait.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "diagnosis/api/DiagnosisEvents.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/EventIdReceiver.h"
#include "sim/tester/DiagnosisTester.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::sim::tester::AnswerWait;
using orv::sim::tester::DiagnosisTester;
namespace diag = orv::velmora::system::swdownload::diagnosis;
namespace events = diag::events;

namespace
{
constexpr uint32_t SERVICE_ROUTE_CHECK = 0x080308FD;
constexpr uint32_t TESTER_ROUTE_CHECK = 0x080308FC;

// When the service starts anew, relative to the request, and who answers it.
enum class Start
{
    AFTER_THE_REQUEST,  ///< the start before took the request and was ended before it answered
    BEFORE_THE_REQUEST, ///< the new start was up when the request was sent, and answers it
    AFTER_THE_ANSWER    ///< the start before answered, then the service restarted
};

struct Case
{
    const char* name;
    uint32_t request;
    uint32_t answer;
    bool repeatable;
    uint32_t announcement;
    Start start;
    int sends;
    bool restarted;
    bool failsAgain; ///< the bus client cannot send the request a second time
};

void PrintTo(const Case& c, std::ostream* pOut)
{
    *pOut << c.name;
}

OrvEventPtr answerOf(uint32_t id)
{
    if (id == events::DEVICE_LIST)
    {
        return OrvEventPtr(new diag::DeviceListEvent(id, {}));
    }
    if (id == events::DOWNLOAD_STATUS)
    {
        return OrvEventPtr(
            new diag::DownloadStatusEvent(id, diag::payload::ZURUTriggerReturnDownloadStatus{0, 0, 0}));
    }
    return OrvEventPtr(new diag::RoutineStopEvent(id, diag::payload::T_RoutineStopReasons::ROUTINE_DONE));
}

class AnswerWaitTest : public ::testing::TestWithParam<Case>
{
protected:
    AnswerWaitTest()
    {
        m_Service.connect("ZURU", m_Manager.getTcpUrl().c_str(), false);
        m_Tester.connect("TESTER", m_Manager.getTcpUrl().c_str(), false);
        m_pDiagnosisTester = std::make_unique<DiagnosisTester>(
            m_Tester, m_TesterSerializer, [this](const std::string& line) { say(line); });
    }

    // What the tester's lines and the note that the request went again say, in order.
    void say(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_SaidMutex);
        m_Said.push_back(line);
    }
    std::vector<std::string> said() const
    {
        std::lock_guard<std::mutex> lock(m_SaidMutex);
        return m_Said;
    }

    void announce(uint32_t id, size_t count)
    {
        OrvEventPtr event(new OrvEvent(id));
        ASSERT_TRUE(m_Service.send(event));
        ASSERT_EQ(count, m_pDiagnosisTester->waitFor(id, count).size());
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    BusManagerProcess m_Manager;
    OrvEventSerializer m_ServiceSerializer;
    CommunicationClient m_Service{&m_ServiceSerializer};
    OrvEventSerializer m_TesterSerializer;
    CommunicationClient m_Tester{&m_TesterSerializer};
    mutable std::mutex m_SaidMutex; // guards m_Said
    std::vector<std::string> m_Said;
    std::unique_ptr<DiagnosisTester> m_pDiagnosisTester;
};

TEST_P(AnswerWaitTest, OnlyARequestSafeToRepeatIsSentAgainWhenTheServiceStartsAnewBeforeItsAnswer)
{
    const Case& c = GetParam();
    // Requests are answered once the new start is up.
    std::atomic<bool> newStart{c.start == Start::BEFORE_THE_REQUEST};
    std::atomic<int> taken{0};
    orv::sim::standin::EventIdReceiver<OrvEvent> service(m_Service, m_ServiceSerializer, c.request,
                                                         [&](const OrvEvent&)
                                                         {
                                                             // Which start took it is settled before
                                                             // the test hears that one did.
                                                             const bool answers = newStart;
                                                             ++taken;
                                                             OrvEventPtr answer = answerOf(c.answer);
                                                             if (answers)
                                                             {
                                                                 m_Service.send(answer);
                                                             }
                                                         });
    ASSERT_TRUE(orv::sim::standin::waitForBusRoute(m_Service, m_ServiceSerializer, SERVICE_ROUTE_CHECK,
                                                   "service", "qnx"));
    ASSERT_TRUE(orv::sim::standin::waitForBusRoute(m_Tester, m_TesterSerializer, TESTER_ROUTE_CHECK, "tester",
                                                   "qnx"));
    // How many times the request had gone when the tester was told it went again.
    int sent = 0;
    std::vector<int> sentWhenTold;
    const std::string note = "asked again";
    AnswerWait wait(
        *m_pDiagnosisTester,
        [&](DiagnosisTester& tester)
        {
            if (++sent == 2 && c.failsAgain)
            {
                return false;
            }
            return tester.request(c.request);
        },
        c.answer, c.repeatable,
        [&]
        {
            sentWhenTold.push_back(sent);
            say(note);
        });
    if (c.start == Start::BEFORE_THE_REQUEST)
    {
        announce(c.announcement, 1);
    }
    ASSERT_TRUE(wait.send());
    ASSERT_TRUE(orv::test::eventually([&] { return taken >= 1; }));
    if (c.start == Start::AFTER_THE_ANSWER)
    {
        OrvEventPtr answer = answerOf(c.answer);
        ASSERT_TRUE(m_Service.send(answer));
        ASSERT_EQ(1u, m_pDiagnosisTester->waitFor(c.answer).size());
    }
    if (c.start != Start::BEFORE_THE_REQUEST)
    {
        newStart = true;
        announce(c.announcement, 1);
    }
    const DiagnosisTester::Outcome first = wait.look();
    EXPECT_EQ(c.sends, wait.getSends());
    EXPECT_EQ(c.restarted, wait.hasRestarted());
    EXPECT_EQ(c.failsAgain, wait.hasFailedToSend());
    // Told once the request went again, and only then.
    const bool sentAgain = c.sends == 2 && !c.failsAgain;
    EXPECT_EQ(sentAgain ? std::vector<int>{2} : std::vector<int>{}, sentWhenTold);
    if (c.start == Start::AFTER_THE_ANSWER)
    {
        EXPECT_EQ(DiagnosisTester::Outcome::ANSWERED, first);
    }
    if (sentAgain || c.start != Start::AFTER_THE_REQUEST)
    {
        // The new start answers what it got.
        EXPECT_TRUE(orv::test::eventually(
            [&]
            {
                wait.wait(std::chrono::milliseconds(10));
                return wait.look() == DiagnosisTester::Outcome::ANSWERED;
            }));
        EXPECT_EQ(c.sends, taken.load());
    }
    else
    {
        EXPECT_EQ(DiagnosisTester::Outcome::NONE, first);
    }
    // Looked at once, an announcement sends nothing more.
    wait.look();
    EXPECT_EQ(c.sends, wait.getSends());
    // The note comes before the answer it brought, however soon that was printed.
    const std::vector<std::string> lines = said();
    const auto told = std::find(lines.begin(), lines.end(), note);
    EXPECT_EQ(sentAgain, told != lines.end());
    if (sentAgain)
    {
        EXPECT_NE(lines.end(), std::find(told, lines.end(), DiagnosisTester::printed(*answerOf(c.answer))))
            << ::testing::PrintToString(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerWaitTest,
    ::testing::Values(
        Case{"AReadOutLostInARestartIsAskedAgain", events::DEVICE_LIST_REQUEST, events::DEVICE_LIST, true,
             events::ZURU_IDLE, Start::AFTER_THE_REQUEST, 2, true, false},
        Case{"AlsoWhenTheNewStartHoldsAnUpdate", events::DOWNLOAD_STATUS_REQUEST, events::DOWNLOAD_STATUS,
             true, events::SOFTWARE_UPDATE_STARTED, Start::AFTER_THE_REQUEST, 2, true, false},
        Case{"ARequestThatCannotGoAgainIsNotSaidToHaveGone", events::DEVICE_LIST_REQUEST, events::DEVICE_LIST,
             true, events::ZURU_IDLE, Start::AFTER_THE_REQUEST, 2, true, true},
        Case{"ABackDocumentationIsNotRepeated", events::SHOW_BACK_DOCUMENTATION,
             events::BACK_DOCUMENTATION_ANSWER, false, events::ZURU_IDLE, Start::AFTER_THE_REQUEST, 1, true,
             false},
        Case{"AStartUpBeforeTheRequestIsNoRestart", events::DEVICE_LIST_REQUEST, events::DEVICE_LIST, true,
             events::ZURU_IDLE, Start::BEFORE_THE_REQUEST, 1, false, false},
        Case{"ARestartAfterTheAnswerAsksNothing", events::DEVICE_LIST_REQUEST, events::DEVICE_LIST, true,
             events::ZURU_IDLE, Start::AFTER_THE_ANSWER, 1, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
