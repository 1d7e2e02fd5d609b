#ifndef ORV_COMMON_LOGGING_LOGGERCHANNEL_H
#define ORV_COMMON_LOGGING_LOGGERCHANNEL_H

#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace orv::common::logging
{

class LogBackEnd;

/// What every Logger of one channel shares: its lowest enabled level and its back-ends,
/// set by the LoggingManager whenever the configuration changes.
class LoggerChannel
{
public:
    using BackEnds = std::vector<types::SmartPtr<LogBackEnd>>;
    static constexpr int OFF = 7;

    explicit LoggerChannel(const std::string& name) : m_Name(name), m_MinLevel(OFF) {}

    const std::string& getName() const { return m_Name; }
    bool isEnabled(int level) const { return level >= m_MinLevel.load(std::memory_order_relaxed); }
    BackEnds getBackEnds() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_BackEnds;
    }
    void set(int minLevel, const BackEnds& backEnds)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_BackEnds = backEnds;
        m_MinLevel.store(minLevel);
    }

private:
    const std::string m_Name;
    std::atomic<int> m_MinLevel;
    mutable std::mutex m_Mutex; // guards m_BackEnds
    BackEnds m_BackEnds;
};

} // namespace orv::common::logging

#endif
