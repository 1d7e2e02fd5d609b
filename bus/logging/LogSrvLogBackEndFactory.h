#ifndef ORV_VELMORA_LOGGING_COMMON_LOGSRVLOGBACKENDFACTORY_H
#define ORV_VELMORA_LOGGING_COMMON_LOGSRVLOGBACKENDFACTORY_H

#include "platform/common/logging/LogBackEndFactory.h"

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::logging::common
{

/// Makes the "logsrv" back-ends, each from the parameter of its logger description.
class LogSrvLogBackEndFactory : public orv::common::logging::LogBackEndFactory
{
public:
    /// pClient: the bus client of the back-ends (null: the process's).
    explicit LogSrvLogBackEndFactory(orv::communication::ICommunicationClient* pClient = nullptr)
        : m_pClient(pClient)
    {
    }

    orv::common::types::SmartPtr<orv::common::logging::LogBackEnd>
    createLogBackEnd(const std::string& parameter) override;

private:
    orv::communication::ICommunicationClient* const m_pClient;
};

/// Registers the factory under "logsrv" with the process's LoggingManager.
void registerLogSrvLogBackEndFactory(orv::communication::ICommunicationClient* pClient = nullptr);

} // namespace orv::velmora::logging::common

#endif
