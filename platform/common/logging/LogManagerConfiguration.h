#ifndef ORV_COMMON_LOGGING_LOGMANAGERCONFIGURATION_H
#define ORV_COMMON_LOGGING_LOGMANAGERCONFIGURATION_H

#include <map>
#include <string>

namespace orv::common::logging
{

/// A logging configuration handed to LoggingManager::init: logger name to description
/// (the description syntax is in LoggingManager.h).
class LogManagerConfiguration
{
public:
    using Descriptions = std::map<std::string, std::string>;

    virtual ~LogManagerConfiguration();

    /// The description of a logger; a name without one is added with an empty description.
    virtual std::string getLoggerDescription(const std::string& loggerName);
    /// Stores the pair; a later description of the same name replaces the earlier one.
    virtual void setLoggerDescription(const std::string& loggerName, const std::string& description);
    /// Whether bursts of equal records are to be filtered; false by default.
    virtual bool getBurstFilter() const;

    const Descriptions& getLoggerDescriptions() const { return m_Descriptions; }
    void clearLoggerDescriptions() { m_Descriptions.clear(); }

protected:
    bool m_BurstFilter = false;
    Descriptions m_Descriptions;
};

} // namespace orv::common::logging

#endif
