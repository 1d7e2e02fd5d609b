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

    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    BusManagerProcess m_Manager;
    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client{&m_Serializer};
};
} // namespace

TEST_F(TesterProgramTest, RequestIsAnsweredAndPrinted)
{
    // The service's side: answers every medium choice with 0 and a start with 5, then 3.
    orv::sim::standin::EventIdReceiver<diag::MediumChoiceEvent> choices(
        m_Client, m_Serializer, events::ORVEVENT_CARCOM_DIAG_ROUTINE_ZURU_QUELLENAUSWAHL,
        [this](const diag::MediumChoiceEvent& request)
        {
            EXPECT_EQ(3, static_cast<int>(request.getData1()));
            send(OrvEventPtr(new diag::RoutineStopEvent(events::MEDIUM_CHOICE_ANSWER,
                                                        diag::payload::T_RoutineStopReasons::ROUTINE_DONE)));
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

    auto choose = startTester({"choose-medium", "3"});
    std::string line;
    ASSERT_TRUE(choose->readLine(line));
    EXPECT_EQ("medium-choice-answer 0", line);
    EXPECT_EQ(0, choose->wait());

    auto start = startTester({"start", "R100"});
    std::vector<std::string> lines;
    while (start->readLine(line))
    {
        lines.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{"start-answer 5", "download-started", "start-answer 3"}), lines);
    EXPECT_EQ(0, start->wait());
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
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"choose-medium"},
                                                      {"read", "nothing"},
                                                      {"coding", "3", "2"},
                                                      {"frobnicate"}})
    {
        std::vector<std::string> all{m_Manager.getTcpUrl()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ChildProgram program(ChildProgram::builtProgram("sim/tester/karvex-tester"), all);
        EXPECT_EQ(2, program.wait()) << arguments[0];
    }
    // Nobody answers: the wait ends after the time-out, saying what was asked and that the
    // service did not answer (standard error read through a shell).
    ChildProgram silent("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1",
                                    ChildProgram::builtProgram("sim/tester/karvex-tester"),
                                    m_Manager.getTcpUrl(), "--timeout", "200", "read", "download-status"});
    ASSERT_TRUE(silent.skipToLine("karvex-tester ready"));
    std::string line;
    ASSERT_TRUE(silent.readLine(line));
    EXPECT_EQ(
        0u,
        line.find("karvex-tester: asked \"read download-status\": the service did not answer within 200 ms"))
        << line;
    EXPECT_EQ(1, silent.wait());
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
