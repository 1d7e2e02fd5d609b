#ifndef KARVEX_STATE_RESTARTREQUESTER_H
#define KARVEX_STATE_RESTARTREQUESTER_H

#include "platform/common/logging/Logger.h"

#include <functional>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::system::swdownload
{

/**
 * Asks the power management to restart the unit: the request up to three times, 5 s
 * apart on the clock service, then the calling thread waits for the power-down for good.
 * The restart is the last thing its caller does.
 */
class RestartRequester
{
public:
    static constexpr int TRIES = 3;
    static constexpr uint32_t RETRY_PAUSE_MS = 5000;

    /// What the caller blocks in after the requests; on the unit nothing ends it.
    using FinalWait = std::function<void()>;

    /// Through the process's bus client; the final wait never ends.
    explicit RestartRequester(const orv::common::logging::Logger& logger);
    /// A null client gives up at once and goes to the final wait.
    RestartRequester(const orv::common::logging::Logger& logger,
                     orv::communication::ICommunicationClient* pComClient, FinalWait finalWait);

    /// Mode 0 sends the plain restart request, any other mode the second kind. Returns only
    /// when the final wait does.
    void restart(int mode) const;

private:
    static void waitForPowerDown();

    orv::common::logging::Logger m_Logger;
    orv::communication::ICommunicationClient* const m_pComClient;
    const FinalWait m_FinalWait;
};

} // namespace orv::velmora::system::swdownload

#endif
