// karvex-persmaster: the stand-in persistence master, and the engineering menu's end of the
// What it does and every switch: HELP below (karvex-persmaster --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/persistence/client/GEMEvents.h"
#include "bus/persistence/client/PersClient.h"
#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/persmaster/GemPeer.h"
#include "sim/persmaster/PersMasterService.h"
#include "sim/persmaster/PersValueFile.h"
#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using orv::sim::persmaster::GemPeer;
using orv::sim::persmaster::PersMasterService;
using orv::sim::persmaster::PersValueFile;
using orv::sim::persmaster::Values;
using orv::velmora::persistence::common::PersistenceKey;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in persistence master, and the engineering menu's end of the
value requests.

  karvex-persmaster (--root DIR | --store FILE) [--initial FILE] [--no-answer]
                    [--fixed-status NS KEY STATUS] [--short-reply BYTES]
      Serves "orv.persmaster.tx" (in the channel directory of ORV_IPC_DIR) until SIGTERM or
      SIGINT. Values live in FILE, or in DIR/orv/var/persmaster/values.txt (DIR: the unit
      root, "/" inside it), rewritten durably before each store is answered. --initial
      fills keys the store does not hold yet ("NAMESPACE KEY VALUE" lines, VALUE "text" or
      hex:0a1b...). Test switches: answer nothing; answer one key with a fixed status; cut
      every reply to BYTES. Prints "karvex-persmaster ready: FILE" once it serves.
  karvex-persmaster gem URL read NS KEY [BASE]
  karvex-persmaster gem URL write NS KEY VALUE [BASE]
      Sends the engineering-menu request to the service of base id BASE (0x07010140 by
      default) over the event bus at URL and prints the answer (exit 1 without one in 10 s).
  karvex-persmaster client load NS KEY
  karvex-persmaster client store NS KEY VALUE
      One request to the running master through the persistence client; prints the status
      (and the value). Exit 0 only for status 0.
)";

// Starts with a slash because it is appended to a root whose trailing slashes have been removed.
const char* const STORE_IN_ROOT = "/orv/var/persmaster/values.txt";
// HELP tells the user 10 s, so the two have to change together.
const uint32_t ANSWER_WAIT_MS = 10000;

// Returns the exit code, so a caller can end with "return usage()". The text goes to stderr and
// leaves stdout to results and the ready line.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-persmaster (--root DIR | --store FILE) [--initial FILE] [--no-answer]\n"
                 "                         [--fixed-status NS KEY STATUS] [--short-reply BYTES]\n"
                 "       karvex-persmaster gem URL read NS KEY [BASE]\n"
                 "       karvex-persmaster gem URL write NS KEY VALUE [BASE]\n"
                 "       karvex-persmaster client load NS KEY\n"
                 "       karvex-persmaster client store NS KEY VALUE\n");
    return 2;
}

// The bounds are exactly those of uint32_t, so a number inside them passes the cast unchanged. A
// malformed word ends in main()'s std::invalid_argument handler, which prints the usage.
uint32_t number(const std::string& word)
{
    return static_cast<uint32_t>(orv::sim::standin::parseNumberIn(word, 0, UINT32_MAX));
}

// Signed, unlike number(), so that a negative status can be given to --fixed-status.
int32_t status(const std::string& word)
{
    return static_cast<int32_t>(orv::sim::standin::parseNumberIn(word, INT32_MIN, INT32_MAX));
}

// One value written as in the value files: "text" or hex:digits.
std::vector<uint8_t> valueOf(const std::string& word)
{
    // Wraps the word in a made-up line for namespace 0 and key 0, so the command line follows the
    // same value syntax as the files: hex:0a1b becomes the bytes 0x0a and 0x1b. parse() either
    // throws or returns an entry for that line, so begin() can be dereferenced. Its error is a
    // std::runtime_error, which main() reports with exit code 1 instead of the usage.
    return PersValueFile::parse("0 0 " + word + "\n", "value").begin()->second;
}

