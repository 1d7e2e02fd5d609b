#ifndef ORV_COMMON_OS_RANDOM_H
#define ORV_COMMON_OS_RANDOM_H

#include <cstdint>

namespace orv::common::system::os::random
{

/// Kept for callers that seed the source; the values always come from the operating
/// system's random source, whatever the seed, because they become session ids and tokens.
void init(uint32_t seed);
/// 32 bits from the operating system's random source (getrandom); the process ends when
/// the source fails, rather than hand out predictable values.
uint32_t next();

} // namespace orv::common::system::os::random

#endif
