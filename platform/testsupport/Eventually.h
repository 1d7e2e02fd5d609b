#ifndef KARVEX_PLATFORM_TESTSUPPORT_EVENTUALLY_H
#define KARVEX_PLATFORM_TESTSUPPORT_EVENTUALLY_H

#include <chrono>
#include <functional>

namespace orv::test
{

/**
 * Waits until condition holds, asking it again and again (first at once, then with pauses
 * growing from 1 to 20 ms), for at most limit of real time; true when it held. The one wait
 * of the tests for something another thread or process does that they cannot be told of
 * directly. limit only bounds a broken run: a passing test never waits for it.
 */
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace orv::test

#endif
