/*
 * Lets code that holds only a BaseException throw or duplicate this exception without slicing it
 * down to the base.
 */
#include "platform/common/errors/InvalidArgumentException.h"

namespace orv::common::errors
{

InvalidArgumentException::InvalidArgumentException(const std::string& message, const BaseException* pCause,
                                                   orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void InvalidArgumentException::raise() const
{
    throw InvalidArgumentException(*this);
}

orv::common::errors::BaseException* InvalidArgumentException::clone() const
{
    // Allocated with new, so the caller has to take ownership of the result.
    return new InvalidArgumentException(*this);
}

} // namespace orv::common::errors
