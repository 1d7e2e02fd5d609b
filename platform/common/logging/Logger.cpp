#include "platform/common/logging/Logger.h"

#include "platform/common/logging/LoggerChannel.h"
#include "platform/common/logging/LoggingManager.h"

#include <cstdio>

namespace orv::common::logging
{

Logger::Logger(const std::string& channel) : m_pChannel(LoggingManager::get().getChannel(channel)) {}

bool Logger::isEnabled(int level) const
{
    return m_pChannel->isEnabled(level);
}

void Logger::entry(const std::string& function) const
{
    log(LogLevel::TRACE, function + " - entry");
}

void Logger::exit(const std::string& function) const
{
    log(LogLevel::TRACE, function + " - exit");
}

const std::string& Logger::getName() const
{
    return m_pChannel->getName();
}

std::string Logger::escapeControls(const std::string& text)
{
    // A backslash is escaped too, so an escape in the log can only come from a character escaped.
    const auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; };
    std::size_t first = 0;
    while (first < text.size() && !isControl(static_cast<unsigned char>(text[first])))
    {
        ++first;
    }
    if (first == text.size())
    {
        return text;
    }
    std::string escaped(text, 0, first);
    for (std::size_t at = first; at < text.size(); ++at)
    {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!isControl(c))
        {
            escaped += static_cast<char>(c);
        }
        else if (c == '\\')
        {
            escaped += "\\\\";
        }
        else if (c == '\n')
        {
            escaped += "\\n";
        }
        else if (c == '\r')
        {
            escaped += "\\r";
        }
        else if (c == '\t')
        {
            escaped += "\\t";
        }
        else
        {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        }
    }
    return escaped;
}

void Logger::log(int level, const std::string& text) const
{
    if (m_pChannel->isEnabled(level))
    {
        // A name read from a medium or a peer may hold a line end: a record is one line, and no
        // such name can write a line of its own into the log.
        LoggingManager::get().write(*m_pChannel, level, escapeControls(text));
    }
}

} // namespace orv::common::logging
