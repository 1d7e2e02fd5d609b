/*
 * Formats a record as one line of text and names its level. The default layout keeps no state, so
 * several threads can use one object.
 */
#include "platform/common/logging/LogLayout.h"

#include "platform/common/logging/LogEvent.h"
#include "platform/common/logging/LogLevel.h"

#include <cstdio>
#include <ctime>

namespace orv::common::logging
{

const char* LogLevel::name(int level)
{
    static const char* const s_Names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    // Level 4 reads entry 3, "WARNING"; the range test keeps other values from indexing outside
    // the table.
    return level >= 1 && level <= 6 ? s_Names[level - 1] : "?";
}

LogLayout::~LogLayout() = default;

std::string LogLayout::format(const LogEvent& event) const
{
    const std::time_t seconds = static_cast<std::time_t>(event.m_Time.m_Seconds);
    std::tm parts{};
    // gmtime_r fills the local parts, where gmtime would share one buffer between threads.
    gmtime_r(&seconds, &parts);
    char stamp[64];
    // tm counts years from 1900 and months from 0, so 126 and 0 print as 2026-01; 250000
    // microseconds print as 250.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03u", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<unsigned>(event.m_Time.m_Micros / 1000));
    std::string line(stamp);
    line += ' ';
    line += LogLevel::name(static_cast<int>(event.m_Level));
    line += ' ';
    line += event.m_LoggerName;
    line += " [";
    line += event.m_ThreadName;
    line += "] ";
    line += event.m_Message;
    return line;
}

} // namespace orv::common::logging
