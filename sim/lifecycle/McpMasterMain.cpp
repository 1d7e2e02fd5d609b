// karvex-mcpmaster: the stand-in lifecycle master of the simulated unit.
// What it does and every switch: HELP below (karvex-mcpmaster --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/lifecycle/McpEvents.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/time/Clock.h"
#include "sim/standin/EventIdReceiver.h"
#include "sim/standin/StandInMain.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::communication;
using namespace orv::system::mcp::client;
using orv::common::time::Clock;
using orv::sim::standin::EventIdReceiver;
using orv::sim::standin::printLine;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in lifecycle master of the simulated unit.

  karvex-mcpmaster URL [--wait-alive] REQUEST ...

REQUEST is alive, watchdog, check, terminate-soft, terminate-hard, terminate-fail or
KIND:PARAMETER. The service id and root are read from ORV_MCP_CLIENT_SERVICE_ID and
ORV_MCP_CLIENT_SERVICE_ROOT as the service reads them; requests go to request id
root | 0x14010001 and replies are taken on root | 0x14010002. With --wait-alive it first
waits for the alive reply the service sends when it starts. Each reply is printed as
"reply from SERVICE: kind K result R text 'T'". Alive and watchdog requests wait up to
10 s for their reply (exit code 1 without one); a terminate gets no reply.
)";

// A reply of this kind is the master's own, sent to itself: once it comes back the
// manager has the subscription.
const uint32_t SELF_CHECK_KIND = 0xFFFFFFFF;

// Joins two threads: the bus client's receive thread puts in the kinds of the replies as they
// come, and the main thread waits for a kind and takes it out. The client and serializer are held
// by others and must outlive this object.
class ReplyReceiver
{
public:
    ReplyReceiver(CommunicationClient& client, OrvEventSerializer& serializer, uint32_t replyId)
        : m_Client(client), m_ReplyId(replyId),
          m_Receiver(client, serializer, replyId, [this](const McpReplyEvent& reply) { receive(reply); })
    {
    }

    // Runs on the receive thread. The line is printed before the kind is queued, and under the
    // lock, so a reply is on the output before waitFor can return for it and the next request is
    // announced. The self-check is queued like the others but not printed.
    void receive(const McpReplyEvent& reply)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (reply.getData2() != SELF_CHECK_KIND)
        {
            printLine("reply from " + std::to_string(reply.getData1()) + ": kind " +
                      std::to_string(reply.getData2()) + " result " + std::to_string(reply.getData3()) +
                      " text '" + reply.getData4() + "'");
        }
        m_Replies.push_back(reply.getData2());
        m_Changed.notify_all();
    }

    // Waits up to 10 s for a reply of that kind and takes it.
    bool waitFor(uint32_t kind)
    {
        // Searches the whole queue, not just its front: a reply of another kind stays there for a
        // later call, and one that came before this call still counts.
        std::unique_lock<std::mutex> lock(m_Mutex);
        return Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(10000),
                                [&]
                                {
                                    for (auto it = m_Replies.begin(); it != m_Replies.end(); ++it)
                                    {
                                        if (*it == kind)
                                        {
                                            // Taking the reply out makes each wait need one of its
                                            // own: two alive requests need two replies. The erase
                                            // invalidates the iterator, so the search has to end
                                            // here.
                                            m_Replies.erase(it);
                                            return true;
                                        }
                                    }
                                    return false;
                                });
    }

    // Sends a reply event to the id this object itself listens on. If the send fails, the 10 s
    // wait is skipped. As the check travels behind what was sent before it, its return also shows
    // that the earlier events have left.
    bool roundTrip()
    {
        event::OrvEventPtr check(new McpReplyEvent(m_ReplyId, 0, SELF_CHECK_KIND, 0, ""));
        return m_Client.send(check) && waitFor(SELF_CHECK_KIND);
    }

private:
    CommunicationClient& m_Client;
    const uint32_t m_ReplyId;
    std::mutex m_Mutex; // guards m_Replies
    std::condition_variable m_Changed;
    // Kinds of the replies not yet taken, oldest first.
    std::deque<uint32_t> m_Replies;
    // Last, so that it unsubscribes before the fields above go.
    EventIdReceiver<McpReplyEvent> m_Receiver;
};

