/*
 * Turns configuration text into rules of a lowest level and back-ends, and carries records to the
 * back-ends of their channel. A file, a configuration object or a map all end up in the map form
 * of init, which makes the back-ends without the lock; applyRules then swaps the rules and updates
 * the channels under it. getChannel finds the rule of a new channel by the same lookup, so write
 * needs only the channel and does not take the manager's lock. A factory must be registered before
 * the init that names it.
 */
#include "platform/common/logging/LoggingManager.h"

#include "platform/common/logging/LogBackEndFactory.h"
#include "platform/common/logging/LogEvent.h"
#include "platform/common/logging/LogLayout.h"
#include "platform/common/logging/LogLevel.h"
#include "platform/common/logging/LogManagerConfiguration.h"
#include "platform/common/logging/LoggerChannel.h"
#include "platform/common/logging/StderrLogBackEnd.h"
#include "platform/common/system/Thread.h"
#include "platform/common/time/Clock.h"

#include <errno.h>
#include <exception>
#include <fstream>

namespace orv::common::logging
{

using types::SmartPtr;

namespace
{

// Set while this thread is inside a back-end: its own records then go to stderr only.
thread_local bool t_InBackEnd = false;

// Marks the thread for the time of one back-end call, also when the call throws. The destructor
// may clear the flag instead of restoring it, because write returns early while the flag is set
// and so scopes do not nest.
class BackEndScope
{
public:
    BackEndScope() { t_InBackEnd = true; }
    ~BackEndScope() { t_InBackEnd = false; }
};

// Hands out one shared back-end whatever the parameter, so "stderr" in a description and the
// fallback in init are the same object.
class StderrFactory : public LogBackEndFactory
{
public:
    explicit StderrFactory(const SmartPtr<LogBackEnd>& pBackEnd) : m_pBackEnd(pBackEnd) {}
    SmartPtr<LogBackEnd> createLogBackEnd(const std::string&) override { return m_pBackEnd; }

private:
    SmartPtr<LogBackEnd> m_pBackEnd;
};

std::string processName()
{
    return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

// Collects characters up to a separator and drops empty words, so "4, stderr" gives "4" and
// "stderr" although a comma and a blank follow each other.
std::vector<std::string> words(const std::string& description)
{
    std::vector<std::string> result;
    std::string word;
    for (char c : description)
    {
        if (c == ' ' || c == ',' || c == '\t')
        {
            if (!word.empty())
            {
                result.push_back(word);
            }
            word.clear();
        }
        else
        {
            word += c;
        }
    }
    if (!word.empty())
    {
        result.push_back(word);
    }
    return result;
}

// Text of blanks only returns early, as there is no first position to count from. For " ab " the
// first is 1 and the last 2, so two characters are taken.
std::string trim(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
    {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

LoggingManager& LoggingManager::get()
{
    // Never destroyed: loggers of static objects may log while the process ends.
    static LoggingManager* s_pManager = new LoggingManager;
    return *s_pManager;
}

// Must not log through a Logger: that would re-enter get() while its static is still being
// initialised, which is undefined.
LoggingManager::LoggingManager() : m_Sequence(0)
{
    SmartPtr<LogBackEnd> pStderr(new StderrLogBackEnd);
    m_Factories["stderr"] = SmartPtr<LogBackEndFactory>(new StderrFactory(pStderr));
    m_DefaultRule = Rule{LogLevel::WARNING, {pStderr}};
}

void LoggingManager::addLogBackEndFactory(const std::string& name,
                                          const SmartPtr<LogBackEndFactory>& pFactory)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Factories[name] = pFactory;
}

std::shared_ptr<LoggerChannel> LoggingManager::getChannel(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    // operator[] adds a null entry for a new name; it is filled before the lock is released, so
    // later callers get the same channel.
    std::shared_ptr<LoggerChannel>& pChannel = m_Channels[name];
    if (!pChannel)
    {
        pChannel = std::make_shared<LoggerChannel>(name);
        const Rule& rule = resolve(name);
        pChannel->set(rule.m_MinLevel, rule.m_BackEnds);
    }
    return pChannel;
}

// Cuts the name at its last dot until a rule fits: "orv.system.zuru", "orv.system", "orv", then
// "*", then the default. The reference points into m_Rules or m_DefaultRule and may dangle once
// applyRules replaces the rules, so callers copy from it under the lock.
const LoggingManager::Rule& LoggingManager::resolve(const std::string& channel) const
{
    for (std::string name = channel;;)
    {
        auto it = m_Rules.find(name);
        if (it != m_Rules.end())
        {
            return it->second;
        }
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos)
        {
            break;
        }
        name.resize(dot);
    }
    auto it = m_Rules.find("*");
    return it != m_Rules.end() ? it->second : m_DefaultRule;
}

bool LoggingManager::init(const std::map<std::string, std::string>& descriptions)
{
    std::map<std::string, SmartPtr<LogBackEndFactory>> factories;
    SmartPtr<LogBackEnd> pStderr;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        factories = m_Factories;
        pStderr = m_DefaultRule.m_BackEnds.front();
    }
    // Back-ends are made outside the lock: a factory may log.
    bool allRead = true;
    std::map<std::string, SmartPtr<LogBackEnd>> made; // one back-end per "name:parameter"
    std::map<std::string, Rule> rules;
    for (const auto& [loggerName, description] : descriptions)
    {
        const std::vector<std::string> parts = words(description);
        // 0 is not a level, so it marks a first word that is missing or unreadable, such as "10"
        // or "warn".
        int minLevel = 0;
        if (parts.empty())
        {
            minLevel = 0;
        }
        else if (parts[0] == "off")
        {
            minLevel = LoggerChannel::OFF;
        }
        else if (parts[0].size() == 1 && parts[0][0] >= '1' && parts[0][0] <= '6')
        {
            minLevel = parts[0][0] - '0';
        }
        if (minLevel == 0)
        {
            StderrLogBackEnd::writeLine("logging: ignoring description of logger \"" + loggerName + "\": \"" +
                                        description + "\" (it must start with a level 1..6 or off)");
            allRead = false;
            continue;
        }
        Rule rule{minLevel, {}};
        for (size_t i = 1; i < parts.size(); ++i)
        {
            // A reference to the map slot, so what is stored below serves later uses of the same
            // word: two loggers with "logsrv:12" share one back-end, and a word that failed keeps
            // stderr without a second try.
            SmartPtr<LogBackEnd>& pBackEnd = made[parts[i]];
            if (!pBackEnd)
            {
                const size_t colon = parts[i].find(':');
                const std::string name = parts[i].substr(0, colon);
                const std::string parameter =
                    colon == std::string::npos ? std::string() : parts[i].substr(colon + 1);
                auto factory = factories.find(name);
                if (factory != factories.end())
                {
                    try
                    {
                        pBackEnd = factory->second->createLogBackEnd(parameter);
                    }
                    catch (const std::exception& e)
                    {
                        StderrLogBackEnd::writeLine("logging: back-end \"" + parts[i] +
                                                    "\" failed: " + e.what());
                    }
                }
                else
                {
                    StderrLogBackEnd::writeLine("logging: unknown back-end \"" + name + "\" for logger \"" +
                                                loggerName + "\", using stderr");
                }
                if (!pBackEnd)
                {
                    pBackEnd = pStderr;
                }
            }
            rule.m_BackEnds.push_back(pBackEnd);
        }
        if (rule.m_BackEnds.empty())
        {
            rule.m_BackEnds.push_back(pStderr);
        }
        rules[loggerName] = rule;
    }
    applyRules(std::move(rules));
    return allRead;
}

void LoggingManager::applyRules(std::map<std::string, Rule> rules)
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Rules = std::move(rules);
    // Loggers made earlier hold these same channel objects, so setting them here brings the new
    // rules to loggers already in use.
    for (auto& [name, pChannel] : m_Channels)
    {
        const Rule& rule = resolve(name);
        pChannel->set(rule.m_MinLevel, rule.m_BackEnds);
    }
}

void LoggingManager::reset()
{
    applyRules({});
}

bool LoggingManager::init(const SmartPtr<LogManagerConfiguration>& pConfiguration)
{
    if (!pConfiguration)
    {
        return false;
    }
    return init(pConfiguration->getLoggerDescriptions());
}

bool LoggingManager::init(const std::string& path, const std::string& section)
{
    std::ifstream file(path);
    if (!file)
    {
        StderrLogBackEnd::writeLine("logging: cannot read configuration file \"" + path + "\"");
        return false;
    }
    std::map<std::string, std::string> descriptions;
    bool inSection = false;
    bool sectionFound = false;
    std::string line;
    while (std::getline(file, line))
    {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
        {
            continue;
        }
        if (line[0] == '[')
        {
            const size_t end = line.find(']');
            // A header without ']' ends the current section and matches none. Sections of the same
            // name add up, since inSection turns true again.
            inSection = end != std::string::npos && trim(line.substr(1, end - 1)) == section;
            sectionFound = sectionFound || inSection;
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos)
        {
            continue;
        }
        std::string value = trim(line.substr(equals + 1));
        // Quotes around a value are optional: "4 stderr" in quotes has 10 characters and gives the
        // 8 between them. The size test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        {
            value = value.substr(1, value.size() - 2);
        }
        descriptions[trim(line.substr(0, equals))] = value;
    }
    if (!sectionFound)
    {
        StderrLogBackEnd::writeLine("logging: no section [" + section + "] in \"" + path + "\"");
        return false;
    }
    // A section that exists but is empty passes an empty map, which brings back the default rule
    // for the channels.
    return init(descriptions);
}

