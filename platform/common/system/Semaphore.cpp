#include "platform/common/system/Semaphore.h"

#include "platform/common/time/Clock.h"

#include <algorithm>
#include <thread>

namespace orv::common::system
{

using time::Clock;

Semaphore::Semaphore(uint32_t initialCount) : Semaphore(initialCount, UINT32_MAX) {}

Semaphore::Semaphore(uint32_t initialCount, uint32_t maximum)
    : m_Count(std::min(initialCount, maximum)), m_Maximum(maximum)
{
}

Semaphore::~Semaphore()
{
    // An up() that let a waiter through may still be notifying: the waiter may end the
    // semaphore's life as soon as it returns.
    while (m_Raising.load(std::memory_order_acquire) != 0)
    {
        std::this_thread::yield();
    }
}

void Semaphore::up()
{
    m_Raising.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Count < m_Maximum)
        {
            ++m_Count;
        }
    }
    // Notified after the unlock, so the woken thread does not run only to block on the
    // mutex this thread still holds.
    m_Cv.notify_one();
    m_Raising.fetch_sub(1, std::memory_order_release);
}

void Semaphore::down()
{
    down(Clock::WAIT_FOREVER);
}

bool Semaphore::down(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!Clock::waitUntil(m_Cv, lock, Clock::deadlineAfter(ms), [this] { return m_Count > 0; }))
    {
        return false;
    }
    --m_Count;
    return true;
}

bool Semaphore::tryDown()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Count == 0)
    {
        return false;
    }
    --m_Count;
    return true;
}

uint32_t Semaphore::getCount() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Count;
}

} // namespace orv::common::system
