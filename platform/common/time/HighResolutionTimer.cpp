/*
 * Reads nanosecond ticks from the steady clock, or from fake time while a fake clock is installed.
 */
#include "platform/common/time/HighResolutionTimer.h"

#include "platform/common/time/Clock.h"

namespace orv::common::time
{

uint64_t HighResolutionTimer::getTicks()
{
    if (Clock::isFake())
    {
        // Fake time moves in whole milliseconds: advance(5) adds 5000000 ticks.
        return Clock::getMonotonicMillis() * 1000000u;
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace orv::common::time
