/*
 * Checks how the LoggingManager turns descriptions of the form "level back-end:parameter" into the
 * level and back-ends of each logger. The manager is shared by the whole process, so the fixture
 * registers its capturing factory before each test and resets the manager afterwards. Tests load
 * descriptions from a configuration object, a map or an ini file, log through ordinary Loggers,
 * and then look at which sink received what.
 */
#include "platform/common/logging/LoggingManager.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/LogBackEndFactory.h"
#include "platform/common/logging/LogManagerConfiguration.h"
#include "platform/common/logging/Logger.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace orv::common::logging;
using orv::common::types::SmartPtr;

namespace
{

// Hands out one capturing back-end per parameter, so a test sees where records went.
class NamedCaptureFactory : public LogBackEndFactory
{
public:
    SmartPtr<LogBackEnd> createLogBackEnd(const std::string& parameter) override
    {
        // Indexing adds an empty pointer for a new parameter, which is filled just below. Later
        // requests for that parameter get the same back-end, so descriptions naming the same sink
        // share one record list.
        SmartPtr<CapturingLogBackEnd>& pBackEnd = m_BackEnds[parameter];
        if (!pBackEnd)
        {
            pBackEnd = SmartPtr<CapturingLogBackEnd>(new CapturingLogBackEnd);
        }
        return pBackEnd;
    }
    std::vector<std::string> messages(const std::string& parameter)
    {
        // Looks the sink up without adding it, so asking for one that was never created gives an
        // empty list and changes nothing.
        auto it = m_BackEnds.find(parameter);
        return it == m_BackEnds.end() ? std::vector<std::string>() : it->second->getMessages();
    }

private:
    std::map<std::string, SmartPtr<CapturingLogBackEnd>> m_BackEnds;
};

class LoggingManagerTest : public ::testing::Test
{
protected:
    LoggingManagerTest() : m_pFactory(new NamedCaptureFactory)
    {
        LoggingManager::get().addLogBackEndFactory("named", m_pFactory);
    }
    // Without the reset, the descriptions and factories of one test would still apply in the next.
    ~LoggingManagerTest() override { LoggingManager::get().reset(); }

    // Logs one line at every level on channel and returns "channel:level" per record in sink.
    std::vector<std::string> route(const std::string& channel, const std::string& sink)
    {
        Logger logger(channel);
        for (int level = 1; level <= 6; ++level)
        {
            // Each pass emits one record, because the streaming object ends with the statement.
            // The sink keeps its records, so a second call for it also returns the earlier ones.
            logger << level << channel << ':' << level;
        }
        return m_pFactory->messages(sink);
    }

    SmartPtr<NamedCaptureFactory> m_pFactory;
};

} // namespace

TEST_F(LoggingManagerTest, DescriptionsFromAConfigurationObjectChooseLevelAndBackEnds)
{
    SmartPtr<LogManagerConfiguration> pConfiguration(new LogManagerConfiguration);
    // "*" applies to channels that no other entry matches. The number is the lowest level let
    // through, so "other" delivers 5 and 6 only.
    pConfiguration->setLoggerDescription("*", "5 named:rest");
    pConfiguration->setLoggerDescription("orv.system", "3 named:system");
    // Both this entry and "orv.system" match the journal channel. The longer one wins, and "off"
    // silences even level 6.
    pConfiguration->setLoggerDescription("orv.system.zuru.journal", "off");
    pConfiguration->setLoggerDescription("orv.sys", "1 named:wrong"); // not a dot prefix of orv.system.x
    // One description may name several back-ends, and commas and spaces both separate its parts.
    // Each back-end receives the record.
    pConfiguration->setLoggerDescription("orv.two", "6,named:a, named:b");
    ASSERT_TRUE(LoggingManager::get().init(pConfiguration));

    EXPECT_EQ((std::vector<std::string>{"orv.system.zuru.schedule:3", "orv.system.zuru.schedule:4",
                                        "orv.system.zuru.schedule:5", "orv.system.zuru.schedule:6"}),
              route("orv.system.zuru.schedule", "system"));
    // The sink still holds the four records of the schedule channel, so a count of 4 means that
    // the journal channel added none.
    EXPECT_TRUE(route("orv.system.zuru.journal", "system").size() == 4); // nothing added
    EXPECT_EQ((std::vector<std::string>{"other:5", "other:6"}), route("other", "rest"));
    EXPECT_TRUE(m_pFactory->messages("wrong").empty());
    route("orv.two.x", "a");
    EXPECT_EQ((std::vector<std::string>{"orv.two.x:6"}), m_pFactory->messages("a"));
    EXPECT_EQ((std::vector<std::string>{"orv.two.x:6"}), m_pFactory->messages("b"));
}

