#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "sim/busmgr/testsupport/ChildProgram.h"

#include <gtest/gtest.h>
#include <string>

using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::sim::busmgr::testsupport::ChildProgram;

namespace
{
std::string busClient()
{
    return ChildProgram::builtProgram("sim/busmgr/karvex-busclient");
}
} // namespace

TEST(BusManagerProcessTest, ClientProcessesOverQnxAndTcpExchangeEvents)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    BusManagerProcess manager;
    struct Case
    {
        std::string m_AnswererUrl;
        std::string m_AskerUrl;
    };
    const Case cases[] = {
        {manager.getTcpUrl(), manager.getQnxUrl()},
        {manager.getQnxUrl(), manager.getTcpUrl()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("answerer " + c.m_AnswererUrl + ", asker " + c.m_AskerUrl);
        ChildProgram answerer(busClient(),
                              {c.m_AnswererUrl, "ANSWERER", "answer", "0x08200001", "0x08200002"});
        std::string line;
        ASSERT_TRUE(answerer.readLine(line));
        EXPECT_EQ("ANSWERER ready", line);

        ChildProgram asker(busClient(), {c.m_AskerUrl, "ASKER", "ask", "0x08200001", "0x08200002", "hello"});
        ASSERT_TRUE(asker.readLine(line));
        EXPECT_EQ("ASKER received 0x8200002: 'answer to 'hello' from ANSWERER'", line);
        ASSERT_TRUE(answerer.readLine(line));
        EXPECT_EQ("ANSWERER received 0x8200001: 'hello'", line);
        EXPECT_EQ(0, asker.wait());
        EXPECT_EQ(0, answerer.wait());
    }
}
