#include "platform/common/logging/Logger.h"

#include "platform/common/logging/LoggerChannel.h"
#include "platform/common/logging/LoggingManager.h"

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

void Logger::log(int level, const std::string& text) const
{
    if (m_pChannel->isEnabled(level))
    {
        LoggingManager::get().write(*m_pChannel, level, text);
    }
}

} // namespace orv::common::logging
