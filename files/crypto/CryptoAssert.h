#pragma once

// Internal invariants of the crypto core. They hold for every accepted input, so a failure
// means memory corruption or a broken caller contract: stop at once rather than hand out a
// wrong digest or key stream. Active in every build type.

namespace orv
{
namespace velmora
{
namespace cryptolib
{
namespace core
{

[[noreturn]] void cryptoAssertFailed(const char* condition, const char* file, int line);

} // namespace core
} // namespace cryptolib
} // namespace velmora
} // namespace orv

#define CRYPTO_ASSERT(condition)                                                                             \
    ((condition) ? static_cast<void>(0)                                                                      \
                 : ::orv::velmora::cryptolib::core::cryptoAssertFailed(#condition, __FILE__, __LINE__))
