// karvex: the software-download service of the head unit. It reads no arguments; what it
// does comes from the unit's coding word and the other services' own settings.
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "platform/common/system/ShortTurns.h"
#include "program/ZuruService.h"

#include <cstdio>
#include <string>

int main()
{
    // The service's threads mostly wait: for a controller's answer, a peer's, the disk. Each of
    // the thousands of exchanges with a controller wakes several of them in turn; with short
    // turns, asked before any thread starts, a woken one runs at once beside busy processes
    // instead of after a busy process's turn.
    std::string why;
    if (!orv::common::system::ShortTurns::ask(why))
    {
        std::fprintf(stderr, "karvex: runs with the kernel's own turns: %s\n", why.c_str());
    }
    // Not destroyed here: an orderly shut-down has destroyed its objects already, and after a
    // failed start-up other threads may still use them. The end drains the bus's queue first,
    // so the last log lines reach the log server.
    auto* pService = new orv::velmora::system::swdownload::ZuruService();
    orv::system::mcp::client::terminateProcess(pService->run());
}
