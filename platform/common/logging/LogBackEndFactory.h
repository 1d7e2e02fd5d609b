#ifndef ORV_COMMON_LOGGING_LOGBACKENDFACTORY_H
#define ORV_COMMON_LOGGING_LOGBACKENDFACTORY_H

#include "platform/common/types/SmartPtr.h"

#include <string>

namespace orv::common::logging
{

class LogBackEnd;

/// Makes the back-ends of one name; registered with LoggingManager::addLogBackEndFactory.
class LogBackEndFactory
{
public:
    virtual ~LogBackEndFactory() = default;
    /// parameter: the text after "name:" in a logger description (empty without one).
    virtual types::SmartPtr<LogBackEnd> createLogBackEnd(const std::string& parameter) = 0;
};

} // namespace orv::common::logging

#endif
