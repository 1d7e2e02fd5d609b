#ifndef ORV_COMMON_TIME_HIGHRESOLUTIONTIMER_H
#define ORV_COMMON_TIME_HIGHRESOLUTIONTIMER_H

#include <cstdint>

namespace orv::common::time
{

/// Fine-grained monotonic ticks of the clock service (fake time in tests).
class HighResolutionTimer
{
public:
    /// Ticks since an arbitrary origin; getTicksPerSecond() of them make a second.
    static uint64_t getTicks();
    static uint64_t getTicksPerSecond() { return 1000000000u; }
};

} // namespace orv::common::time

#endif
