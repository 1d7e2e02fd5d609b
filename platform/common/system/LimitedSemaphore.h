#ifndef ORV_COMMON_SYSTEM_LIMITEDSEMAPHORE_H
#define ORV_COMMON_SYSTEM_LIMITEDSEMAPHORE_H

#include "platform/common/system/Semaphore.h"

namespace orv::common::system
{

/// Counting semaphore whose count never exceeds maximum: an up at the maximum is lost.
class LimitedSemaphore : public Semaphore
{
public:
    LimitedSemaphore(uint32_t initialCount, uint32_t maximum) : Semaphore(initialCount, maximum) {}
};

/// LimitedSemaphore with initial count 0 and maximum 1.
class BinarySemaphore : public LimitedSemaphore
{
public:
    BinarySemaphore() : LimitedSemaphore(0, 1) {}
};

} // namespace orv::common::system

#endif
