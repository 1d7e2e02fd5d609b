/*
 * Records log events and their formatted texts in memory, and lets a scope object direct logging
 * there. LogCapture registers a factory for its back-end and configures the manager to use it; its
 * destructor resets the manager. Queries return copies made under the mutex, so callers can
 * inspect them while logging goes on.
 */
#include "platform/common/logging/CapturingLogBackEnd.h"

#include "platform/common/logging/LogBackEndFactory.h"
#include "platform/common/logging/LoggingManager.h"

namespace orv::common::logging
{

void CapturingLogBackEnd::writeText(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Texts.push_back(text);
}

void CapturingLogBackEnd::WriteEvent(const LogEvent& event)
{
    {
        // The inner scope frees m_Mutex before the base call, which formats the event and calls
        // writeText; that locks the same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Events.push_back(event);
    }
    LogBackEnd::WriteEvent(event);
}

std::vector<LogEvent> CapturingLogBackEnd::getEvents() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Events;
}

std::vector<std::string> CapturingLogBackEnd::getMessages() const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::vector<std::string> messages;
    for (const LogEvent& event : m_Events)
    {
        messages.push_back(event.m_Message);
    }
    return messages;
}

bool CapturingLogBackEnd::contains(const std::string& fragment) const
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    for (const LogEvent& event : m_Events)
    {
        if (event.m_Message.find(fragment) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

void CapturingLogBackEnd::clear()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Events.clear();
    m_Texts.clear();
}

namespace
{
class CaptureFactory : public LogBackEndFactory
{
public:
    explicit CaptureFactory(const types::SmartPtr<LogBackEnd>& pBackEnd) : m_pBackEnd(pBackEnd) {}
    // Ignores its argument and returns the same object each time, so all captured records meet in
    // one place.
    types::SmartPtr<LogBackEnd> createLogBackEnd(const std::string&) override { return m_pBackEnd; }

private:
    types::SmartPtr<LogBackEnd> m_pBackEnd;
};
} // namespace

LogCapture::LogCapture(int minLevel) : m_pBackEnd(new CapturingLogBackEnd)
{
    LoggingManager& manager = LoggingManager::get();
    manager.addLogBackEndFactory("capture",
                                 types::SmartPtr<LogBackEndFactory>(new CaptureFactory(m_pBackEnd)));
    // With minLevel 1 the entry reads "1 capture" for "*"; the name matches the factory registered
    // just before.
    manager.init(std::map<std::string, std::string>{{"*", std::to_string(minLevel) + " capture"}});
}

LogCapture::~LogCapture()
{
    LoggingManager::get().reset();
}

} // namespace orv::common::logging
