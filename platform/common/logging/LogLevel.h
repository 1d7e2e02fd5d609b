#ifndef ORV_COMMON_LOGGING_LOGLEVEL_H
#define ORV_COMMON_LOGGING_LOGLEVEL_H

namespace orv::common::logging
{

/// Log levels, from tracing (1) to fatal (6). A level is enabled when it is at or above
/// the lowest level the logger's description enables.
struct LogLevel
{
    enum logLevel
    {
        TRACE = 1,
        DEBUG = 2,
        INFO = 3,
        WARNING = 4,
        ERROR = 5,
        FATAL = 6
    };
    /// "TRACE", "DEBUG", ... for 1..6, "?" otherwise.
    static const char* name(int level);
};

} // namespace orv::common::logging

#endif
