// karvex-logdemo: a small program set up as the service sets itself up, to show its logs
// What it does and every switch: HELP below (karvex-logdemo --help).
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "bus/logging/LogConfigHelper.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/Clock.h"
#include "sim/standin/StandInMain.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::communication;
using orv::common::logging::Logger;
using orv::common::time::Clock;

namespace
{
// What --help prints.
const char* const HELP = R"(A small program set up as the service sets itself up, to show its logs
reaching the log server and its lifecycle client answering the master.

  karvex-logdemo URL

Connects the process's bus client as "ZURU", creates the log configuration (which asks
the log server for its configuration), waits up to 10 s until that configuration enables
"orv.system.zuru" at level 3, logs a few lines (one of 600 characters, sent in framed
pieces when the configuration says so) and prints "karvex-logdemo: logged". Then it
starts the lifecycle client and waits for the master's terminate request, at most 60 s.
)";

// The id of the event RoundTrip sends to itself. It is both subscribed to and registered for
// deserializing, as the event has to be turned back into an object when it returns.
const uint32_t SELF_CHECK = 0x070A00FD;

// Sends an event to itself and waits for it: everything sent before has passed the manager.
class RoundTrip : public IComReceive, public IEventSerializer
{
public:
    // The deserializer is registered before the subscription, so that an event delivered at once
    // can already be read. The destructor goes the other way: delivery stops first, then the
    // deserializer goes.
    RoundTrip()
    {
        OrvEventSerializer::getInstance()->registerDeserializer(this, std::vector<uint32_t>{SELF_CHECK});
        ICommunicationClient::getInstance()->subscribe(this, std::vector<uint32_t>{SELF_CHECK});
    }
    ~RoundTrip() override
    {
        ICommunicationClient::getInstance()->unsubscribe(this);
        OrvEventSerializer::getInstance()->unregisterDeserializer(this);
    }
    // The id is the first integer in the buffer and the event carries nothing else. Another id
    // gives an empty pointer.
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        return id == SELF_CHECK ? event::OrvEventPtr(new event::OrvEvent(id)) : event::OrvEventPtr();
    }
    void receiveEvent(event::OrvEventPtr&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Seen;
        m_Changed.notify_all();
    }
    // Each run waits for its own number: the second sets target 2, so a late return of the first
    // check, which brings m_Seen to 1, does not end it early.
    bool run()
    {
        int target = 0;
        {
            // The lock is held for the count alone and released before sending, because
            // receiveEvent needs the same mutex to record the event's return.
            std::lock_guard<std::mutex> lock(m_Mutex);
            target = ++m_Sent;
        }
        event::OrvEventPtr check(new event::OrvEvent(SELF_CHECK));
        if (!ICommunicationClient::getInstance()->send(check))
        {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        return Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(10000),
                                [&] { return m_Seen >= target; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Sent = 0;
    int m_Seen = 0;
};

int run(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: karvex-logdemo URL\n");
        return 2;
    }
    // Comes before RoundTrip is built, whose constructor subscribes through this same client.
    ICommunicationClient::getInstance()->connect("ZURU", argv[1], false);
    RoundTrip roundTrip;
    if (!roundTrip.run())
    {
        std::fprintf(stderr, "karvex-logdemo: the manager does not route my events\n");
        return 1;
    }
    orv::velmora::logging::common::LogConfigHelper logConfig;
    Logger logger("orv.system.zuru");
    // The configuration arrives in the background, so the level is polled every 10 ms, giving up
    // after 1000 waits, about 10 s. Lines logged before it is enabled would not show what this
    // program is for.
    for (int waited = 0; !logger.isEnabled(3); waited += 10)
    {
        if (waited >= 10000)
        {
            std::fprintf(stderr, "karvex-logdemo: no logging configuration from the log server\n");
            return 1;
        }
        Clock::sleepMillis(10);
    }
    logger << 3 << "start ZURU";
    // "a long line: " has 13 characters, so the dots bring the message to exactly 600.
    logger << 3 << "a long line: " << std::string(600 - 13, '.');
    logger << 5 << "an error line";
    // The log lines went out before this check, so its return means they have passed the manager
    // and "logged" may be printed.
    if (!roundTrip.run())
    {
        return 1;
    }
    orv::sim::standin::printLine("karvex-logdemo: logged");

    // Started after the logging is done, so a terminate request cannot cut the log lines short. It
    // must live through the sleep below, during which the request is awaited; coming out of that
    // sleep means none arrived.
    orv::system::mcp::client::ServiceControlGeneric control;
    control.start(false);
    // A terminate request ends the process from the dispatch thread.
    Clock::sleepMillis(60000);
    std::fprintf(stderr, "karvex-logdemo: no terminate request\n");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-logdemo", HELP, run, argc, argv);
}
