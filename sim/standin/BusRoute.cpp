/*
 * Checks that the bus manager already routes to a client: it subscribes one extra event id, sends
 * that event and blocks on a semaphore until the dispatch thread delivers it.
 */
#include "sim/standin/BusRoute.h"

#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/system/Semaphore.h"
#include "sim/standin/EventIdReceiver.h"

#include <cstdio>

namespace orv::sim::standin
{

bool waitForBusRoute(orv::communication::CommunicationClient& client,
                     orv::communication::OrvEventSerializer& serializer, uint32_t selfCheckId,
                     const char* pProgram, const std::string& url)
{
    using SelfCheck = orv::communication::event::OrvTemplateEvent1<int>;
    orv::common::system::Semaphore arrived;
    // Declared after the semaphore its handler captures by reference, so it unsubscribes before
    // the semaphore is destroyed, on the timeout path too.
    EventIdReceiver<SelfCheck> selfCheck(client, serializer, selfCheckId,
                                         [&arrived](const SelfCheck&) { arrived.up(); });
    orv::communication::event::OrvEventPtr probe(new SelfCheck(selfCheckId, 1));
    if (!client.send(probe) || !arrived.down(10000))
    {
        std::fprintf(stderr, "%s: no answer from the bus manager at %s\n", pProgram, url.c_str());
        return false;
    }
    return true;
}

} // namespace orv::sim::standin
