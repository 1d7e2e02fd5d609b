// The installed program on a simulated unit: the stand-in bus manager, log server,
// persistence master, GPIO server (the board, and so the coding word), download agent and the
// peers a coding word asks for, all processes; what the program did is read from the log
// server's file.
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvEvent.h"
#include "metainfo/DownloadPlanBuilder.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"
#include "sim/hmi/StandInHmi.h"
#include "sim/standin/BusRoute.h"
#include "sim/standin/EventIdReceiver.h"
#include "state/PowerEvents.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using orv::communication::CommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEvent;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::sim::hmi::StandInHmi;
using orv::sim::standin::EventIdReceiver;
using orv::test::ChildProgram;
using orv::test::eventually;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::PowerEvents;
using orv::velmora::system::swdownload::schedule::DownloadPlanBuilder;

namespace
{
const char* const REGISTERED = "Registering new download device ";
const char* const STARTED = "until DSI service registration      : ";
const char* const REMOTE_DEVICE = "gateway";
const char* const EEPROM_INI = "/orv/etc/eeprom.ini";
// The service syncs the whole machine as it starts, ends and asks for its restart, which can
// take the better part of the suite's real-time bound on a loaded machine: so may a wait for
// what it does. The bound only ends a broken run.
constexpr std::chrono::seconds SERVICE_LIMIT = orv::test::FakeTimeSteps::REAL_LIMIT;
const int SERVICE_LIMIT_MS = static_cast<int>(std::chrono::milliseconds(SERVICE_LIMIT).count());

// GPIO pins of a board (version, variant and the variant's low bit) and the region of its
// EEPROM data, which narrows the variant's coding word.
struct Board
{
    const char* m_Name;
    std::vector<std::string> m_Pins;
    const char* m_Region;
};
// Both pins 0: no coding word at all, so none of the optional families.
const Board CLEAR_BOARD{"no coding word", {"0=0", "1=0"}, "EU"};
// Variant 2: front-panel controllers and Bluetooth; no SDARS (not North America), no MOST.
const Board FRONT_BOARD{"variant 2", {"0=1", "1=2", "2=0"}, "EU"};
// Variant 12 has no row of its own: every feature, SDARS for North America.
const Board FULL_BOARD{"variant 12", {"0=1", "1=12", "2=0"}, "NAR"};

// The power management's end of the service's restart requests, both kinds.
class RestartRequests
{
public:
    explicit RestartRequests(const std::string& url) : m_Client(&m_Serializer)
    {
        m_Client.connect("POWERMGMT", url.c_str(), false);
        for (uint32_t id : {PowerEvents::RESTART, PowerEvents::RESTART_OTHER_MODE})
        {
            m_Receivers.push_back(
                std::make_unique<EventIdReceiver<OrvEvent>>(m_Client, m_Serializer, id,
                                                            [this](const OrvEvent& request)
                                                            {
                                                                std::lock_guard<std::mutex> lock(m_Mutex);
                                                                m_Received.push_back(request.getEventId());
                                                            }));
        }
        EXPECT_TRUE(orv::sim::standin::waitForBusRoute(m_Client, m_Serializer, SELF_CHECK, "test", url));
    }
    ~RestartRequests() { m_Receivers.clear(); }

    std::vector<uint32_t> received() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received;
    }

private:
    static constexpr uint32_t SELF_CHECK = 0x0810FFFE;

    OrvEventSerializer m_Serializer;
    CommunicationClient m_Client;
    mutable std::mutex m_Mutex;       // guards m_Received
    std::vector<uint32_t> m_Received; // ids in order of arrival
    std::vector<std::unique_ptr<EventIdReceiver<OrvEvent>>> m_Receivers;
};

enum Peer
{
    WIRELESS = 1,
    COCONTROLLER = 2,
    RADIO = 4
};

class ZuruServiceProcessTest : public ::testing::Test
{
protected:
    ZuruServiceProcessTest() : m_Log(m_Files.file("zuru.log"))
    {
        setenv("ORV_MCP_CLIENT_SERVICE_ID", "17", 1);
        setenv("ORV_MCP_CLIENT_SERVICE_ROOT", "256", 1);
        start("sim/logsrv/karvex-logsrv",
              {m_Manager.getTcpUrl(), "--log", m_Log, "--config", "orv.system=1 logsrv:999", "--config",
               "* = 4 logsrv:999"},
              "karvex-logsrv ready");
    }