// Takes a named request or two numbers such as "7:3", which gives kind 7 and parameter 3. The two
// outputs are written only on success, so the caller may use them only after true.
bool parseRequest(const std::string& text, uint32_t& kind, uint32_t& parameter)
{
    static const std::map<std::string, std::pair<uint32_t, uint32_t>> named = {
        {"alive", {Mcp::REQUEST_ALIVE, Mcp::ALIVE_QUERY}},
        {"watchdog", {Mcp::REQUEST_WATCHDOG, Mcp::WATCHDOG_ANSWER}},
        {"check", {Mcp::REQUEST_WATCHDOG, Mcp::WATCHDOG_CHECK}},
        {"terminate-soft", {Mcp::REQUEST_TERMINATE, Mcp::TERMINATE_SOFT}},
        {"terminate-hard", {Mcp::REQUEST_TERMINATE, Mcp::TERMINATE_HARD_SUCCESS}},
        {"terminate-fail", {Mcp::REQUEST_TERMINATE, Mcp::TERMINATE_HARD_FAILURE}}};
    const auto it = named.find(text);
    if (it != named.end())
    {
        kind = it->second.first;
        parameter = it->second.second;
        return true;
    }
    const size_t colon = text.find(':');
    // Both sides of the colon must have something: "5", ":5" and "5:" are all refused here, before
    // any number is parsed.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
    {
        return false;
    }
    // Parsed in a wider type so that the range is checked before the cast: 4294967295 is accepted,
    // while 4294967296 is refused and does not wrap to 0.
    long long kindNumber = 0;
    long long parameterNumber = 0;
    if (!orv::sim::standin::tryParseNumberIn(text.substr(0, colon), 0, UINT32_MAX, kindNumber) ||
        !orv::sim::standin::tryParseNumberIn(text.substr(colon + 1), 0, UINT32_MAX, parameterNumber))
    {
        return false;
    }
    kind = static_cast<uint32_t>(kindNumber);
    parameter = static_cast<uint32_t>(parameterNumber);
    return true;
}

// Clears found if the variable is not set, but does not set it again, so one flag started at true
// can be passed through several calls and tells at the end whether all were there.
uint32_t fromEnvironment(const char* pName, bool& found)
{
    const char* pValue = std::getenv(pName);
    found = found && pValue != nullptr;
    return pValue != nullptr ? Mcp::parseNumber(pValue) : Mcp::NOT_CONFIGURED;
}

int usage()
{
    std::fprintf(stderr, "usage: karvex-mcpmaster URL [--wait-alive] REQUEST ...\n"
                         "  REQUEST: alive | watchdog | check | terminate-soft | terminate-hard |\n"
                         "           terminate-fail | KIND:PARAMETER\n");
    return 2;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    bool waitAlive = false;
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    // All arguments are checked before the connection is made, so one bad request means that none
    // is sent. The switch may stand anywhere after the URL and takes effect before the first
    // request in any case.
    for (int i = 2; i < argc; ++i)
    {
        uint32_t kind = 0;
        uint32_t parameter = 0;
        if (std::string(argv[i]) == "--wait-alive")
        {
            waitAlive = true;
        }
        else if (parseRequest(argv[i], kind, parameter))
        {
            requests.emplace_back(kind, parameter);
        }
        else
        {
            return usage();
        }
    }
    bool found = true;
    const uint32_t serviceId = fromEnvironment(Mcp::SERVICE_ID_VARIABLE, found);
    const uint32_t root = fromEnvironment(Mcp::SERVICE_ROOT_VARIABLE, found);
    if (!found)
    {
        std::fprintf(stderr, "karvex-mcpmaster: %s and %s must be set\n", Mcp::SERVICE_ID_VARIABLE,
                     Mcp::SERVICE_ROOT_VARIABLE);
        return 2;
    }

    // The receiver refers to both of these, so they are declared before it and destroyed after it.
    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("MCP", url.c_str(), false);
    ReplyReceiver receiver(client, serializer, Mcp::replyEventId(root));
    // Has to come before the first request. Until the subscription is in place at the manager, a
    // reply could pass unheard and the wait for it would run into its timeout.
    if (!receiver.roundTrip())
    {
        std::fprintf(stderr, "karvex-mcpmaster: the manager does not route my events\n");
        return 1;
    }
    // Large enough for the longest line: 57 fixed characters, a service id of up to 10 digits and
    // two ids of up to 8 hex digits make 83.
    char ready[96];
    std::snprintf(ready, sizeof(ready), "karvex-mcpmaster ready: service %u, requests 0x%x, replies 0x%x",
                  serviceId, Mcp::requestEventId(root), Mcp::replyEventId(root));
    printLine(ready);
    // A reply carries the kind of its request, so the announcement is waited for as an alive
    // reply. Taking it here also keeps it from passing as the answer to an alive request sent
    // later.
    if (waitAlive && !receiver.waitFor(Mcp::REQUEST_ALIVE))
    {
        std::fprintf(stderr, "karvex-mcpmaster: the service did not announce itself\n");
        return 1;
    }
    for (const auto& [kind, parameter] : requests)
    {
        // Printed first: the reply is printed by the receive thread.
        printLine("request kind " + std::to_string(kind) + " parameter " + std::to_string(parameter) +
                  " sent");
        event::OrvEventPtr request(
            new McpRequestEvent(Mcp::requestEventId(root), serviceId, kind, parameter));
        client.send(request);
        // Decided by the number, not by how the request was written, so a KIND:PARAMETER with one
        // of these two kinds waits as well. Other kinds go straight on to the next request.
        if ((kind == Mcp::REQUEST_ALIVE || kind == Mcp::REQUEST_WATCHDOG) && !receiver.waitFor(kind))
        {
            std::fprintf(stderr, "karvex-mcpmaster: no reply of kind %u\n", kind);
            return 1;
        }
    }
    // The last request leaves before the connection goes.
    return receiver.roundTrip() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-mcpmaster", HELP, run, argc, argv);
}
