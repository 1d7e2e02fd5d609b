#ifndef KARVEX_SIM_STANDIN_BUSROUTE_H
#define KARVEX_SIM_STANDIN_BUSROUTE_H

#include <cstdint>
#include <string>

namespace orv::communication
{
class CommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::sim::standin
{

/// Sends one event of selfCheckId to itself through the bus manager and waits up to 10 s for
/// it to come back: the manager handles one sender's frames in order, so it then routes every
/// id this client subscribed before. Otherwise prints "PROGRAM: no answer from the bus manager
/// at URL" on stderr and returns false.
bool waitForBusRoute(orv::communication::CommunicationClient& client,
                     orv::communication::OrvEventSerializer& serializer, uint32_t selfCheckId,
                     const char* pProgram, const std::string& url);

} // namespace orv::sim::standin

#endif
