#ifndef ORV_COMMON_DISPATCH_TRANSMISSIONCONTROLLER_H
#define ORV_COMMON_DISPATCH_TRANSMISSIONCONTROLLER_H

#include "platform/common/time/Clock.h"

#include <cstdint>

namespace orv::common::dispatch
{

class BaseAsyncTransmission;

/// The wait in which a thread runs the callbacks of its asynchronous transmissions.
class TransmissionController
{
public:
    /**
     * Blocks the calling thread until one of the transmissions it armed completes, runs
     * that transmission's callback and reports it in pCallback with its status (0: no
     * error). ms: Clock::WAIT_FOREVER waits without limit, 0 only looks. False, with
     * pCallback null, when the time ran out first. An exception of the callback passes.
     */
    static bool waitForTransmission(BaseAsyncTransmission*& pCallback, int& status, uint32_t ms);
    /// The same without the report.
    static bool waitForTransmission(uint32_t ms = time::Clock::WAIT_FOREVER);
};

} // namespace orv::common::dispatch

#endif
