#ifndef ORV_COMMON_LOGGING_SCOPEDLOGGER_H
#define ORV_COMMON_LOGGING_SCOPEDLOGGER_H

#include <memory>
#include <ostream>
#include <sstream>

namespace orv::common::logging
{

class Logger;

/// Ends a log line: line feed and flush (the record is emitted at once).
std::ostream& endLine(std::ostream& stream);

/**
 * One log line at one level, handed out by Logger::operator<<(level). While the level is
 * off it has no stream and nothing streamed into it is formatted. The text is emitted as
 * one record at std::endl, std::flush or endLine, and what is left when it is destroyed.
 */
class ScopedLogger
{
public:
    ScopedLogger(const Logger& logger, int level);
    ScopedLogger(ScopedLogger&& other) noexcept;
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;
    ScopedLogger& operator=(ScopedLogger&&) = delete;
    ~ScopedLogger();

    template <class T> ScopedLogger& operator<<(const T& value)
    {
        if (m_pStream)
        {
            *m_pStream << value;
        }
        return *this;
    }
    // 8-bit integers (indexes, codes) are numbers in log lines, not characters.
    ScopedLogger& operator<<(unsigned char value) { return *this << static_cast<unsigned>(value); }
    ScopedLogger& operator<<(signed char value) { return *this << static_cast<int>(value); }
    ScopedLogger& operator<<(std::ostream& (*manipulator)(std::ostream&));
    ScopedLogger& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    /// False while the level is off.
    explicit operator bool() const { return m_pStream != nullptr; }
    /// The line's stream, null while the level is off.
    std::ostream* getStream() const { return m_pStream.get(); }
    int getLevel() const { return m_Level; }

private:
    void emit();

    const Logger* m_pLogger;
    int m_Level;
    std::unique_ptr<std::ostringstream> m_pStream;
};

} // namespace orv::common::logging

#endif
