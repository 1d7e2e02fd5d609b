#ifndef ORV_COMMON_LOGGING_CAPTURINGLOGBACKEND_H
#define ORV_COMMON_LOGGING_CAPTURINGLOGBACKEND_H

#include "platform/common/logging/LogBackEnd.h"
#include "platform/common/logging/LogEvent.h"

#include <string>
#include <vector>

namespace orv::common::logging
{

/// Back-end that keeps every record in memory, for tests.
class CapturingLogBackEnd : public LogBackEnd
{
public:
    void writeText(const std::string& text) override;
    void WriteEvent(const LogEvent& event) override;

    std::vector<LogEvent> getEvents() const;
    /// The message texts, in order.
    std::vector<std::string> getMessages() const;
    /// Whether a message contains fragment.
    bool contains(const std::string& fragment) const;
    void clear();

private:
    mutable std::mutex m_Mutex; // guards m_Events and m_Texts
    std::vector<LogEvent> m_Events;
    std::vector<std::string> m_Texts;
};

/**
 * For a test's scope, routes every logger at level minLevel and up to one capturing
 * back-end (registered as back-end "capture"); the default configuration returns after.
 *     LogCapture capture;  ...  EXPECT_TRUE(capture->contains("Starting worker thread"));
 */
class LogCapture
{
public:
    explicit LogCapture(int minLevel = 1);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    CapturingLogBackEnd* operator->() const { return m_pBackEnd.get(); }
    CapturingLogBackEnd& backEnd() const { return *m_pBackEnd; }

private:
    types::SmartPtr<CapturingLogBackEnd> m_pBackEnd;
};

} // namespace orv::common::logging

#endif
