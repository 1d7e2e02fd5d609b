#ifndef KARVEX_PROGRAM_STARTUPLOGCONFIGURATION_H
#define KARVEX_PROGRAM_STARTUPLOGCONFIGURATION_H

#include "bus/logging/LogConfigHelper.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orv::velmora::system::swdownload
{

/**
 * The service's log configuration receiver, which start-up can wait on for the log server's
 * first answer: the lines of start-up are then logged under the unit's configuration rather
 * than the built-in one, which drops everything below level 4.
 */
class StartupLogConfiguration
{
public:
    StartupLogConfiguration();
    StartupLogConfiguration(const StartupLogConfiguration&) = delete;
    StartupLogConfiguration& operator=(const StartupLogConfiguration&) = delete;

    /// True once a configuration was applied; waits at most ms on the clock service for it.
    bool waitForConfiguration(uint32_t ms);

private:
    void applied();

    std::mutex m_Mutex; // guards m_Applied
    std::condition_variable m_Changed;
    bool m_Applied = false;
    // Last: it subscribes at once, and its answer can arrive before the constructor returns.
    orv::velmora::logging::common::LogConfigHelper m_Helper;
};

} // namespace orv::velmora::system::swdownload

#endif
