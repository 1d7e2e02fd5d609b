#ifndef ORV_COMMON_DISPATCH_IEVENTCONSUMER_H
#define ORV_COMMON_DISPATCH_IEVENTCONSUMER_H

#include <cstdint>

namespace orv::common::dispatch
{

/// Told of each event of a SemaphoreEvent, with the event's code, on its dispatch thread.
class IEventConsumer
{
public:
    virtual ~IEventConsumer() = default;
    virtual void consumeEvent(uint32_t code) = 0;
};

} // namespace orv::common::dispatch

#endif