void makeParents(const std::string& path)
{
    // The search starts at index 1 so that the leading slash of an absolute path does not ask for
    // a directory with an empty name. For /a/b/values.txt this makes /a, then /a/b; the last part
    // is the file and is left alone. Directories that already exist are accepted through EEXIST.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    {
        const std::string dir = path.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        {
            throw std::runtime_error("cannot create " + dir + ": " + std::strerror(errno));
        }
    }
}

// Runs the master: reads the switches, prepares the store directory, starts the server and sleeps
// until a stop signal. The store path is set by --root or --store, and the later of the two wins.
// Directories are created only after all switches were accepted, so a usage error leaves no trace
// on disk.
int serve(int argc, char** argv)
{
    PersMasterService::Options options;
    Values initial;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Arguments remaining after this one; each branch checks it before reading its operands.
        // With argc 3 and i 1, one is left, enough for --store but not for --fixed-status.
        const int left = argc - i - 1;
        if (option == "--root" && left >= 1)
        {
            std::string root = argv[++i];
            // Stops at one character so that "/" itself survives. The line after the loop then
            // turns it into an empty prefix, so the store path does not begin with two slashes.
            while (root.size() > 1 && root.back() == '/')
            {
                root.pop_back();
            }
            options.m_StorePath = (root == "/" ? "" : root) + STORE_IN_ROOT;
        }
        else if (option == "--store" && left >= 1)
        {
            options.m_StorePath = argv[++i];
        }
        else if (option == "--initial" && left >= 1)
        {
            const std::string path = argv[++i];
            struct stat info;
            // PersValueFile::read() takes a missing file as an empty set, which suits a store on
            // its first start but would hide a mistyped --initial path. Hence the check here.
            if (::stat(path.c_str(), &info) != 0)
            {
                throw std::runtime_error("no initial values file " + path);
            }
            initial = PersValueFile::read(path);
        }
        else if (option == "--no-answer")
        {
            options.m_NoAnswer = true;
        }
        else if (option == "--short-reply" && left >= 1)
        {
            options.m_ShortReply = number(argv[++i]);
        }
        else if (option == "--fixed-status" && left >= 3)
        {
            options.m_HasFixedStatus = true;
            options.m_FixedKey = PersistenceKey(number(argv[i + 1]), number(argv[i + 2]));
            options.m_FixedStatus = status(argv[i + 3]);
            // Steps over the three operands; the loop's own increment then moves to the next
            // switch.
            i += 3;
        }
        else
        {
            return usage();
        }
    }
    if (options.m_StorePath.empty())
    {
        return usage();
    }
    // Has to precede the service, whose constructor may already write the store file when initial
    // values are added.
    makeParents(options.m_StorePath);

    // The signals are taken by sigwait below, never by a thread of the server.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Declared before the server because the handler holds a reference to it: locals are destroyed
    // in reverse order, so the server goes first.
    PersMasterService service(options, initial);
    orv::common::ipc::ObjectServer server(
        orv::velmora::persistence::common::PersMessage::MASTER_NAME,
        [&service](orv::common::ipc::ObjectServer& self, orv::common::ipc::ObjectServer::Request& request)
        {
            const std::optional<std::vector<uint8_t>> reply = service.handle(request.m_Data);
            // Without a reply the sender waits until its own time-out.
            if (reply && request.expectsReply())
            {
                self.reply(request.m_ReplyId, reply->data(), reply->size());
            }
        });
    orv::sim::standin::printLine("karvex-persmaster ready: " + options.m_StorePath);
    int signal = 0;
    // The main thread has nothing else to do, so it sleeps here. Returning afterwards runs the
    // destructors, server first.
    sigwait(&stopSignals, &signal);
    return 0;
}

