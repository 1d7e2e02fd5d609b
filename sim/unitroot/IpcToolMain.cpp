// karvex-ipc-tool: a named object from the shell, for trying the simulated unit by hand.
// What it does and every switch: HELP below (karvex-ipc-tool --help).
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/ObjectServer.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace orv::common;

namespace
{
// What --help prints.
const char* const HELP = R"(A named object from the shell, for trying the simulated unit by hand.

  karvex-ipc-tool serve NAME        serves NAME, answering every message with its own
                                    bytes; prints "ready" once served; runs until
                                    SIGTERM or SIGINT
  karvex-ipc-tool call NAME TEXT    calls NAME with TEXT and prints the reply

The channel directory is ORV_IPC_DIR's (its default inside a unit root).
)";

// The calling thread only waits here; the lambda does the answering. The server is a local, so it
// lives until the wait has ended and is destroyed on return.
int serve(const std::string& name)
{
    // Blocked before the server's thread starts, so only sigwait takes them.
    const sigset_t stop = orv::sim::standin::blockStopSignals();
    ipc::ObjectServer server(name,
                             [](ipc::ObjectServer& self, ipc::ObjectServer::Request& request)
                             {
                                 // A message that expects no reply is dropped without an answer.
                                 if (request.expectsReply())
                                 {
                                     self.reply(request.m_ReplyId, request.m_Data.data(),
                                                request.m_Data.size());
                                 }
                             });
    std::printf("ready\n");
    // Stdout into a pipe is buffered in full, so without the flush a script waiting for "ready"
    // would see nothing until exit.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

int call(const std::string& name, const std::string& text)
{
    ipc::Object* pObject = ipc::getNamedObject(name.c_str());
    if (pObject == nullptr)
    {
        std::fprintf(stderr, "karvex-ipc-tool: nobody serves %s\n", name.c_str());
        return 1;
    }
    // A copy, because the transfer takes a pointer to writable bytes and text is const. An empty
    // text still gives a valid pointer, with size 0.
    std::string request = text;
    std::vector<char> answer(64 * 1024);
    ipc::Transfer requestTransfer(&request[0], static_cast<uint32_t>(request.size()));
    ipc::Transfer reply(answer.data(), static_cast<uint32_t>(answer.size()));
    const bool answered = ipc::call(pObject, requestTransfer, reply, 10000);
    // Unlinked before the result is looked at, so the failure path and the success path both give
    // the object up.
    ipc::unlinkObject(pObject);
    if (!answered)
    {
        std::fprintf(stderr, "karvex-ipc-tool: no reply from %s (status %d, error %d)\n", name.c_str(),
                     reply.m_Status, reply.m_Error);
        return 1;
    }
    // The byte count bounds the output, but %s also ends at a zero byte: a reply of "ab", zero,
    // "cd" prints as "ab".
    std::printf("%.*s\n", static_cast<int>(reply.m_ByteCount), answer.data());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (orv::sim::standin::printHelpWhenAsked(argc, argv, HELP))
    {
        return 0;
    }
    const std::vector<std::string> words(argv + 1, argv + argc);
    try
    {
        // The word counts must match exactly: an unquoted "call NAME two words" makes four words
        // and ends in the usage line with exit code 2.
        if (words.size() == 2 && words[0] == "serve")
        {
            return serve(words[1]);
        }
        if (words.size() == 3 && words[0] == "call")
        {
            return call(words[1], words[2]);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "karvex-ipc-tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: karvex-ipc-tool serve NAME | call NAME TEXT\n");
    return 2;
}
