/*
 * Keeps one overrun record that is set, cleared and read under one mutex, so a check never sees
 * the thread name of one report with the time of another.
 */
#include "platform/common/watchdog/WatchDogManager.h"

namespace orv::common::watchdog
{

WatchDogManager* WatchDogManager::get()
{
    static WatchDogManager s_Manager;
    return &s_Manager;
}

bool WatchDogManager::checkHealthState(FailureInfo& info)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Without an overrun, info keeps what the caller had in it.
    if (m_Overrun)
    {
        info = m_Failure;
    }
    return m_Overrun;
}

void WatchDogManager::injectOverrun(const std::string& threadName, uint32_t elapsedMillis)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Overrun = true;
    m_Failure.m_ThreadName = threadName;
    m_Failure.m_ElapsedMillis = elapsedMillis;
}

void WatchDogManager::clearOverrun()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Overrun = false;
    m_Failure = FailureInfo();
}

} // namespace orv::common::watchdog
