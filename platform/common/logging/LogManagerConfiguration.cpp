/*
 * Keeps logger descriptions in a map by name, for LoggingManager::init to read.
 */
#include "platform/common/logging/LogManagerConfiguration.h"

namespace orv::common::logging
{

LogManagerConfiguration::~LogManagerConfiguration() = default;

std::string LogManagerConfiguration::getLoggerDescription(const std::string& loggerName)
{
    // operator[] inserts a missing name, so a mere lookup can change the map and the method cannot
    // be const.
    return m_Descriptions[loggerName];
}

void LogManagerConfiguration::setLoggerDescription(const std::string& loggerName,
                                                   const std::string& description)
{
    m_Descriptions[loggerName] = description;
}

bool LogManagerConfiguration::getBurstFilter() const
{
    return m_BurstFilter;
}

} // namespace orv::common::logging
