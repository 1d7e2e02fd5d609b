/*
 * Completes the exception so that it can be rethrown or stored without knowing its type.
 */
#include "platform/common/errors/FatalError.h"

namespace orv::common::errors
{

FatalError::FatalError(const std::string& message, const BaseException* pCause,
                       orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void FatalError::raise() const
{
    throw FatalError(*this);
}

orv::common::errors::BaseException* FatalError::clone() const
{
    // The caller owns the copy; addCause hands it straight to a SmartPtr.
    return new FatalError(*this);
}

} // namespace orv::common::errors
