// karvex-busmgr: the stand-in event-bus manager of the simulated unit.
// What it does and every switch: HELP below (karvex-busmgr --help).
#include "bus/client/BusWire.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/QnxFrontEnd.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

using namespace orv::sim::busmgr;
namespace BusWire = orv::communication::client::BusWire;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in event-bus manager of the simulated unit.

  karvex-busmgr [--port N] [--name NAME] [--no-qnx] [--no-tcp] [--ping-ms N]

Serves the QNX name (default orv.communication.commgr, in the channel directory of
ORV_IPC_DIR) and TCP on 127.0.0.1 (default port 8911; 0 takes a free port). Prints one
line "karvex-busmgr ready: ..." with both addresses once clients may connect, then runs
until SIGTERM or SIGINT.
  --port N      the TCP port (0: a free one, printed in the ready line)
  --name NAME   the QNX name it serves
  --no-qnx      no QNX name, TCP only
  --no-tcp      no TCP, the QNX name only
  --ping-ms N   how often it checks that each client is still there (default 1000)
)";

// Returns 2 for a wrong command line, as opposed to the 1 for a front end that could not be set
// up.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-busmgr [--port N] [--name NAME] [--no-qnx] [--no-tcp] [--ping-ms N]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    long long port = BusWire::DEFAULT_TCP_PORT;
    std::string name = BusWire::MANAGER_NAME;
    bool qnx = true;
    bool tcp = true;
    long long pingMs = 1000;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // An option that needs a value but stands last matches none of the branches below and ends
        // in usage(). When an option is repeated, the last value wins.
        const bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue)
        {
            if (!orv::sim::standin::tryParseNumberIn(argv[++i], 0, 65535, port, 10))
            {
                return usage();
            }
        }
        else if (option == "--name" && hasValue)
        {
            name = argv[++i];
        }
        else if (option == "--ping-ms" && hasValue)
        {
            if (!orv::sim::standin::tryParseNumberIn(argv[++i], 1, INT32_MAX, pingMs, 10))
            {
                return usage();
            }
        }
        else if (option == "--no-qnx")
        {
            qnx = false;
        }
        else if (option == "--no-tcp")
        {
            tcp = false;
        }
        else
        {
            return usage();
        }
    }
    if (port < 0 || port > 65535 || pingMs <= 0)
    {
        return usage();
    }

    // The signals are taken by sigtimedwait below, never by a handler.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    // Writing to a connection the peer has closed would otherwise end the whole process; with the
    // signal ignored the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the front ends, so it is destroyed after them: they hold a reference to it
    // and take their clients out of it when they stop.
    BusManager manager;
    std::unique_ptr<QnxFrontEnd> pQnx;
    std::unique_ptr<TcpFrontEnd> pTcp;
    // Both front ends are constructed before either is started, so a failure in the second one
    // ends the program before any client is served.
    try
    {
        if (qnx)
        {
            pQnx = std::make_unique<QnxFrontEnd>(manager, name);
        }
        if (tcp)
        {
            pTcp = std::make_unique<TcpFrontEnd>(manager, static_cast<uint16_t>(port));
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-busmgr: %s\n", e.what());
        return 1;
    }
    // Started only after the stop signals were blocked: new threads inherit the mask, so a SIGTERM
    // stays pending for sigtimedwait instead of ending the process through another thread.
    if (pQnx)
    {
        pQnx->start();
    }
    if (pTcp)
    {
        pTcp->start();
    }
    // The port comes from the front end because --port 0 leaves the choice to the system. A front
    // end that is switched off shows as "-" or as port 0.
    std::printf("karvex-busmgr ready: qnx %s tcp 127.0.0.1:%u\n", pQnx ? name.c_str() : "-",
                pTcp ? static_cast<unsigned>(pTcp->getPort()) : 0u);
    std::fflush(stdout);

    // Split because tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
    const timespec interval{static_cast<time_t>(pingMs / 1000),
                            static_cast<long>((pingMs % 1000) * 1000000L)};
    for (;;)
    {
        // Serves as both timer and stop request. It returns -1 when the interval passes, and also
        // when interrupted, which merely brings the next ping forward.
        const int signal = sigtimedwait(&stopSignals, nullptr, &interval);
        if (signal == SIGTERM || signal == SIGINT)
        {
            break;
        }
        manager.pingAll();
    }
    if (pTcp)
    {
        pTcp->stop();
    }
    if (pQnx)
    {
        pQnx->stop();
    }
    return 0;
}
