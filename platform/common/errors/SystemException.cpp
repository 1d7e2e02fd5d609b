/*
 * Makes the exception throwable and copyable through its base class, adding no state of its own.
 */
#include "platform/common/errors/SystemException.h"

namespace orv::common::errors
{

SystemException::SystemException(const std::string& message, const BaseException* pCause,
                                 orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void SystemException::raise() const
{
    throw SystemException(*this);
}

orv::common::errors::BaseException* SystemException::clone() const
{
    // Message, flag and cause list are all carried over by the copy constructor.
    return new SystemException(*this);
}

} // namespace orv::common::errors
