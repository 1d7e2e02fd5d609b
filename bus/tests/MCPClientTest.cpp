/*
 * Drives MCPClient through a FakeBus: tests deliver request events, the bus's dispatch thread
 * hands them to the client, and the frames it sends back are decoded and compared. The client
 * takes its ids from two environment variables, so an Environment must exist before the client is
 * built; the fixture holds one for service 17 and root 256. request() waits on a Probe before the
 * checks run. The last tests follow terminate requests, which end the process or release the
 * owner, depending on the owner's type.
 */
#include "bus/lifecycle/MCPClient.h"

#include "bus/lifecycle/McpEvents.h"
#include "bus/lifecycle/ServiceControl.h"
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "bus/testsupport/FakeBus.h"
#include "bus/testsupport/Probe.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/system/Thread.h"
#include "platform/common/watchdog/WatchDogManager.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orv::system::mcp::client;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using orv::communication::testsupport::Probe;

namespace
{

const uint32_t SERVICE_ID = 17;
const uint32_t ROOT = 256;
// Root 256 is 0x100; or-ed into 0x14010001 and 0x14010002 it gives this id and the next. These
// constants have to agree with the strings the fixture puts into the environment.
const uint32_t REQUEST_ID = 0x14010101;
const uint32_t REPLY_ID = 0x14010102;

// Decoded payload of one reply frame, with the fields in wire order.
struct Reply
{
    uint32_t m_ServiceId;
    uint32_t m_Kind;
    uint32_t m_Result;
    std::string m_Text;
    bool operator==(const Reply& other) const
    {
        return m_ServiceId == other.m_ServiceId && m_Kind == other.m_Kind && m_Result == other.m_Result &&
               m_Text == other.m_Text;
    }
};

// gtest finds this operator by argument-dependent lookup, so a failed comparison prints the fields
// instead of raw bytes.
std::ostream& operator<<(std::ostream& stream, const Reply& reply)
{
    return stream << "{" << reply.m_ServiceId << ", " << reply.m_Kind << ", " << reply.m_Result << ", '"
                  << reply.m_Text << "'}";
}

// Sets or clears the two variables for one scope.
class Environment
{
public:
    // A null pointer means the variable is to be absent, which the client treats differently from
    // a value it cannot parse.
    Environment(const char* pServiceId, const char* pRoot)
    {
        set(Mcp::SERVICE_ID_VARIABLE, pServiceId);
        set(Mcp::SERVICE_ROOT_VARIABLE, pRoot);
    }
    ~Environment()
    {
        // Both variables are removed, not put back to earlier values, so scopes of this class must
        // not be nested.
        unsetenv(Mcp::SERVICE_ID_VARIABLE);
        unsetenv(Mcp::SERVICE_ROOT_VARIABLE);
    }

private:
    static void set(const char* pName, const char* pValue)
    {
        if (pValue != nullptr)
        {
            // The last argument makes setenv replace a value that the test process inherited.
            setenv(pName, pValue, 1);
        }
        else
        {
            unsetenv(pName);
        }
    }
};

class MCPClientTest : public ::testing::Test
{
protected:
    // The fixture is built before the test body, so clients created in a body already find both
    // variables.
    MCPClientTest() : m_Environment("17", "256") {}

    std::vector<Reply> replies(size_t count = 0)
    {
        std::vector<Reply> result;
        for (const FakeBus::Frame& frame : m_Bus.sentWithId(REPLY_ID, count))
        {
            orv::common::ipc::RpcBuffer payload = FakeBus::payloadOf(frame);
            Reply reply;
            // The payload starts behind the event id. The reads must keep this order because each
            // one moves the buffer's position: service id, kind, result, then the length-prefixed
            // text.
            reply.m_ServiceId = static_cast<uint32_t>(payload.getInt());
            reply.m_Kind = static_cast<uint32_t>(payload.getInt());
            reply.m_Result = static_cast<uint32_t>(payload.getInt());
            reply.m_Text = payload.getString();
            result.push_back(reply);
        }
        return result;
    }

