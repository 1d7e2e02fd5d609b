#ifndef ORV_COMMON_LOGGING_LOGLAYOUT_H
#define ORV_COMMON_LOGGING_LOGLAYOUT_H

#include <string>

namespace orv::common::logging
{

struct LogEvent;

/// Turns a record into one line of text (without line end).
class LogLayout
{
public:
    virtual ~LogLayout();
    /// Default: "2026-01-31 12:00:00.250 INFO orv.channel [thread] message" (UTC).
    virtual std::string format(const LogEvent& event) const;
};

} // namespace orv::common::logging

#endif
