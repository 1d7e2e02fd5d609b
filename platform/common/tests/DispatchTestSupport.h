#ifndef ORV_COMMON_TESTS_DISPATCHTESTSUPPORT_H
#define ORV_COMMON_TESTS_DISPATCHTESTSUPPORT_H

#include "platform/common/dispatch/IEventConsumer.h"
#include "platform/common/dispatch/IEventSemaphore.h"
#include "platform/common/dispatch/ITimerListener.h"
#include "platform/common/dispatch/TimerEvent.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::common::dispatch::test
{

// A counting semaphore of this process with the release hook a SemaphoreEvent follows.
class TestSemaphore : public IEventSemaphore
{
public:
    explicit TestSemaphore(unsigned count = 0) : m_Count(count) {}

    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Count;
        if (m_pListener != nullptr)
        {
            m_pListener->onSemaphoreRelease();
        }
    }
    bool tryTake() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Count == 0)
        {
            return false;
        }
        --m_Count;
        return true;
    }
    void setReleaseListener(ISemaphoreReleaseListener* pListener) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pListener = pListener;
    }
    unsigned getCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    unsigned m_Count;                                 // guarded by m_Mutex
    ISemaphoreReleaseListener* m_pListener = nullptr; // guarded by m_Mutex
};

// Records each call (id or code and the calling thread) of a timer or semaphore event.
class CallRecorder : public ITimerListener, public IEventConsumer
{
public:
    struct Call
    {
        uint32_t m_Id;
        std::thread::id m_Thread;
    };

    void consumeTimer(uint32_t id) override { record(id); }
    void consumeEvent(uint32_t code) override { record(code); }

    // Real-time bound only against a hang; the calls come from fake time or releases.
    bool waitForCalls(std::size_t count)
    {
        return orv::test::eventually(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                return m_Calls.size() >= count;
            },
            std::chrono::seconds(20));
    }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls.size();
    }

private:
    void record(uint32_t id)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Calls.push_back(Call{id, std::this_thread::get_id()});
        }
    }

    std::mutex m_Mutex;
    std::vector<Call> m_Calls; // guarded by m_Mutex
};

// Advances fake time and returns once every timer due by then has run: a probe timer due
// at the new time has fired (the timer thread takes expiries in the order of their time).
inline void advanceAndSettle(time::FakeClock& fake, uint32_t ms)
{
    CallRecorder probeCalls;
    TimerEvent probe(&probeCalls, 0);
    probe.setTimer(ms, false);
    fake.advance(ms);
    ASSERT_TRUE(probeCalls.waitForCalls(1));
}

} // namespace orv::common::dispatch::test

#endif
