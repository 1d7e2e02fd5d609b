// karvex-trustedsvc: the stand-in trusted-services process.
// What it does and every switch: HELP below (karvex-trustedsvc --help).
#include "bus/CommunicationClient.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/system/Semaphore.h"
#include "sim/standin/StandInMain.h"
#include "sim/trustedsvc/TrustedServicesStandIn.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using namespace orv::communication;
using orv::sim::trustedsvc::TrustedServicesStandIn;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in trusted-services process.

  karvex-trustedsvc URL --key KEYFILE --fprk PEM --bprk PEM [switches]

Connects to the event-bus manager at URL as "TRUSTEDSVC" and answers FPRK and BPRK
requests with the public halves of the RSA-1024 keys in the PEM files, inside envelopes
keyed with the 16 bytes of KEYFILE. Prints "karvex-trustedsvc ready" once the manager
routes the requests to it, then one line per request and answer, until SIGTERM or SIGINT.
Switches (for tests):
  --no-answer          answer nothing
  --answer-copy K      answer only the K-th copy of each request
  --key-length N       hand out keys of N bytes (cut or filled with zero bytes)
  --corrupt-hmac       flip a bit of every answer's HMAC
  --duplicate          send every answer twice
  --end-session        mark every answer as the end of its session
)";

// The probe in main uses this id three times: to register its deserializer, to subscribe and to
// send.
const uint32_t SELF_CHECK_ID = 0x082000a0;
using SelfCheck = event::OrvTemplateEvent1<int>;

// Its own event comes back once the manager has the stand-in's subscriptions, which were
// sent before it.
class SelfCheckReceiver : public IComReceive, public IEventSerializer
{
public:
    // Takes the id from the front of the buffer and leaves the rest to the event itself, so the
    // two reads must stay in this order.
    event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override
    {
        event::OrvEventPtr event(new SelfCheck(static_cast<uint32_t>(buffer.getInt())));
        event->deserialize(buffer);
        return event;
    }
    // The arrival alone counts, so the event's value is not looked at; the semaphore releases
    // main, which waits in down.
    void receiveEvent(event::OrvEventPtr&) override { m_Arrived.up(); }
    orv::common::system::Semaphore m_Arrived;
};

// Returns the exit status for a wrong command line, so that main can leave with "return usage()".
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-trustedsvc URL --key KEYFILE --fprk PEM --bprk PEM [--no-answer] "
                 "[--answer-copy K] [--key-length N] [--corrupt-hmac] [--duplicate] [--end-session]\n");
    return 2;
}

using orv::sim::standin::printLine;
using orv::sim::standin::tryParseNumberIn;

} // namespace

// Works in stages: the arguments and key files are read before there is a bus connection, then the
// stop signals are blocked, then the bus objects are built and probed, and then main waits. It
// returns 0 after help or a stop signal, 2 for bad arguments or an exception while reading the
// keys, and 1 when the bus part fails.
int main(int argc, char** argv)
{
    // Must come first, since a lone --help would otherwise be taken for the URL.
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    TrustedServicesStandIn::Options options;
    std::string fprk;
    std::string bprk;
    try
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            // A switch that needs a value but stands last matches none of the branches below and
            // ends in usage: with "URL --key", argc is 3 and i is 2, so there is no value.
            const bool hasValue = i + 1 < argc;
            if (argument == "--key" && hasValue)
            {
                // The increment consumes the value, so the loop goes on with the next switch. A
                // switch given twice keeps its last value.
                options.m_KeyFile = argv[++i];
            }
            else if (argument == "--fprk" && hasValue)
            {
                fprk = argv[++i];
            }
            else if (argument == "--bprk" && hasValue)
            {
                bprk = argv[++i];
            }
            else if (argument == "--answer-copy" && hasValue)
            {
                long long copy = 0;
                // The range makes the cast below lossless. 0 is accepted and means every copy, the
                // same as leaving the switch out.
                if (!tryParseNumberIn(argv[++i], 0, UINT32_MAX, copy, 10))
                {
                    return usage();
                }
                options.m_AnswerCopy = static_cast<uint32_t>(copy);
            }
            else if (argument == "--key-length" && hasValue)
            {
                long long length = 0;
                // Negative lengths are accepted and hand the keys out as read.
                if (!tryParseNumberIn(argv[++i], INT32_MIN, INT32_MAX, length, 10))
                {
                    return usage();
                }
                options.m_KeyLength = static_cast<int>(length);
            }
            else if (argument == "--no-answer")
            {
                options.m_Answer = false;
            }
            else if (argument == "--corrupt-hmac")
            {
                options.m_CorruptHmac = true;
            }
            else if (argument == "--duplicate")
            {
                options.m_Duplicate = true;
            }
            else if (argument == "--end-session")
            {
                options.m_EndSession = true;
            }
            else
            {
                return usage();
            }
        }
        // The three files may come in any order among the switches, so their presence can be
        // checked only after the loop.
        if (options.m_KeyFile.empty() || fprk.empty() || bprk.empty())
        {
            return usage();
        }
        // Read inside the try block, so that an exception over a key file ends the program before
        // it appears on the bus.
        options.m_Fprk = orv::sim::trustedsvc::readRootKey(fprk);
        options.m_Bprk = orv::sim::trustedsvc::readRootKey(bprk);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-trustedsvc: %s\n", e.what());
        return 2;
    }
    options.m_Report = [](const std::string& line) { printLine("karvex-trustedsvc " + line); };

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    try
    {
        OrvEventSerializer serializer;
        // Comes after the signals are blocked: a new thread inherits the mask of the thread that
        // starts it, and a thread with the signals open could take one away from sigwait.
        CommunicationClient client(&serializer);
        client.connect("TRUSTEDSVC", url.c_str(), false);
        TrustedServicesStandIn standIn(client, serializer, options);

        SelfCheckReceiver selfCheck;
        serializer.registerDeserializer(&selfCheck, std::vector<uint32_t>{SELF_CHECK_ID});
        client.subscribe(&selfCheck, std::vector<uint32_t>{SELF_CHECK_ID});
        event::OrvEventPtr probe(new SelfCheck(SELF_CHECK_ID, 1));
        // A failed send skips the wait. The wait has a limit, so a manager that never returns the
        // probe ends the program instead of hanging it.
        if (!client.send(probe) || !selfCheck.m_Arrived.down(10000))
        {
            std::fprintf(stderr, "karvex-trustedsvc: no answer from the bus manager at %s\n", url.c_str());
            return 1;
        }
        // The subscription and the deserializer both hold a pointer to selfCheck, which is
        // destroyed before the client and the serializer, so both are withdrawn as soon as the
        // probe is back.
        client.unsubscribe(&selfCheck);
        serializer.unregisterDeserializer(&selfCheck);
        // The tests wait for this line before they send requests, so it must not come before the
        // probe has returned.
        printLine("karvex-trustedsvc ready");

        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-trustedsvc: %s\n", e.what());
        return 1;
    }
    return 0;
}