int gem(int argc, char** argv)
{
    // gem URL read NS KEY [BASE] | gem URL write NS KEY VALUE [BASE]
    if (argc < 6)
    {
        return usage();
    }
    const std::string url = argv[2];
    const std::string mode = argv[3];
    const bool writing = mode == "write";
    // A read takes 6 or 7 arguments including the program name, a write 7 or 8; the additional one
    // is BASE. Surplus arguments are rejected, not ignored.
    if ((!writing && mode != "read") || (writing && argc < 7) || argc > (writing ? 8 : 7))
    {
        return usage();
    }
    const uint32_t nameSpace = number(argv[4]);
    const uint32_t key = number(argv[5]);
    // A write has VALUE at index 6, which moves BASE to 7. "gem URL write 1 2 hex:00" has argc 7,
    // so index 7 is absent and the default base is used.
    const int baseArgument = writing ? 7 : 6;
    const uint32_t base = argc > baseArgument ? number(argv[baseArgument])
                                              : orv::velmora::persistence::client::GEMEvents::SWDOWNLOAD_BASE;

    orv::communication::OrvEventSerializer serializer;
    orv::communication::CommunicationClient client(&serializer);
    client.connect("PERSMASTER", url.c_str(), false);
    // Declared last so that it is destroyed first: its destructor still calls the client and the
    // serializer.
    GemPeer peer(client, serializer);
    std::string answer;
    const bool answered = writing ? peer.write(base, nameSpace, key, valueOf(argv[6]), ANSWER_WAIT_MS, answer)
                                  : peer.read(base, nameSpace, key, ANSWER_WAIT_MS, answer);
    // False covers a send that failed at once as well as a wait that ran out.
    if (!answered)
    {
        std::fprintf(stderr, "karvex-persmaster: no answer from the service of base id 0x%x\n", base);
        return 1;
    }
    orv::sim::standin::printLine(answer);
    return 0;
}

int client(int argc, char** argv)
{
    if (argc < 5)
    {
        return usage();
    }
    const std::string mode = argv[2];
    const bool storing = mode == "store";
    // The count must be exact: 6 arguments for store, 5 for load, program name included.
    if ((!storing && mode != "load") || argc != (storing ? 6 : 5))
    {
        return usage();
    }
    const uint32_t nameSpace = number(argv[3]);
    const uint32_t key = number(argv[4]);
    const std::vector<uint8_t> bytes = storing ? valueOf(argv[5]) : std::vector<uint8_t>();
    orv::velmora::persistence::client::PersClient persistence(0);
    persistence.init();
    orv::common::ipc::RpcBuffer value(orv::velmora::persistence::common::PersMessage::SYNC_LOAD_LIMIT);
    int32_t status = 0;
    if (storing)
    {
        // data() of an empty vector may be null, so an empty value skips the call and leaves the
        // buffer as constructed.
        if (!bytes.empty())
        {
            value.storeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        status = persistence.syncStore(nameSpace, key, value, -1);
        orv::sim::standin::printLine("store status=" + std::to_string(status));
    }
    else
    {
        status = persistence.syncLoad(nameSpace, key, value, -1);
        std::string hex;
        static const char DIGITS[] = "0123456789abcdef";
        for (uint32_t i = 0; i < value.getSize(); ++i)
        {
            // The cast to an unsigned byte keeps both table indexes within 0 to 15, even for bytes
            // of 0x80 and above held in a signed char.
            const uint8_t byte = static_cast<uint8_t>(value.getData()[i]);
            hex += DIGITS[byte >> 4];
            hex += DIGITS[byte & 0x0F];
        }
        orv::sim::standin::printLine("load status=" + std::to_string(status) + " value=hex:" + hex);
    }
    // Folded to 0 or 1 because a parent sees only the low 8 bits of an exit code: a status of 256
    // passed on directly would look like success.
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    // std::invalid_argument derives from std::exception, so its handler must stay first; otherwise
    // a malformed number would give a bare message and exit code 1 instead of the usage and 2.
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "gem")
        {
            return gem(argc, argv);
        }
        if (command == "client")
        {
            return client(argc, argv);
        }
        // A first argument that is no command is taken as a switch, which is why serve() starts
        // reading at index 1. With no arguments it finds no store path and prints the usage.
        return serve(argc, argv);
    }
    catch (const std::invalid_argument&)
    {
        // A malformed number among the arguments.
        return usage();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-persmaster: %s\n", e.what());
        return 1;
    }
}
