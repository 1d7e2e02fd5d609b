// karvex-tester as a program against the real bus manager, this process playing the
// service's side of the diagnosis events.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEvents.h"
#include "diagnosis/api/DiagnosisEvents.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/Eventually.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/EventIdReceiver.h"
#include "sim/standin/StandInMain.h"
#include "sim/tester/DiagnosisTester.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::test::ChildProgram;
namespace diag = orv::velmora::system::swdownload::diagnosis;
namespace events = diag::events;

namespace
{
constexpr uint32_t SERVICE_ROUTE_CHECK = 0x080308FD;

class TesterProgramTest : public ::testing::Test
{
protected:
    TesterProgramTest() { m_Client.connect("ZURU", m_Manager.getQnxUrl().c_str(), false); }

    /// Starts the program with the arguments after the URL and reads up to its ready line.
    std::unique_ptr<ChildProgram> startTester(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{m_Manager.getTcpUrl()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto program =
            std::make_unique<ChildProgram>(ChildProgram::builtProgram("sim/tester/karvex-tester"), all);
        std::string line;
        EXPECT_TRUE(program->readLine(line));
        EXPECT_EQ("karvex-tester ready", line);
        return program;
    }

    void routed()
    {
        ASSERT_TRUE(
            orv::sim::standin::waitForBusRoute(m_Client, m_Serializer, SERVICE_ROUTE_CHECK, "test", "qnx"));
    }

    void send(OrvEventPtr event) { ASSERT_TRUE(m_Client.send(event)); }

    /// The program with its standard error read through a shell, the URL first unless the
    /// arguments hold it where it goes.
    std::unique_ptr<ChildProgram> withErrors(const std::vector<std::string>& arguments, bool urlFirst = true)
    {
        std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" 2>&1",
                                     ChildProgram::builtProgram("sim/tester/karvex-tester")};
        if (urlFirst)
        {
            all.push_back(m_Manager.getTcpUrl());
        }
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProgram>("/bin/sh", all);
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    BusManagerProcess m_Manager;
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client{&m_Serializer};
};
} // namespace

TEST_F(TesterProgramTest, RequestIsAnsweredAndPrinted)
{
    // The service's side: accepts medium 3 and refuses any other, answers a start with 5, then 3.
    orv::sim::standin::EventIdReceiver<diag::MediumChoiceEvent> choices(
        m_Client, m_Serializer, events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL,
        [this](const diag::MediumChoiceEvent& request)
        {
            send(OrvEventPtr(new diag::RoutineStopEvent(
                events::MEDIUM_CHOICE_ANSWER, static_cast<int>(request.getData1()) == 3
                                                  ? diag::payload::T_RoutineStopReasons::ROUTINE_DONE
                                                  : diag::payload::T_RoutineStopReasons::ROUTINE_REFUSED)));
        });
    std::mutex mutex; // guards startName, written on the dispatch thread
    std::string startName;
    orv::sim::standin::EventIdReceiver<diag::StartRoutineEvent> starts(
        m_Client, m_Serializer, events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_START,
        [&](const diag::StartRoutineEvent& request)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                startName.assign(request.getData1().m_ReleaseName, 21);
            }
            send(OrvEventPtr(new diag::RoutineStopEvent(
                events::START_ANSWER, diag::payload::T_RoutineStopReasons::ROUTINE_RUNNING)));
            send(OrvEventPtr(new OrvEvent(events::DOWNLOAD_STARTED)));
            send(OrvEventPtr(new diag::RoutineStopEvent(
                events::START_ANSWER, diag::payload::T_RoutineStopReasons::ROUTINE_REFUSED)));
        });
    routed();

    // Each answer's code with its meaning beside it; a refusal ends the program with 4.
    const struct
    {
        std::vector<std::string> command;
        std::vector<std::string> lines;
        int exitCode;
    } cases[] = {
        {{"choose-medium", "3"}, {"medium-choice-answer 0 (medium accepted)"}, 0},
        {{"choose-medium", "1"}, {"medium-choice-answer 3 (medium refused)"}, 4},
        {{"start", "R100"},
         {"start-answer 5 (start running, or a start already pending)", "download-started",
          "start-answer 3 (start refused or failed)"},
         4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        auto tester = startTester(c.command);
        std::vector<std::string> lines;
        std::string line;
        while (tester->readLine(line))
        {
            lines.push_back(line);
        }
        EXPECT_EQ(c.lines, lines);
        EXPECT_EQ(c.exitCode, tester->wait());
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ("R100" + std::string(17, ' '), startName);
}

TEST_F(TesterProgramTest, ListenPrintsEveryNotificationAndServesTheDataPool)
{
    using orv::carcom::interface::DatapoolEvent;
    std::mutex mutex; // guards values, written on the dispatch thread
    std::vector<int> values;
    orv::sim::standin::EventIdReceiver<DatapoolEvent> answers(
        m_Client, m_Serializer, 0x080e0006,
        [&](const DatapoolEvent& answer)
        {
            orv::common::ipc::RpcBuffer value;
            value.init(static_cast<const void*>(answer.getData4()->data()),
                       static_cast<uint32_t>(answer.getData4()->size()));
            const int read = value.getInt();
            std::lock_guard<std::mutex> lock(mutex);
            values = {answer.getData1(), answer.getData3(), read};
        });
    routed();
    auto listen = startTester({"--datapool", "8264=1", "--datapool", "8372=6:3", "listen"});
    send(OrvEventPtr(new OrvEvent(events::UPDATE_FINISHED)));
    diag::payload::SoftwareModulesStatus record;
    record.m_Status = 1;
    record.m_Info[0] = 0x18;
    send(OrvEventPtr(new diag::ModulesStatusEvent(events::SOFTWARE_MODULES_STATUS, record)));
    orv::carcom::interface::ByteBlock empty(new std::vector<unsigned char>());
    send(OrvEventPtr(new DatapoolEvent(0x080e0005, 8264, 1, 0, empty)));
    std::string line;
    ASSERT_TRUE(listen->readLine(line));
    EXPECT_EQ("update-finished", line);
    ASSERT_TRUE(listen->readLine(line));
    EXPECT_EQ("modules-status status=1 info=180000 text=000000000000 \"\"", line);
    ASSERT_TRUE(listen->readLine(line));
    EXPECT_EQ("datapool-request 8264", line);
    ASSERT_TRUE(listen->readLine(line));
    EXPECT_EQ("datapool-value 8264 1 status 4", line);
    // The answer is awaited while the tester still runs: the line tells it was handed to the
    // client's send queue, not that it reached the manager.
    EXPECT_TRUE(orv::test::eventually(
        [&]
        {
            std::lock_guard<std::mutex> lock(mutex);
            return values == std::vector<int>{8264, 4, 1};
        }));
    listen->terminate();
    EXPECT_EQ(0, listen->wait());
}

TEST_F(TesterProgramTest, WrongCommandLinesAndMissingAnswers)
{
    const std::string url = m_Manager.getTcpUrl();
    // A wrong command line ends with 2 before it connects, naming what is wrong, then the usage.
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
        bool urlFirst = true; // else the arguments hold the URL where it goes
    } wrong[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"choose-medium"}, "wrong arguments of command 'choose-medium' (choose-medium CODE)"},
        {{"listen", "now"}, "wrong arguments of command 'listen' (listen)"},
        {{"read", "nothing"},
         "wrong arguments of command 'read' (read train-names|download-status|medium-status|device-list): "
         "no read-out 'nothing'"},
        {{"coding", "3", "2"},
         "wrong arguments of command 'coding' (coding ANIMATION MOST): a number from 0 to 1, not '2'"},
        {{"write-eeprom", "16", "0a1"},
         "wrong arguments of command 'write-eeprom' (write-eeprom ADDRESS HEX): two hexadecimal digits a "
         "byte, not '0a1'"},
        {{"--frob", "confirm"}, "unknown switch '--frob'"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--timeout", "soon", "confirm"},
         "--timeout takes a number of milliseconds from 0 to 4294967295, not 'soon'"},
        {{"--datapool", "8264", "listen"}, "--datapool takes ID=VALUE[:STATUS], not '8264'"},
        // Switches may stand before the URL; the first other word is the URL.
        {{"--timeout", "5", url, "frobnicate"}, "unknown command 'frobnicate'", false},
        {{"--timeout", "5", url}, "no command", false},
        {{"--timeout", "5"}, "no URL", false},
        {{"--timeout", "5", "confirm"}, "not a bus URL 'confirm' (Invalid host address: confirm)", false},
        {{"tcp://127.0.0.1:0", "confirm"}, "not a bus URL 'tcp://127.0.0.1:0' (Invalid port: 0)", false},
        {{"qnx://manager", "confirm"},
         "not a bus URL 'qnx://manager' (Neither local nor global QNX protocol)",
         false},
    };
    std::string line;
    for (const auto& c : wrong)
    {
        SCOPED_TRACE(c.error);
        auto program = withErrors(c.arguments, c.urlFirst);
        ASSERT_TRUE(program->readLine(line));
        EXPECT_EQ("karvex-tester: " + c.error, line);
        ASSERT_TRUE(program->readLine(line));
        EXPECT_EQ(0u, line.find("usage: karvex-tester URL ")) << line;
        EXPECT_EQ(2, program->wait());
    }
    // Nobody answers: the wait ends after the time-out, saying what was asked, that the
    // service did not answer, and why it may not have: the display's requests go unanswered
    // on a unit without the CAN display, the others while an update waits for the HMI.
    const std::string pending = "(after a restart a pending update waits for the HMI's TriggerPanel request: "
                                "karvex-hmi --follow-update)";
    const std::string noDisplay = "(the service answers the display's EEPROM and adaption requests only on a "
                                  "unit with the CAN display: without one, no answer comes)";
    const struct
    {
        std::vector<std::string> command;
        std::string why;
    } silences[] = {
        {{"read", "download-status"}, pending},  {{"back-documentation"}, pending},
        {{"read-eeprom", "16", "6"}, noDisplay}, {{"write-eeprom", "16", "0a0b"}, noDisplay},
        {{"read-adaption", "1"}, noDisplay},     {{"write-adaption", "1", "2", "3"}, noDisplay},
    };
    for (const auto& c : silences)
    {
        const std::string asked = orv::sim::standin::joined(c.command, " ");
        SCOPED_TRACE(asked);
        std::vector<std::string> arguments{"--timeout", "200", url};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        auto silent = withErrors(arguments, false);
        ASSERT_TRUE(silent->skipToLine("karvex-tester ready"));
        ASSERT_TRUE(silent->readLine(line));
        EXPECT_EQ("karvex-tester: asked \"" + asked + "\": the service did not answer within 200 ms " + c.why,
                  line);
        EXPECT_EQ(1, silent->wait());
    }
    // The help says what the switches and commands do.
    ChildProgram help(ChildProgram::builtProgram("sim/tester/karvex-tester"), {"--help"});
    std::string text;
    while (help.readLine(line))
    {
        text += line + "\n";
    }
    EXPECT_EQ(0, help.wait());
    for (const char* part : {"--timeout MS", "--datapool ID=VALUE", "read WHAT", "confirm"})
    {
        EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
    }
    // A request without answer ends once routed.
    auto confirm = startTester({"confirm"});
    EXPECT_EQ(0, confirm->wait());
}

