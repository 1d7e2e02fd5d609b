#ifndef KARVEX_TRUSTED_EVENTS_SERIALNUMBERGENERATOR_H
#define KARVEX_TRUSTED_EVENTS_SERIALNUMBERGENERATOR_H

#include "platform/common/system/Mutex.h"

#include <cstdint>

namespace orv::velmora::system::trustedservices::events
{

/// Numbers every trusted-services event of the process: consecutive from a random start,
/// wrapping after 0xFFFFFFFF.
class SerialNumberGenerator
{
public:
    virtual ~SerialNumberGenerator() = default;

    static uint32_t nextSerialNumber();
    /// The number the next event draws; for tests.
    static void setNextSerialNumber(uint32_t number);

private:
    static void seedLocked();

    static uint32_t s_SerialNumber; // guarded by s_SerialNumberMutex
    static bool s_Seeded;           // guarded by s_SerialNumberMutex
    static orv::common::system::Mutex s_SerialNumberMutex;
};

} // namespace orv::velmora::system::trustedservices::events

#endif
