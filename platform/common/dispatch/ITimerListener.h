#ifndef ORV_COMMON_DISPATCH_ITIMERLISTENER_H
#define ORV_COMMON_DISPATCH_ITIMERLISTENER_H

#include <cstdint>

namespace orv::common::dispatch
{

/// Told of each expiry of a TimerEvent, with the timer's id.
class ITimerListener
{
public:
    virtual void consumeTimer(uint32_t id) = 0;
    virtual ~ITimerListener() = default;
};

} // namespace orv::common::dispatch

#endif