// The service restarts while a request is under way, as it does after the tester's confirmation:
// its start before takes the request and never answers, the new start announces itself and
// answers what it gets. A read-out is sent again and answered; a request that is not safe to
// repeat is not, and the message says that the service restarted (not that an update waits).
TEST_F(TesterProgramTest, ARequestLostInARestartIsAskedAgainOrSaidSo)
{
    std::atomic<int> deviceLists{0};
    orv::sim::standin::EventIdReceiver<OrvEvent> deviceList(
        m_Client, m_Serializer, events::DEVICE_LIST_REQUEST,
        [&](const OrvEvent&)
        {
            if (++deviceLists == 1)
            {
                send(OrvEventPtr(new OrvEvent(events::ZURU_IDLE)));
                return;
            }
            send(OrvEventPtr(new diag::DeviceListEvent(events::DEVICE_LIST, {})));
        });
    std::atomic<int> backDocumentations{0};
    orv::sim::standin::EventIdReceiver<OrvEvent> backDocumentation(
        m_Client, m_Serializer, events::SHOW_BACK_DOCUMENTATION,
        [&](const OrvEvent&)
        {
            ++backDocumentations;
            send(OrvEventPtr(new OrvEvent(events::ZURU_IDLE)));
        });
    routed();
    // The time-outs bound a broken run: the read-out ends with its answer.
    auto read = withErrors({"--timeout", "20000", "read", "device-list"});
    ASSERT_TRUE(read->skipToLine("karvex-tester ready"));
    std::string line;
    ASSERT_TRUE(read->readLine(line));
    EXPECT_EQ("idle", line);
    ASSERT_TRUE(read->readLine(line));
    EXPECT_EQ("karvex-tester: the service restarted before it answered \"read device-list\": asked again",
              line);
    ASSERT_TRUE(read->readLine(line));
    EXPECT_EQ(0u, line.find("device-list ")) << line;
    EXPECT_EQ(0, read->wait());
    EXPECT_EQ(2, deviceLists.load());

    auto shown = withErrors({"--timeout", "2000", "back-documentation"});
    ASSERT_TRUE(shown->skipToLine("karvex-tester ready"));
    ASSERT_TRUE(shown->readLine(line));
    EXPECT_EQ("idle", line);
    ASSERT_TRUE(shown->readLine(line));
    EXPECT_EQ(
        "karvex-tester: asked \"back-documentation\": the service did not answer within 2000 ms (the service "
        "restarted after the request was sent, and its new start may not have got it: ask again)",
        line);
    EXPECT_EQ(1, shown->wait());
    EXPECT_EQ(1, backDocumentations.load());
}

