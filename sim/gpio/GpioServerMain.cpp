// karvex-gpiosrv: the stand-in GPIO server of the simulated unit.
// What it does and every switch: HELP below (karvex-gpiosrv --help).
#include "bus/gpio/GpioDefinitions.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <string>

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in GPIO server of the simulated unit.

  karvex-gpiosrv [--name NAME] [--hold PIN]... PIN=VALUE ...

Serves the named IPC object --name NAME (default "orv.velmora.main.gpio", in the channel
directory of ORV_IPC_DIR). A read is two ints, the command 0 and the pin; the answer is
one int, the pin's value from the table (0 for a pin not in it). A one-way set, the
command 1, the pin and the value, changes the table, except for a pin held with --hold
(a line stuck at its level). Any other request that waits for an answer fails (EINVAL). Prints
"karvex-gpiosrv ready: NAME" once it serves the name, then runs until SIGTERM or SIGINT.
)";

// Returns 2 so that run can pass it straight on as its own result.
int usage()
{
    std::fprintf(stderr, "usage: karvex-gpiosrv [--name NAME] [--hold PIN]... PIN=VALUE ...\n");
    return 2;
}

// Pins and their values are 32-bit on the wire.
bool parseNumber(const std::string& text, int32_t& value)
{
    long long number = 0;
    // The bounds given here keep the cast below lossless: 2147483648 is one past INT32_MAX and is
    // refused, not wrapped to a negative pin. On failure the caller's value is left untouched.
    if (!orv::sim::standin::tryParseNumberIn(text, INT32_MIN, INT32_MAX, number))
    {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

int run(int argc, char** argv)
{
    std::string name = orv::velmora::definitions::j5::GPIO_SERVER;
    std::map<int32_t, int32_t> pins;
    std::set<int32_t> held;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        int32_t pin = 0;
        int32_t value = 0;
        // An option missing its operand fails this test and, having no '=', falls through to
        // usage().
        if (argument == "--name" && i + 1 < argc)
        {
            name = argv[++i];
        }
        else if (argument == "--hold" && i + 1 < argc && parseNumber(argv[i + 1], pin))
        {
            held.insert(pin);
            // Steps over the pin number just parsed; left in place, it would be taken as the next
            // argument and end in usage().
            ++i;
        }
        else if (equals != std::string::npos && parseNumber(argument.substr(0, equals), pin) &&
                 parseNumber(argument.substr(equals + 1), value))
        {
            // The last assignment of a pin wins, so "5=1 5=0" leaves 0. Holding a pin does not
            // stop this initial value, only later sets.
            pins[pin] = value;
        }
        else
        {
            return usage();
        }
    }

    // Must come before the server exists: sigwait below needs the signals blocked, and a stop
    // arriving during the setup then stays pending until it is collected.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // The handler keeps references to pins and held, so both are declared before the server and
    // outlive it.
    ObjectServer server(name,
                        [&pins, &held](ObjectServer& self, ObjectServer::Request& request)
                        {
                            namespace gpio = orv::velmora::definitions::gpio;
                            RpcBuffer in;
                            in.init(static_cast<const void*>(request.m_Data.data()),
                                    static_cast<uint32_t>(request.m_Data.size()));
                            int32_t command = -1;
                            int32_t pin = 0;
                            int32_t value = 0;
                            try
                            {
                                command = in.getInt();
                                pin = in.getInt();
                                // A read carries only two ints, so the third is fetched for a set
                                // alone.
                                value = command == gpio::SET ? in.getInt() : 0;
                            }
                            catch (const orv::common::errors::InvalidArgumentException&)
                            {
                                // The command may have been read before a later int proved
                                // missing. Resetting it keeps a set cut off after its pin, such as
                                // 1 and 7, from writing 0 to pin 7.
                                command = -1;
                            }
                            // A one-way request has nobody to answer, so a malformed one, or a set
                            // of a held pin, is dropped silently.
                            if (!request.expectsReply())
                            {
                                if (command == gpio::SET && held.count(pin) == 0)
                                {
                                    pins[pin] = value;
                                }
                                return;
                            }
                            // A set that waits for an answer also ends here, and leaves the table
                            // unchanged.
                            if (command != gpio::READ)
                            {
                                self.fail(request.m_ReplyId, EINVAL);
                                return;
                            }
                            const auto it = pins.find(pin);
                            RpcBuffer answer;
                            // Looking up with find keeps a read from adding an entry for an
                            // unknown pin.
                            answer.storeInt(it != pins.end() ? it->second : 0);
                            self.reply(request.m_ReplyId, answer);
                        });
    orv::sim::standin::printLine("karvex-gpiosrv ready: " + name);
    int signal = 0;
    // Keeps run, and with it the server and its tables, alive until a stop signal arrives.
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-gpiosrv", HELP, run, argc, argv);
}
