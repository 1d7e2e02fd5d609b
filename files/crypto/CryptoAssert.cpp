/*
 * Writes the failed condition and its place to stderr, flushes because abort need not, and ends
 * the process without ever returning.
 */
#include "files/crypto/CryptoAssert.h"

#include <cstdio>
#include <cstdlib>

namespace orv
{
namespace velmora
{
namespace cryptolib
{
namespace core
{

void cryptoAssertFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "crypto core assertion failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace core
} // namespace cryptolib
} // namespace velmora
} // namespace orv
