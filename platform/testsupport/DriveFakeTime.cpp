#include "platform/testsupport/DriveFakeTime.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

namespace orv::test
{

bool driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done)
{
    for (;;)
    {
        bool finished = false;
        if (!eventually([&] { return (finished = done()) || clock.isWaiting(threadName); }))
        {
            return false;
        }
        if (finished)
        {
            return true;
        }
        clock.advance(stepMs);
    }
}

} // namespace orv::test
