#ifndef ORV_COMMON_LOGGING_LOGEVENT_H
#define ORV_COMMON_LOGGING_LOGEVENT_H

#include "platform/common/time/Clock.h"

#include <cstdint>
#include <string>

namespace orv::common::logging
{

/// One log record as the back-ends receive it.
struct LogEvent
{
    std::string m_LoggerName;            // the logger's channel
    std::string m_ThreadName;            // the thread that logged
    uint32_t m_Level = 0;                // 1..6
    std::string m_Message;               // the text, without line end
    std::string m_ProcessName;           // the process that logged
    time::Clock::timeValue m_Time{0, 0}; // system time of the record
    uint32_t m_SequenceNumber = 0;       // process-wide record counter
};

} // namespace orv::common::logging

#endif
