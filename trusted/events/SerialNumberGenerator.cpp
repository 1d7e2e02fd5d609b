/*
 * Keeps one process-wide counter behind one mutex. Both public methods take the lock before they
 * touch the counter or the seeded flag, and the seeding step relies on its caller holding it.
 */
#include "trusted/events/SerialNumberGenerator.h"

#include "platform/common/os/Random.h"
#include "platform/common/system/MutexGuard.h"
#include "platform/common/time/Clock.h"
#include "platform/common/time/HighResolutionTimer.h"

namespace orv::velmora::system::trustedservices::events
{

using orv::common::system::MutexGuard;

uint32_t SerialNumberGenerator::s_SerialNumber = 0;
bool SerialNumberGenerator::s_Seeded = false;
orv::common::system::Mutex SerialNumberGenerator::s_SerialNumberMutex;

// Seeded on first use rather than before main, so the clock service is surely set up.
void SerialNumberGenerator::seedLocked()
{
    if (s_Seeded)
    {
        return;
    }
    uint64_t ticks = orv::common::time::HighResolutionTimer::getTicks();
    if (ticks == 0)
    {
        ticks = orv::common::time::Clock::getTickCounter();
    }
    orv::common::system::os::random::init(static_cast<uint32_t>(ticks));
    s_SerialNumber = orv::common::system::os::random::next();
    s_Seeded = true;
}

uint32_t SerialNumberGenerator::nextSerialNumber()
{
    MutexGuard guard(s_SerialNumberMutex);
    seedLocked();
    // Returns the stored number and leaves its successor for the next caller; unsigned arithmetic
    // takes 0xFFFFFFFF to 0.
    return s_SerialNumber++;
}

void SerialNumberGenerator::setNextSerialNumber(uint32_t number)
{
    MutexGuard guard(s_SerialNumberMutex);
    // Without this the first nextSerialNumber would seed and overwrite the number set here.
    s_Seeded = true;
    s_SerialNumber = number;
}

} // namespace orv::velmora::system::trustedservices::events
