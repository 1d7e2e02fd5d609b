/*
 * Runs the log server, the lifecycle master and a logging program as real processes around one bus
 * manager and checks what ends up in the log file. The lines the programs print serve as
 * synchronisation: each readLine holds the test until that program has got that far. The log is
 * read only after the server has ended, when its last lines have been written.
 */
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::test::ChildProgram;

namespace
{

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// Looks for a fragment rather than a whole line, so whatever surrounds it in the log does not
// matter.
bool containsLine(const std::vector<std::string>& lines, const std::string& fragment)
{
    for (const std::string& line : lines)
    {
        if (line.find(fragment) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// The log server, the lifecycle master and a program set up like the service, as
// separate processes around the stand-in bus manager.
TEST(LogServerProcessTest, TheServicesLogsReachTheLogServerAndTheMasterEndsIt)
{
    // Set before any child is started, so that the children inherit it; the 17 appears again in
    // the master's lines below.
    setenv("ORV_MCP_CLIENT_SERVICE_ID", "17", 1);
    setenv("ORV_MCP_CLIENT_SERVICE_ROOT", "256", 1);
    orv::test::TemporaryDirectory unit;
    const std::string log = unit.file("logsrv.log");
    // The manager serves its native channel too: in a private directory, beside other tests.
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    BusManagerProcess manager;

    ChildProgram logServer(ChildProgram::builtProgram("sim/logsrv/karvex-logsrv"),
                           {manager.getTcpUrl(), "--log", log, "--config", "orv.system.zuru=3 logsrv:1",
                            "--config", "mcp.client=3 logsrv:0"});
    std::string line;
    // The server prints this after its own event came back, so its subscriptions are in place
    // before the demo logs anything.
    ASSERT_TRUE(logServer.readLine(line));
    ASSERT_EQ("karvex-logsrv ready", line);

    ChildProgram master(ChildProgram::builtProgram("sim/lifecycle/karvex-mcpmaster"),
                        {manager.getTcpUrl(), "--wait-alive", "alive", "check", "terminate-soft"});
    ASSERT_TRUE(master.readLine(line));
    ASSERT_EQ("karvex-mcpmaster ready: service 17, requests 0x14010101, replies 0x14010102", line);

    ChildProgram demo(ChildProgram::builtProgram("sim/logsrv/karvex-logdemo"), {manager.getTcpUrl()});
    ASSERT_TRUE(demo.readLine(line));
    EXPECT_EQ("karvex-logdemo: logged", line);

    std::vector<std::string> masterLines;
    // Reads until the master's output ends, so the comparison below covers the complete list and
    // an extra line would fail it too.
    while (master.readLine(line))
    {
        masterLines.push_back(line);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "reply from 17: kind 1 result 1 text ''", "request kind 1 parameter 1 sent",
                  "reply from 17: kind 1 result 1 text ''", "request kind 3 parameter 2 sent",
                  "reply from 17: kind 3 result 1 text ''", "request kind 2 parameter 1 sent"}),
              masterLines);
    EXPECT_EQ(0, master.wait());
    EXPECT_EQ(0, demo.wait()); // the soft terminate

    ASSERT_TRUE(logServer.readLine(line));
    EXPECT_EQ("karvex-logsrv: configuration sent", line);
    // Its exit writes what was still pending; waiting for that must come before the file is read.
    logServer.terminate();
    EXPECT_EQ(0, logServer.wait());

    const std::vector<std::string> logged = linesOf(orv::test::TemporaryDirectory::read(log));
    EXPECT_TRUE(containsLine(logged, "INFO orv.system.zuru [main] start ZURU"));
    EXPECT_TRUE(containsLine(logged, "ERROR orv.system.zuru [main] an error line"));
    // 13 characters and 587 dots make 600, more than the 252 text bytes of one full piece.
    EXPECT_TRUE(containsLine(logged, "a long line: " + std::string(587, '.')));
    // Either line is accepted as proof that the second configured logger reached the log.
    EXPECT_TRUE(containsLine(logged, "mcp.client [orv.communication.queue@default] Sending watchdog reply") ||
                containsLine(logged, "mcp.client [main] Sending alive reply event to mcp: 1"));
}

} // namespace
