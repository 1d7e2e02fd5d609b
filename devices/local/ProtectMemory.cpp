/*
 * Supplies the fallback behaviour of a memory driver: functions that touch no memory and a
 * constructor that installs them, so no operation pointer is null after construction.
 */
#include "devices/local/ProtectMemory.h"

namespace orv::drivers::interfaces
{

namespace
{
uint32_t noInfo(ProtectMemory*)
{
    return 0;
}
uint32_t noKindInfo(ProtectMemory*, uint32_t)
{
    return 0;
}
uint32_t eraseNothing(ProtectMemory*, uint32_t, uint32_t length)
{
    return length;
}
bool readNothing(ProtectMemory*, uint32_t, void*, uint32_t)
{
    return false;
}
bool programNothing(ProtectMemory*, uint32_t, const void*, uint32_t)
{
    return false;
}
bool protectNothing(ProtectMemory*)
{
    return false;
}
bool unprotectNothing(ProtectMemory*, uint32_t, bool)
{
    return false;
}

// Filled by position: noInfo lands in reserved, noKindInfo in getInfo, so the order must follow
// MemoryOperations.
const MemoryOperations s_DefaultOperations = {noInfo, noKindInfo, eraseNothing, readNothing, programNothing};
} // namespace

ProtectMemory::ProtectMemory()
    : vtbl(&s_DefaultOperations), protectAll(protectNothing), unprotectAll(unprotectNothing)
{
}

} // namespace orv::drivers::interfaces
