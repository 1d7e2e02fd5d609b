#ifndef ORV_COMMON_LOGGING_LOGGINGMANAGER_H
#define ORV_COMMON_LOGGING_LOGGINGMANAGER_H

#include "platform/common/types/SmartPtr.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::common::logging
{

class LogBackEnd;
class LogBackEndFactory;
class LoggerChannel;
class LogManagerConfiguration;

/**
 * Routes the records of every logger to back-ends, as the active configuration says.
 *
 * A configuration maps logger names to descriptions. A description is a list of words
 * separated by blanks or commas: first the lowest enabled level, "1" (trace) to "6"
 * (fatal) or "off"; then the back-ends, each a registered factory name optionally followed
 * by ":" and a parameter for the factory ("stderr", "logsrv:12"). Without back-ends the
 * records go to "stderr". A logger uses the description of the longest configured name
 * that equals its channel or is a prefix of it ending before a '.'; failing that the
 * description of "*"; failing that the default, "4 stderr" (warnings and worse to stderr).
 * A description that cannot be read is reported on stderr and ignored; an unknown
 * back-end name is reported and replaced by stderr.
 *
 * init(path, section) reads the keys of one section of an ini file (name = description);
 * each init replaces the whole previous configuration. init may run while other threads
 * log.
 */
class LoggingManager
{
public:
    /// The process-wide manager (lives until the process ends).
    static LoggingManager& get();

    /// Applies the section's descriptions; false (configuration unchanged) when the file
    /// cannot be read or has no such section.
    bool init(const std::string& path, const std::string& section);
    /// Applies the configuration's descriptions; false when one of them could not be read.
    bool init(const types::SmartPtr<LogManagerConfiguration>& pConfiguration);
    /// Applies descriptions given directly (used by both init forms).
    bool init(const std::map<std::string, std::string>& descriptions);
    /// Back to the default configuration.
    void reset();

    /// Registers (or replaces) the factory of a back-end name; applies to later inits.
    void addLogBackEndFactory(const std::string& name, const types::SmartPtr<LogBackEndFactory>& pFactory);

    /// The shared state of a channel, made on first use; for Logger.
    std::shared_ptr<LoggerChannel> getChannel(const std::string& name);
    /// Hands one record to the channel's back-ends; for Logger.
    void write(const LoggerChannel& channel, int level, const std::string& message);

private:
    struct Rule
    {
        int m_MinLevel;
        std::vector<types::SmartPtr<LogBackEnd>> m_BackEnds;
    };

    LoggingManager();
    const Rule& resolve(const std::string& channel) const; // m_Mutex held
    void applyRules(std::map<std::string, Rule> rules);

    mutable std::mutex m_Mutex; // guards the members below
    std::map<std::string, types::SmartPtr<LogBackEndFactory>> m_Factories;
    std::map<std::string, Rule> m_Rules;
    Rule m_DefaultRule;
    std::map<std::string, std::shared_ptr<LoggerChannel>> m_Channels;

    std::atomic<uint32_t> m_Sequence;
};

} // namespace orv::common::logging

#endif
