#include "platform/common/system/Semaphore.h"

#include "platform/common/time/Clock.h"

#include <algorithm>

namespace orv::common::system
{

using time::Clock;

Semaphore::Semaphore(uint32_t initialCount) : Semaphore(initialCount, UINT32_MAX) {}

Semaphore::Semaphore(uint32_t initialCount, uint32_t maximum)
    : m_Count(std::min(initialCount, maximum)), m_Maximum(maximum)
{
}

Semaphore::~Semaphore() = default;

void Semaphore::up()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Count < m_Maximum)
    {
        ++m_Count;
    }
    // Notified under the lock: a waiter let through may end the semaphore's life as soon as
    // it returns, and it cannot return before this up() has let go of the lock.
    m_Cv.notify_one();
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
