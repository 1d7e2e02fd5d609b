// karvex: the software-download service of the head unit. It reads no arguments; what it
// does comes from the unit's coding word and the other services' own settings.
#include "bus/lifecycle/ServiceControlGeneric.h"
#include "program/ZuruService.h"

int main()
{
    // Not destroyed here: an orderly shut-down has destroyed its objects already, and after a
    // failed start-up other threads may still use them. The end drains the bus's queue first,
    // so the last log lines reach the log server.
    auto* pService = new orv::velmora::system::swdownload::ZuruService();
    orv::system::mcp::client::terminateProcess(pService->run());
}
