/*
 * Tests how logging configurations received over the bus reach the process's loggers, and how
 * RpcLogConfiguration is read, sent and written to a file. An event delivered to FakeBus is
 * handled on the helper's queue thread, which calls applyFile or applyConfiguration;
 * RecordingHelper overrides both and notes their arguments for the test thread to wait on. The
 * tests that let a configuration through to the LoggingManager reset it afterwards, because it is
 * shared by the whole process.
 */
#include "bus/logging/LogConfigHelper.h"

#include "bus/IComClientQueue.h"
#include "bus/logging/LogSrvEvents.h"
#include "bus/logging/LogSrvLogBackEndFactory.h"
#include "bus/logging/RpcLogConfiguration.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/errors/IllFormedException.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/logging/LoggingManager.h"
#include "platform/common/system/Thread.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using orv::common::ipc::RpcBuffer;
using orv::common::logging::LogManagerConfiguration;
using orv::common::types::SmartPtr;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;
using orv::velmora::logging::common::LogConfigHelper;
using orv::velmora::logging::common::LogSrvConfigChangedEvent;
using orv::velmora::logging::common::LogSrvConfigEvent;
using orv::velmora::logging::common::RpcLogConfiguration;
namespace LogSrvEvents = orv::velmora::logging::common::LogSrvEvents;
using Descriptions = std::map<std::string, std::string>;

namespace
{

// Records what would reach the LoggingManager, and on which thread; passes it on when asked.
class RecordingHelper : public LogConfigHelper
{
public:
    // Without passOn the calls are only recorded, so the loggers of the test process keep their
    // settings.
    RecordingHelper(FakeBus& bus, bool passOn = false)
        : LogConfigHelper(&bus.m_Client, &bus.m_Serializer), m_PassOn(passOn)
    {
    }

    // One call of either method: a file call fills path and section, a configuration call sets
    // m_HasConfiguration and the descriptions.
    struct Call
    {
        std::string m_Path;
        std::string m_Section;
        bool m_HasConfiguration = false;
        Descriptions m_Descriptions;
        std::string m_Thread;
    };

    // A timeout is not reported here; the list is then shorter than count, which the caller can
    // tell from its size.
    std::vector<Call> waitFor(size_t count)
    {
        orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Calls.size() >= count;
            });
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

protected:
    // Passes the call on first and records it last, so once waitFor returns the loggers have
    // already changed. applyConfiguration keeps the same order.
    void applyFile(const std::string& path, const std::string& section) override
    {
        if (m_PassOn)
        {
            LogConfigHelper::applyFile(path, section);
        }
        record({path, section, false, {}, orv::common::system::Thread::getCurrentName()});
    }
    void applyConfiguration(const SmartPtr<LogManagerConfiguration>& pConfiguration) override
    {
        if (m_PassOn)
        {
            LogConfigHelper::applyConfiguration(pConfiguration);
        }
        record({"", "", true, pConfiguration->getLoggerDescriptions(),
                orv::common::system::Thread::getCurrentName()});
    }

private:
    void record(const Call& call)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }

    const bool m_PassOn;
    std::mutex m_Mutex;
    std::vector<Call> m_Calls;
};

RpcLogConfiguration configurationOf(const Descriptions& descriptions)
{
    RpcLogConfiguration configuration;
    for (const auto& [name, description] : descriptions)
    {
        configuration.setLoggerDescription(name, description);
    }
    return configuration;
}

TEST(LogConfigHelperTest, ConstructionSubscribesTheQueueAndAsksTheLogServer)
{
    FakeBus bus;
    {
        RecordingHelper helper(bus);
        const std::vector<FakeBus::Frame> requests = bus.sentWithId(LogSrvEvents::CONFIG_REQUEST, 1);
        ASSERT_EQ(1u, requests.size());
        // The request is the bare event id 0x070A0069, low byte first, with no payload.
        EXPECT_EQ((FakeBus::Frame{0x69, 0x00, 0x0A, 0x07}), requests[0]);
    }
    // Unsubscribed again: a configuration now reaches nobody and nothing breaks.
    bus.deliver(LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "", "/etc/log.ini"));
}

