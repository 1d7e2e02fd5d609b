// karvex-mediasvc: the stand-in media service of the unit.
// What it does and every switch: HELP below (karvex-mediasvc --help).
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/ObjectServer.h"
#include "sim/mediasvc/MediaService.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using orv::sim::mediasvc::MediaService;
namespace ipc = orv::common::ipc;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in media service of the unit.

  karvex-mediasvc URL [--name NAME] [--control OBJECT] [MEDIUM ...]
  karvex-mediasvc control [--control OBJECT] COMMAND [ARG ...]

The first form connects to the bus manager at URL as --name NAME (default "MEDIA"), holding the
MEDIUMs given, each ID[=MOUNT[,MOUNT...]] (1=/media/sd1, 3=/media/usb0,/media/usb1, 0x101).
It answers every media request with a present event per medium, serves its commands at the
named object OBJECT (default "orv.sim.mediasvc") in the channel directory of ORV_IPC_DIR,
prints "karvex-mediasvc ready: OBJECT" and runs until SIGTERM or SIGINT. Each command is
printed with its answer.

The second form sends one command to it and prints the answer; exit 0 when it is "ok":
  add ID [MOUNT ...]       the medium arrives: kept, announced added
  present ID [MOUNT ...]   kept, announced present
  remove ID                forgotten, announced removed with its mount points
  check ID | fail ID       announced checked or failed
  list                     "ok", then a line per medium: ID MOUNT ...
Exit 2 for a usage error, 1 when the service cannot be reached or refused the command.
)";

const char DEFAULT_CONTROL[] = "orv.sim.mediasvc";
// Used on both sides: the client's buffer has this size, and the service replaces an answer that
// would not fit.
constexpr size_t MAX_ANSWER = 64 * 1024;
// Longer than the 10000 ms runCommand may spend waiting for its event to leave, so its error
// answer can still reach the caller.
constexpr int CALL_TIMEOUT_MS = 20000;

using orv::sim::standin::printLine;

int usage()
{
    std::fprintf(stderr, "usage: karvex-mediasvc URL [--name NAME] [--control OBJECT] [MEDIUM ...]\n"
                         "       karvex-mediasvc control [--control OBJECT] COMMAND [ARG ...]\n");
    return 2;
}

// The client side: joins the arguments into one command line, sends it to the named object and
// turns the answer into an exit status.
int control(int argc, char** argv)
{
    std::string object = DEFAULT_CONTROL;
    int first = 2;
    // More than three arguments guarantee that argv[3] exists. In "control --control X list" the
    // command then starts at index 4; without "list" first equals argc and the usage is printed.
    if (argc > 3 && std::string(argv[2]) == "--control")
    {
        object = argv[3];
        first = 4;
    }
    if (first >= argc)
    {
        return usage();
    }
    std::string command;
    for (int i = first; i < argc; ++i)
    {
        // Joined with single blanks and split again by runCommand, so quoting does not survive: an
        // argument with a blank inside arrives as two words.
        command += (command.empty() ? "" : " ") + std::string(argv[i]);
    }
    ipc::Object* pObject = ipc::getNamedObject(object.c_str());
    if (pObject == nullptr)
    {
        std::fprintf(stderr, "karvex-mediasvc: nobody serves %s\n", object.c_str());
        return 1;
    }
    std::vector<char> answer(MAX_ANSWER);
    ipc::Transfer request(&command[0], static_cast<uint32_t>(command.size()));
    ipc::Transfer reply(answer.data(), static_cast<uint32_t>(answer.size()));
    const bool answered = ipc::call(pObject, request, reply, CALL_TIMEOUT_MS);
    // Released before the result is looked at, so that both ways out are covered.
    ipc::unlinkObject(pObject);
    if (!answered)
    {
        std::fprintf(stderr, "karvex-mediasvc: no answer from %s\n", object.c_str());
        return 1;
    }
    // Built from the byte count, as the service sends its answer without a terminating zero.
    const std::string text(answer.data(), reply.m_ByteCount);
    printLine(text);
    // Tests the start only, because the answer to "list" goes on after "ok" with a line per
    // medium.
    return text.rfind("ok", 0) == 0 ? 0 : 1;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    // The word "control" in the first place selects the client form; anything else there is taken
    // as the URL.
    if (std::string(argv[1]) == "control")
    {
        return control(argc, argv);
    }
    const std::string url = argv[1];
    std::string name = "MEDIA";
    std::string object = DEFAULT_CONTROL;
    MediaService::Media media;
    for (int i = 2; i < argc; ++i)
    {
        const std::string argument = argv[i];
        uint32_t id = 0;
        std::vector<std::string> mountPoints;
        // An option counts only with a value after it; otherwise the word is tried as a medium
        // and, having no readable id, leads to the usage.
        if (argument == "--name" && i + 1 < argc)
        {
            name = argv[++i];
        }
        else if (argument == "--control" && i + 1 < argc)
        {
            object = argv[++i];
        }
        else if (MediaService::parseMedium(argument, id, mountPoints))
        {
            // An id given twice keeps the mount points given last.
            media[id] = mountPoints;
        }
        else
        {
            return usage();
        }
    }

    // Blocked before any thread starts, so only sigwait takes them.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    // Returns only once requests are routed here, so commands are served from then on. It is
    // declared before the server, whose handler refers to it, and therefore outlives it.
    MediaService service(url, name, media);
    ipc::ObjectServer server(object,
                             [&service](ipc::ObjectServer& self, ipc::ObjectServer::Request& request)
                             {
                                 const std::string command(request.m_Data.begin(), request.m_Data.end());
                                 std::string answer = service.runCommand(command);
                                 // The command has been carried out by now; only its answer is
                                 // replaced, for example when a list outgrows 65536 bytes.
                                 if (answer.size() > MAX_ANSWER)
                                 {
                                     answer = "error: the answer is too long";
                                 }
                                 printLine(command + ": " + answer);
                                 // A caller that wants no reply still has its command run and
                                 // printed.
                                 if (request.expectsReply())
                                 {
                                     self.reply(request.m_ReplyId, answer.data(), answer.size());
                                 }
                             });
    // Printed when both the bus side and the command object exist, so whoever waits for this line
    // can send commands at once.
    printLine("karvex-mediasvc ready: " + object);
    int signal = 0;
    // The main thread only waits here. Returning destroys the server first and then the service,
    // which ends its subscription.
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-mediasvc", HELP, run, argc, argv);
}
