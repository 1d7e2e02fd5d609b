/*
 * Collects call texts in arrival order under one mutex and lets a test thread block until enough
 * of them are there.
 */
#include "hmi/runtime/testsupport/CallLog.h"

#include <chrono>

namespace orv::velmora::hmi::dsi::testsupport
{

void CallLog::add(const std::string& call)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }
    // Sent after the inner block has released the mutex, so a woken waiter can take it at once.
    m_Changed.notify_all();
}

std::vector<std::string> CallLog::getCalls() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
}

void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.clear();
}

bool CallLog::waitForCount(size_t count, int realTimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate is tested before sleeping, so calls added earlier count too.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                              [&] { return m_Calls.size() >= count; });
}

} // namespace orv::velmora::hmi::dsi::testsupport
