#ifndef KARVEX_PLATFORM_TESTSUPPORT_FAKETIMEPUMP_H
#define KARVEX_PLATFORM_TESTSUPPORT_FAKETIMEPUMP_H

#include "platform/testsupport/FakeTimeSteps.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace orv::common::time
{
class FakeClock;
}

namespace orv::test
{

/**
 * driveFakeTime on a thread of its own for as long as the pump lives, for a product thread
 * that waits on fake time now and then while the test goes on; mayStep (may be empty) holds
 * the steps back besides. Its steps take NO_FAKE_LIMIT, and the pump ends the program only
 * when the thread driven has not waited on fake time for realLimit of real time: a thread
 * busy in long real calls, each followed by a wait on the clock, is driven to its end, and
 * the test's own waits bound the rest.
 */
class FakeTimePump
{
public:
    FakeTimePump(orv::common::time::FakeClock& clock, std::string threadName, uint64_t stepMs,
                 std::function<bool()> mayStep = nullptr,
                 std::chrono::milliseconds realLimit = FakeTimeSteps::REAL_LIMIT);
    ~FakeTimePump();
    FakeTimePump(const FakeTimePump&) = delete;
    FakeTimePump& operator=(const FakeTimePump&) = delete;

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace orv::test

#endif
