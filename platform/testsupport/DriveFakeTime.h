#ifndef KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H
#define KARVEX_PLATFORM_TESTSUPPORT_DRIVEFAKETIME_H

#include <cstdint>
#include <functional>
#include <string>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * Moves fake time in steps of stepMs until done() holds, each step only once the thread
 * whose name contains threadName waits on fake time again (so it has seen the step before):
 * as many steps as the thread needs, however slowly the machine runs it. False when for
 * 10 s of real time the thread neither waited again nor done() held.
 *
 *     ASSERT_TRUE(orv::test::driveFakeTime(clock, ".Sender", 125, [&] { return finished.load(); }));
 */
bool driveFakeTime(orv::common::time::FakeClock& clock, const std::string& threadName, uint64_t stepMs,
                   const std::function<bool()>& done);

} // namespace orv::test

#endif