    void start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& ready)
    {
        m_Peers.push_back(std::make_unique<ChildProgram>(ChildProgram::builtProgram(program), arguments));
        std::string line;
        ASSERT_TRUE(m_Peers.back()->readLine(line)) << program << " did not start";
        ASSERT_EQ(0u, line.rfind(ready, 0)) << line;
    }

    void startPersistence()
    {
        // A unit of its own each time: the service stores what it learnt of the unit.
        start("sim/persmaster/karvex-persmaster",
              {"--store", m_Files.file("values" + std::to_string(++m_Units) + ".txt")},
              "karvex-persmaster ready");
    }
    void startAgent()
    {
        start("sim/agent/karvex-agent", {"--bus", m_Manager.getTcpUrl(), REMOTE_DEVICE},
              "karvex-agent ready");
    }
    void startBoard(const Board& board)
    {
        std::filesystem::create_directories(std::filesystem::path(EEPROM_INI).parent_path());
        std::ofstream(EEPROM_INI) << "[Variant]\nregion = " << board.m_Region << "\n";
        start("sim/gpio/karvex-gpiosrv", board.m_Pins, "karvex-gpiosrv ready");
    }
    void startPowerController(const std::vector<std::string>& switches = {})
    {
        std::vector<std::string> arguments{m_Manager.getTcpUrl(), "--image", m_Files.file("powerc.img")};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        start("sim/powerc/karvex-powerc", arguments, "karvex-powerc ready");
    }
    void startPeers(int peers)
    {
        if (peers & WIRELESS)
        {
            start("sim/wireless/karvex-wireless", {}, "karvex-wireless ready");
        }
        if (peers & COCONTROLLER)
        {
            start("sim/cocontroller/karvex-cocontroller",
                  {m_Manager.getTcpUrl(), "--image", m_Files.file("front.img"), "--prox-image",
                   m_Files.file("prox.img"), "--touch-firmware", m_Files.file("touch.bin")},
                  "karvex-cocontroller ready");
        }
        if (peers & RADIO)
        {
            start("sim/radio/karvex-radio", {m_Manager.getTcpUrl()}, "karvex-radio ready");
        }
    }
    // Everything a unit with the board needs but the peers of its optional families.
    void startUnit(const Board& board)
    {
        startPersistence();
        startBoard(board);
        startAgent();
        startPowerController();
    }

    // The program as the unit has it installed, started as the unit starts it.
    ChildProgram& startService()
    {
        const std::filesystem::path installed(DownloadPlanBuilder::PROGRAM_FILE);
        std::filesystem::create_directories(installed.parent_path());
        // A new file renamed over the old one: the one a service ran from may still be busy
        // for a moment after its end (anything holding the exited process's memory keeps it),
        // and writing into it would fail.
        const std::filesystem::path fresh = installed.string() + ".new";
        std::filesystem::copy_file(ChildProgram::builtProgram("program/karvex"), fresh,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(fresh, installed);
        m_pService = std::make_unique<ChildProgram>(installed.string(), std::vector<std::string>{});
        return *m_pService;
    }

    // The lines of the log since the last forgetLog.
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream stream(TemporaryDirectory::read(m_Log));
        size_t number = 0;
        for (std::string line; std::getline(stream, line); ++number)
        {
            if (number >= m_FirstLine)
            {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // The log server keeps its file open: what was logged so far is skipped instead.
    void forgetLog() { m_FirstLine += logLines().size(); }
    // The lines with the text.
    bool waitForLog(const std::string& text) const
    {
        return eventually([&] { return !linesWith(text).empty(); }, SERVICE_LIMIT);
    }
    std::vector<std::string> linesWith(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : logLines())
        {
            if (line.find(text) != std::string::npos)
            {
                found.push_back(line);
            }
        }
        return found;
    }
    // The devices registered, in order of registration.
    std::vector<std::string> registered() const
    {
        std::vector<std::string> names;
        for (const std::string& line : linesWith(REGISTERED))
        {
            names.push_back(line.substr(line.find(REGISTERED) + std::string(REGISTERED).size()));
        }
        return names;
    }
    // Whether a line with first comes before a line with second.
    bool loggedBefore(const std::string& first, const std::string& second) const
    {
        const std::vector<std::string> lines = logLines();
        const auto a =
            std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(first) != std::string::npos; });
        const auto b =
            std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(second) != std::string::npos; });
        return a != lines.end() && b != lines.end() && a < b;
    }

    // The lifecycle master's soft terminate: the end of a running service.
    void terminateService()
    {
        ChildProgram master(ChildProgram::builtProgram("sim/lifecycle/karvex-mcpmaster"),
                            {m_Manager.getTcpUrl(), "terminate-soft"});
        EXPECT_EQ(0, master.wait(SERVICE_LIMIT_MS));
        EXPECT_EQ(0, m_pService->wait(SERVICE_LIMIT_MS));
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    TemporaryDirectory m_Files;
    const std::string m_Log;
    BusManagerProcess m_Manager;
    std::vector<std::unique_ptr<ChildProgram>> m_Peers;
    std::unique_ptr<ChildProgram> m_pService;
    size_t m_FirstLine = 0;
    int m_Units = 0;
};

