/*
 * Builds "logsrv" back-ends for the LoggingManager, which gets the factory under that name and
 * passes on the parameter of a logger description.
 */
#include "bus/logging/LogSrvLogBackEndFactory.h"

#include "bus/logging/LogSrvLogBackEnd.h"
#include "platform/common/logging/LoggingManager.h"
#include "platform/common/utils/FileUtils.h"

namespace orv::velmora::logging::common
{

using orv::common::logging::LogBackEnd;
using orv::common::types::SmartPtr;

SmartPtr<LogBackEnd> LogSrvLogBackEndFactory::createLogBackEnd(const std::string& parameter)
{
    // The processor check runs at creation, so a back-end keeps the answer it was made with.
    return SmartPtr<LogBackEnd>(new LogSrvLogBackEnd(
        parameter, orv::common::utils::fileExists(LogSrvLogBackEnd::MAIN_PROCESSOR_MARK), m_pClient));
}

void registerLogSrvLogBackEndFactory(orv::communication::ICommunicationClient* pClient)
{
    orv::common::logging::LoggingManager::get().addLogBackEndFactory(
        "logsrv", SmartPtr<orv::common::logging::LogBackEndFactory>(new LogSrvLogBackEndFactory(pClient)));
}

} // namespace orv::velmora::logging::common