// A tester whose unit ends under it (its bus manager gone) ends at once and says so, whether
// it waits for an answer that can no longer come or listens, with no ERROR line; standard error
// read through a shell.
TEST(TesterProgramEndTest, TheTesterEndsWhenItsBusManagerGoes)
{
    const struct
    {
        std::vector<std::string> command;
        uint32_t request; // what the tester sends, 0 for nothing
        std::string error;
    } cases[] = {
        {{"read", "download-status"},
         events::DOWNLOAD_STATUS_REQUEST,
         "karvex-tester: asked \"read download-status\": the bus is gone: the tester ends"},
        {{"listen"}, 0, "karvex-tester: the bus is gone: the tester ends"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        ChildProgram manager(ChildProgram::builtProgram("sim/busmgr/karvex-busmgr"),
                             {"--port", "0", "--no-qnx"});
        std::string line;
        ASSERT_TRUE(manager.readLine(line));
        const std::string url = "tcp://127.0.0.1:" + line.substr(line.rfind(':') + 1);
        // The service's side, only to see the request pass: the manager ends once it has, so the
        // tester waits for its answer then, not still sending it.
        OrvEventSerializer serializer;
        auto pService = std::make_unique<CommunicationClient>(&serializer);
        std::atomic<bool> requested{false};
        std::unique_ptr<orv::sim::standin::EventIdReceiver<OrvEvent>> pRequests;
        if (c.request != 0)
        {
            pService->connect("ZURU", url.c_str(), false);
            pRequests = std::make_unique<orv::sim::standin::EventIdReceiver<OrvEvent>>(
                *pService, serializer, c.request, [&](const OrvEvent&) { requested = true; });
            ASSERT_TRUE(
                orv::sim::standin::waitForBusRoute(*pService, serializer, SERVICE_ROUTE_CHECK, "test", url));
        }
        // The time-out is far beyond the test's own waits: only the end of the bus ends it.
        std::vector<std::string> all{"-c",
                                     "exec \"$0\" \"$@\" 2>&1",
                                     ChildProgram::builtProgram("sim/tester/karvex-tester"),
                                     "--timeout",
                                     "3600000",
                                     url};
        all.insert(all.end(), c.command.begin(), c.command.end());
        ChildProgram tester("/bin/sh", all);
        ASSERT_TRUE(tester.skipToLine("karvex-tester ready"));
        if (c.request != 0)
        {
            ASSERT_TRUE(orv::test::eventually([&] { return requested.load(); }));
        }
        // Gone before the manager, so that its end is no error of the test's client.
        pRequests.reset();
        pService.reset();
        manager.terminate();
        // The end of the unit is no error of its bus client.
        std::vector<std::string> errors;
        std::string printed;
        bool said = false;
        while (!said && tester.readLine(line))
        {
            printed += line + "\n";
            said = line == c.error;
            if (line.find(" ERROR ") != std::string::npos)
            {
                errors.push_back(line);
            }
        }
        EXPECT_TRUE(said) << printed;
        EXPECT_EQ(std::vector<std::string>{}, errors);
        EXPECT_EQ(1, tester.wait());
    }
}

TEST(DiagnosisTesterTest, AnAnswerPrintsWhatItsCodeMeansBesideTheNumber)
{
    using DiagnosisTester = orv::sim::tester::DiagnosisTester;
    using Status = diag::payload::ZURUTriggerReturnDownloadStatus;
    auto routine = [](uint32_t id, int reason)
    {
        return OrvEventPtr(
            new diag::RoutineStopEvent(id, static_cast<diag::payload::T_RoutineStopReasons>(reason)));
    };
    auto status = [](uint32_t value, uint16_t started, uint16_t total)
    {
        return OrvEventPtr(
            new diag::DownloadStatusEvent(events::DOWNLOAD_STATUS, Status{value, started, total}));
    };
    const struct
    {
        OrvEventPtr event;
        const char* printed;
    } cases[] = {
        {routine(events::MEDIUM_CHOICE_ANSWER, 0), "medium-choice-answer 0 (medium accepted)"},
        {routine(events::MEDIUM_CHOICE_ANSWER, 3), "medium-choice-answer 3 (medium refused)"},
        {routine(events::MEDIUM_CHOICE_ANSWER, 5), "medium-choice-answer 5"}, // never sent: no meaning
        {routine(events::START_ANSWER, 5), "start-answer 5 (start running, or a start already pending)"},
        {routine(events::START_ANSWER, 0), "start-answer 0 (update started)"},
        {routine(events::START_ANSWER, 3), "start-answer 3 (start refused or failed)"},
        {routine(events::BACK_DOCUMENTATION_ANSWER, 0),
         "back-documentation-answer 0 (back documentation shown)"},
        {routine(events::BACK_DOCUMENTATION_ANSWER, 3),
         "back-documentation-answer 3 (back documentation refused)"},
        {status(0, 0, 0), "download-status 0 0 0 (no update)"},
        {status(1, 5, 12), "download-status 1 5 12 (update running, 5 of 12 modules started)"},
        {status(2, 0, 0), "download-status 2 0 0 (finished with success)"},
        {status(3, 0, 0), "download-status 3 0 0 (back documentation shown)"},
        {status(4, 0, 0), "download-status 4 0 0 (failed)"},
        {status(9, 0, 0), "download-status 9 0 0"},
        {OrvEventPtr(new OrvEvent(events::UPDATE_FINISHED)), "update-finished"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.printed, DiagnosisTester::printed(*c.event));
    }
}

TEST(DiagnosisTesterTest, TheFirstDecidingAnswerTellsWhetherTheRequestWasRefused)
{
    using DiagnosisTester = orv::sim::tester::DiagnosisTester;
    using Outcome = DiagnosisTester::Outcome;
    auto answer = [](uint32_t id, int reason)
    {
        OrvEventPtr event(
            new diag::RoutineStopEvent(id, static_cast<diag::payload::T_RoutineStopReasons>(reason)));
        const std::string line = DiagnosisTester::describe(*event);
        return DiagnosisTester::Received{id, line, std::shared_ptr<const OrvEvent>(event.release())};
    };
    const DiagnosisTester::Received failedStatus{
        events::DOWNLOAD_STATUS, "",
        std::make_shared<diag::DownloadStatusEvent>(events::DOWNLOAD_STATUS,
                                                    diag::payload::ZURUTriggerReturnDownloadStatus{4, 0, 0})};
    const struct
    {
        const char* what;
        uint32_t answerId;
        std::vector<DiagnosisTester::Received> received;
        Outcome outcome;
    } cases[] = {
        {"nothing yet", events::START_ANSWER, {}, Outcome::NONE},
        {"another routine's refusal",
         events::START_ANSWER,
         {answer(events::MEDIUM_CHOICE_ANSWER, 3)},
         Outcome::NONE},
        {"start running only", events::START_ANSWER, {answer(events::START_ANSWER, 5)}, Outcome::RUNNING},
        {"started",
         events::START_ANSWER,
         {answer(events::START_ANSWER, 5), answer(events::START_ANSWER, 0)},
         Outcome::ANSWERED},
        {"start failed",
         events::START_ANSWER,
         {answer(events::START_ANSWER, 5), answer(events::START_ANSWER, 3)},
         Outcome::REFUSED},
        {"start refused at once", events::START_ANSWER, {answer(events::START_ANSWER, 3)}, Outcome::REFUSED},
        {"medium accepted",
         events::MEDIUM_CHOICE_ANSWER,
         {answer(events::MEDIUM_CHOICE_ANSWER, 0)},
         Outcome::ANSWERED},
        {"medium refused",
         events::MEDIUM_CHOICE_ANSWER,
         {answer(events::MEDIUM_CHOICE_ANSWER, 3)},
         Outcome::REFUSED},
        {"back documentation refused",
         events::BACK_DOCUMENTATION_ANSWER,
         {answer(events::BACK_DOCUMENTATION_ANSWER, 3)},
         Outcome::REFUSED},
        // A read-out is answered whatever the state it reports.
        {"status of a failed update", events::DOWNLOAD_STATUS, {failedStatus}, Outcome::ANSWERED},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.outcome, DiagnosisTester::outcomeOf(c.answerId, c.received)) << c.what;
    }
}