TEST(LogConfigHelperTest, AConfigurationFileIsAppliedFromItsPathOrUnderCpu)
{
    orv::test::TemporaryDirectory directory;
    const std::string existing = directory.write("log.ini", "[logging]\r\n* = 4\r\n");
    const std::string missing = directory.file("absent.ini");
    orv::common::logging::LogCapture capture;
    FakeBus bus;
    RecordingHelper helper(bus);
    Probe probe;
    // Subscribed to the helper's own queue and after the helper, so when the probe has seen three
    // events the helper has had them too.
    bus.m_Client.getQueue(LogConfigHelper::QUEUE, LogConfigHelper::QUEUE_PRIORITY)
        ->subscribe(&probe, std::vector<uint32_t>{LogSrvEvents::CONFIG_CHANGED});

    // An empty path is logged but not applied, hence three events and two calls below.
    bus.deliver(LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "x", ""));
    bus.deliver(LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "x", existing));
    bus.deliver(LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "x", missing));
    ASSERT_TRUE(probe.waitFor(3));

    const std::vector<RecordingHelper::Call> calls = helper.waitFor(2);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(existing, calls[0].m_Path);
    EXPECT_EQ("logging", calls[0].m_Section);
    // The file is missing at its own path, so the helper puts /cpu in front of it; the log line
    // still has the path as received.
    EXPECT_EQ("/cpu" + missing, calls[1].m_Path);
    EXPECT_EQ("logging", calls[1].m_Section);
    EXPECT_EQ("orv.communication.queue@logconfig", calls[0].m_Thread);
    EXPECT_TRUE(capture->contains("new logging configuration file: " + missing));
    const std::vector<std::string> messages = capture->getMessages();
    // Compares whole messages, so it counts only the line from the empty path.
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "new logging configuration file: "));
    bus.m_Client.getQueue(LogConfigHelper::QUEUE, LogConfigHelper::QUEUE_PRIORITY)->unsubscribe(&probe);
}

TEST(LogConfigHelperTest, ADescriptionsEventIsAppliedAsAConfiguration)
{
    FakeBus bus;
    RecordingHelper helper(bus);
    // A configuration without descriptions is applied too, unlike an empty path.
    bus.deliver(LogSrvConfigEvent(LogSrvEvents::CONFIG, configurationOf({})));
    bus.deliver(LogSrvConfigEvent(LogSrvEvents::CONFIG, configurationOf({{"a", "3"}, {"b.c", "off"}})));
    const std::vector<RecordingHelper::Call> calls = helper.waitFor(2);
    ASSERT_EQ(2u, calls.size());
    EXPECT_TRUE(calls[0].m_HasConfiguration);
    EXPECT_TRUE(calls[0].m_Descriptions.empty());
    EXPECT_EQ((Descriptions{{"a", "3"}, {"b.c", "off"}}), calls[1].m_Descriptions);
}

TEST(LogConfigHelperTest, AReceivedConfigurationChangesTheLoggers)
{
    orv::test::TemporaryDirectory directory;
    const std::string file = directory.write("log.ini", "[logging]\r\nlogconfig.probe = off\r\n");
    FakeBus bus;
    RecordingHelper helper(bus, true);
    orv::common::logging::Logger probe("logconfig.probe.unit");
    // Enabled before any configuration arrives, so the change to false below must come from the
    // file. The file names logconfig.probe, and the setting also holds for logconfig.probe.unit
    // beneath it.
    ASSERT_TRUE(probe.isEnabled(6));

    bus.deliver(LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "", file));
    helper.waitFor(1);
    EXPECT_FALSE(probe.isEnabled(6));

    bus.deliver(LogSrvConfigEvent(LogSrvEvents::CONFIG, configurationOf({{"logconfig.probe", "2"}})));
    // Counts from the start: the file was call 1, this configuration is call 2.
    helper.waitFor(2);
    EXPECT_TRUE(probe.isEnabled(2));
    // Level 2 is the lowest that passes: 2 is enabled and 1 is not.
    EXPECT_FALSE(probe.isEnabled(1));
    orv::common::logging::LoggingManager::get().reset();
}

