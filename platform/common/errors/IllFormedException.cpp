/*
 * Implements the exception's construction, rethrow and copy on top of BaseException, which holds
 * all the data.
 */
#include "platform/common/errors/IllFormedException.h"

namespace orv::common::ini
{

IllFormedException::IllFormedException(const std::string& message, const BaseException* pCause,
                                       orv::common::types::Boolean flag)
    : BaseException(message, pCause, flag)
{
}

void IllFormedException::raise() const
{
    throw IllFormedException(*this);
}

orv::common::errors::BaseException* IllFormedException::clone() const
{
    // The copy shares its causes with this object instead of cloning them again.
    return new IllFormedException(*this);
}

} // namespace orv::common::ini
