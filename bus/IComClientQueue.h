#ifndef ORV_COMMUNICATION_ICOMCLIENTQUEUE_H
#define ORV_COMMUNICATION_ICOMCLIENTQUEUE_H

#include <cstdint>
#include <vector>

namespace orv::communication
{

class IComReceive;

/**
 * A receive queue: a thread of its own that hands the events of the ids its receivers
 * subscribed to them, one event at a time. Results are false without a connection, else
 * the result of announcing the change to the manager (true when nothing was announced).
 */
class IComClientQueue
{
public:
    virtual ~IComClientQueue() = default;
    virtual bool subscribe(IComReceive* pReceiver, const std::vector<uint32_t>& ids) = 0;
    virtual bool subscribe(IComReceive* pReceiver, const uint32_t* pIds, int count) = 0;
    virtual bool unsubscribe(IComReceive* pReceiver) = 0;
};

} // namespace orv::communication

#endif