TEST(LogConfigHelperTest, OtherIdsMakeNoEvent)
{
    FakeBus bus;
    LogConfigHelper helper(&bus.m_Client, &bus.m_Serializer);
    RpcBuffer buffer;
    buffer.storeInt(0x070A0066);
    buffer.storeString("text");
    // Back to the start, so that deserialize reads the id first.
    buffer.setPos(0);
    EXPECT_FALSE(helper.deserialize(buffer));
}

TEST(LogConfigHelperTest, TheConfigurationTravelsInNameOrderAndRefusesLyingCounts)
{
    RpcBuffer input;
    input.storeInt(2);
    input.storeString("b");
    input.storeString("x");
    input.storeString("a");
    input.storeString("y");
    input.setPos(0);
    RpcLogConfiguration configuration;
    // Must be gone afterwards: reading replaces the descriptions and does not add to them.
    configuration.setLoggerDescription("stale", "1");
    input >> configuration;
    EXPECT_EQ((Descriptions{{"a", "y"}, {"b", "x"}}), configuration.getLoggerDescriptions());

    RpcBuffer output;
    output << configuration;
    RpcBuffer expected;
    expected.storeInt(2);
    expected.storeString("a");
    expected.storeString("y");
    expected.storeString("b");
    expected.storeString("x");
    EXPECT_EQ(std::string(expected.getData(), expected.getSize()),
              std::string(output.getData(), output.getSize()));

    // Each buffer holds one pair. A negative count, one larger than the pairs present and the
    // largest int must all be refused, and not lead to reading past the end or reserving room for
    // that many.
    for (int32_t count : {-1, 3, 0x7FFFFFFF})
    {
        RpcBuffer lying;
        lying.storeInt(count);
        lying.storeString("a");
        lying.storeString("y");
        lying.setPos(0);
        RpcLogConfiguration read;
        EXPECT_THROW(lying >> read, orv::common::errors::InvalidArgumentException) << count;
    }
}

TEST(LogConfigHelperTest, WriteIniFileWritesTheLoggingSection)
{
    orv::test::TemporaryDirectory directory;
    const std::string path = directory.write("log.ini", "[old]\r\nkey = value\r\n");
    configurationOf({{"orv.system", "2 logsrv:1"}, {"*", "4"}}).writeIniFile(path);
    // The section [old] is gone, since the file is replaced as a whole. The names come out sorted,
    // and * stands before the letters.
    EXPECT_EQ("[logging]\r\n* = 4\r\norv.system = 2 logsrv:1\r\n", orv::test::TemporaryDirectory::read(path));

    // The back-ends of "logsrv" go to the process's bus, not to a bus of an earlier test.
    orv::velmora::logging::common::registerLogSrvLogBackEndFactory();
    // Reads the written file back; logsrv:1 needs the factory registered above.
    EXPECT_TRUE(orv::common::logging::LoggingManager::get().init(path, "logging"));
    orv::common::logging::LoggingManager::get().reset();

    const std::string broken = directory.write("broken.ini", "[unclosed\r\n");
    // The old file is parsed before it is replaced, so a broken one gives an exception and keeps
    // its content.
    EXPECT_THROW(configurationOf({{"a", "1"}}).writeIniFile(broken), orv::common::ini::IllFormedException);
    EXPECT_EQ("[unclosed\r\n", orv::test::TemporaryDirectory::read(broken));
}

} // namespace
