/*
 * Lets start-up block until the log configuration helper has called back for the first time or a
 * deadline has passed.
 */
#include "program/StartupLogConfiguration.h"

#include "platform/common/time/Clock.h"

using orv::common::time::Clock;

namespace orv::velmora::system::swdownload
{

StartupLogConfiguration::StartupLogConfiguration() : m_Helper(nullptr, nullptr, [this] { applied(); }) {}

bool StartupLogConfiguration::waitForConfiguration(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(ms), [this] { return m_Applied; });
}

void StartupLogConfiguration::applied()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Never cleared again, so an answer that comes before anyone waits is not lost.
    m_Applied = true;
    m_Changed.notify_all();
}

} // namespace orv::velmora::system::swdownload
