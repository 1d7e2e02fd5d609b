#ifndef ORV_COMMON_SYSTEM_BINARYSEMAPHORE_H
#define ORV_COMMON_SYSTEM_BINARYSEMAPHORE_H

// BinarySemaphore is declared beside LimitedSemaphore, which it specialises.
#include "platform/common/system/LimitedSemaphore.h"

#endif
