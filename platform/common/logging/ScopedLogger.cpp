/*
 * Collects what is streamed for one log line and hands it to the logger as one record. The
 * constructor makes a stream only for an enabled level, the operators fill it, and emit passes the
 * text to Logger::log and empties the stream. The destructor emits what is left, so the logger
 * must outlive this object.
 */
#include "platform/common/logging/ScopedLogger.h"

#include "platform/common/logging/Logger.h"

namespace orv::common::logging
{

std::ostream& endLine(std::ostream& stream)
{
    return stream << '\n' << std::flush;
}

// Levels are clamped to 1..6: a 7 would otherwise pass isEnabled on a channel that is OFF.
ScopedLogger::ScopedLogger(const Logger& logger, int level)
    : m_pLogger(&logger), m_Level(level < 1 ? 1 : (level > 6 ? 6 : level))
{
    if (logger.isEnabled(m_Level))
    {
        m_pStream = std::make_unique<std::ostringstream>();
    }
}

// Leaves other without a stream, so its destructor emits nothing and the line is logged once.
ScopedLogger::ScopedLogger(ScopedLogger&& other) noexcept
    : m_pLogger(other.m_pLogger), m_Level(other.m_Level), m_pStream(std::move(other.m_pStream))
{
}

ScopedLogger::~ScopedLogger()
{
    try
    {
        emit();
    }
    catch (...)
    {
        // A destructor must not throw; a record lost to a failed allocation is acceptable.
    }
}

ScopedLogger& ScopedLogger::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    if (m_pStream)
    {
        using Manipulator = std::ostream& (*)(std::ostream&);
        if (manipulator == static_cast<Manipulator>(std::endl) ||
            manipulator == static_cast<Manipulator>(std::flush) || manipulator == &endLine)
        {
            emit();
        }
        else
        {
            manipulator(*m_pStream);
        }
    }
    return *this;
}

ScopedLogger& ScopedLogger::operator<<(std::ios_base& (*manipulator)(std::ios_base&))
{
    if (m_pStream)
    {
        manipulator(*m_pStream);
    }
    return *this;
}

void ScopedLogger::emit()
{
    if (!m_pStream)
    {
        return;
    }
    std::string text = m_pStream->str();
    // Logger::log would turn a trailing line end into a visible escape.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    {
        text.pop_back();
    }
    if (!text.empty())
    {
        m_pLogger->log(m_Level, text);
    }
    // Clears the text only; formatting such as std::hex stays for the next line.
    m_pStream->str(std::string());
}

} // namespace orv::common::logging
