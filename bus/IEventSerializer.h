#ifndef ORV_COMMUNICATION_IEVENTSERIALIZER_H
#define ORV_COMMUNICATION_IEVENTSERIALIZER_H

#include "bus/event/OrvEvent.h"

namespace orv::communication
{

/**
 * Turns a received frame into the event object of one receiver. deserialize reads the
 * event id with getInt; for one of its ids it creates the event and reads its fields,
 * otherwise it returns an empty holder. Never deleted through this interface.
 */
class IEventSerializer
{
public:
    virtual event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) = 0;

protected:
    ~IEventSerializer() = default;
};

} // namespace orv::communication

#endif
