#ifndef ORV_COMMON_WATCHDOG_WATCHDOGMANAGER_H
#define ORV_COMMON_WATCHDOG_WATCHDOGMANAGER_H

#include <cstdint>
#include <mutex>
#include <string>

namespace orv::common::watchdog
{

/// What a health check found: the overrunning thread and how long it has been busy.
struct FailureInfo
{
    uint32_t m_ElapsedMillis = 0;
    std::string m_ThreadName;
};

/// Told of an overrun found by a health check.
class WatchDogMcpListener
{
public:
    virtual ~WatchDogMcpListener() = default;
    virtual void watchDogTimedOut(FailureInfo& info) = 0;
};

/**
 * The process-wide watchdog of watched threads. This process watches none of its own,
 * so a health check reports an overrun only when one was injected (tests use this to
 * drive the lifecycle answer).
 */
class WatchDogManager
{
public:
    static WatchDogManager* get();

    /// True when a watched thread overran; info then names it and the time.
    bool checkHealthState(FailureInfo& info);

    void injectOverrun(const std::string& threadName, uint32_t elapsedMillis);
    void clearOverrun();

private:
    WatchDogManager() = default;

    std::mutex m_Mutex;
    bool m_Overrun = false; // guarded by m_Mutex
    FailureInfo m_Failure;  // guarded by m_Mutex
};

} // namespace orv::common::watchdog

#endif
