#ifndef ORV_COMMON_LOGGING_LOGBACKEND_H
#define ORV_COMMON_LOGGING_LOGBACKEND_H

#include "platform/common/types/SmartPtr.h"

#include <mutex>
#include <string>

namespace orv::common::logging
{

struct LogEvent;
class LogLayout;

/**
 * Where records go. The manager may call a back-end from several threads at once, so a
 * back-end guards its own state. A record logged by a thread that is already inside a
 * back-end goes to stderr only, so a back-end may log without recursing into itself.
 */
class LogBackEnd
{
public:
    LogBackEnd();
    virtual ~LogBackEnd();

    /// Writes one formatted record.
    virtual void writeText(const std::string& text) = 0;
    /// Formats the record with the layout and passes the text to writeText.
    virtual void WriteEvent(const LogEvent& event);
    /// Pushes out what is buffered; nothing by default.
    virtual void flush();
    virtual void setLayout(const types::SmartPtr<LogLayout>& pLayout);
    virtual types::SmartPtr<LogLayout> getLayout() const;

private:
    mutable std::mutex m_Mutex;           // guards m_pLayout
    types::SmartPtr<LogLayout> m_pLayout; // the default layout unless set
};

} // namespace orv::common::logging

#endif