void LoggingManager::write(const LoggerChannel& channel, int level, const std::string& message)
{
    LogEvent event;
    event.m_LoggerName = channel.getName();
    event.m_ThreadName = system::Thread::getCurrentName();
    event.m_Level = static_cast<uint32_t>(level);
    event.m_Message = message;
    static const std::string s_ProcessName = processName();
    event.m_ProcessName = s_ProcessName;
    event.m_Time = time::Clock::getSystemTimeValue();
    // Taken before the branch below, so records that go straight to stderr use up numbers too.
    event.m_SequenceNumber = m_Sequence.fetch_add(1);

    if (t_InBackEnd)
    {
        StderrLogBackEnd::writeLine(LogLayout().format(event));
        return;
    }
    // getBackEnds returns a copy, so an init on another thread can replace the channel's list
    // without disturbing this loop.
    for (const SmartPtr<LogBackEnd>& pBackEnd : channel.getBackEnds())
    {
        BackEndScope scope;
        // A failure stays inside the loop: the remaining back-ends still get the record, and the
        // code that logged does not see the back-end's exception.
        try
        {
            pBackEnd->WriteEvent(event);
        }
        catch (const std::exception& e)
        {
            StderrLogBackEnd::writeLine("logging: back-end failed: " + std::string(e.what()) +
                                        "; record: " + LogLayout().format(event));
        }
        catch (...)
        {
            StderrLogBackEnd::writeLine("logging: back-end failed; record: " + LogLayout().format(event));
        }
    }
}

} // namespace orv::common::logging
