#ifndef KARVEX_PLATFORM_TESTSUPPORT_TIMEOUTCHECK_H
#define KARVEX_PLATFORM_TESTSUPPORT_TIMEOUTCHECK_H

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * Whether a time-out comes when it should: fake time moves on in steps of stepMs, each once
 * the thread whose name contains threadName waits on it again (FakeTimeSteps), and came()
 * must not hold before timeoutMs of fake time passed since the call, and must hold once
 * they have. Steps of at most a tenth of timeoutMs tell a time-out a tenth too short or too
 * long from the right one; a longer step is refused. A late time-out is not waited for: the
 * check fails at timeoutMs and the caller drives the thread on to its end, so a wrong value
 * fails with a message and never runs into ctest's limit.
 *
 * settle (may be empty) runs each time the thread waits again, before came() is asked: for a
 * time-out that another thread acts on (a timer whose expiry the owner's thread handles).
 *
 *     auto wait = orv::test::asyncNamed(WAIT_THREAD, [&] { return waitForReply(); });
 *     EXPECT_TRUE(orv::test::timeOutComesAt(clock, WAIT_THREAD, Receiver::REPLY_MS, 100,
 *                                           [&] { return orv::test::isReady(wait); }));
 */
::testing::AssertionResult timeOutComesAt(orv::common::time::FakeClock& clock, const std::string& threadName,
                                          uint64_t timeoutMs, uint64_t stepMs,
                                          const std::function<bool()>& came,
                                          const std::function<void()>& settle = nullptr);

} // namespace orv::test

#endif
