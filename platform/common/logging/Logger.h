#ifndef ORV_COMMON_LOGGING_LOGGER_H
#define ORV_COMMON_LOGGING_LOGGER_H

#include "platform/common/logging/LogLevel.h"
#include "platform/common/logging/ScopedLogger.h"

#include <memory>
#include <string>

namespace orv::common::logging
{

class LoggerChannel;

/**
 * A logger of one channel (e.g. "orv.system.zuru.schedule"):
 *     m_Logger << LogLevel::INFO << "Found " << n << " updates" << endLine;
 *     m_Logger << 2 << "text";   // the record is emitted when the line ends
 * Cheap to copy; all loggers of a channel share its configuration.
 */
class Logger
{
public:
    explicit Logger(const std::string& channel);

    ScopedLogger operator<<(LogLevel::logLevel level) const { return ScopedLogger(*this, level); }
    ScopedLogger operator<<(int level) const { return ScopedLogger(*this, level); }

    bool isEnabled(int level) const;
    /// Level-1 trace lines "<function> - entry" and "<function> - exit".
    void entry(const std::string& function) const;
    void exit(const std::string& function) const;

    const std::string& getName() const;
    /// Emits one record if the level is enabled, its control characters escaped (escapeControls).
    void log(int level, const std::string& text) const;

    /// text with each control character written as two or four characters: \n, \r, \t, else \xHH;
    /// a backslash as two.
    static std::string escapeControls(const std::string& text);

private:
    std::shared_ptr<LoggerChannel> m_pChannel;
};

} // namespace orv::common::logging

#endif