TEST_F(ZuruServiceProcessTest, WithoutTheAgentsChannelItEndsAfterStartZuruWithCodeOne)
{
    startPersistence();
    startBoard(FULL_BOARD);
    ChildProgram& service = startService();

    EXPECT_EQ(1, service.wait(SERVICE_LIMIT_MS));
    ASSERT_TRUE(waitForLog("Unable to connect"));
    const std::vector<std::string> zuru = linesWith(" orv.system.zuru");
    ASSERT_EQ(2u, zuru.size()) << "nothing but the two lines";
    EXPECT_NE(std::string::npos, zuru[0].find("TRACE orv.system.zuru [main] start ZURU"));
    EXPECT_NE(std::string::npos,
              zuru[1].find(
                  "FATAL orv.system.zuru [main] Unable to connect to swdownload communication, terminate!"));
}

// Start-ups that fail in a step the program does not expect to fail end with a fatal line
// and code 1, never with a crash.
TEST_F(ZuruServiceProcessTest, AStepThatFailsUnexpectedlyEndsItWithAFatalLineAndCodeOne)
{
    struct Case
    {
        const char* m_Name;
        bool m_Persistence;
        const char* m_Fatal;
    };
    const Case cases[] = {
        // The unit's facts are read from the persistence master first.
        {"no persistence master", false,
         "FATAL orv.system.zuru [main] Unable to start ZURU: no persistence master (orv.persmaster.tx), "
         "terminate!"},
        // The board asks for Bluetooth, but no wireless-adapter process serves it.
        {"no wireless adapter", true,
         "FATAL orv.system.zuru [main] Unable to start ZURU: connect WirelessAdapter failed, terminate!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_pService.reset();
        m_Peers.resize(1); // the log server stays
        if (c.m_Persistence)
        {
            startPersistence();
        }
        startBoard(FRONT_BOARD);
        startAgent();
        startPowerController();
        ChildProgram& service = startService();

        EXPECT_EQ(1, service.wait(SERVICE_LIMIT_MS));
        EXPECT_TRUE(waitForLog(c.m_Fatal)) << c.m_Fatal;
    }
}

// Without the bus manager nothing reaches the log server: the fatal line goes to stderr.
TEST_F(ZuruServiceProcessTest, WithoutTheBusManagerItEndsWithCodeOneNotACrash)
{
    orv::qnx::testsupport::ScopedChannelDirectory nobody;
    EXPECT_EQ(1, startService().wait(SERVICE_LIMIT_MS));
}

TEST_F(ZuruServiceProcessTest, TheCodingWordDecidesTheRegisteredDevices)
{
    struct Case
    {
        const Board& m_Board;
        int m_Peers;
        std::vector<std::string> m_Devices;
        bool m_Display;
        bool m_Most;
        bool m_Sdars;
    };
    const Case cases[] = {
        {CLEAR_BOARD, 0, {"cpuplus", "powerc", REMOTE_DEVICE}, true, false, false},
        {FRONT_BOARD,
         WIRELESS | COCONTROLLER,
         {"cpuplus", "bluetooth", "front", "touch", "prox", "powerc", REMOTE_DEVICE},
         false,
         false,
         false},
        {FULL_BOARD,
         WIRELESS | COCONTROLLER | RADIO,
         {"cpuplus", "bluetooth", "front", "touch", "prox", "powerc", REMOTE_DEVICE},
         false,
         true,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Board.m_Name);
        m_pService.reset();
        m_Peers.resize(1);
        forgetLog();
        startUnit(c.m_Board);
        startPeers(c.m_Peers);
        startService();
        ASSERT_TRUE(waitForLog(STARTED));

        std::vector<std::string> devices = registered();
        // The tuner joins when its receiver hears the firmware version, at any time.
        const auto sdars = std::find(devices.begin(), devices.end(), "sdars");
        if (c.m_Sdars)
        {
            EXPECT_TRUE(sdars != devices.end() || waitForLog(std::string(REGISTERED) + "sdars"));
        }
        if (sdars != devices.end())
        {
            devices.erase(sdars);
        }
        EXPECT_EQ(c.m_Devices, devices);
        EXPECT_EQ(c.m_Display, !linesWith("Creating ABT manager").empty());
        EXPECT_EQ(c.m_Most, !linesWith("Creating MOST download manager").empty());
        EXPECT_EQ(c.m_Sdars, !linesWith("init SDARS device").empty());
        if (c.m_Most)
        {
            EXPECT_TRUE(loggedBefore("Creating MOST download manager", std::string(REGISTERED) + "cpuplus"));
        }
        EXPECT_TRUE(loggedBefore("before init DownloadManager", "no Update pending"));
        EXPECT_EQ(1u, linesWith("INFO orv.system.zuru [main] Startup Times from main start: ").size());
        EXPECT_EQ(1u,
                  linesWith("DEBUG orv.system.zuru [main] until DownloadManager is initialized: ").size());
        terminateService();
    }
}

// The HMI's end of a version upload flags the restart at once, as the end of an update does.
TEST_F(ZuruServiceProcessTest, ARestartFlaggedEndsInTheRestartRequestAndNoEndZuru)
{
    // Without the display's search on worker 3, which holds up the HMI's requests there.
    startUnit(FRONT_BOARD);
    startPeers(WIRELESS | COCONTROLLER);
    RestartRequests restarts(m_Manager.getTcpUrl());
    ChildProgram& service = startService();
    ASSERT_TRUE(waitForLog(STARTED));
    StandInHmi hmi(m_Manager.getTcpUrl());
    // Each of the four services answers (or refuses) a request of its interface.
    const struct
    {
        const char* m_Key;
        const char* m_Interface;
        const char* m_Request;
        std::vector<std::string> m_Arguments;
    } requests[] = {
        {"logging", "ZuruLogging", "getHistory", {}},
        {"progress", "ZuruProgress", "getProgressDetails", {"\"details\""}},
        {"selection", "ZuruSelection", "getMedia", {}},
        {"deviceinfo", "ZuruDeviceInfo", "getDevices", {}},
    };
    for (const auto& request : requests)
    {
        hmi.send(request.m_Key, request.m_Request, request.m_Arguments);
        const std::string name = request.m_Interface;
        EXPECT_TRUE(
            hmi.expectMatching([&](const orv::sim::hmi::HmiMessage& message)
                               { return message.interfaceName == name && message.kind != "attribute"; }))
            << name;
    }
    hmi.send("selection", "endVersionUpload", {});

    ASSERT_TRUE(eventually([&] { return !restarts.received().empty(); }, SERVICE_LIMIT));
    EXPECT_EQ(PowerEvents::RESTART, restarts.received()[0]) << "the plain kind: no power controller flashed";
    ASSERT_TRUE(waitForLog("Send restart Event."));
    EXPECT_TRUE(loggedBefore("Trigger ZURU restart.", "Worker thread zuru.abtEepromService stopped"));
    for (const char* worker : {"zuru.abtEepromService", "zuru.download", "zuru.dsiDiagnosisMedia",
                               "zuru.check", "zuru.anim", "zuru.deviceInstantiator"})
    {
        EXPECT_TRUE(loggedBefore(std::string("Worker thread ") + worker + " stopped", "Send restart Event."))
            << worker;
    }
    EXPECT_TRUE(linesWith("End ZURU").empty());
    EXPECT_EQ(-1, service.wait(0)) << "it waits for the power-down";
}

// The controller's own five attempts run into its reply time-outs (about 15 s in all).
TEST_F(ZuruServiceProcessTest, APowerControllerThatDoesNotAnswerIsLeftOut)
{
    startPersistence();
    startBoard(CLEAR_BOARD);
    startAgent();
    startPowerController({"--answer", "0"});
    startService();
    ASSERT_TRUE(waitForLog(STARTED));

    EXPECT_EQ((std::vector<std::string>{"cpuplus", REMOTE_DEVICE}), registered());
    EXPECT_EQ(1u, linesWith("ERROR orv.system.zuru [main] can not instantiate power device").size());
    EXPECT_EQ(4u, linesWith("(will retry)").size());
    EXPECT_TRUE(loggedBefore("can not instantiate power device", "Try, to get devices from main processor."));
    terminateService();
}

} // namespace