TEST_F(LoggingManagerTest, ExistingLoggersFollowANewConfiguration)
{
    // The logger is created before any of the configurations below, so the checks show that it
    // follows the manager's current state and not the state at its construction.
    Logger logger("orv.test.live");
    ASSERT_TRUE(LoggingManager::get().init(std::map<std::string, std::string>{{"orv.test", "off"}}));
    EXPECT_FALSE(logger.isEnabled(6));
    ASSERT_TRUE(LoggingManager::get().init(std::map<std::string, std::string>{{"orv.test", "2 named:live"}}));
    EXPECT_TRUE(logger.isEnabled(2));
    EXPECT_FALSE(logger.isEnabled(1));
    logger << 2 << "now";
    EXPECT_EQ((std::vector<std::string>{"now"}), m_pFactory->messages("live"));
    LoggingManager::get().reset();
    EXPECT_FALSE(logger.isEnabled(3)); // default: warnings and worse
    EXPECT_TRUE(logger.isEnabled(4));
}

TEST_F(LoggingManagerTest, InitFromTheSectionOfAnIniFile)
{
    char dir[] = "/tmp/karvex-logging-XXXXXX";
    // mkdtemp() writes the final name into the array, which therefore has to be writable and not a
    // string literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/log.ini";
    {
        std::ofstream file(path, std::ios::binary);
        // The same key stands in a section before and one after the wanted one, each with a lower
        // level and another sink. Reading the wrong section would therefore show up as an extra
        // "orv.file:1" or as records elsewhere. CRLF line ends, a comment and a quoted value are
        // mixed in.
        file << "[other]\r\norv.file = 1 named:other\r\n"
             << "; comment\r\n[logging]\r\norv.file = \"2 named:file\"\r\n\r\n[after]\r\norv.file = 1 "
                "named:after\r\n";
    }
    ASSERT_TRUE(LoggingManager::get().init(path, "logging"));
    EXPECT_EQ(
        (std::vector<std::string>{"orv.file:2", "orv.file:3", "orv.file:4", "orv.file:5", "orv.file:6"}),
        route("orv.file", "file"));
    EXPECT_TRUE(m_pFactory->messages("other").empty());
    EXPECT_TRUE(m_pFactory->messages("after").empty());

    // A missing file or section leaves the configuration as it is.
    EXPECT_FALSE(LoggingManager::get().init(path, "nosuchsection"));
    EXPECT_FALSE(LoggingManager::get().init(std::string(dir) + "/missing.ini", "logging"));
    EXPECT_TRUE(Logger("orv.file").isEnabled(2));
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(LoggingManagerTest, BadDescriptionsAreReportedAndUnknownBackEndsFallBackToStderr)
{
    testing::internal::CaptureStderr();
    // The result is false because one description cannot be read, yet the other one still takes
    // effect, as the INFO line on stderr shows.
    EXPECT_FALSE(LoggingManager::get().init(
        std::map<std::string, std::string>{{"orv.bad", "loud named:bad"}, {"orv.unknown", "3 nosuch"}}));
    Logger("orv.unknown") << 3 << "to stderr";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("orv.bad")) << err;
    EXPECT_NE(std::string::npos, err.find("unknown back-end \"nosuch\"")) << err;
    EXPECT_NE(std::string::npos, err.find("INFO orv.unknown [main] to stderr")) << err;
    EXPECT_FALSE(Logger("orv.bad").isEnabled(3)); // its description was ignored: default
}

namespace
{
// A back-end that logs while writing, on the channel that feeds it.
class LoggingBackEnd : public LogBackEnd
{
public:
    void writeText(const std::string&) override
    {
        // Counted before logging, so that a nested record which found its way back here would be
        // seen as a second write.
        ++m_Writes;
        // This channel falls under the "orv.test" description that leads to this very back-end, so
        // without a guard in the logging code each write would cause another.
        Logger("orv.test.recursive") << 4 << "inside the back-end";
    }
    int m_Writes = 0;
};

class LoggingBackEndFactory : public LogBackEndFactory
{
public:
    explicit LoggingBackEndFactory(const SmartPtr<LoggingBackEnd>& pBackEnd) : m_pBackEnd(pBackEnd) {}
    SmartPtr<LogBackEnd> createLogBackEnd(const std::string&) override { return m_pBackEnd; }
    // The test holds the same back-end through its own pointer and reads the write count from it.
    SmartPtr<LoggingBackEnd> m_pBackEnd;
};
} // namespace

TEST_F(LoggingManagerTest, ARecordLoggedInsideABackEndGoesToStderrOnly)
{
    SmartPtr<LoggingBackEnd> pBackEnd(new LoggingBackEnd);
    LoggingManager::get().addLogBackEndFactory(
        "recursive", SmartPtr<LogBackEndFactory>(new LoggingBackEndFactory(pBackEnd)));
    ASSERT_TRUE(LoggingManager::get().init(std::map<std::string, std::string>{{"orv.test", "1 recursive"}}));
    testing::internal::CaptureStderr();
    // The outer record reaches the back-end once. The record logged inside it goes to stderr, so
    // the write count stays at 1.
    Logger("orv.test.recursive") << 4 << "outer";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, pBackEnd->m_Writes);
    EXPECT_NE(std::string::npos, err.find("inside the back-end")) << err;
}
