/*
 * Turns a relative wait into a deadline and has the calling thread's current DispatchQueue wait
 * and run the callback; the short overload just drops the report.
 */
#include "platform/common/dispatch/TransmissionController.h"

#include "platform/common/dispatch/DispatchQueue.h"

namespace orv::common::dispatch
{

bool TransmissionController::waitForTransmission(BaseAsyncTransmission*& pCallback, int& status, uint32_t ms)
{
    // Cleared first, so a pointer left over from an earlier wait cannot survive a timeout.
    pCallback = nullptr;
    const time::Clock::Deadline deadline = time::Clock::deadlineAfter(ms);
    return detail::DispatchQueue::current()->waitAndRun(deadline, pCallback, status);
}

bool TransmissionController::waitForTransmission(uint32_t ms)
{
    BaseAsyncTransmission* pCallback = nullptr;
    int status = 0;
    return waitForTransmission(pCallback, status, ms);
}

} // namespace orv::common::dispatch