    // Delivers the requests and waits until the client has handled them.
    void request(const std::vector<McpRequestEvent>& requests)
    {
        Probe probe;
        m_Bus.m_Client.subscribe(&probe, std::vector<uint32_t>{REQUEST_ID});
        for (const McpRequestEvent& event : requests)
        {
            m_Bus.deliver(event);
        }
        // A failed expectation lets the function go on, so the probe is still unsubscribed before
        // it goes out of scope; an assertion would return early and leave its address registered.
        EXPECT_TRUE(probe.waitFor(static_cast<int>(requests.size())));
        m_Bus.m_Client.unsubscribe(&probe);
    }

    static McpRequestEvent requestFor(uint32_t kind, uint32_t parameter, uint32_t serviceId = SERVICE_ID)
    {
        return McpRequestEvent(REQUEST_ID, serviceId, kind, parameter);
    }

    Environment m_Environment;
    FakeBus m_Bus;
};

TEST(MCPClientIdTest, IdsComeFromTheTwoVariables)
{
    struct Case
    {
        const char* m_ServiceId;
        const char* m_Root;
        uint32_t m_ExpectedServiceId;
        uint32_t m_Request;
        uint32_t m_Reply;
        bool m_Enabled;
    };
    // Text that is no number counts as present and gives 0, so the client stays enabled. Root
    // 65536 is 0x10000, a bit 0x14010001 already has: or-ing leaves the id unchanged, where adding
    // would give 0x14020001. A missing service id becomes 0xFFFFFFFF, a missing root leaves both
    // event ids at 0x14000000, and either one disables the client.
    const Case cases[] = {
        {"17", "256", 17, 0x14010101, 0x14010102, true},
        {"abc", "xyz", 0, 0x14010001, 0x14010002, true},
        {"3", "65536", 3, 0x14010001 | 65536, 0x14010002 | 65536, true},
        {nullptr, "256", 0xFFFFFFFF, 0x14010101, 0x14010102, false},
        {"17", nullptr, 17, 0x14000000, 0x14000000, false},
        {nullptr, nullptr, 0xFFFFFFFF, 0x14000000, 0x14000000, false},
    };
    for (const Case& c : cases)
    {
        Environment environment(c.m_ServiceId, c.m_Root);
        FakeBus bus;
        ServiceControlGeneric owner(&bus.m_Client, &bus.m_Serializer);
        const MCPClient& client = owner.getClient();
        // Null is replaced by "-" because a std::string must not be built from a null pointer.
        const std::string label =
            std::string(c.m_ServiceId ? c.m_ServiceId : "-") + "/" + (c.m_Root ? c.m_Root : "-");
        EXPECT_EQ(c.m_ExpectedServiceId, client.getServiceId()) << label;
        EXPECT_EQ(c.m_Request, client.getRequestEventId()) << label;
        EXPECT_EQ(c.m_Reply, client.getReplyEventId()) << label;
        EXPECT_EQ(c.m_Enabled, client.isEnabled()) << label;
        EXPECT_EQ(!c.m_Enabled, client.hasConfigurationError()) << label;
    }
}

TEST(MCPClientIdTest, AMissingVariableLeavesTheClientSilent)
{
    Environment environment(nullptr, "256");
    // The capture starts before the owner is built, so lines logged during construction are caught
    // too.
    LogCapture capture;
    FakeBus bus;
    ServiceControlGeneric owner(&bus.m_Client, &bus.m_Serializer);
    owner.start(false);
    EXPECT_TRUE(bus.sentWithId(0x01000001).empty()); // no subscription
    EXPECT_TRUE(bus.sentWithId(REPLY_ID).empty());
    EXPECT_TRUE(capture->contains("Could not find enviroment variable ORV_MCP_CLIENT_SERVICE_ID!"));
    EXPECT_TRUE(capture->contains("Found enviroment variable ORV_MCP_CLIENT_SERVICE_ROOT: 256"));
    EXPECT_TRUE(capture->contains("No mcp client (ServiceControlGeneric) in use -> using debug fallback!!!"));
}

TEST_F(MCPClientTest, StartAnnouncesTheProcessAndRequestsAreAnswered)
{
    ServiceControlGeneric owner(&m_Bus.m_Client, &m_Bus.m_Serializer);
    owner.start(false);
    // start() announces the process without being asked, in the same form as an alive answer: kind
    // 1, result 1, no text.
    EXPECT_EQ((std::vector<Reply>{{SERVICE_ID, 1, 1, ""}}), replies(1));

    // The manager is reached through a global accessor, so an overrun left by another test would
    // change the kind 3 answers below.
    orv::common::watchdog::WatchDogManager::get()->clearOverrun();
    request({requestFor(1, 1), requestFor(3, 1), requestFor(3, 2),
             requestFor(1, 1, Mcp::BROADCAST_SERVICE_ID), requestFor(1, 1, SERVICE_ID + 1)});
    // One announcement and four answers make five replies. The broadcast request is answered with
    // the client's own id 17, and the request for service 18 gets no answer.
    EXPECT_EQ((std::vector<Reply>{{SERVICE_ID, 1, 1, ""},
                                  {SERVICE_ID, 1, 1, ""},
                                  {SERVICE_ID, 3, 1, ""},
                                  {SERVICE_ID, 3, 1, ""},
                                  {SERVICE_ID, 1, 1, ""}}),
              replies(5));

    const std::vector<FakeBus::Frame> frames = m_Bus.sentWithId(REPLY_ID);
    // Checks the raw layout once: 0x14010102 in little-endian order, then 17, 1 and 1 as four-byte
    // integers, then text length 0, which makes 20 bytes.
    EXPECT_EQ((FakeBus::Frame{0x02, 0x01, 0x01, 0x14, 17, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
              frames[0]);
}

TEST_F(MCPClientTest, AnOverrunningThreadIsReportedToTheMaster)
{
    ServiceControlGeneric owner(&m_Bus.m_Client, &m_Bus.m_Serializer);
    LogCapture capture;
    orv::common::watchdog::WatchDogManager::get()->injectOverrun("worker", 2500);
    // start() is not called, so no announcement precedes the answer. The same request that gives
    // result 1 without an overrun gives 2 here, with the overrun as text.
    request({requestFor(3, 2)});
    orv::common::watchdog::WatchDogManager::get()->clearOverrun();
    EXPECT_EQ((std::vector<Reply>{{SERVICE_ID, 3, 2, "Passed Time=2500 ms, of Thread worker"}}), replies(1));
    EXPECT_TRUE(capture->contains(
        "Application Watchdog timed out (Passed Time=2500 ms, of Thread worker) -> response to mcp!"));
}

TEST_F(MCPClientTest, UnhandledRequestsAreOnlyLogged)
{
    ServiceControlGeneric owner(&m_Bus.m_Client, &m_Bus.m_Serializer);
    LogCapture capture;
    // Zero has its own message for the request kind and for the parameter of each known kind.
    // Terminate knows parameters 1 to 3, so 4 is the first unknown one.
    const std::pair<McpRequestEvent, const char*> cases[] = {
        {requestFor(0, 0), "do not handle NULL request!"},
        {requestFor(1, 0), "do not handle NULL alive request!"},
        {requestFor(1, 2), "do not handle unknown alive request 2"},
        {requestFor(2, 0), "do not handle null terminate request!"},
        {requestFor(2, 4), "do not handle unknown terminate request 4"},
        {requestFor(3, 0), "do not handle null watchdog request!"},
        {requestFor(3, 9), "do not handle unknown watchdog request 9"},
        {requestFor(7, 1), "do not handle unknown request 7"},
    };
    std::vector<McpRequestEvent> events;
    for (const auto& c : cases)
    {
        events.push_back(c.first);
    }
    request(events);
    for (const auto& c : cases)
    {
        EXPECT_TRUE(capture->contains(c.second)) << c.second;
    }
    // Without start() there is no announcement either, so a single frame here would be a wrong
    // answer.
    EXPECT_TRUE(replies().empty());
}

class MCPClientDeathTest : public MCPClientTest
{
protected:
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // matters because the fixture's bus already has threads.
    MCPClientDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs in the child: the exit comes from the dispatch thread while this one waits.
    void terminateWith(uint32_t parameter)
    {
        ServiceControlGeneric owner(&m_Bus.m_Client, &m_Bus.m_Serializer);
        // Delivered directly, since request() would wait for a probe in a process that is about to
        // exit.
        m_Bus.deliver(requestFor(Mcp::REQUEST_TERMINATE, parameter));
        // Keeps the owner alive while the other thread exits. If no exit comes, the function
        // returns after 30 seconds and EXPECT_EXIT fails.
        std::this_thread::sleep_for(std::chrono::seconds(30));
    }
};

TEST_F(MCPClientDeathTest, TerminateRequestsEndTheProcessWithTheirCodes)
{
    EXPECT_EXIT(terminateWith(1), ::testing::ExitedWithCode(0),
                "Requested soft terminate -> leaving main loop!");
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(terminateWith(2), ::testing::ExitedWithCode(0),
                "Requested hard terminate with success state -> calling exit\\(0\\)!");
    EXPECT_EXIT(terminateWith(3), ::testing::ExitedWithCode(1),
                "Requested hard terminate with failure state -> calling exit\\(1\\)!");
}

// The callback owner: its loop runs in start() until a soft terminate.
class Callback : public MCPClientUserEventCallback
{
public:
    Callback() : MCPClientUserEventCallback(0x14000004) {}
    void handleEvent(orv::communication::event::OrvEvent* pEvent) override
    {
        const auto* pInfo = dynamic_cast<ServiceStateInfoEvent*>(pEvent);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // An event of another type is recorded as "?", so it shows up in the comparison instead of
        // being lost.
        m_Seen.push_back(pInfo != nullptr ? pInfo->getData4() : "?");
        m_Threads.push_back(std::this_thread::get_id());
    }
    bool waitFor(size_t count)
    {
        return orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Seen.size() >= count;
            });
    }
    std::mutex m_Mutex;
    std::vector<std::string> m_Seen;
    std::vector<std::thread::id> m_Threads;
};

TEST_F(MCPClientTest, ACallbackOwnerGetsStateEventsInItsLoopUntilASoftTerminate)
{
    Callback callback;
    MCPClient client(&callback, &m_Bus.m_Client, &m_Bus.m_Serializer);
    std::thread loop([&] { client.start(); }); // returns after the soft terminate
    // Taken before join(), because a joined thread object only returns an empty id.
    const std::thread::id loopId = loop.get_id();
    replies(1); // the loop is about to run
    m_Bus.deliver(ServiceStateInfoEvent(Mcp::SERVICE_STATE_INFO, SERVICE_ID, 5, "up", "a"));
    // Sent between the two accepted events: if it got through, it would stand between "a" and "b"
    // in the recorded list.
    m_Bus.deliver(ServiceStateInfoEvent(Mcp::SERVICE_STATE_INFO, SERVICE_ID + 1, 5, "up", "other service"));
    m_Bus.deliver(ServiceStateInfoEvent(Mcp::SERVICE_STATE_INFO, Mcp::BROADCAST_SERVICE_ID, 5, "up", "b"));
    EXPECT_TRUE(callback.waitFor(2));
    request({requestFor(Mcp::REQUEST_TERMINATE, Mcp::TERMINATE_SOFT)});
    loop.join();
    EXPECT_FALSE(client.isEnabled());
    std::lock_guard<std::mutex> lock(callback.m_Mutex);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), callback.m_Seen);
    // Both callbacks must have run on the thread that called start(), not on the one that delivers
    // bus events.
    EXPECT_EQ((std::vector<std::thread::id>{loopId, loopId}), callback.m_Threads);
}

TEST_F(MCPClientTest, ASoftTerminateReleasesAServiceControlOwner)
{
    ServiceControl owner;
    MCPClient client(&owner, &m_Bus.m_Client, &m_Bus.m_Serializer);
    // With this owner start() returns at once, so the test thread itself can wait for the release.
    client.start();
    EXPECT_FALSE(owner.waitForTerminate(0));
    request({requestFor(Mcp::REQUEST_TERMINATE, Mcp::TERMINATE_SOFT)});
    EXPECT_TRUE(owner.waitForTerminate(10000));
    EXPECT_FALSE(client.isEnabled());
}

} // namespace
