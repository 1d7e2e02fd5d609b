/*
 * Implements the exception that SelectionKeyImpl::waitForOperation throws when its time runs out.
 */
#include "platform/common/errors/TimeoutException.h"

namespace orv::common::errors
{

TimeoutException::TimeoutException(const std::string& message, const BaseException* pCause,
                                   orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void TimeoutException::raise() const
{
    // Copies the whole object, so causes added after construction travel with it.
    throw TimeoutException(*this);
}

orv::common::errors::BaseException* TimeoutException::clone() const
{
    return new TimeoutException(*this);
}

} // namespace orv::common::errors
