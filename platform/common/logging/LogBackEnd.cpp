/*
 * Formats events with a replaceable layout and passes the text to writeText. getLayout returns its
 * own smart pointer, so formatting runs outside the lock.
 */
#include "platform/common/logging/LogBackEnd.h"

#include "platform/common/logging/LogLayout.h"

namespace orv::common::logging
{

LogBackEnd::LogBackEnd() : m_pLayout(new LogLayout) {}

LogBackEnd::~LogBackEnd() = default;

void LogBackEnd::WriteEvent(const LogEvent& event)
{
    writeText(getLayout()->format(event));
}

void LogBackEnd::flush() {}

void LogBackEnd::setLayout(const types::SmartPtr<LogLayout>& pLayout)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Null brings back a default layout, so WriteEvent can use m_pLayout without a check.
    m_pLayout = pLayout ? pLayout : types::SmartPtr<LogLayout>(new LogLayout);
}

types::SmartPtr<LogLayout> LogBackEnd::getLayout() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_pLayout;
}

} // namespace orv::common::logging
